#pragma once

#include "Turnvale/opening/ProtectedSource.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

namespace turnvale {

// Every file and folder an export must never write into, one source per
// (device, inode), sorted by first path. Immutable value once built; any
// thread. An empty set protects nothing.
class ProtectedSourceSet final {
public:
    struct Key {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept
        {
            return static_cast<std::size_t>(key.device * 0x9E3779B97F4A7C15ULL ^ key.inode);
        }
    };

    ProtectedSourceSet() = default;
    // Merges sources of one identity (paths appended without duplicates, the
    // earliest role kept, the first identity kept), then sorts stably by first
    // path.
    explicit ProtectedSourceSet(const std::vector<ProtectedSource>& given);

    const std::vector<ProtectedSource>& sources() const { return sources_; }
    std::optional<ProtectedSource> sourceWithIdentity(std::uint64_t device, std::uint64_t inode) const;
    // The source that the item at `url` is (by identity, so any hard link or
    // name counts), or one that lies below `url` (by path components).
    std::optional<ProtectedSource> conflictingSource(const std::filesystem::path& url) const;

    bool operator==(const ProtectedSourceSet& other) const { return sources_ == other.sources_; }

private:
    std::vector<ProtectedSource> sources_;
    std::unordered_map<Key, std::size_t, KeyHash> byIdentity_;
};

} // namespace turnvale
