#pragma once

#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/PropertyCatalog.h"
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

// The built-in property catalog, filled once.
inline const PropertyCatalog& builtinCatalog() {
    static const PropertyCatalog filled = [] {
        PropertyCatalog c;
        c.registerBuiltins();
        return c;
    }();
    return filled;
}

// The AUID of the built-in typedef whose identifier starts with the group.
inline AUID builtinTypedefID(const std::string& typedefGroup) {
    return AUID::parse(typedefGroup + "-0000-0000-060e-2b3401040101");
}

// Decodes bytes as the built-in typedef whose AUID starts with the group.
inline AAFValue decodeAs(const char* typedefGroup, const std::vector<std::uint8_t>& bytes) {
    return registry().find(builtinTypedefID(typedefGroup))->decode(bytes);
}

} // namespace keelson::test
