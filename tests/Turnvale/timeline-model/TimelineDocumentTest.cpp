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


TEST(TimelineTimecodeTest, FramesPerDay)
{
    struct Row { std::uint16_t fps; bool dropFrame; std::int64_t expected; };
    const std::vector<Row> rows = {
        {24, false, 2'073'600},
        {25, false, 2'160'000},
        {30, false, 2'592'000},
        {30, true, 2'589'408},
        {60, true, 5'178'816},
        {24, true, 2'073'600}, // drop-frame only drops at 30 and 60
        {0, false, 0},
        {65535, false, 65535LL * 86'400},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.fps) + (row.dropFrame ? " drop" : " non-drop"));
        EXPECT_EQ((TimelineTimecode{0, row.fps, row.dropFrame, std::nullopt}).framesPerDay(), row.expected);
    }
}

TEST(TimelineTimecodeTest, DayDuration)
{
    struct Row { const char* name; TimelineTimecode timecode; std::optional<RationalTime> expected; };
    const std::vector<Row> rows = {
        {"25 fps, nominal rate", {0, 25, false, std::nullopt}, t(86'400)},
        {"30 drop, nominal 30000/1001", {0, 30, true, std::nullopt}, t(2'589'408LL * 1001, 30'000)},
        {"60 drop, nominal 60000/1001", {0, 60, true, std::nullopt}, t(5'178'816LL * 1001, 60'000)},
        {"edit rate wins", {0, 30, false, TimelineRational{30000, 1001}}, t(2'592'000LL * 1001, 30'000)},
        {"fps 0 without rate", {0, 0, false, std::nullopt}, std::nullopt},
        // parsed rates default to 0/1 or n/0 when missing: such a rate is no
        // rate, and the nominal fps is used
        {"edit rate 0/1 counts as absent", {0, 25, false, TimelineRational{0, 1}}, t(86'400)},
        {"edit rate 25/0 counts as absent", {0, 25, false, TimelineRational{25, 0}}, t(86'400)},
        {"edit rate 0/1 and fps 0", {0, 0, false, TimelineRational{0, 1}}, std::nullopt},
        {"product overflow", {0, 25, false, TimelineRational{1, 1LL << 62}}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text(row.timecode.dayDuration()), text(row.expected));
    }
}

TEST(TimelineDocumentTest, ResolvePosition)
{
    const TimelineTimecode tc25{900'000, 25, false, TimelineRational{25, 1}};
    struct Row {
        const char* name;
        std::optional<RationalTime> start;
        std::optional<RationalTime> duration;
        std::optional<TimelineTimecode> timecode;
        RationalTime absolute;
        std::optional<RationalTime> expected;
    };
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

TimelineEssence essence(std::optional<std::string> typeName, std::optional<bool> embedded, std::optional<std::uint32_t> rate = std::nullopt)
{
    TimelineEssence value;
    value.typeName = std::move(typeName);
    value.isEmbedded = embedded;
    value.sampleRateHz = rate;
    return value;
}

TEST(TimelineDocumentTest, EssenceContainerCountsAreExactAndCaseSensitive)
{
    TimelineDocument document;
    document.essences = {
        essence("PCM", true), essence("PCM", true), essence("WAVE", true), essence("AIFC", true),
        essence("WAVE", false), essence("WAVE", std::nullopt), // not embedded when absent
        essence("wave", true),                                 // lower case counts nowhere
        essence("PCM", false),                                 // external PCM counts nowhere
        essence("AIFC", false), essence(std::nullopt, true),
    };
    const auto counts = document.essenceContainerCounts();
    EXPECT_EQ(counts, (TimelineDocument::EssenceContainerCounts{2, 1, 1, 2}));
}

TEST(TimelineDocumentTest, SampleRateSummaries)
{
    TimelineDocument document;
    EXPECT_EQ(document.predominantSampleRate(), std::nullopt);
    EXPECT_TRUE(document.distinctSampleRates().empty());

    for (const std::uint32_t rate : {48000u, 44100u, 48000u, 44100u, 96000u, 0u})
        document.essences.push_back(essence("PCM", true, rate));
    document.essences.push_back(essence("PCM", true, std::nullopt));
    EXPECT_EQ(document.predominantSampleRate(), 44100); // the tie goes to the lower rate
    EXPECT_EQ(document.distinctSampleRates(), (std::vector<std::int64_t>{44100, 48000, 96000}));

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
    document.tracks = {second, first, duplicate};
    EXPECT_EQ(document.totalClipCount(), 7);
    EXPECT_EQ(document.findTrackIndex(0), 5);
    EXPECT_EQ(document.findTrackIndex(1), 7);
    EXPECT_EQ(document.findTrackIndex(2), std::nullopt);

    // The track's `index` is not its position once the user reorders tracks.
    EXPECT_EQ(trackPosition(document.tracks, 5), 1u);
    EXPECT_EQ(trackPosition(document.tracks, 7), 0u);
    EXPECT_EQ(trackPosition(document.tracks, 1), std::nullopt);
}

TEST(TimelineIndicesTest, ClipAndEssencePositions)
{
    struct ClipRow { std::int64_t index; std::size_t count; std::optional<std::size_t> expected; };
    for (const auto& row : std::vector<ClipRow>{{1, 3, 0}, {3, 3, 2}, {4, 3, std::nullopt}, {0, 3, std::nullopt}, {-1, 3, std::nullopt}, {1, 0, std::nullopt}}) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(clipPosition(row.index, row.count), row.expected);
    }
    struct EssenceRow { std::optional<std::int64_t> index; std::size_t count; std::optional<std::size_t> expected; };
    for (const auto& row : std::vector<EssenceRow>{{0, 2, 0}, {1, 2, 1}, {2, 2, std::nullopt}, {-1, 2, std::nullopt}, {std::nullopt, 2, std::nullopt}}) {
        SCOPED_TRACE(row.index.value_or(-99));
        EXPECT_EQ(essencePosition(row.index, row.count), row.expected);
    }
}

TEST(TimelineClipTest, PrimaryEssenceAndDisplayName)
{
    TimelineDocument document;
    TimelineEssence named;
    named.name = "Boom";
    named.uniqueName = "Boom.01";
    TimelineEssence onlyName;
    onlyName.name = "Wind";
    onlyName.uniqueName = "";
    document.essences = {named, onlyName};

    const auto reference = [](std::optional<std::int64_t> index) {
        TimelineSourceReference source;
        source.essenceIndex = index;
        return source;
    };
    struct Row {
        const char* name;
        std::optional<std::string> clipName;
        std::vector<TimelineSourceReference> sources;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"clip name first", "Door slam", {reference(0)}, "Door slam"},
        {"unique name next", std::nullopt, {reference(0)}, "Boom.01"},
        {"empty clip name is skipped", "", {reference(0)}, "Boom.01"},
        {"empty unique name falls to name", std::nullopt, {reference(1)}, "Wind"},
        {"no sources", std::nullopt, {}, "Clip 4"},
        // only the first reference counts, even when a later one is valid
        {"first reference out of range", std::nullopt, {reference(2), reference(0)}, "Clip 4"},
        {"negative reference", std::nullopt, {reference(-1)}, "Clip 4"},
        {"absent reference", std::nullopt, {reference(std::nullopt), reference(0)}, "Clip 4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TimelineClip clip;
        clip.index = 4;
        clip.name = row.clipName;
        clip.sourceReferences = row.sources;
        EXPECT_EQ(clip.displayName(clip.resolvePrimaryEssence(document)), row.expected);
    }
}

TEST(TimelineDescriptorRejectionTest, FieldTexts)
{
    using Field = TimelineDescriptorRejection::Field;
    EXPECT_EQ(TimelineDescriptorRejection::rawValue(Field::sampleRate), "sample rate");
    EXPECT_EQ(TimelineDescriptorRejection::rawValue(Field::channelCount), "channel count");
    EXPECT_EQ(TimelineDescriptorRejection::rawValue(Field::sampleSize), "sample size");
    EXPECT_EQ(TimelineDescriptorRejection::rawValue(Field::frameRate), "frame rate");
    EXPECT_EQ(TimelineDescriptorRejection::rawValue(Field::startTimecode), "start timecode");
}

} // namespace
} // namespace turnvale
