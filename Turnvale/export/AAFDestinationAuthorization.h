#pragma once

#include "Turnvale/export/ExportDestinationPolicy.h"
#include "Turnvale/opening/ProtectedSourceSet.h"
#include "Turnvale/platform/FileIdentity.h"

#include <filesystem>

namespace turnvale {

// The one item an AAF export writes (a file or a bundle folder): create it
// new, or replace the item whose identity was pinned when it was chosen.
// Read-only once built; recheck from any thread.
struct AAFDestinationAuthorization {
    struct Disposition {
        enum class Kind { replace, createNew };
        Kind kind = Kind::createNew;
        FileIdentity identity; // replace only: the item found when checked

        static Disposition createNew() { return {}; }
        static Disposition replace(FileIdentity identity) { return {Kind::replace, identity}; }
        bool operator==(const Disposition&) const = default;
    };

    std::filesystem::path url;
    Disposition disposition;
    ApprovedLocation location; // the containing folder, role containerOfChosenItem
    ExportDestinationPolicy policy;
    ProtectedSourceSet protectedSources;

    // Proves the folder, the source AAF and the item at `url` are still what
    // was approved. Throws ExportDestinationError or AAFExportError. Never
    // changes the file system.
    void recheck(const std::filesystem::path& sourceURL, const FileIdentity& sourceIdentity) const;
};

// The pre-check right after the save dialog. Throws ExportDestinationError or
// AAFExportError::destinationUnsafe. Never changes the file system.
AAFDestinationAuthorization checkAAFDestination(const std::filesystem::path& chosenPath,
                                                const ExportDestinationPolicy& policy,
                                                const ProtectedSourceSet& protectedSources);

// Both paths with links resolved, then compared by whole components; a path
// is never strictly inside itself.
bool resolvedPathIsStrictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Removes the item at `url` (a whole folder too, never following a link) only
// while it is exactly `identity`; anything else, and every failure, is left
// alone silently.
void removeItemIfUnchanged(const std::filesystem::path& url, const FileIdentity& identity);

} // namespace turnvale
