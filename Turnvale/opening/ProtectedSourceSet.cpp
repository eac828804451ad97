/*
 * Builds one entry per file identity and answers whether a destination would hit one of them. The
 * constructor merges and sorts the entries, then indexes them by device and inode. A conflict
 * query first looks up the destination's own identity in that index, then compares path components
 * to find a source lying inside the destination.
 */
#include "Turnvale/opening/ProtectedSourceSet.h"

#include "Turnvale/platform/PathComponents.h"

#include <algorithm>

namespace turnvale {

ProtectedSourceSet::ProtectedSourceSet(const std::vector<ProtectedSource>& given)
{
    std::vector<ProtectedSource> merged;
    std::unordered_map<Key, std::size_t, KeyHash> mergedIndex;
    for (const ProtectedSource& source : given) {
        const Key key {source.identity.device, source.identity.inode};
        const auto found = mergedIndex.find(key);
        if (found == mergedIndex.end()) {
            // The size before the push is the position the new entry will have.
            mergedIndex.emplace(key, merged.size());
            merged.push_back(source);
            continue;
        }
        ProtectedSource& first = merged[found->second];
        for (const std::string& path : source.paths) {
            if (std::find(first.paths.begin(), first.paths.end(), path) == first.paths.end())
                first.paths.push_back(path);
        }
        // The enumerators are declared in rank order, so the smaller value wins: linkedMedia met
        // with openedAAF becomes openedAAF.
        first.role = std::min(first.role, source.role);
    }
    std::stable_sort(merged.begin(), merged.end(), [](const ProtectedSource& a, const ProtectedSource& b) {
        // A source without paths sorts as an empty string, ahead of those with one.
        const std::string& left = a.paths.empty() ? std::string() : a.paths.front();
        const std::string& right = b.paths.empty() ? std::string() : b.paths.front();
        return left < right;
    });
    sources_ = std::move(merged);
    // Indexed only after the sort, because sorting moves entries and the positions in mergedIndex
    // no longer hold.
    for (std::size_t i = 0; i < sources_.size(); ++i)
        byIdentity_.emplace(Key {sources_[i].identity.device, sources_[i].identity.inode}, i);
}

std::optional<ProtectedSource> ProtectedSourceSet::sourceWithIdentity(std::uint64_t device, std::uint64_t inode) const
{
    const auto found = byIdentity_.find(Key {device, inode});
    if (found == byIdentity_.end())
        return std::nullopt;
    return sources_[found->second];
}

std::optional<ProtectedSource> ProtectedSourceSet::conflictingSource(const std::filesystem::path& url) const
{
    if (sources_.empty())
        return std::nullopt;
    const std::filesystem::path resolved = realPathOrNormalized(url);
    const FileIdentity::Probe probe = FileIdentity::probePath(resolved);
    // A destination that does not exist yet has no identity to look up, so only the path test
    // below can apply to it.
    if (probe.isPresent()) {
        if (auto source = sourceWithIdentity(probe.identity.device, probe.identity.inode))
            return source;
    }
    const std::vector<std::string> candidate = pathComponents(resolved.native());
    for (const ProtectedSource& source : sources_) {
        for (const std::string& path : source.paths) {
            const std::vector<std::string> parts = pathComponents(lexicallyNormalizedURL(path).native());
            // Source paths must be strictly longer than the destination, which makes the
            // destination a folder above them. Whole components are compared: /a/b matches
            // /a/b/c.wav but not /a/bc/c.wav.
            if (parts.size() > candidate.size() && std::equal(candidate.begin(), candidate.end(), parts.begin()))
                return source;
        }
    }
    return std::nullopt;
}

} // namespace turnvale
