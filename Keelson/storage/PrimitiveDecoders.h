#pragma once

#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/MobID.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

namespace keelson {

// Fixed-size decoders: the byte count must be exactly the type's size, else
// they throw AAFPropertyError badLength (expected size, got count, kind text).
// Multi-byte integers are little-endian. Pure functions, any thread.
AAFValue decodeUInt8(std::span<const std::uint8_t> bytes);    // "UInt8"
AAFValue decodeBool(std::span<const std::uint8_t> bytes);     // "Bool": any non-zero byte is true
AAFValue decodeInt16(std::span<const std::uint8_t> bytes);    // "Int16"
AAFValue decodeUInt16(std::span<const std::uint8_t> bytes);   // "UInt16"
AAFValue decodeUInt32(std::span<const std::uint8_t> bytes);   // "UInt32"
AAFValue decodeUInt64(std::span<const std::uint8_t> bytes);   // "UInt64"
AAFValue decodeInt8(std::span<const std::uint8_t> bytes);     // "Int8": sign-extended into the int16 case
AAFValue decodeInt32(std::span<const std::uint8_t> bytes);    // "Int32"
AAFValue decodeInt64(std::span<const std::uint8_t> bytes);    // "Int64"
AAFValue decodeVersionType(std::span<const std::uint8_t> bytes); // "VersionType": major, minor
AAFValue decodeRational(std::span<const std::uint8_t> bytes);    // "Rational": a zero denominator passes
AAFValue decodeUInt8Array12(std::span<const std::uint8_t> bytes); // "UInt8Array12"
AAFValue decodeUInt8Array8(std::span<const std::uint8_t> bytes);  // "UInt8Array8"
AAFValue decodeAUID(std::span<const std::uint8_t> bytes);     // "AUID", 16 stored bytes
AAFValue decodeMobIDType(std::span<const std::uint8_t> bytes); // "MobID", 32 stored bytes

// Never fail. UTF-16LE text (any length, odd last byte dropped).
AAFValue decodeUTF16String(std::span<const std::uint8_t> bytes);
// The bytes before the first zero byte as ASCII; any byte above 0x7F gives
// the empty text.
AAFValue decodeISO7String(std::span<const std::uint8_t> bytes);
// A byte-order byte then the UTF-16LE stream name; empty input stays raw.
AAFValue decodeDataStreamValue(std::span<const std::uint8_t> bytes);

// The decoders above that a property decode runs in line, by kind; `none`
// for every other decoder.
enum class InlineDecode : std::uint8_t {
    none, uint8, boolean, int8, int16, uint16, int32, uint32, int64, uint64, versionType, rational, auid, mobID,
    utf16String,
};

// The kind of one of the decoders above, or `none`.
InlineDecode inlineDecodeOf(AAFValue (*decoder)(std::span<const std::uint8_t>));

// Throws AAFPropertyError badLength (expected size, got count, kind text).
[[noreturn]] void throwBadLength(std::size_t expected, std::size_t got, const char* kind);

inline void requirePrimitiveLength(std::span<const std::uint8_t> bytes, std::size_t size, const char* kind) {
    if (bytes.size() != size) throwBadLength(size, bytes.size(), kind);
}

// A little-endian word of a value whose length is checked.
template <class T>
T loadPrimitiveLE(const std::uint8_t* at) {
    T value;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, at, sizeof value);
    } else {
        std::make_unsigned_t<T> bits = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) bits = static_cast<std::make_unsigned_t<T>>((bits << 8) | at[i]);
        value = static_cast<T>(bits);
    }
    return value;
}

// Decodes as the decoder of `kind` does (`none` excluded), handing the
// payload of the value to `emit` instead of making an AAFValue, so that the
// caller builds the value where it is kept. Throws as that decoder does.
template <class Emit>
decltype(auto) decodeInline(InlineDecode kind, std::span<const std::uint8_t> bytes, Emit&& emit) {
    using V = AAFValue;
    switch (kind) {
    case InlineDecode::uint8:
        requirePrimitiveLength(bytes, 1, "UInt8");
        return emit(V::UInt8{bytes[0]});
    case InlineDecode::boolean:
        requirePrimitiveLength(bytes, 1, "Bool");
        return emit(V::Bool{bytes[0] != 0});
    case InlineDecode::int8:
        requirePrimitiveLength(bytes, 1, "Int8");
        return emit(V::Int16{static_cast<std::int16_t>(std::bit_cast<std::int8_t>(bytes[0]))});
    case InlineDecode::int16:
        requirePrimitiveLength(bytes, 2, "Int16");
        return emit(V::Int16{loadPrimitiveLE<std::int16_t>(bytes.data())});
    case InlineDecode::uint16:
        requirePrimitiveLength(bytes, 2, "UInt16");
        return emit(V::UInt16{loadPrimitiveLE<std::uint16_t>(bytes.data())});
    case InlineDecode::int32:
        requirePrimitiveLength(bytes, 4, "Int32");
        return emit(V::Int32{loadPrimitiveLE<std::int32_t>(bytes.data())});
    case InlineDecode::uint32:
        requirePrimitiveLength(bytes, 4, "UInt32");
        return emit(V::UInt32{loadPrimitiveLE<std::uint32_t>(bytes.data())});
    case InlineDecode::int64:
        requirePrimitiveLength(bytes, 8, "Int64");
        return emit(V::Int64{loadPrimitiveLE<std::int64_t>(bytes.data())});
    case InlineDecode::uint64:
        requirePrimitiveLength(bytes, 8, "UInt64");
        return emit(V::UInt64{loadPrimitiveLE<std::uint64_t>(bytes.data())});
    case InlineDecode::versionType:
        requirePrimitiveLength(bytes, 2, "VersionType");
        return emit(V::VersionType{bytes[0], bytes[1]});
    case InlineDecode::rational:
        requirePrimitiveLength(bytes, 8, "Rational");
        return emit(V::Rational{loadPrimitiveLE<std::int32_t>(bytes.data()),
                                loadPrimitiveLE<std::int32_t>(bytes.data() + 4)});
    case InlineDecode::auid:
        requirePrimitiveLength(bytes, 16, "AUID");
        return emit(V::Auid{AUID(loadPrimitiveLE<std::uint64_t>(bytes.data()), loadPrimitiveLE<std::uint64_t>(bytes.data() + 8))});
    case InlineDecode::mobID:
        requirePrimitiveLength(bytes, 32, "MobID");
        return emit(V::MobId{MobID(bytes)});
    case InlineDecode::utf16String:
    case InlineDecode::none:
        break;
    }
    return emit(V::Utf16String{decodeUTF16LE(bytes)});
}

} // namespace keelson
