#pragma once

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

// "1 clip", "2 clips": English counts in reports and notices.
inline std::string plural(std::int64_t n, const char* word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

} // namespace turnvale
