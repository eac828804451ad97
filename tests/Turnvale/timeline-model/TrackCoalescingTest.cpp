/*
 * Covers the merging of parsed AAF tracks into timeline tracks: which ones join, how clips and
 * crossfades are renumbered, and which fields and warnings result. The builders make parsed input
 * with fixed defaults, and the tests change the fields they are about before calling
 * coalesceTracks. The first track of a group is its lead and settles disagreements. Warnings come
 * back through the caller's vector, which the table tests create anew for each row.
 */
#include "Turnvale/timeline-model/CoalescedClipIndexer.h"
#include "Turnvale/timeline-model/TrackCoalescing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using keelson::AAFParsedClip;
using keelson::AAFParsedCrossfade;
using keelson::AAFParsedRational;
using keelson::AAFParsedTrack;

AAFParsedClip clip(std::int64_t clipIndex, std::int64_t start, std::int64_t duration = 10)
{
    AAFParsedClip out;
    out.clipIndex = clipIndex;
    out.timelineStartEditUnits = start;
    out.timelineDurationEditUnits = duration;
    out.channelCount = 1;
    return out;
}

// The envelope carries indexes 7 and 8, which no clip here uses, so a result that took them in
// place of the record's own indexes would not match.
AAFParsedCrossfade crossfade(std::int64_t previous, std::int64_t next)
{
    AAFParsedCrossfade out;
    out.previousClipIndex = previous;
    out.nextClipIndex = next;
    out.fade.present = true;
    out.fade.kind = "crossfade";
    out.fade.durationEditUnits = 4;
    out.fade.previousClipIndex = 7;
    out.fade.nextClipIndex = 8;
    return out;
}

AAFParsedTrack track(std::int64_t number, std::vector<AAFParsedClip> clips = {},
                     AAFParsedRational rate = {48000, 1}, std::optional<std::uint32_t> slotID = std::nullopt)
{
    AAFParsedTrack out;
    out.number = number;
    out.name = "T" + std::to_string(number);
    out.format = "mono";
    out.formatCode = 1;
    out.editRate = rate;
    out.clips = std::move(clips);
    out.slotID = slotID;
    return out;
}

std::vector<std::int64_t> starts(const TimelineTrack& track)
{
    std::vector<std::int64_t> out;
    for (const auto& clip : track.clips)
        out.push_back(clip.timelineStartEditUnits);
    return out;
}

// The two tracks numbered 3 join although another stands between them, and take the place of the
// first. The two numbered 0 stay apart, so 0 is no group key, and four inputs give three outputs.
TEST(TrackCoalescingTest, GroupsByNumberInOrderOfFirstAppearance)
{
    const std::vector<AAFParsedTrack> tracks = {
        track(3, {clip(1, 0)}, {48000, 1}, 10u), track(0, {clip(1, 5)}, {48000, 1}, 11u),
        track(3, {clip(1, 20)}, {48000, 1}, 12u), track(0, {}, {48000, 1}, 13u)};
    std::vector<std::string> warnings;
    const auto out = coalesceTracks(tracks, std::nullopt, warnings);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].slotIDs, (std::vector<std::uint32_t>{10, 12}));
    EXPECT_EQ(out[1].slotIDs, (std::vector<std::uint32_t>{11}));
    EXPECT_EQ(out[2].slotIDs, (std::vector<std::uint32_t>{13}));
    // Ids and indexes count the outputs from 0 whatever the track number: the group numbered 3
    // gets id 0.
    for (std::int64_t j = 0; j < 3; ++j) {
        EXPECT_EQ(out[static_cast<std::size_t>(j)].id, j);
        EXPECT_EQ(out[static_cast<std::size_t>(j)].index, j);
    }
    // clip ids run on across tracks; every clip knows its output track
    EXPECT_EQ(out[0].clips[0].id, 0);
    EXPECT_EQ(out[0].clips[1].id, 1);
    EXPECT_EQ(out[1].clips[0].id, 2);
    EXPECT_EQ(out[1].clips[0].trackIndex, 1);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(coalesceTracks({}, std::nullopt, warnings).empty());
}

