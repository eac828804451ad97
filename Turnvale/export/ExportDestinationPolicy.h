#pragma once

#include "Turnvale/export/ExportDestinationError.h"
#include "Turnvale/export/FileIdentity.h"
#include "Turnvale/export/ProtectedSourceSet.h"

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// What the policy needs to know of the disk that holds a folder.
struct ExportVolumeFacts {
    std::string identity; // "uuid:<UUID>" and/or "fsid:<a>:<b>", joined by "/"
    bool isReadOnly = false;
    bool isInternal = true;
    bool isLocal = true;
    bool isRootFileSystem = false;
    bool isFileProvider = false;

    bool operator==(const ExportVolumeFacts&) const = default;

    // From statvfs, statfs, /proc/self/mountinfo, /dev/disk/by-uuid and sysfs;
    // nothing when the mount cannot be found or the disk has no identity.
    static std::optional<ExportVolumeFacts> probe(const std::filesystem::path& url);
};

// An approved export folder, re-verified by every writer before it writes.
struct ApprovedLocation {
    enum class DirectoryRole { destination, containerOfChosenItem };

    std::filesystem::path directory; // lexically normalised
    FileIdentity identity;
    ExportVolumeFacts volume;
    DirectoryRole role = DirectoryRole::destination;

    bool operator==(const ApprovedLocation&) const = default;
};

// Decides which folders may receive export output. A value; evaluation reads
// the disk afresh every time; any thread.
struct ExportDestinationPolicy {
    using DirectoryRole = ApprovedLocation::DirectoryRole;
    using VolumeFactsProbe = std::function<std::optional<ExportVolumeFacts>(const std::filesystem::path&)>;

    std::filesystem::path homeDirectory;
    std::vector<std::filesystem::path> deniedTrees;
    // Subtrees of a denied tree that are not denied by it (/run/media in /run).
    std::vector<std::filesystem::path> deniedTreeExceptions;
    std::vector<std::filesystem::path> deniedExactly;
    VolumeFactsProbe volumeFacts;

    // The Linux lists, the user's real home, the install folder, the resolved
    // temporary folder, the staging root and each extra folder, resolved.
    static ExportDestinationPolicy standard(const std::vector<std::filesystem::path>& extraDeniedTrees);
    // The same for a given home and user name (standard() reads them with getpwuid_r).
    static ExportDestinationPolicy forUser(const std::filesystem::path& home, const std::string& userName,
                                           const std::vector<std::filesystem::path>& extraDeniedTrees);

    // Throws ExportDestinationError.
    ApprovedLocation evaluate(const std::filesystem::path& url, DirectoryRole role) const;
    // Throws ExportDestinationError::locationSubstituted when anything changed.
    void reverify(const ApprovedLocation& location) const;
    // Refuses to replace a folder holding a protected source or one that
    // cannot be walked completely (64 levels, 200000 entries at most).
    static void inspectTree(const std::filesystem::path& root, const ProtectedSourceSet& protectedSources);

    // The walk's bounds; tests use small ones.
    struct TreeLimits {
        int maximumDepth = 64;
        std::int64_t maximumEntries = 200000;
    };
    static void inspectTree(const std::filesystem::path& root, const ProtectedSourceSet& protectedSources,
                            const TreeLimits& limits);
};

} // namespace turnvale
