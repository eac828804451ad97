/*
 * Checks how much of a clip's sound is missing, why, and how that is told in words. The first
 * tests feed a staged length and a span in frames to soundShortfall and heldSoundSpan; later ones
 * go through a clip's channel references, a lookup of staged lengths and, in clipSoundShortfall,
 * the session rate. The text tests build ClipSoundShortfall values by hand and read back their
 * reason, missing part and duration. The tables list its fields in declaration order: cause,
 * embedded, rate, clip frames, missing frames, media frames, declared frames.
 */
#include "Turnvale/timeline-model/ClipSoundShortfall.h"

#include "Turnvale/timeline-model/TimelineDocument.h"

#include <gtest/gtest.h>

#include <map>

namespace turnvale {
namespace {

using Cause = ClipSoundShortfall::Cause;

// A document of essences 0 and 1, whose descriptors declare `described`
// frames at `describedRate` (a linked and an embedded one).
TimelineDocument documentOf(std::int64_t described, std::uint32_t describedRate = 48000)
{
    // Both essences carry the same length and rate and differ only in index and in being embedded,
    // so the essence a row picks decides the embedded flag it expects.
    TimelineDocument document;
    for (std::int64_t i = 0; i < 2; ++i) {
        TimelineEssence essence;
        essence.index = i;
        essence.isEmbedded = i == 1;
        essence.lengthSamplesPerChannel = described;
        essence.sampleRateHz = describedRate;
        document.essences.push_back(essence);
    }
    return document;
}

TEST(ClipSoundShortfall, HowMuchIsMissingAndWhy)
{
    // The staged triple is rate, frames held and frames the media's own header declares; a
    // declared length of 0 means there is no header length to compare with. The span is in session
    // frames, with its start counted from the start of the media, and may be negative.
    struct Row {
        const char* name;
        std::int64_t essence;
        StagedSoundLength staged;
        std::int64_t described;
        std::uint32_t describedRate;
        std::int64_t spanStart, spanFrames;
        std::optional<ClipSoundShortfall> told; // cause, embedded, rate, clip, missing, media, declared
    };
    // The missing count adds what lies outside the media at both ends: a span from -100 to 200
    // over 100 held frames misses 100 before and 100 after, so 200. When the end is short, a
    // header declaring more than is held gives mediaCutShort; otherwise a longer described length
    // gives shorterThanDescribed, and failing that the clip itself runs too far, as 4000 + 1600 -
    // 4800 = 800 shows.
    const Row rows[] = {
        {"whole", 0, {48000, 4800, 4800}, 4800, 48000, 0, 4800, std::nullopt},
        {"within the media", 0, {48000, 2400, 4800}, 4800, 48000, 100, 2300, std::nullopt},
        {"cut at half", 0, {48000, 2400, 4800}, 4800, 48000, 0, 4800,
            ClipSoundShortfall{Cause::mediaCutShort, false, 48000, 4800, 2400, 2400, 4800}},
        {"cut one sample short", 0, {48000, 4799, 4800}, 4800, 48000, 0, 4800,
            ClipSoundShortfall{Cause::mediaCutShort, false, 48000, 4800, 1, 4799, 4800}},
        {"cut at 0, embedded", 1, {48000, 0, 4800}, 4800, 48000, 0, 4800,
            ClipSoundShortfall{Cause::mediaCutShort, true, 48000, 4800, 4800, 0, 4800}},
        {"whole but shorter than described", 0, {48000, 2400, 2400}, 4800, 48000, 0, 4800,
            ClipSoundShortfall{Cause::shorterThanDescribed, false, 48000, 4800, 2400, 2400, 4800}},
        {"no header, shorter than described", 1, {48000, 2400, 0}, 4800, 48000, 0, 4800,
            ClipSoundShortfall{Cause::shorterThanDescribed, true, 48000, 4800, 2400, 2400, 4800}},
        // Described at 44.1 kHz: 44100 frames are one second, all of it held at 48 kHz.
        {"described at another rate", 0, {48000, 48000, 48000}, 44100, 44100, 0, 48000, std::nullopt},
        {"described at another rate, held short", 0, {48000, 24000, 24000}, 44100, 44100, 0, 48000,
            ClipSoundShortfall{Cause::shorterThanDescribed, false, 48000, 48000, 24000, 24000, 48000}},
        {"the clip runs past the media's end", 0, {48000, 4800, 4800}, 4800, 48000, 4000, 1600,
            ClipSoundShortfall{Cause::pastMediaEnd, false, 48000, 1600, 800, 4800, 4800}},
        {"the clip starts before the media", 0, {48000, 4800, 4800}, 4800, 48000, -100, 1000,
            ClipSoundShortfall{Cause::beforeMediaStart, false, 48000, 1000, 100, 4800, 4800}},
        // Both ends outside: the end decides.
        {"around the whole media, cut short", 0, {48000, 100, 4800}, 4800, 48000, -100, 300,
            ClipSoundShortfall{Cause::mediaCutShort, false, 48000, 300, 200, 100, 4800}},
        {"a clip of no frames", 0, {48000, 0, 4800}, 4800, 48000, 0, 0, std::nullopt},
    };
    // A document is built for each row because the described length and rate vary. The described
    // length is compared after conversion to the staged rate: 44100 frames at 44100 Hz count as
    // 48000 at 48000 Hz, which is why 24000 held frames are told against 48000 and not 44100.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TimelineDocument document = documentOf(row.described, row.describedRate);
        EXPECT_EQ(soundShortfall(row.essence, row.staged, row.spanStart, row.spanFrames, 48000, document), row.told);
    }
}

// Which frames of a span its media holds: the frames the shortfall leaves,
// where they are in the span (what the waveform draws).
TEST(ClipSoundShortfall, TheHeldFramesAreThoseTheShortfallLeaves)
{
    // The expected pair is the offset of the first held frame, counted from the span's start and
    // not the media's, then the number of held frames.
    struct Row {
        const char* name;
        std::int64_t media, spanStart, spanFrames;
        HeldSoundSpan held;
    };
    // The held part is the overlap of the span with the frames from 0 up to the media length. A
    // span from 600 over 2400 frames keeps 2400 - 600 = 1800, and one from -100 begins to sound
    // 100 frames in and keeps 900 of its 1000. An empty overlap is always written {0, 0}, even
    // where the span starts past the media at 5000.
    const Row rows[] = {
        {"whole", 4800, 0, 4800, {0, 4800}},
        {"cut at 0", 0, 0, 4800, {0, 0}},
        {"cut at a quarter", 1200, 0, 4800, {0, 1200}},
        {"cut at half, the span from 600", 2400, 600, 4800, {0, 1800}},
        {"cut one frame short", 4799, 0, 4800, {0, 4799}},
        {"the span starts before the media", 4800, -100, 1000, {100, 900}},
        {"the span starts past the media", 4800, 5000, 100, {0, 0}},
        {"no span", 4800, 0, 0, {0, 0}},
    };
    const TimelineDocument document = documentOf(4800);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(heldSoundSpan(row.spanStart, row.spanFrames, row.media), row.held);
        // The same numbers go through soundShortfall so that the two calculations cannot drift
        // apart. The header declares 4800 in each row, so a smaller media length reads as a cut
        // file.
        const auto shortfall = soundShortfall(
            0, StagedSoundLength{48000, row.media, 4800}, row.spanStart, row.spanFrames, 48000, document);
        // No shortfall means the whole span plays, so the span's own length stands in for the
        // playable count. For a span of 4800 over 1200 held frames, both sides are 1200.
        EXPECT_EQ(shortfall ? shortfall->playableFrames() : row.spanFrames, row.held.frames);
    }
}