// Merged order is lead 1 at 0, second 1 at 50, lead 2 at 100, second 2 at 100, renumbered 1 to 4.
// The lead's crossfade from 1 to 2 thus becomes 1 to 3, and the second slot's becomes 2 to 4.
// Looking clips up by index alone would confuse the slots, since both use 1 and 2.
TEST(TrackCoalescingTest, MergesClipsAndRemapsCrossfades)
{
    AAFParsedTrack lead = track(5, {clip(1, 0), clip(2, 100)}, {48000, 1}, 1u);
    AAFParsedTrack second = track(5, {clip(1, 50), clip(2, 100)}, {48000, 1}, 2u);
    second.crossfades = {crossfade(1, 2)};
    AAFParsedCrossfade notPresent = crossfade(1, 2);
    notPresent.fade.present = false; // leaves no trace
    AAFParsedCrossfade fromEnvelope = crossfade(0, 2);
    fromEnvelope.fade.previousClipIndex = 1; // the record says 0: the envelope's own index is used
    lead.crossfades = {notPresent, fromEnvelope};

    std::vector<std::string> warnings;
    const auto out = coalesceTracks({lead, second}, std::nullopt, warnings);
    ASSERT_EQ(out.size(), 1u);
    const TimelineTrack& merged = out[0];
    EXPECT_EQ(starts(merged), (std::vector<std::int64_t>{0, 50, 100, 100}));
    std::vector<std::uint32_t> origins;
    for (std::size_t i = 0; i < merged.clips.size(); ++i) {
        EXPECT_EQ(merged.clips[i].index, static_cast<std::int64_t>(i) + 1);
        origins.push_back(merged.clips[i].originSlotID.value_or(0));
    }
    EXPECT_EQ(origins, (std::vector<std::uint32_t>{1, 2, 1, 2})); // equal starts: lead first

    ASSERT_EQ(merged.crossfades.size(), 2u); // lead's first, then the second slot's
    EXPECT_EQ(merged.crossfades[0].previousClipIndex, std::optional<std::int64_t>(1));
    EXPECT_EQ(merged.crossfades[0].nextClipIndex, std::optional<std::int64_t>(3));
    EXPECT_EQ(merged.crossfades[1].previousClipIndex, std::optional<std::int64_t>(2));
    EXPECT_EQ(merged.crossfades[1].nextClipIndex, std::optional<std::int64_t>(4));
    EXPECT_EQ(merged.crossfades[1].kind, TimelineFadeKind::crossfade());
    // derived fades land on the merged indices
    EXPECT_EQ(merged.clips[1].fadeOut->kind, TimelineFadeKind::fadeOut());
    // Merged clip 4 is the far side of the second slot's crossfade, so it fades in over that
    // envelope's 4 edit units.
    EXPECT_EQ(merged.clips[3].fadeIn->durationEditUnits, 4);
    EXPECT_EQ(merged.clips[0].fadeOut->kind, TimelineFadeKind::fadeOut());
    EXPECT_TRUE(warnings.empty());
}

// Clips are given as slot, index and start. Sorting the starts 30, 10, 20, 40 yields input
// positions 1, 2, 0, 3, counted from 0, while remapped crossfade indexes count from 1. Slot 0's
// clip 1 comes third and its clip 2 first, so that crossfade becomes 3 to 1. Index 9 is unknown
// and maps to nothing, but the other side of its crossfade is still remapped.
TEST(TrackCoalescingTest, MergeIndexer)
{
    using namespace CoalescedClipIndexer;
    // slot 1 repeats clip index 1: the later one in merged order wins
    const std::vector<Clip> clips = {{0, 1, 30}, {0, 2, 10}, {1, 1, 20}, {1, 1, 40}};
    const std::vector<Crossfade> crossfades = {{0, 1, 2}, {1, 1, std::nullopt}, {0, 9, 1}};
    const MergeResult result = merge(clips, crossfades);
    EXPECT_EQ(result.order, (std::vector<std::size_t>{1, 2, 0, 3}));
    EXPECT_EQ(result.crossfades, (std::vector<RemappedCrossfade>{{3, 1}, {4, std::nullopt}, {std::nullopt, 3}}));
}

