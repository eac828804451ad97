#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

namespace keelson {

// A component path: stored positions from the track down. Every clip and
// record carries one, and real files nest a few levels, so those are kept in
// place; only deeper paths (damaged or unusual files) go to the heap.
class ComponentPath {
public:
    ComponentPath() = default;
    ComponentPath(std::initializer_list<std::int64_t> positions) { assign(positions.begin(), positions.size()); }
    explicit ComponentPath(std::span<const std::int64_t> positions) { assign(positions.data(), positions.size()); }
    ComponentPath(const ComponentPath& other) { assign(other.data(), other.size_); }
    ComponentPath(ComponentPath&& other) noexcept : size_(other.size_), spilled_(std::move(other.spilled_)) {
        if (size_ <= inlineCapacity) std::copy_n(other.inline_.begin(), size_, inline_.begin());
        other.size_ = 0;
    }
    ComponentPath& operator=(const ComponentPath& other) {
        if (this != &other) {
            ComponentPath copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ComponentPath& operator=(ComponentPath&& other) noexcept {
        if (this != &other) {
            size_ = other.size_;
            spilled_ = std::move(other.spilled_);
            if (size_ <= inlineCapacity) std::copy_n(other.inline_.begin(), size_, inline_.begin());
            other.size_ = 0;
        }
        return *this;
    }
    ~ComponentPath() = default;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const std::int64_t* data() const noexcept { return size_ <= inlineCapacity ? inline_.data() : spilled_.get(); }
    const std::int64_t* begin() const noexcept { return data(); }
    const std::int64_t* end() const noexcept { return data() + size_; }
    std::int64_t operator[](std::size_t index) const noexcept { return data()[index]; }

    // This path one position deeper.
    ComponentPath appended(std::int64_t position) const {
        ComponentPath out;
        const std::size_t size = size_ + 1;
        std::int64_t* to = out.storageFor(size);
        std::copy_n(data(), size_, to);
        to[size_] = position;
        return out;
    }

    friend bool operator==(const ComponentPath& a, const ComponentPath& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr std::size_t inlineCapacity = 4;

    // Room for `size` positions, in place or on the heap; sets the size.
    std::int64_t* storageFor(std::size_t size) {
        size_ = size;
        if (size <= inlineCapacity) {
            spilled_.reset();
            return inline_.data();
        }
        spilled_ = std::make_unique<std::int64_t[]>(size);
        return spilled_.get();
    }
    void assign(const std::int64_t* positions, std::size_t count) {
        std::copy_n(positions, count, storageFor(count));
    }

    std::array<std::int64_t, inlineCapacity> inline_;
    std::size_t size_ = 0;
    // All positions, once there are more than fit in place.
    std::unique_ptr<std::int64_t[]> spilled_;
};

// A component path one position deeper.
inline ComponentPath appendedPath(const ComponentPath& path, std::int64_t position) { return path.appended(position); }

} // namespace keelson
