#pragma once

#include <cstdint>
#include <optional>

namespace keelson {

// Stored form of one property in a "properties" stream; the raw value is the
// 16-bit code written in the entry index.
enum class AAFPropertyFormat : std::uint16_t {
    data = 0x82,
    dataStream = 0x42,
    strongRef = 0x22,
    strongRefVector = 0x32,
    strongRefSet = 0x3A,
    weakRef = 0x02,
    weakRefVector = 0x12,
    weakRefSet = 0x1A,
    weakRefStoredObjectID = 0x03,
    uniqueObjectID = 0x86,
    opaqueStream = 0x40,
    dataVector = 0xD2,
    dataSet = 0xDA,
};

// Unknown codes are not an error: the caller keeps such values raw.
constexpr std::optional<AAFPropertyFormat> propertyFormatFromCode(std::uint16_t code) {
    switch (code) {
    case 0x82: case 0x42: case 0x22: case 0x32: case 0x3A: case 0x02: case 0x12:
    case 0x1A: case 0x03: case 0x86: case 0x40: case 0xD2: case 0xDA:
        return static_cast<AAFPropertyFormat>(code);
    default:
        return std::nullopt;
    }
}

} // namespace keelson
