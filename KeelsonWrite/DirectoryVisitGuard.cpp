/*
 * Tests one directory entry per call, first against the depth limit and then against the IDs held
 * in the caller's guard, and reports failure only by throwing.
 */
#include "KeelsonWrite/DirectoryVisitGuard.h"

#include "KeelsonWrite/SourceStructureFailure.h"

#include <fmt/format.h>

namespace keelsonwrite {

void checkDirectoryVisit(std::uint32_t dirID, int depth, DirectoryVisitGuard& guard)
{
    // Depth 64 passes and 65 throws, leaving the ID unrecorded.
    if (depth > maxDirectoryVisitDepth)
        throw SourceStructureFailure::limitExceeded(
            fmt::format("{}: storage nesting exceeds {} levels", guard.label, maxDirectoryVisitDepth));
    // The insert both tests and records, so a second walk sharing this guard would fail on entries
    // the first one entered.
    if (!guard.visited.insert(dirID))
        throw SourceStructureFailure::malformed(fmt::format(
            "{}: directory entry revisited (dirID {}) \u2014 cyclic CFB directory graph", guard.label, dirID));
}

} // namespace keelsonwrite
