/*
 * Exercises one guard across successive directory visits, which must refuse excessive nesting and
 * a repeated ID.
 */
#include "KeelsonWrite/DirectoryVisitGuard.h"

#include "KeelsonWrite/SourceStructureFailure.h"

#include <gtest/gtest.h>

namespace {

using namespace keelsonwrite;

TEST(DirectoryVisitGuardTest, RefusesDepthAndRevisits)
{
    DirectoryVisitGuard guard{{}, "walk"};
    // Depth 64 is the deepest accepted; this visit also records ID 1 for the last check.
    EXPECT_NO_THROW(checkDirectoryVisit(1, 64, guard));
    try {
        checkDirectoryVisit(2, 65, guard);
        FAIL();
    } catch (const SourceStructureFailure& f) {
        EXPECT_EQ(f.kind(), SourceStructureFailure::Kind::limitExceeded);
        EXPECT_EQ(f.text(), "walk: storage nesting exceeds 64 levels");
    }
    try {
        // Depth 3 is within the limit, so only the repeated ID can cause the refusal.
        checkDirectoryVisit(1, 3, guard);
        FAIL();
    } catch (const SourceStructureFailure& f) {
        EXPECT_EQ(f.kind(), SourceStructureFailure::Kind::malformed);
        EXPECT_EQ(f.text(), "walk: directory entry revisited (dirID 1) \u2014 cyclic CFB directory graph");
    }
}

} // namespace
