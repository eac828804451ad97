#include "Turnvale/opening/ClipSkipBreakdown.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using Case = ClipSkipBreakdown::Kind::Case;

TEST(ClipSkipBreakdown, ClampingAndKinds)
{
    EXPECT_FALSE(ClipSkipBreakdown::make(0, 1, 1, 1));
    EXPECT_EQ(ClipSkipBreakdown::make(3, 5, 0, 0)->kind.kind, Case::allUnsupported);
    const auto with = *ClipSkipBreakdown::make(3, 1, 5, 0);
    EXPECT_EQ(with.kind.kind, Case::withFormatRecords);
    EXPECT_EQ(with.kind.unsupported, 1);
    EXPECT_EQ(with.kind.notLoaded, 0);
    EXPECT_EQ(with.kind.damagedRecords, 2);
    EXPECT_EQ(ClipSkipBreakdown::make(2, -1, -4, -2)->kind.kind, Case::allNotLoaded);
    EXPECT_EQ(ClipSkipBreakdown::make(2, 0, 1, 1)->kind.kind, Case::formatRecordsOnly);
}

TEST(ClipSkipBreakdown, Texts)
{
    const auto records = *ClipSkipBreakdown::make(2, 0, 1, 1);
    EXPECT_EQ(records.headline(), "All 2 clips skipped \u2014 their audio's format records are missing or unreadable in the file.");
    const auto single = *ClipSkipBreakdown::make(1, 0, 0, 1);
    EXPECT_EQ(single.headline(), "1 clip skipped \u2014 its audio's format record is unreadable in the file.");
    EXPECT_EQ(single.noPlayableAudioFailure()->second,
              "The clip was skipped because its audio's format record is unreadable in the file. This isn't an offline "
              "drive \u2014 the damage is inside the file. Re-export the sequence from your editing system.");

    const auto mixed = *ClipSkipBreakdown::make(4, 1, 0, 0);
    EXPECT_EQ(mixed.kind.kind, Case::notLoadedAndUnsupported);
    EXPECT_EQ(mixed.countLine(), "4 clips skipped \u2014 3 media couldn't be loaded, 1 audio format outside what this app can play.");
    EXPECT_EQ(mixed.remedyText(), "If the media is on an offline drive, reconnect it and reopen \u2014 that explains 3 of them.");
    EXPECT_EQ(mixed.breakdownText("x: 4"), *mixed.remedyText() + " (x: 4)");

    const auto unsupported = *ClipSkipBreakdown::make(2, 2, 0, 0);
    EXPECT_EQ(unsupported.remedyText(), std::nullopt);
    EXPECT_EQ(unsupported.breakdownText("d"), "Skip breakdown: d");
    EXPECT_EQ(unsupported.noPlayableAudioFailure(), std::nullopt);

    const auto all = *ClipSkipBreakdown::make(5, 1, 1, 0);
    EXPECT_EQ(all.headline(), "All 5 clips skipped \u2014 3 because the media couldn't be loaded, 1 because the audio format "
                              "is outside what this app can play, 1 because the file's format record for the audio is "
                              "missing or unreadable.");
    EXPECT_EQ(all.noPlayableAudioFailure()->first, "No playable audio in this AAF");
    EXPECT_EQ(all.noPlayableAudioFailure()->second,
              "All 5 clips were skipped: 3 because their media couldn't be loaded, 1 because the audio format is outside "
              "what this app can play, 1 because the file's format record for their audio is missing or unreadable. If the "
              "media is on a drive that's offline, reconnect it and reopen the AAF; the damaged format records need a "
              "re-export from your editing system.");
    EXPECT_EQ(ClipSkipBreakdown::make(3, 0, 0, 0)->noPlayableAudioFailure()->second,
              "All 3 clips were skipped because their media couldn't be loaded. If the media is on a drive that's "
              "offline, reconnect it and reopen the AAF.");
    EXPECT_EQ(formatRecordPhrase(2, 0, true), "the file is missing their audio's format records");
}

TimelineClip clip(std::vector<TimelineSourceReference> references, bool muted = false, std::int64_t duration = 1)
{
    TimelineClip c;
    c.isMuted = muted;
    c.timelineRange = TimelineTimeRange {RationalTime::zero, RationalTime(duration, 1)};
    c.sourceReferences = std::move(references);
    return c;
}

TimelineSourceReference ref(std::optional<std::int64_t> essence, std::optional<std::string> mob = std::nullopt)
{
    TimelineSourceReference r;
    r.essenceIndex = essence;
    r.sourceMobID = std::move(mob);
    return r;
}

// Counts only clips the engine really skipped, each once.
TEST(ClipSkipCounting, OnlyClipsTheEngineSkippedEachOnce)
{
    TimelineDocument document;
    document.essences.resize(3);
    document.essences[1].sourceMobID = "BB";
    document.essences[2].sourceMobID = "CC";
    TimelineTrack track;
    track.clips = {
        clip({ref(0)}),                         // rejected essence
        clip({ref(0)}, true),                   // muted: skipped silently
        clip({ref(0)}, false, 0),               // no duration: skipped silently
        clip({ref(std::nullopt, "AA"), ref(1)}), // missing record and unreadable essence: missing, once
        clip({ref(1)}),                         // unreadable, not staged
        clip({ref(2), ref(std::nullopt, "aa")}), // plays from its staged first reference
        clip({ref(0), ref(1)}),                 // rejected and damaged: unsupported only
    };
    document.tracks = {track};
    // Sources with a missing or unreadable format record, as the mapping
    // reads them from the reader's diagnostics.
    document.unplayableSources = {{"aa", TimelineSourceDescription::descriptionMissing},
        {"bb", TimelineSourceDescription::descriptionUnreadable},
        {"cc", TimelineSourceDescription::descriptionUnreadable}};
    TimelineDescriptorRejection rejection;
    rejection.essenceIndex = 0;
    const auto isCached = [](std::int64_t index) { return index == 2; };

    EXPECT_EQ(countClipsOfRejectedEssences(document, {rejection}), 2);
    EXPECT_EQ(countClipsOfRejectedEssences(document, {}), 0);
    EXPECT_EQ(countSkippedClipCauses(document, {rejection}, isCached), (ClipSkipCounts{2, 1, 1}));
    // Without the rejection the first and the last clip are ones whose media
    // couldn't be loaded: in none of the three.
    EXPECT_EQ(countSkippedClipCauses(document, {}, isCached), (ClipSkipCounts{0, 1, 1}));
}

} // namespace
} // namespace turnvale
