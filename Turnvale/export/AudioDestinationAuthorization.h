#pragma once

#include "Turnvale/export/ExportDestinationPolicy.h"
#include "Turnvale/opening/ProtectedSourceSet.h"
#include "Turnvale/platform/FileIdentity.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace turnvale {

// The folder + name, or throws ExportDestinationError::unsafeOutputName when
// the name is empty, "." or "..", holds "/" or begins with ".", or is white
// space alone before its first "." ("   ", "   .aaf"): no name either.
std::filesystem::path safeOutputURL(const std::string& name, const std::filesystem::path& folder);

// For every output name of an audio export: create new, or replace one
// pinned regular file. Read-only once built; verification from any thread.
struct AudioDestinationAuthorization {
    struct Disposition {
        enum class Kind { replace, createNew };
        Kind kind = Kind::createNew;
        FileIdentity identity; // replace only: the approved file

        static Disposition createNew() { return {}; }
        static Disposition replace(FileIdentity identity) { return {Kind::replace, identity}; }
        bool operator==(const Disposition&) const = default;
    };

    ApprovedLocation location;
    std::map<std::string, Disposition> outputs;
    ExportDestinationPolicy policy;
    ProtectedSourceSet protectedSources;

    // Re-examines the name's spot right before writing; throws
    // ExportDestinationError when it differs from what was approved. Does not
    // re-verify the folder (the exporter does, with the policy).
    Disposition verifiedDisposition(const std::string& name) const;
};

// `namesToReplace` holds names folded with foldFileName.
AudioDestinationAuthorization authorizeAudioOutputs(const ApprovedLocation& location,
                                                    const std::vector<std::string>& names,
                                                    const std::set<std::string>& namesToReplace,
                                                    const ExportDestinationPolicy& policy,
                                                    const ProtectedSourceSet& protectedSources);

} // namespace turnvale
