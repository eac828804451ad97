#include "Keelson/storage/PrimitiveDecoders.h"

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/MobID.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

namespace keelson {

namespace {

void requireLength(std::span<const std::uint8_t> bytes, std::size_t size, const char* kind) {
    if (bytes.size() != size) {
        throw AAFPropertyError::badLength(static_cast<std::int64_t>(size),
                                          static_cast<std::int64_t>(bytes.size()), kind);
    }
}

} // namespace

AAFValue decodeUInt8(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 1, "UInt8");
    return AAFValue::UInt8{bytes[0]};
}

AAFValue decodeBool(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 1, "Bool");
    return AAFValue::Bool{bytes[0] != 0};
}

AAFValue decodeInt16(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 2, "Int16");
    return AAFValue::Int16{std::bit_cast<std::int16_t>(readUInt16LE(bytes, 0))};
}

AAFValue decodeUInt16(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 2, "UInt16");
    return AAFValue::UInt16{readUInt16LE(bytes, 0)};
}

AAFValue decodeUInt32(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 4, "UInt32");
    return AAFValue::UInt32{readUInt32LE(bytes, 0)};
}

AAFValue decodeUInt64(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 8, "UInt64");
    return AAFValue::UInt64{readUInt64LE(bytes, 0)};
}

AAFValue decodeInt8(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 1, "Int8");
    return AAFValue::Int16{static_cast<std::int16_t>(std::bit_cast<std::int8_t>(bytes[0]))};
}

AAFValue decodeInt32(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 4, "Int32");
    return AAFValue::Int32{std::bit_cast<std::int32_t>(readUInt32LE(bytes, 0))};
}

AAFValue decodeInt64(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 8, "Int64");
    return AAFValue::Int64{std::bit_cast<std::int64_t>(readUInt64LE(bytes, 0))};
}

AAFValue decodeVersionType(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 2, "VersionType");
    return AAFValue::VersionType{bytes[0], bytes[1]};
}

AAFValue decodeRational(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 8, "Rational");
    return AAFValue::Rational{std::bit_cast<std::int32_t>(readUInt32LE(bytes, 0)),
                              std::bit_cast<std::int32_t>(readUInt32LE(bytes, 4))};
}

AAFValue decodeUInt8Array12(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 12, "UInt8Array12");
    return AAFValue::ByteArray{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

AAFValue decodeUInt8Array8(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 8, "UInt8Array8");
    return AAFValue::ByteArray{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

AAFValue decodeAUID(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 16, "AUID");
    return AAFValue::Auid{AUID(bytes)};
}

AAFValue decodeMobIDType(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 32, "MobID");
    return AAFValue::MobId{MobID(bytes)};
}

AAFValue decodeUTF16String(std::span<const std::uint8_t> bytes) {
    return AAFValue::Utf16String{decodeUTF16LE(bytes)};
}

AAFValue decodeISO7String(std::span<const std::uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    std::string text;
    text.reserve(static_cast<std::size_t>(end - bytes.begin()));
    for (auto it = bytes.begin(); it != end; ++it) {
        if (*it > 0x7F) {
            return AAFValue::Utf16String{};
        }
        text.push_back(static_cast<char>(*it));
    }
    return AAFValue::Utf16String{std::move(text)};
}

AAFValue decodeDataStreamValue(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return AAFValue::Raw{};
    }
    return AAFValue::DataStream{decodeUTF16LE(bytes.subspan(1))};
}

} // namespace keelson
