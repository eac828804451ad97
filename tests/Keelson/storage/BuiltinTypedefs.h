#pragma once

#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/TypedefRegistry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace keelson::test {

// One registry of the built-in typedefs for every decoding suite.
inline const TypedefRegistry& registry() {
    static const TypedefRegistry filled = [] {
        TypedefRegistry r;
        TypedefRegistry::registerBuiltins(r);
        return r;
    }();
    return filled;
}

// Decodes bytes as the built-in typedef whose AUID starts with the group.
inline AAFValue decodeAs(const char* typedefGroup, const std::vector<std::uint8_t>& bytes) {
    return registry().find(AUID::parse(std::string(typedefGroup) + "-0000-0000-060e-2b3401040101"))->decode(bytes);
}

} // namespace keelson::test
