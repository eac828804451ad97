#pragma once

#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/AUID.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace keelson {

// An enumeration typedef: a stored integer named by a fixed element list.
struct EnumTypedef {
    std::string typeName;
    AUID auid;
    // Typedef of the stored integer; only aafUInt8 is decoded.
    AUID baseTypedef;
    std::map<std::int64_t, std::string> elements;

    // enumValue with the element's name when the value is listed (no label
    // otherwise); raw for another base type; badLength "Enum(<name>)" when the
    // value is not exactly one byte.
    static AAFValue decode(const EnumTypedef& enumeration, std::span<const std::uint8_t> bytes);
};

// The 28 built-in enumerations in registration order; built once per process
// on first use, read-only afterwards.
const std::vector<EnumTypedef>& builtinEnumTypedefs();

} // namespace keelson
