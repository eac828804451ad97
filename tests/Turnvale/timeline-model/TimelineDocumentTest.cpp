/*
 * Checks the questions a document answers about itself: where an absolute time falls in the
 * composition, what kinds of media and sample rates its essences have, and how its tracks are
 * counted and found. The documents are built by hand in each test, and members not set keep their
 * defaults, which is how the absent cases arise. The sample rate test grows one document step by
 * step, so its expectations hold only in the order written.
 */
#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineIndices.h"
#include "tests/Turnvale/timeline-model/RationalTimeTestHelpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using test::t;
using test::text;


TEST(TimelineDocumentTest, ResolvePosition)
{
    // The same timecode serves rows with different starts; what allows the wrap past midnight is
    // that it is present.
    const TimelineTimecode tc25{900'000, 25, false, TimelineRational{25, 1}};
    struct Row {
        const char* name;
        std::optional<RationalTime> start;
        std::optional<RationalTime> duration;
        std::optional<TimelineTimecode> timecode;
        RationalTime absolute;
        std::optional<RationalTime> expected;
    };
    // A position is the absolute time minus the start. When that is negative, a day of 86'400 s is
    // added if the result does not pass the duration: 5 - 86'390 + 86'400 is 15, inside 60. For
    // 35'000 - 36'000 the wrap would give 85'400, past 600, so -1'000 stays. A composition from
    // -100 lasting 50 ends at -50 and has no position at all.
    const std::vector<Row> rows = {
        {"inside", t(36'000), t(600), tc25, t(36'060), t(60)},
        {"before, wrap would pass the end", t(36'000), t(600), tc25, t(35'000), t(-1'000)},
        {"just after midnight", t(86'390), t(60), tc25, t(5), t(15)},
        {"no timecode, no wrap", t(86'390), t(60), std::nullopt, t(5), t(-86'385)},
        {"no duration, no wrap", t(86'390), std::nullopt, tc25, t(5), t(-86'385)},
        {"wrap lands exactly on the end", t(86'390), t(15), tc25, t(5), t(15)},
        {"no start counts from zero", std::nullopt, t(60), std::nullopt, t(5), t(5)},
        {"composition ends before zero", t(-100), t(50), std::nullopt, t(5), std::nullopt},
        {"past the end is still a position", t(10), t(5), tc25, t(100), t(90)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TimelineDocument document;
        document.compositionStart = row.start;
        document.timelineDuration = row.duration;
        document.timecode = row.timecode;
        EXPECT_EQ(text(document.resolvePosition(row.absolute)), text(row.expected));
    }
}

// A rate left out stays absent instead of becoming 0; the rate summaries must ignore both.
TimelineEssence essence(std::optional<std::string> typeName, std::optional<bool> embedded, std::optional<std::uint32_t> rate = std::nullopt)
{
    TimelineEssence value;
    value.typeName = std::move(typeName);
    value.isEmbedded = embedded;
    value.sampleRateHz = rate;
    return value;
}

// Embedded sound counts by its exact, case-sensitive type name; linked media is
// a WAVE file whichever descriptor class describes it.
TEST(TimelineDocumentTest, EssenceContainerCountsFollowWhatTheMediaIs)
{
    TimelineDocument document;
    document.essences = {
        essence("PCM", true),
        essence("PCM", true),
        essence("WAVE", true),
        essence("AIFC", true),
        essence("WAVE", false),
        essence("WAVE", std::nullopt), // not embedded when absent
        essence("PCM", std::nullopt),  // of no known kind when absent
        essence("wave", true),         // lower case counts nowhere
        essence("UNK", true),
        essence(std::nullopt, true), // embedded of another type: nowhere
        essence("PCM", false),
        essence("UNK", false),
        essence("AIFC", false),
        essence(std::nullopt, false),
    };
    // Two embedded PCM, one embedded WAVE, one embedded AIFC and six linked. The six are the five
    // essences marked false, whatever their type, and the WAVE without a mark. The remaining four
    // of the fourteen count nowhere, so the totals need not add up to the number of essences.
    const auto counts = document.essenceContainerCounts();
    EXPECT_EQ(counts, (TimelineDocument::EssenceContainerCounts{2, 1, 1, 6}));
}

TEST(TimelineDocumentTest, SampleRateSummaries)
{
    TimelineDocument document;
    EXPECT_EQ(document.predominantSampleRate(), std::nullopt);
    EXPECT_TRUE(document.distinctSampleRates().empty());

    // 48000 and 44100 appear twice each, to force a tie, and 96000 once. The list is unsorted,
    // while the distinct rates must come out ascending and without the 0.
    for (const std::uint32_t rate : {48000u, 44100u, 48000u, 44100u, 96000u, 0u})
        document.essences.push_back(essence("PCM", true, rate));
    document.essences.push_back(essence("PCM", true, std::nullopt));
    EXPECT_EQ(document.predominantSampleRate(), 44100); // the tie goes to the lower rate
    EXPECT_EQ(document.distinctSampleRates(), (std::vector<std::int64_t>{44100, 48000, 96000}));

    // Two more make three at 96000 against two each for the others, so frequency outweighs the
    // preference for a lower rate.
    document.essences.push_back(essence("PCM", true, 96000));
    document.essences.push_back(essence("PCM", true, 96000));
    EXPECT_EQ(document.predominantSampleRate(), 96000);
}

TEST(TimelineDocumentTest, TrackAndClipCounts)
{
    TimelineDocument document;
    EXPECT_EQ(document.totalClipCount(), 0);
    TimelineTrack first;
    first.id = 0;
    first.index = 5;
    first.clips.resize(3);
    TimelineTrack second;
    second.id = 1;
    second.index = 7;
    second.clips.resize(2);
    TimelineTrack duplicate = second; // same id later in the list: the first wins
    duplicate.index = 9;
    // The tracks are deliberately out of index order, so id, index and list position all differ.
    document.tracks = {second, first, duplicate};
    // The duplicate's clips count too: 2 + 3 + 2. Only the lookup by id stops at the first match.
    EXPECT_EQ(document.totalClipCount(), 7);
    EXPECT_EQ(document.findTrackIndex(0), 5);
    EXPECT_EQ(document.findTrackIndex(1), 7);
    EXPECT_EQ(document.findTrackIndex(2), std::nullopt);

    // The track's `index` is not its position once the user reorders tracks.
    EXPECT_EQ(trackPosition(document.tracks, 5), 1u);
    EXPECT_EQ(trackPosition(document.tracks, 7), 0u);
    // 1 is an id and a valid position here, but no track has it as its index, so the lookup must
    // find nothing.
    EXPECT_EQ(trackPosition(document.tracks, 1), std::nullopt);
}

} // namespace
} // namespace turnvale
