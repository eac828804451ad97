#pragma once

#include "Keelson/storage/AAFPropertyFormat.h"
#include "Keelson/storage/AAFValue.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace keelson {

// One entry of a "properties" stream with its decoded value.
struct PropertyRecord {
    std::uint16_t pid = 0;
    // The stored-form code exactly as read; `format` is absent for unknown codes.
    std::uint16_t formatRaw = 0;
    std::optional<AAFPropertyFormat> format;
    std::vector<std::uint8_t> data;
    AAFValue value;

    bool operator==(const PropertyRecord&) const = default;
};

} // namespace keelson
