/*
 * These tests hold a skip breakdown to its exact wording and the counting behind it to its exact
 * numbers. The first ones feed a total and the counts by cause to make, which cuts them to fit and
 * picks a case; the headline, count line, remedy and failure text then follow from that case. The
 * last test goes one step back: it builds a timeline document by hand, says for each essence why
 * it was not staged, and checks how the skipped clips are shared out among the causes. The texts
 * are compared as whole strings, so changing a word in the product means changing it here too.
 */
#include "Turnvale/opening/ClipSkipBreakdown.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using Case = ClipSkipBreakdown::Kind::Case;

// The number form of make takes the total first, then unsupported, missing records and unreadable
// records. The counts are cut in that order to what is left of the total, and what no count claims
// is put down to media that could not be loaded.
TEST(ClipSkipBreakdown, ClampingAndKinds)
{
    // A total of 0 gives no breakdown, whatever the other counts say, so callers must test the
    // result before they use it.
    EXPECT_FALSE(ClipSkipBreakdown::make(0, 1, 1, 1));
    // Five unsupported of three clips is cut to 3, which leaves nothing for another cause.
    EXPECT_EQ(ClipSkipBreakdown::make(3, 5, 0, 0)->kind.kind, Case::allUnsupported);
    // Unsupported takes 1 of 3, so the 5 missing records are cut to the 2 left and nothing remains
    // for media not loaded.
    const auto with = *ClipSkipBreakdown::make(3, 1, 5, 0);
    EXPECT_EQ(with.kind.kind, Case::withFormatRecords);
    EXPECT_EQ(with.kind.unsupported, 1);
    EXPECT_EQ(with.kind.notLoaded, 0);
    EXPECT_EQ(with.kind.damagedRecords, 2);
    // Negative counts are taken as 0, so both clips fall to the remainder.
    EXPECT_EQ(ClipSkipBreakdown::make(2, -1, -4, -2)->kind.kind, Case::allNotLoaded);
    // One missing and one unreadable record fill the total of 2, which is a case of its own
    // without unsupported or unloaded clips.
    EXPECT_EQ(ClipSkipBreakdown::make(2, 0, 1, 1)->kind.kind, Case::formatRecordsOnly);
}

TEST(ClipSkipBreakdown, Texts)
{
    // One record is missing and the other unreadable, so the sentence has to name both
    // possibilities.
    const auto records = *ClipSkipBreakdown::make(2, 0, 1, 1);
    EXPECT_EQ(records.headline(), "All 2 clips skipped \u2014 their audio's format records are missing or unreadable in the file.");
    // With a total of 1 the sentence turns singular and drops the word All; as the record is
    // unreadable, not missing, it names just that.
    const auto single = *ClipSkipBreakdown::make(1, 0, 0, 1);
    EXPECT_EQ(single.headline(), "1 clip skipped \u2014 its audio's format record is unreadable in the file.");
    EXPECT_EQ(single.noPlayableAudioFailure()->second,
              "The clip was skipped because its audio's format record is unreadable in the file. This isn't an offline "
              "drive \u2014 the damage is inside the file. Re-export the sequence from your editing system.");

    // Four clips less 1 unsupported leaves 3 not loaded, and the remedy speaks for those 3 alone.
    const auto mixed = *ClipSkipBreakdown::make(4, 1, 0, 0);
    EXPECT_EQ(mixed.kind.kind, Case::notLoadedAndUnsupported);
    EXPECT_EQ(mixed.countLine(), "4 clips skipped \u2014 3 media couldn't be loaded, 1 audio format outside what this app can play.");
    EXPECT_EQ(mixed.remedyText(), "If the media is on an offline drive, reconnect it and reopen \u2014 that explains 3 of them.");
    // The remedy comes first and the caller's detail follows in brackets.
    EXPECT_EQ(mixed.breakdownText("x: 4"), *mixed.remedyText() + " (x: 4)");

    // Reconnecting a drive cannot help an unsupported format, so there is no remedy. The breakdown
    // text then falls back to a plain label before the detail, and there is no failure text
    // either.
    const auto unsupported = *ClipSkipBreakdown::make(2, 2, 0, 0);
    EXPECT_EQ(unsupported.remedyText(), std::nullopt);
    EXPECT_EQ(unsupported.breakdownText("d"), "Skip breakdown: d");
    EXPECT_EQ(unsupported.noPlayableAudioFailure(), std::nullopt);

    // 5 less 1 unsupported and 1 missing record leaves 3 not loaded. With three causes present the
    // headline lists them with their counts, and the failure text gives a remedy for the two that
    // have one.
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
    // With a single cause the failure text drops the counts by cause and gives the reason straight
    // after the total.
    EXPECT_EQ(ClipSkipBreakdown::make(3, 0, 0, 0)->noPlayableAudioFailure()->second,
              "All 3 clips were skipped because their media couldn't be loaded. If the media is on a drive that's "
              "offline, reconnect it and reopen the AAF.");
    // With two records missing and none unreadable, the phrase can say missing outright instead of
    // missing or unreadable.
    EXPECT_EQ(formatRecordPhrase(2, 0, true), "the file is missing their audio's format records");
}

