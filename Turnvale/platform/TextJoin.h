#pragma once

#include "Keelson/storage/CountedNoun.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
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

// Reasons, each with how many things it holds for, most first (equal counts
// in the map's order), joined by the separator: "3× essence 2 not in cache;
// 1× clip has no source start time". Every list of reasons with their counts
// is told so.
inline std::string countedReasons(const std::map<std::string, std::int64_t>& counts, std::string_view separator)
{
    std::vector<std::pair<std::string, std::int64_t>> entries(counts.begin(), counts.end());
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> parts;
    parts.reserve(entries.size());
    for (const auto& [reason, count] : entries) parts.push_back(std::to_string(count) + "\u00d7 " + reason);
    return joined(parts, separator);
}

} // namespace turnvale
