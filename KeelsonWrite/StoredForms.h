#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "Keelson/storage/AAFPropertyFormat.h"

namespace keelsonwrite {

// Entry-index form codes of the strong references the subset writer follows.
inline constexpr std::uint16_t formStrongRef = static_cast<std::uint16_t>(keelson::AAFPropertyFormat::strongRef);
inline constexpr std::uint16_t formStrongRefVector =
    static_cast<std::uint16_t>(keelson::AAFPropertyFormat::strongRefVector);
inline constexpr std::uint16_t formStrongRefSet = static_cast<std::uint16_t>(keelson::AAFPropertyFormat::strongRefSet);

// Names compared without regard to ASCII case.
inline std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace keelsonwrite
