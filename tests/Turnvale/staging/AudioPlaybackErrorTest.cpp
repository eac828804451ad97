/*
 * Pins the exact text that four AudioPlaybackError factories put in description(), including where
 * the caller's path and reason land in the sentence.
 */
#include "Turnvale/staging/AudioPlaybackError.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace turnvale;

TEST(AudioPlaybackError, Descriptions)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {AudioPlaybackError::bridgeFailed("x").description(), "LibAAF audio essence read failed: x"},
        {AudioPlaybackError::unsupportedPCMFormat("y").description(), "Unsupported PCM format for this proof: y"},
        {AudioPlaybackError::externalWAVUnreadable("/p", "r").description(), "External WAV file is not readable at /p: r"},
        {AudioPlaybackError::invalidRequestedDuration().description(), "The requested playback window has no positive sample duration."},
    };
    // EXPECT_EQ lets the loop go on, so one changed text does not hide the others.
    for (const auto& [actual, expected] : rows)
        EXPECT_EQ(actual, expected);
}