// Over a clip's channels the one that gives least decides; a channel that did
// not stage is no part of it.
TEST(ClipSoundShortfall, TheChannelMissingMostSpeaksForTheClip)
{
    const TimelineDocument document = documentOf(4800);
    // Over a span of 4800 frames, essence 0 misses 1200 and essence 1 misses 3600. Essence 7, used
    // below, is left out on purpose and counts as not staged.
    const std::map<std::int64_t, StagedSoundLength> staged{{0, {48000, 3600, 4800}}, {1, {48000, 1200, 4800}}};
    // The lookup holds the map by reference, so the map has to outlive it. An empty result is how
    // it says that an essence did not stage.
    const StagedSoundLookup lookup = [&staged](std::int64_t index) -> std::optional<StagedSoundLength> {
        const auto found = staged.find(index);
        return found == staged.end() ? std::nullopt : std::optional(found->second);
    };
    const auto reference = [](std::int64_t index) {
        TimelineSourceReference r;
        r.essenceIndex = index;
        return r;
    };
    // The unstaged essence stands between the two staged ones, so skipping it must not end the
    // search. The 3600 missing frames and the embedded flag both come from essence 1, the last
    // channel; without a reason lookup, a clip of essence 7 alone tells nothing.
    const auto told = soundShortfall({reference(0), reference(7), reference(1)}, 0, 4800, 48000, document, lookup);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->missingFrames, 3600);
    EXPECT_TRUE(told->embedded);
    EXPECT_FALSE(soundShortfall({reference(7)}, 0, 4800, 48000, document, lookup));

    // Given staging's reasons, a later channel that gets no essence gives none
    // of the clip, for the reason a clip skipped for it is counted with.
    const UnstagedEssenceReason offline = [](std::int64_t index) -> std::optional<UnstagedEssence> {
        // Essence 7 is the only one with a reason; for any other index the empty result means
        // staging has none to give.
        if (index != 7)
            return std::nullopt;
        return UnstagedEssence{"external path not resolved (missing: /m/room.wav)", MediaTrouble::notThere};
    };
    // The references are the same as before, but with the reason lookup passed in the silent
    // channel counts as missing all 4800 frames, more than the 3600 of essence 1.
    const auto silent =
        soundShortfall({reference(0), reference(7), reference(1)}, 0, 4800, 48000, document, lookup, offline);
    ASSERT_TRUE(silent);
    // The channel number counts from 1 in the order of the references, so essence 7 in second
    // place is channel 2. The media and declared lengths are 0 because no media was staged to
    // measure, and the rate is the session's.
    EXPECT_EQ(*silent,
        (ClipSoundShortfall{Cause::channelNotPlayable, false, 48000, 4800, 4800, 0, 0, 2,
            "external path not resolved (missing: /m/room.wav)"}));
    EXPECT_EQ(silent->text(),
        "all 100 ms of its channel 2 (4800 samples) is missing \u2014 external path not resolved (missing: "
        "/m/room.wav)");
    // The span is cut to 3600 frames, exactly what essence 0 holds, so the first channel misses
    // nothing and the result can only come from the second. That reference names no essence at
    // all, and the reason is then a fixed text instead of one from the lookup.
    const auto unnamed =
        soundShortfall({reference(0), TimelineSourceReference{}}, 0, 3600, 48000, document, lookup, offline);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->channelReason, "no media for it in the file");
    // A clip whose first channel gets none is skipped, and counted so, instead.
    EXPECT_FALSE(soundShortfall({reference(7), reference(0)}, 0, 3600, 48000, document, lookup, offline));

    // A clip on the timeline is placed at the session's rate, as the engine places it.
    TimelineClip clip;
    // At 48000 Hz the length of 1/10 s is 4800 frames, and the source start of 1/20 s passed below
    // is frame 2400 of the media. The clip's own start on the timeline does not move the span
    // within the media.
    clip.timelineRange = TimelineTimeRange{RationalTime(1, 10), RationalTime(1, 10)};
    const auto placed = clipSoundShortfall(clip, {reference(0)}, RationalTime(1, 20), 48000, document, lookup);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->clipFrames, 4800);
    EXPECT_EQ(placed->missingFrames, 4800 - (3600 - 2400)); // frames 2400 to 7200 of 3600
}

