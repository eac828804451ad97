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
inline constexpr std::uint16_t formData = static_cast<std::uint16_t>(keelson::AAFPropertyFormat::data);

// Property ids the subset writer reads in more than one place.
inline constexpr std::uint16_t pidDataDefinition = 0x0201; // Component
inline constexpr std::uint16_t pidComponents = 0x1001;     // Sequence
inline constexpr std::uint16_t pidSegment = 0x4803;        // MobSlot

// Names compared without regard to ASCII case.
inline std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace keelsonwrite
