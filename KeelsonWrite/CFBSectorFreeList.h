#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace keelsonwrite {

// Hands out sector, mini-sector or directory-entry numbers: numbers given back
// first (last given back first), then fresh numbers in ascending order.
struct CFBSectorFreeList {
    std::vector<std::uint32_t> fresh; // never shortened; entries before `head` are spent
    std::int64_t head = 0;
    std::vector<std::uint32_t> recycled; // a stack

    std::optional<std::uint32_t> pop()
    {
        if (!recycled.empty()) {
            const std::uint32_t n = recycled.back();
            recycled.pop_back();
            return n;
        }
        if (head < static_cast<std::int64_t>(fresh.size()))
            return fresh[static_cast<std::size_t>(head++)];
        return std::nullopt;
    }
};

} // namespace keelsonwrite
