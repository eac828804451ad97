/*
 * Checks which sources count as playable, first one reference at a time and then through the
 * lookup index. One document of ten essences serves both halves: the row table asks
 * sourceIsPlaybackCandidate about each by position, and a copy with tracks added goes through
 * buildLookupIndex. The order of the essences is therefore part of the test, since rows and clips
 * name them by number.
 */
#include "Turnvale/timeline-model/PlaybackCandidate.h"
#include "Turnvale/timeline-model/TimelineLookupIndex.h"
#include "tests/Turnvale/timeline-model/RationalTimeTestHelpers.h"
#include "tests/Turnvale/timeline-model/TimelineModelTestBuilders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using test::makeTrack;
using test::range;

TEST(PlaybackCandidateTest, EmbeddedPcmOrWaveAndExternalWaveWithAPath)
{
    // Arguments left out stay absent rather than empty, which matters here: essence 3 has an empty
    // recorded path and plays, while essence 4 has no path and does not.
    const auto essence = [](std::optional<std::string> type, std::optional<bool> embedded,
                             std::optional<std::string> original = std::nullopt, std::optional<std::string> usable = std::nullopt) {
        TimelineEssence value;
        value.typeName = std::move(type);
        value.isEmbedded = embedded;
        value.originalFilePath = std::move(original);
        value.usableFilePath = std::move(usable);
        return value;
    };
    TimelineDocument document;
    document.essences = {
        essence("PCM", true),
        essence("WAVE", true),
        essence("wave", true),                      // type names compare case-insensitively
        essence("WAVE", false, ""),                 // a recorded path counts even when empty
        essence("WAVE", false),                     // external without a path cannot play
        essence("AIFC", true),                      // AIFC never plays as staged today
        essence("WAVE", false, std::nullopt, "/m/a.wav"),
        essence("WAVE", std::nullopt),              // absent embedding is external
        essence(std::nullopt, true),
        essence("PCM", false, "/m/a.pcm"),          // external PCM is no candidate
    };
    struct Row { std::optional<std::int64_t> essenceIndex; bool expected; };
    // Indices 0 to 9 are the essences above. 10 is one past the end, and it must answer false just
    // as a negative or absent index does.
    const std::vector<Row> rows = {
        {0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {5, false}, {6, true}, {7, false}, {8, false}, {9, false},
        {10, false}, {-1, false}, {std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.essenceIndex.value_or(-99));
        TimelineSourceReference source;
        source.essenceIndex = row.essenceIndex;
        EXPECT_EQ(sourceIsPlaybackCandidate(source, document), row.expected);
    }

    TimelineDocument withClips = document;
    withClips.tracks = {makeTrack(0, 0, {{1, range(0, 1), 4}, {2, range(1, 1), 0}, {3, range(2, 1)}})};
    // The first clip refers to essence 4, which cannot play, and now also to essence 0, which can,
    // so a check of the first source alone would fail.
    withClips.tracks[0].clips[0].sourceReferences.push_back(withClips.tracks[0].clips[1].sourceReferences[0]);
    const auto index = buildLookupIndex(withClips);
    const auto& list = index.clipsByTrackIndex.at(0);
    EXPECT_TRUE(list[0].isCurrentPlaybackCandidate);  // the second source plays
    EXPECT_TRUE(list[1].isCurrentPlaybackCandidate);
    EXPECT_FALSE(list[2].isCurrentPlaybackCandidate); // no sources at all
}

} // namespace
} // namespace turnvale
