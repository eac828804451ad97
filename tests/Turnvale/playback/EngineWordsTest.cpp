/*
 * Checks that a per-track bit mask starts all audible and stays so for index -1.
 */
#include "Turnvale/playback/EngineWords.h"

#include <gtest/gtest.h>

#include <vector>

using namespace turnvale;

TEST(AudibilityMask, SizedForTrackCountAndAllAudibleAtStart)
{
    // At 64 tracks a word, 130 need three; track 129 sits in word 2.
    AudibilityMask mask(130);
    EXPECT_EQ(mask.wordCount(), 3u);
    EXPECT_TRUE(mask.isAudible(129));
    mask.word(2).store(0);
    EXPECT_FALSE(mask.isAudible(129));
    EXPECT_TRUE(mask.isAudible(-1));
    EXPECT_EQ(AudibilityMask(0).wordCount(), 1u);
}
