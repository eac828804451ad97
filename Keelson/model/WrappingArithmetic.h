#pragma once

#include <cstdint>
#include <vector>

namespace keelson {

// Positions and lengths are plain signed sums of values read from the file:
// wrapped rather than overflowed.
inline std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

inline std::int64_t wrappingSubtract(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// A component path one position deeper.
inline std::vector<std::int64_t> appendedPath(const std::vector<std::int64_t>& path, std::int64_t position) {
    // Sized once: a copy then push_back allocates twice.
    std::vector<std::int64_t> out;
    out.reserve(path.size() + 1);
    out.insert(out.end(), path.begin(), path.end());
    out.push_back(position);
    return out;
}

} // namespace keelson
