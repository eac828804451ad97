#pragma once

#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/TypedefRegistry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace keelson {

// Record typedefs: fixed fields stored back to back. Dates and times become
// calendar values when valid and plain records otherwise, never errors.
namespace RecordDecoder {

struct Field {
    std::string name;
    std::int64_t byteSize = 0;
    TypedefDecoder decode;
};

// record <typeName> of the fields in order; badLength "Record(<typeName>)"
// when the byte count is not the sum of the field sizes.
AAFValue decodeRecord(std::span<const std::uint8_t> bytes, const std::string& typeName,
                      const std::vector<Field>& fields);

// Decoders bound to the registry as it stands now: the ProductReleaseType and
// RGBAComponentKind fields use those enumerations when registered, else UInt8.
TypedefDecoder productVersionDecoder(const TypedefRegistry& registry);
TypedefDecoder rgbaComponentDecoder(const TypedefRegistry& registry);
TypedefDecoder rgbaLayoutDecoder(const TypedefRegistry& registry);

// Eight RGBAComponent records named "[0]" to "[7]"; exactly 16 bytes.
AAFValue decodeRGBALayout(std::span<const std::uint8_t> bytes, const TypedefDecoder& componentDecoder);

AAFValue decodeDateStruct(std::span<const std::uint8_t> bytes);
AAFValue decodeTimeStruct(std::span<const std::uint8_t> bytes);
AAFValue decodeTimeStamp(std::span<const std::uint8_t> bytes);

// Year, month and day when they name a real day of the Gregorian calendar
// (years 1-9999), else nothing.
std::optional<AAFDateComponents> validatedDateComponents(std::int64_t year, std::int64_t month,
                                                         std::int64_t day);

} // namespace RecordDecoder

} // namespace keelson