// The engine plays media of another rate than the session's unconverted, one
// of its frames to each of the session's: a clip's silence is the session's
// frames past what its media holds, told at the session's rate.
TEST(ClipSoundShortfall, MediaOfAnotherRateIsToldAsTheSessionPlaysIt)
{
    // Each row expects two texts for the same clip, one counted in session frames and one in the
    // media's own; an empty text stands for no shortfall.
    struct Row {
        const char* name;
        StagedSoundLength staged;
        std::int64_t sessionRate;
        std::optional<ClipSoundShortfall> told;
        std::string text;      // as the engine plays it
        std::string mediaText; // as a player at the media's own rate hears it
    };
    // The clip lasts one second, so it needs as many frames as the rate it is measured at. For the
    // 96 kHz media that is 48000 - 24000 = 24000 missing in the session, but 96000 - 24000 = 72000
    // at its own rate. Whole 44.1 kHz media still falls 48000 - 44100 = 3900 short, and since its
    // header agrees with what it holds, the cause is the clip running past the end. A 44.1 kHz
    // session needs only 44100 of 48000 held frames, so nothing is missing.
    const Row rows[] = {
        {"96 kHz holding a quarter of its header, in a 48 kHz session", {96000, 24000, 96000}, 48000,
            ClipSoundShortfall{Cause::mediaCutShort, false, 48000, 48000, 24000, 24000, 96000},
            "500 ms of its 1.00 s (24000 of 48000 samples) is missing \u2014 its media file holds 24000 of the 96000 "
            "samples its header declares: the file was cut short",
            "750 ms of its 1.00 s (72000 of 96000 samples) is missing \u2014 its media file holds 24000 of the 96000 "
            "samples its header declares: the file was cut short"},
        {"44.1 kHz cut at half, in a 48 kHz session", {44100, 22050, 44100}, 48000,
            ClipSoundShortfall{Cause::mediaCutShort, false, 48000, 48000, 25950, 22050, 44100},
            "541 ms of its 1.00 s (25950 of 48000 samples) is missing \u2014 its media file holds 22050 of the 44100 "
            "samples its header declares: the file was cut short",
            "500 ms of its 1.00 s (22050 of 44100 samples) is missing \u2014 its media file holds 22050 of the 44100 "
            "samples its header declares: the file was cut short"},
        {"44.1 kHz whole, in a 48 kHz session", {44100, 44100, 44100}, 48000,
            ClipSoundShortfall{Cause::pastMediaEnd, false, 48000, 48000, 3900, 44100, 44100},
            "81 ms of its 1.00 s (3900 of 48000 samples) is missing \u2014 the clip runs on past the end of its "
            "media, which holds 44100 samples",
            ""},
        {"48 kHz whole, in a 44.1 kHz session", {48000, 48000, 48000}, 44100, std::nullopt, "", ""},
    };
    // With the described rate and length cleared from essence 0, only the staged rate and lengths
    // are left to decide the result.
    TimelineDocument document = documentOf(48000);
    document.essences[0].sampleRateHz.reset(); // what the file describes is not what plays
    document.essences[0].lengthSamplesPerChannel.reset();
    TimelineSourceReference reference;
    reference.essenceIndex = 0;
    TimelineClip clip;
    clip.timelineRange = TimelineTimeRange{RationalTime(0, 1), RationalTime(1, 1)};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The answer is the same for any index, and the row is held by reference, so the lookup is
        // made anew inside the loop and used only there.
        const StagedSoundLookup lookup = [&row](
                                             std::int64_t) -> std::optional<StagedSoundLength> { return row.staged; };
        const auto told = clipSoundShortfall(clip, {reference}, RationalTime(0, 1), row.sessionRate, document, lookup);
        EXPECT_EQ(told, row.told);
        EXPECT_EQ(told ? told->text() : "", row.text);
        // This call takes no session rate: it measures the clip at the rate of the staged media,
        // which is why its counts differ from those above.
        const auto heard = clipMediaShortfall(clip, {reference}, RationalTime(0, 1), document, lookup);
        EXPECT_EQ(heard ? heard->text() : "", row.mediaText);
    }
}