// Media that staging could not stage is a group of its own, told with what
// kept it from staging; only media not there is put down to an offline drive.
TEST(ClipSkipBreakdown, MediaNotStagedIsToldWithItsReasonNeverAsOffline)
{
    // Both reasons begin with the same words and differ inside the brackets. The breakdown relies
    // on that shape to merge them.
    const std::string loop = "media couldn't be staged (/m/a.wav is a symbolic link that loops back on itself)";
    const std::string full = "media couldn't be staged (writing its copy for playback failed: No space left on device)";
    ClipSkipCounts counts;
    // Two clips with two different reasons: the shared opening words are told once and the
    // bracketed parts are joined with a semicolon.
    counts.notStaged = 2;
    counts.stagingReasons = {loop, full};
    const auto alone = *ClipSkipBreakdown::make(2, counts);
    EXPECT_EQ(alone.kind.kind, Case::withUnstagedMedia);
    // Unstaged media counts as something the breakdown explains, unlike media that is merely not
    // there, which the next test checks.
    EXPECT_TRUE(alone.explainsDamage());
    EXPECT_EQ(alone.countTitle(), "Some media couldn't be staged");
    EXPECT_EQ(alone.countLine(),
        "2 clips skipped \u2014 media couldn't be staged (/m/a.wav is a symbolic link that loops back on itself; "
        "writing its copy for playback failed: No space left on device).");
    EXPECT_EQ(alone.noPlayableAudioFailure()->second,
        "All 2 clips were skipped because their media couldn't be staged (/m/a.wav is a symbolic link that loops "
        "back on itself; writing its copy for playback failed: No space left on device). Mend what kept it from "
        "being staged, then reopen the AAF.");

    // The same counts object is used again, now with 1 clip not staged and 2 not there, which
    // makes up the total of 3. The earlier breakdown was already made and is still read below.
    counts.notStaged = 1;
    counts.stagingReasons = {full};
    counts.notThere = 2;
    const auto beside = *ClipSkipBreakdown::make(3, counts);
    // With one reason left there is nothing to merge, so its text stands unchanged after the
    // count.
    EXPECT_EQ(beside.countLine(), "3 clips skipped \u2014 2 media couldn't be loaded, 1 " + full + ".");
    // Only the 2 clips that are not there get the advice about the drive; the 1 not staged has
    // advice of its own in the same sentence.
    EXPECT_EQ(beside.remedyText(),
        "If the media is on an offline drive, reconnect it and reopen \u2014 that explains 2 of them; the 1 whose "
        "media couldn't be staged need what kept it from being staged mended.");
    // These texts belong to the breakdown in which no clip is counted as not there, so the word
    // must be missing from each of them.
    for (const std::string& text :
        {alone.headline(), alone.countLine(), *alone.remedyText(), alone.noPlayableAudioFailure()->second})
        EXPECT_EQ(text.find("offline"), std::string::npos) << text;
}

