#pragma once

#include "Keelson/storage/AAFValue.h"

#include <cstdint>
#include <span>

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

} // namespace keelson