// A slot rate with 0 as numerator or denominator counts as missing, and the document's rate takes
// over. If that is missing too, the output has no rate, and warnings follow only if there are
// clips.
TEST(TrackCoalescingTest, RatesAndWarnings)
{
    AAFParsedTrack mono = track(4, {clip(1, 0)});
    // 96000/2 equals 48000/1 in value, yet the last row expects the edit-rate warning: the stored
    // pair is what must agree.
    AAFParsedTrack stereo = track(4, {clip(1, 10)}, {96000, 2});
    stereo.formatCode = 2;
    const std::optional<TimelineRational> doc25 = TimelineRational{25, 1};
    struct Row {
        const char* name;
        std::vector<AAFParsedTrack> tracks;
        std::optional<TimelineRational> documentRate;
        std::optional<TimelineRational> trackRate;
        std::vector<std::string> warnings;
    };
    // In the row with three members, the missing rate is reported once for the whole track but the
    // failed conversion once per clip. Both clip lines say 1 because they print the clip's number
    // in its own slot, not the merged one.
    const std::vector<Row> rows = {
        {"slot rate used", {track(2, {clip(1, 0)}, {96000, 2})}, doc25, TimelineRational{48000, 1}, {}},
        {"denominator 0: document rate, no warning", {track(2, {clip(1, 0)}, {48000, 0})}, doc25, doc25, {}},
        // a slot without a stored rate decodes as 0/1
        {"0/1: document rate", {track(2, {clip(1, 0)}, {0, 1})}, doc25, doc25, {}},
        {"no rate at all, with clips", {track(2, {clip(1, 0)}, {0, 1})}, std::nullopt, std::nullopt,
         {"Track 2 has clips but no usable edit rate.", "Track 2 clip 1 timeline range could not be converted to seconds."}},
        {"document rate 0/1 is no rate either", {track(2, {clip(1, 0)}, {0, 1})}, TimelineRational{0, 1},
         std::nullopt,
         {"Track 2 has clips but no usable edit rate.", "Track 2 clip 1 timeline range could not be converted to seconds."}},
        {"no rate, no clips", {track(2, {}, {0, 1})}, std::nullopt, std::nullopt, {}},
        {"a member with clips warns once", {track(6, {}, {0, 1}), track(6, {clip(1, 0)}, {0, 1}), track(6, {clip(1, 0)}, {0, 1})},
         std::nullopt, std::nullopt,
         {"Track 6 has clips but no usable edit rate.", "Track 6 clip 1 timeline range could not be converted to seconds.",
          "Track 6 clip 1 timeline range could not be converted to seconds."}},
        {"disagreeing slots, lead wins", {mono, stereo}, std::nullopt, TimelineRational{48000, 1},
         {"Track 4: coalesced slots disagree on channel format (1 vs 2); using lead.",
          "Track 4: coalesced slots disagree on edit rate; using lead."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> warnings;
        const auto out = coalesceTracks(row.tracks, row.documentRate, warnings);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].editRate, row.trackRate);
        EXPECT_EQ(warnings, row.warnings);
    }
}

// Channel counts are clamped to 1 to 64: 0 and -4 give 1, 128 gives 64. Track number and format
// code become 0 when they don't fit 32 and 16 unsigned bits, so 70,000 gives neither a clamped
// 65,535 nor a truncated 4,464.
TEST(TrackCoalescingTest, LeadFieldsAreHeldToTheirRanges)
{
    struct Row {
        std::int64_t number, formatCode, channelCount;
        std::uint32_t trackNumber;
        std::uint16_t format;
        std::int64_t expectedChannels;
    };
    const std::vector<Row> rows = {
        {1, 2, 0, 1, 2, 1},
        {1, 1, 128, 1, 1, 64},
        {1, 1, -4, 1, 1, 1},
        {-1, 70'000, 2, 0, 0, 2},
        {4'294'967'296, -1, 64, 0, 0, 64},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.number);
        AAFParsedTrack parsed = track(row.number, {clip(1, 0)}, {0, 1});
        parsed.formatCode = row.formatCode;
        parsed.channelCount = row.channelCount;
        parsed.isMuted = true;
        std::vector<std::string> warnings;
        const auto out = coalesceTracks({parsed}, std::nullopt, warnings);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].trackNumber, row.trackNumber);
        EXPECT_EQ(out[0].format, row.format);
        EXPECT_EQ(out[0].channelCount, row.expectedChannels);
        EXPECT_TRUE(out[0].isInitiallyMuted);
        EXPECT_EQ(out[0].name, parsed.name);
        // The input has no slot id, and the list gets no placeholder for it.
        EXPECT_TRUE(out[0].slotIDs.empty());
        if (row.number == -1) {
            // track-level warnings print the stored number, clip warnings the fitted one
            EXPECT_EQ(warnings, (std::vector<std::string>{
                                    "Track -1 has clips but no usable edit rate.",
                                    "Track 0 clip 1 timeline range could not be converted to seconds."}));
        }
    }
}

} // namespace
} // namespace turnvale