TEST(ClipSoundShortfall, Texts)
{
    // One frame at 48000 Hz lasts 0.0208 ms, which shows that a loss below one millisecond keeps
    // two decimals and does not read as 0 ms.
    const ClipSoundShortfall cut{Cause::mediaCutShort, false, 48000, 4800, 1, 4799, 4800};
    EXPECT_EQ(cut.text(),
        "0.02 ms of its 100 ms (1 of 4800 samples) is missing \u2014 its media file holds 4799 of the 4800 samples its "
        "header declares: the file was cut short");
    // The cause picks the sentence, and for cut or short media the embedded flag picks between
    // naming a media file and naming the AAF as the holder. The clip and missing counts play no
    // part in these reasons.
    const struct {
        ClipSoundShortfall shortfall;
        std::string reason;
    } reasons[] = {
        {{Cause::mediaCutShort, true, 48000, 4800, 4800, 0, 4800},
            "the sound the AAF holds for it has 0 of the 4800 samples its header declares: it was cut short"},
        {{Cause::shorterThanDescribed, false, 48000, 4800, 2400, 2400, 4800},
            "its media file holds 2400 samples, fewer than the 4800 the AAF describes"},
        {{Cause::shorterThanDescribed, true, 48000, 4800, 2400, 2400, 4800},
            "the AAF holds 2400 samples of its sound, fewer than the 4800 it describes"},
        {{Cause::pastMediaEnd, false, 48000, 4800, 2400, 2400, 2400},
            "the clip runs on past the end of its media, which holds 2400 samples"},
        {{Cause::beforeMediaStart, false, 48000, 4800, 100, 9600, 9600}, "the clip starts before its media does"},
    };
    for (const auto& row : reasons) EXPECT_EQ(row.shortfall.reasonText(), row.reason);

    // A rate of 0 gives no duration to work out, so the text falls back to the bare count of
    // samples.
    EXPECT_EQ(soundDurationText(12, 0), "12 samples");
}

