#pragma once

#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/TypedefRegistry.h"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace keelson {

// Extensible enumerations: a stored AUID named by a list of known AUIDs; other
// AUIDs may occur and keep no label.
namespace ExtEnumDecoder {

struct Entry {
    std::string typeName;
    AUID auid;
    std::unordered_map<AUID, std::string> elements;
};

// extEnum with the element's name when listed; badLength "ExtEnum(<name>)"
// unless exactly 16 bytes.
AAFValue decode(const Entry& entry, std::span<const std::uint8_t> bytes);

// The 6 built-in extensible enumerations in registration order; built once
// per process on first use, read-only afterwards.
const std::vector<Entry>& builtins();

// Registers every built-in (byteSize 16), replacing earlier entries.
void registerBuiltins(TypedefRegistry& registry);

} // namespace ExtEnumDecoder

} // namespace keelson
