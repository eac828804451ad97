#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace keelsonwrite {

// Hands out sector, mini-sector or directory-entry numbers: numbers given back
// first (last given back first), then fresh numbers in ascending order. Fresh
// numbers are kept as runs, not one by one: a stream of a gigabyte would
// otherwise hold millions of them.
struct CFBSectorFreeList {
    struct Run {
        std::uint32_t first; // the next number to hand out
        std::uint32_t end;
    };
    std::vector<Run> fresh; // runs before `head` are spent
    std::size_t head = 0;
    std::vector<std::uint32_t> recycled; // a stack

    // Adds the numbers [first, end), all above every fresh number so far.
    void addFresh(std::uint32_t first, std::uint32_t end)
    {
        if (first >= end)
            return;
        if (head < fresh.size() && fresh.back().end == first)
            fresh.back().end = end;
        else
            fresh.push_back(Run{first, end});
    }

    std::optional<std::uint32_t> pop()
    {
        if (!recycled.empty()) {
            const std::uint32_t n = recycled.back();
            recycled.pop_back();
            return n;
        }
        while (head < fresh.size()) {
            Run& run = fresh[head];
            if (run.first < run.end)
                return run.first++;
            ++head;
        }
        return std::nullopt;
    }

    // Calls `visit` with each fresh number not handed out yet, ascending.
    template <class Visit> void forEachFresh(Visit&& visit) const
    {
        for (std::size_t i = head; i < fresh.size(); ++i) {
            for (std::uint32_t n = fresh[i].first; n < fresh[i].end; ++n)
                visit(n);
        }
    }
};

} // namespace keelsonwrite
