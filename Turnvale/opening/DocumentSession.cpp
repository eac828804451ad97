/*
 * Builds the set of files and folders an export has to keep clear of, by probing each item again
 * and comparing it with the identity recorded for it earlier. The checks run in a fixed order: the
 * opened AAF, the origin of linked media, the pinned media, the staged files, then the staging
 * folder. Items are collected as they pass, and the first failure returns a refusal at once, so a
 * caller gets either the full set or a reason, with no partial list.
 */
#include "Turnvale/opening/DocumentSession.h"

#include "Turnvale/staging/EssenceCache.h"

#include <fmt/format.h>
#include <mutex>
#include <set>

namespace turnvale {

namespace {

using Refusal = SourceProtectionUnavailable;

// An inode number is unique only within its device, so both must agree: inode 42 on device 1 is
// not inode 42 on device 2. The kind is left to the caller.
bool sameItem(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode;
}

// The probe finds an item of `kind` that is the recorded one, and the record
// itself is of that kind.
bool probeMatches(const std::filesystem::path& path, const FileIdentity& recorded, FileIdentity::Kind kind)
{
    const FileIdentity::Probe probe = FileIdentity::probePath(path);
    // Presence is tested first, so the identity of a probe that found nothing is not compared.
    return probe.isPresent() && probe.identity.kind == kind && recorded.kind == kind && sameItem(probe.identity, recorded);
}

} // namespace

std::string SourceProtectionUnavailable::description() const
{
    // The reason lands in the middle of the sentence, so it must carry no capital at its start and
    // no full stop.
    return "This AAF can\u2019t be exported right now because " + reason
        + ", so the export cannot prove a destination is safe. Reopen the file and try again.";
}

std::variant<ProtectedSourceSet, SourceProtectionUnavailable> DocumentSession::exportProtectedSources() const
{
    if (!sourceIdentity)
        return Refusal {"the opened AAF could not be identified"};
    if (!probeMatches(canonicalSourceURL, *sourceIdentity, FileIdentity::Kind::file))
        return Refusal {"the opened AAF is no longer the file that was read"};

    std::vector<ProtectedSource> sources;
    sources.push_back({*sourceIdentity, ProtectedSource::Role::openedAAF, {canonicalSourceURL.string()}});

    if (!essenceCache)
        return Refusal {"the staged-audio folder was never established"};
    EssenceCache& cache = *essenceCache;

    std::set<std::int64_t> pinnedIndices;
    for (const PinnedExternalSource& pinned : cache.pinnedExternalSources())
        pinnedIndices.insert(pinned.essenceIndex);
    for (const TimelineEssence& essence : document->essences) {
        if (essence.isEmbedded != false)
            continue;
        // Staged media of an essence that is not embedded came from some other file. Without a pin
        // that file would be absent from the returned set, so the export is refused rather than
        // given an incomplete list.
        if (cache.verdict(essence.index).cachedEssence() != nullptr && !pinnedIndices.contains(essence.index)) {
            const std::string name = essence.name ? *essence.name : fmt::format("essence {}", essence.index);
            return Refusal {"the media staged for \u201C" + name + "\u201D could not be traced back to the file it came from"};
        }
    }

    for (const PinnedExternalSource& pinned : cache.pinnedExternalSources()) {
        if (!probeMatches(pinned.url, pinned.identity, FileIdentity::Kind::file))
            return Refusal {"the media this AAF was opened with is no longer the same file"};
        sources.push_back({pinned.identity, ProtectedSource::Role::linkedMedia, {pinned.url.string()}});
    }

    // The lambda returns a copy of the entries, so the loop below can probe the file system
    // without holding the cache's lock.
    const std::map<std::int64_t, CachedEssence> entries =
        cache.withRecords([](const EssenceCache::Records& records) { return records.entries; });
    for (const auto& [index, entry] : entries) {
        const std::filesystem::path path = realPathOrNormalized(entry.cacheURL);
        const std::int64_t essenceIndex = entry.essenceIndex; // a structured binding cannot be captured by clang 14
        const std::optional<FileIdentity> recorded =
            cache.withRecords([essenceIndex](const EssenceCache::Records& records) -> std::optional<FileIdentity> {
                if (const auto found = records.entryIdentities.find(essenceIndex);
                    found != records.entryIdentities.end())
                    return found->second;
                return std::nullopt;
            });
        // Entries and identities are read in separate calls, so an entry may turn up here without
        // an identity; there is then nothing to compare the file with.
        if (!recorded)
            return Refusal {"the staged audio for this document cannot be accounted for"};
        if (!probeMatches(path, *recorded, FileIdentity::Kind::file))
            return Refusal {"the staged audio for this document is incomplete or has changed"};
        sources.push_back({*recorded, ProtectedSource::Role::stagedCacheFile, {path.string()}});
    }

    const std::filesystem::path folder = realPathOrNormalized(cache.directoryURL);
    const std::optional<FileIdentity> root =
        cache.withRecords([](const EssenceCache::Records& records) { return records.rootIdentity; });
    if (!root)
        return Refusal {"the staged-audio folder was never established"};
    if (!probeMatches(folder, *root, FileIdentity::Kind::directory))
        return Refusal {"the staged-audio folder is no longer the one this document staged into"};
    sources.push_back({*root, ProtectedSource::Role::cacheRoot, {folder.string()}});
    return ProtectedSourceSet(sources);
}

} // namespace turnvale
