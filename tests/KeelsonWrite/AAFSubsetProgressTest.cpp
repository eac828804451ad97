/*
 * Checks that progress phases turn into text and back without loss, and that near misses are
 * refused.
 */
#include "KeelsonWrite/AAFSubsetProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using keelsonwrite::AAFSubsetProgress;

namespace {

TEST(AAFSubsetProgress, PhasesRoundTripTheirRawTextsAndNothingElse)
{
    using Phase = AAFSubsetProgress::Phase;
    for (Phase phase : {Phase::planning, Phase::copying, Phase::finishing})
        EXPECT_EQ(AAFSubsetProgress::phaseFromRaw(AAFSubsetProgress::rawValue(phase)), phase);
    EXPECT_EQ(AAFSubsetProgress::rawValue(Phase::copying), "copying");
    // Matching is exact, with no case folding, prefixes or trimming; a miss gives nullopt instead
    // of throwing.
    for (const char* other : {"", "Planning", "copy", "finishing "})
        EXPECT_EQ(AAFSubsetProgress::phaseFromRaw(other), std::nullopt) << other;
}

} // namespace