// A count of one takes its noun in the singular, in every text of a shortfall.
TEST(ClipSoundShortfall, OneSampleIsASample)
{
    // The noun follows the number right before it, so in "1 of 2 samples" the total decides and
    // not the missing count, while "0 of the 1 sample" stays singular.
    const struct {
        ClipSoundShortfall shortfall;
        std::string text;
    } rows[] = {
        {{Cause::pastMediaEnd, false, 48000, 1, 1, 1, 1},
            "0.02 ms of its 0.02 ms (1 of 1 sample) is missing \u2014 the clip runs on past the end of its media, "
            "which holds 1 sample"},
        {{Cause::mediaCutShort, false, 48000, 2, 1, 0, 1},
            "0.02 ms of its 0.04 ms (1 of 2 samples) is missing \u2014 its media file holds 0 of the 1 sample its "
            "header declares: the file was cut short"},
        {{Cause::mediaCutShort, true, 48000, 2, 1, 0, 1},
            "0.02 ms of its 0.04 ms (1 of 2 samples) is missing \u2014 the sound the AAF holds for it has 0 of the 1 "
            "sample its header declares: it was cut short"},
        {{Cause::shorterThanDescribed, false, 48000, 2, 1, 1, 2},
            "0.02 ms of its 0.04 ms (1 of 2 samples) is missing \u2014 its media file holds 1 sample, fewer than the 2 "
            "the AAF describes"},
        {{Cause::shorterThanDescribed, true, 48000, 2, 1, 1, 2},
            "0.02 ms of its 0.04 ms (1 of 2 samples) is missing \u2014 the AAF holds 1 sample of its sound, fewer than "
            "the 2 it describes"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.shortfall.text(), row.text);
    // The channel number comes after the fields in the braces, so it is set by name. The word
    // "all" belongs to this cause and not to a total loss: the first row above also misses 1 of 1
    // sample, yet reads "0.02 ms of its 0.02 ms".
    ClipSoundShortfall channel{Cause::channelNotPlayable, false, 48000, 1, 1};
    channel.channel = 2;
    EXPECT_EQ(channel.missingText(), "all 0.02 ms of its channel 2 (1 sample)");
    EXPECT_EQ(soundDurationText(1, 0), "1 sample");
}

// A duration is rounded before its unit is chosen: what would read "1000 ms"
// reads "1.00 s", and what would read "1.00 ms" reads "1 ms".
TEST(ClipSoundShortfall, DurationsAreRoundedBeforeTheirUnitIsChosen)
{
    // The rows sit on both sides of each rounding edge. 47976 frames are exactly 999.5 ms, which
    // rounds up to 1000 and so moves to seconds, while 47975 are 999.48 ms and stay at 999 ms.
    // Likewise 0.996 ms would round to 1.00 and is written "1 ms", but 0.994 ms keeps its decimals
    // as "0.99 ms".
    const struct {
        std::int64_t frames;
        std::int64_t rate;
        const char* text;
    } rows[] = {
        {72000, 48000, "1.50 s"},
        {48000, 48000, "1.00 s"},
        {47999, 48000, "1.00 s"},   // 999.98 ms
        {47976, 48000, "1.00 s"},   // 999.5 ms
        {47975, 48000, "999 ms"},   // 999.48 ms
        {2400, 48000, "50 ms"},
        {996, 1000000, "1 ms"},     // 0.996 ms
        {1000, 1000000, "1 ms"},
        {994, 1000000, "0.99 ms"},
        {1, 48000, "0.02 ms"},
        {0, 48000, "0 ms"},
    };
    for (const auto& row : rows) EXPECT_EQ(soundDurationText(row.frames, row.rate), row.text) << row.frames;

    // One frame of the clip is still held, yet both durations round to 1.00 s; the sample counts
    // in the brackets are what keeps the two apart.
    ClipSoundShortfall whole;
    whole.sampleRateHz = 48000;
    whole.clipFrames = 48000;
    whole.missingFrames = 47999;
    EXPECT_EQ(whole.missingText(), "1.00 s of its 1.00 s (47999 of 48000 samples)");
}

} // namespace
} // namespace turnvale
