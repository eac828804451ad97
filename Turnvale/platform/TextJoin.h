#pragma once

#include "Keelson/storage/CountedNoun.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace turnvale {

// The parts with the separator between each two.
inline std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

using keelson::countedNoun;

// "1 clip", "2 clips": English counts in reports and notices.
inline std::string plural(std::int64_t n, std::string_view word)
{
    return std::to_string(n) + " " + countedNoun(n, word);
}

} // namespace turnvale