// Clips the engine skipped for a reason of its own (no source start, a
// position past the playable range) are no offline media either: only those
// counted as not there are.
TEST(ClipSkipBreakdown, OnlyMediaCountedAsNotThereIsOffline)
{
    // The form of make that takes ClipSkipCounts does not put the remainder down to unloaded
    // media. Of 3 clips 1 is counted as not there, so the other 2 are told as skipped for another
    // reason.
    ClipSkipCounts counts;
    counts.notThere = 1;
    const auto mixed = *ClipSkipBreakdown::make(3, counts);
    EXPECT_FALSE(mixed.explainsDamage());
    EXPECT_EQ(
        mixed.headline(), "All 3 clips skipped \u2014 1 because the media couldn't be loaded, 2 for another reason.");
    // The remedy speaks for the 1 counted clip, not for the 3 skipped.
    EXPECT_EQ(mixed.remedyText(),
        "If the media is on an offline drive, reconnect it and reopen \u2014 that explains 1 of them.");
    // With no cause counted, both clips are skipped for another reason. The detail handed to
    // breakdownText is included because that text is put together separately.
    const auto others = *ClipSkipBreakdown::make(2, ClipSkipCounts{});
    for (const std::string& text : {others.headline(), others.countLine(), others.breakdownText("2\u00d7 x"),
             others.noPlayableAudioFailure()->second})
        EXPECT_EQ(text.find("offline"), std::string::npos) << text;
}

