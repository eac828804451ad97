#pragma once

#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/TypedefRegistry.h"

#include <cstdint>
#include <span>
#include <string>

namespace keelson {

// An indirect value carries its own type: byte order (1), the actual type's
// AUID (16), then the payload. Throws badLength (expected 17, kind = the
// typedef's name) for 16 bytes or fewer; another byte order stays raw; a type
// unknown to `registry` keeps the payload raw inside the indirect value.
AAFValue decodeIndirectValue(std::span<const std::uint8_t> bytes, const std::string& typeName,
                             const TypedefRegistry& registry);

// Adds "aafIndirect" then "aafOpaque", each bound to a copy of the registry as
// it stands just before its own insertion. Called after every other built-in.
void registerIndirectTypedefs(TypedefRegistry& registry);

} // namespace keelson
