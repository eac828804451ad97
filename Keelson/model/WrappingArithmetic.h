#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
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

// A component path: stored positions from the track down. Every clip and
// record carries one, and real files nest a few levels, so those are kept in
// place; only deeper paths (damaged or unusual files) go to the heap.
class ComponentPath {
public:
    ComponentPath() = default;
    ComponentPath(std::initializer_list<std::int64_t> positions) { assign(positions.begin(), positions.size()); }
    explicit ComponentPath(std::span<const std::int64_t> positions) { assign(positions.data(), positions.size()); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const std::int64_t* data() const noexcept { return size_ <= inlineCapacity ? inline_.data() : spilled_.data(); }
    const std::int64_t* begin() const noexcept { return data(); }
    const std::int64_t* end() const noexcept { return data() + size_; }
    std::int64_t operator[](std::size_t index) const noexcept { return data()[index]; }

    // This path one position deeper.
    ComponentPath appended(std::int64_t position) const {
        ComponentPath out;
        out.size_ = size_ + 1;
        if (out.size_ <= inlineCapacity) {
            std::copy(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_), out.inline_.begin());
            out.inline_[size_] = position;
        } else {
            out.spilled_.reserve(out.size_);
            out.spilled_.insert(out.spilled_.end(), begin(), end());
            out.spilled_.push_back(position);
        }
        return out;
    }

    friend bool operator==(const ComponentPath& a, const ComponentPath& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr std::size_t inlineCapacity = 6;

    void assign(const std::int64_t* positions, std::size_t count) {
        size_ = count;
        if (count <= inlineCapacity) {
            std::copy(positions, positions + count, inline_.begin());
        } else {
            spilled_.assign(positions, positions + count);
        }
    }

    std::array<std::int64_t, inlineCapacity> inline_{};
    std::size_t size_ = 0;
    // All positions, once there are more than fit in place.
    std::vector<std::int64_t> spilled_;
};

// A component path one position deeper.
inline ComponentPath appendedPath(const ComponentPath& path, std::int64_t position) { return path.appended(position); }

} // namespace keelson
