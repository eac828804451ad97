/*
 * Reads a definition's name and strips its kind prefix.
 */
#include "Keelson/model/DefinitionObject.h"

#include <string_view>

namespace keelson {

std::optional<std::string> DefinitionObject::name() { return stringProperty(0x1B02); }

std::optional<std::string> DefinitionObject::bareName() {
    std::optional<std::string> text = name();
    if (!text) {
        return std::nullopt;
    }
    // Returns after the first match, so only one prefix goes: "DataDef_Sound" gives "Sound", and
    // an unprefixed name comes back whole.
    for (std::string_view prefix : {std::string_view("DataDef_"), std::string_view("ContainerDef_")}) {
        if (std::string_view(*text).starts_with(prefix)) {
            return text->substr(prefix.size());
        }
    }
    return text;
}

} // namespace keelson
