#pragma once

#include <string>
#include <string_view>

namespace turnvale {

// Lower case for ASCII letters only: file extensions and codes, never user text.
inline std::string asciiLowercased(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

} // namespace turnvale