// Media that is there but is not sound this app can read is never put down to
// an offline drive: alone, or beside clips of every other cause.
TEST(ClipSkipBreakdown, MediaThatIsThereIsNotCalledOffline)
{
    // One row holds the arguments for make and the four texts expected from them. The label goes
    // into the failure trace, so a mismatch says which row it came from.
    struct Row {
        const char* what;
        // These stand in the order in which make takes them, and the loop below passes them on
        // unchanged.
        std::int64_t total, unsupported, missing, unreadable, unreadableMedia;
        std::string headline, countLine;
        // Optional because remedyText may have nothing to offer, though the rows below all expect
        // a text.
        std::optional<std::string> remedy;
        std::string noPlayable;
    };
    // The first two rows differ in number, singular against plural. The third sets the unreadable
    // media beside a cause without a remedy. The last has every cause in it: 5 less 1 unsupported,
    // 1 missing record and 2 unreadable media leaves 1 not loaded, and that 1 is the sole clip
    // given the advice about a drive.
    const std::vector<Row> rows = {
        {"one clip", 1, 0, 0, 0, 1, "1 clip skipped \u2014 its media is there but isn't sound this app can read.",
            "1 clip skipped \u2014 media there but not sound this app can read.",
            "The media isn't on an offline drive \u2014 it's there, but isn't sound this app can read. Replace it "
            "with the original media and reopen.",
            "The clip was skipped because its media is there but isn't sound this app can read. This isn't an "
            "offline drive \u2014 replace the media with the original and reopen the AAF."},
        {"three clips", 3, 0, 0, 0, 3,
            "All 3 clips skipped \u2014 their media is there but isn't sound this app can read.",
            "3 clips skipped \u2014 media there but not sound this app can read.",
            "The media isn't on an offline drive \u2014 it's there, but isn't sound this app can read. Replace it "
            "with the original media and reopen.",
            "All 3 clips were skipped because their media is there but isn't sound this app can read. This isn't an "
            "offline drive \u2014 replace the media with the original and reopen the AAF."},
        {"beside an unsupported format", 2, 1, 0, 0, 1,
            "All 2 clips skipped \u2014 1 because the audio format is outside what this app can play, 1 because the "
            "media is there but isn't sound this app can read.",
            "2 clips skipped \u2014 1 audio format outside what this app can play, 1 media there but not sound this "
            "app can read.",
            "The 1 whose media is there but isn't sound this app can read need the original media put back.",
            "All 2 clips were skipped: 1 because the audio format is outside what this app can play, 1 because their "
            "media is there but isn't sound this app can read. The media that is there but isn't sound this app can "
            "read needs the original put back."},
        {"beside every cause", 5, 1, 1, 0, 2,
            "All 5 clips skipped \u2014 1 because the media couldn't be loaded, 1 because the audio format is outside "
            "what this app can play, 1 because the file's format record for the audio is missing or unreadable, 2 "
            "because the media is there but isn't sound this app can read.",
            "5 clips skipped \u2014 1 media couldn't be loaded, 1 audio format outside what this app can play, 1 "
            "format record missing or unreadable in the file, 2 media there but not sound this app can read.",
            "If the media is on an offline drive, reconnect it and reopen \u2014 that explains 1 of them; the 1 with "
            "a damaged format record need a re-export from your editing system; the 2 whose media is there but "
            "isn't sound this app can read need the original media put back.",
            "All 5 clips were skipped: 1 because their media couldn't be loaded, 1 because the audio format is "
            "outside what this app can play, 1 because the file's format record for their audio is missing or "
            "unreadable, 2 because their media is there but isn't sound this app can read. If the media is on a "
            "drive that's offline, reconnect it and reopen the AAF; the damaged format records need a re-export "
            "from your editing system; the media that is there but isn't sound this app can read needs the "
            "original put back."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The fifth argument is the media that is there but cannot be read. The earlier tests
        // leave it out.
        const auto breakdown =
            ClipSkipBreakdown::make(row.total, row.unsupported, row.missing, row.unreadable, row.unreadableMedia);
        // The lines below dereference the breakdown, so the test has to stop here if there is
        // none.
        ASSERT_TRUE(breakdown);
        // One clip of unreadable media is enough to choose this case, whatever other causes stand
        // beside it.
        EXPECT_EQ(breakdown->kind.kind, Case::withUnreadableMedia);
        EXPECT_TRUE(breakdown->explainsDamage());
        EXPECT_EQ(breakdown->headline(), row.headline);
        EXPECT_EQ(breakdown->countLine(), row.countLine);
        EXPECT_EQ(breakdown->remedyText(), row.remedy);
        ASSERT_TRUE(breakdown->noPlayableAudioFailure());
        EXPECT_EQ(breakdown->noPlayableAudioFailure()->second, row.noPlayable);
    }
    // Counts above the total are cut after the others'; none left is no case of its own.
    EXPECT_EQ(ClipSkipBreakdown::make(2, 2, 0, 0, 3)->kind.kind, Case::allUnsupported);
    // The missing record takes 1 of 3 first, so 5 unreadable media are cut to the 2 that are left.
    EXPECT_EQ(ClipSkipBreakdown::make(3, 0, 1, 0, 5)->kind.unreadableMedia, 2);
}

// Builds a clip that starts at zero and lasts the given number of whole seconds. The defaults give
// a clip the engine would try to play; muting it or passing a duration of 0 makes it one that is
// passed over without being counted.
TimelineClip clip(std::vector<TimelineSourceReference> references, bool muted = false, std::int64_t duration = 1)
{
    TimelineClip c;
    c.isMuted = muted;
    c.timelineRange = TimelineTimeRange {RationalTime::zero, RationalTime(duration, 1)};
    c.sourceReferences = std::move(references);
    return c;
}

// Builds a reference to an essence by its index, to a source by its mob identifier, or to both.
// Without an index the reference has no essence, and its identifier is what ties it to a missing
// record.
TimelineSourceReference ref(std::optional<std::int64_t> essence, std::optional<std::string> mob = std::nullopt)
{
    TimelineSourceReference r;
    r.essenceIndex = essence;
    r.sourceMobID = std::move(mob);
    return r;
}

// Counts only clips the engine really skipped, each once, under the reason
// staging and the description give it: a rejected value silences only sound
// it kept from staging; a file not there is missing whatever its description
// says.
TEST(ClipSkipCounting, OnlyClipsTheEngineSkippedEachOnce)
{
    TimelineDocument document;
    // Indices 0 to 5 are used by the clips below. Only 1 and 2 get a source identifier, which is
    // how their format records are found.
    document.essences.resize(6);
    document.essences[1].sourceMobID = "BB";
    document.essences[2].sourceMobID = "CC";
    TimelineTrack track;
    // Ten clips of which seven must be counted: the muted one, the one without duration and the
    // one that plays are left out.
    track.clips = {
        clip({ref(0)}),                          // embedded, no usable format
        clip({ref(0)}, true),                    // muted: skipped silently
        clip({ref(0)}, false, 0),                // no duration: skipped silently
        clip({ref(std::nullopt, "AA"), ref(1)}), // missing record and unreadable essence: missing, once
        clip({ref(1)}),                          // unreadable, not staged
        clip({ref(2), ref(std::nullopt, "aa")}), // plays from its staged first reference
        clip({ref(0), ref(1)}),                  // no usable format and damaged: unsupported only
        clip({ref(3)}),                          // its file is there but is not sound
        clip({ref(4)}),                          // its file is not there, its rate rejected
        clip({ref(5)}),                          // its file is there, staging failed: not staged, with why
    };
    document.tracks = {track};
    // Sources with a missing or unreadable format record, as the mapping
    // reads them from the reader's diagnostics.
    document.unplayableSources = {{"aa", TimelineSourceDescription::descriptionMissing},
        {"bb", TimelineSourceDescription::descriptionUnreadable},
        {"cc", TimelineSourceDescription::descriptionUnreadable}};
    // Stands in for the staging result: an essence that was staged answers nothing, another
    // answers its reason text and the kind of trouble the clip is counted under.
    const UnstagedEssenceReason unstaged = [](std::int64_t index) -> std::optional<UnstagedEssence> {
        if (index == 0)
            return UnstagedEssence{"audio format outside what this app can play (x)", MediaTrouble::noUsableFormat};
        // Essence 2 was staged although its record is listed as unreadable, so its clip plays and
        // must not be counted.
        if (index == 2)
            return std::nullopt;
        if (index == 3)
            return UnstagedEssence{"media is not sound this app can read (x)", MediaTrouble::notSound};
        if (index == 5)
            return UnstagedEssence{"media couldn't be staged (x)", MediaTrouble::notStaged};
        // Reached by essences 1 and 4. Essence 1 also has an unreadable record, and its clip is
        // counted under that; essence 4 has none, so its clip counts as not there.
        return UnstagedEssence{"external path not resolved (missing: x)", MediaTrouble::notThere};
    };

    TimelineDescriptorRejection rejection;
    rejection.essenceIndex = 0;
    // Essence 0 is used by four clips. The muted one and the one without duration are left out,
    // which leaves 2.
    EXPECT_EQ(countClipsOfRejectedEssences(document, {rejection}), 2);
    EXPECT_EQ(countClipsOfRejectedEssences(document, {}), 0);
    const std::vector<std::string> why{"media couldn't be staged (x)"};
    // The 2 are the clips with no usable format, including the one that also refers to damaged
    // essence 1. The single counts are one clip each for a missing record, an unreadable record,
    // unsound media, media not staged and media not there. The identifiers match although the
    // references are in capitals and the listed sources are not.
    EXPECT_EQ(countSkippedClipCauses(document, unstaged), (ClipSkipCounts{2, 1, 1, 1, 1, why, 1}));
}

} // namespace
} // namespace turnvale
