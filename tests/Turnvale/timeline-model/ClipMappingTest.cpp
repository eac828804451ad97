/*
 * Checks the mapping from parsed AAF clips, source references, fades and gains to the timeline
 * model, and the later step that splits crossfades into fades on the neighbouring clips. The
 * mapping turns edit units into exact rational seconds using the track's rate. What cannot be
 * converted is left absent, and for clip times a warning is added to a list supplied by the
 * caller. Small builders make parsed input, and most tests run it through tables whose expected
 * texts use "none" for an absent time.
 */
#include "Turnvale/timeline-model/ClipMapping.h"
#include "Turnvale/timeline-model/EnvelopeMapping.h"
#include "tests/Turnvale/timeline-model/RationalTimeTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using keelson::AAFParsedClip;
using keelson::AAFParsedFadeEnvelope;
using keelson::AAFParsedGainEnvelope;
using keelson::AAFParsedGainPoint;
using keelson::AAFParsedRational;

using test::text;

// The clip index of 2 set here is the one that appears in the expected warning texts of the next
// test.
AAFParsedClip clipAt(std::int64_t start, std::int64_t duration, std::int64_t sourceStart = 0)
{
    AAFParsedClip clip;
    clip.clipIndex = 2;
    clip.timelineStartEditUnits = start;
    clip.timelineDurationEditUnits = duration;
    clip.sourceStartEditUnits = sourceStart;
    clip.channelCount = 1;
    return clip;
}

TEST(ClipMappingTest, TimesAndWarnings)
{
    const TimelineRational r48k{48000, 1};
    // The 7 is the track number from the context passed to mapClip, not the track index, which is
    // 3 there.
    const std::string p = "Track 7 clip 2";
    const std::string rangeWarning = p + " timeline range could not be converted to seconds.";
    const std::string effectWarning =
        p + " rendered effect's source offset could not be converted to seconds; the clip plays its dry source.";
    struct Row {
        const char* name;
        AAFParsedClip clip;
        std::optional<TimelineRational> rate;
        bool withEffect;
        std::string start, duration, sourceStart, sourceDuration;
        std::vector<std::string> warnings;
    };
    // Seconds are edit units divided by the rate: 96000 / 48000 is 2/1 s, and -5 / 48000 reduces
    // to -1/9600 s. The timeline range is converted as a whole, so a start beyond the limit also
    // loses the duration, while the source times are converted separately and survive. Without a
    // rate all four are absent, yet just the range warning is given unless a rendered effect adds
    // its own.
    const std::vector<Row> rows = {
        {"plain", clipAt(96000, 48000, 24000), r48k, false, "2/1s", "1/1s", "1/2s", "1/1s", {}},
        {"negative start converts without warning", clipAt(-48000, 48000), r48k, false, "-1/1s", "1/1s", "0/1s",
         "1/1s", {}},
        {"zero duration keeps its range", clipAt(0, 0), r48k, false, "0/1s", "0/1s", "0/1s", "0/1s",
         {p + " has a non-positive duration."}},
        {"negative duration keeps its range", clipAt(0, -5), r48k, false, "0/1s", "-1/9600s", "0/1s", "-1/9600s",
         {p + " has a non-positive duration."}},
        // just over ten million seconds at 48 kHz
        {"start beyond the limit", clipAt(480'000'001'000, 48000), r48k, false, "none", "none", "0/1s", "1/1s",
         {rangeWarning}},
        {"source offset beyond the limit", clipAt(0, 48000, 480'000'001'000), r48k, false, "0/1s", "1/1s", "none",
         "1/1s", {p + " source offset could not be converted to seconds; it will not play."}},
        {"no rate", clipAt(0, 48000), std::nullopt, false, "none", "none", "none", "none", {rangeWarning}},
        // a missing slot rate decodes as 0/1: the same as no rate
        {"rate 0/1", clipAt(0, 48000), TimelineRational{0, 1}, false, "none", "none", "none", "none",
         {rangeWarning}},
        {"effect without a rate warns twice, range first", clipAt(0, 48000), std::nullopt, true, "none", "none",
         "none", "none", {rangeWarning, effectWarning}},
        {"effect at a usable rate", clipAt(0, 48000), r48k, true, "0/1s", "1/1s", "0/1s", "1/1s", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AAFParsedClip clip = row.clip;
        // The effect's offset of 96000 edit units is 2/1 s at 48000, a value no other field in the
        // effect rows has, so it cannot be mistaken for the clip's own source start.
        if (row.withEffect)
            clip.renderedEffect = keelson::AAFParsedRenderedEffect{"Render", 96000, {}};
        std::vector<std::string> warnings;
        const TimelineClip mapped = mapClip(clip, ClipTrackContext{3, row.rate, 7, 12u}, warnings);
        // Start and duration sit in one optional range, so they are present or absent together.
        EXPECT_EQ(text(mapped.timelineRange ? std::optional(mapped.timelineRange->start) : std::nullopt), row.start);
        EXPECT_EQ(text(mapped.timelineRange ? std::optional(mapped.timelineRange->duration) : std::nullopt),
                  row.duration);
        EXPECT_EQ(text(mapped.sourceStart), row.sourceStart);
        EXPECT_EQ(text(mapped.sourceDuration), row.sourceDuration);
        // Compares the whole list, so an extra warning or a changed order fails as well as a
        // missing one.
        EXPECT_EQ(warnings, row.warnings);
        EXPECT_EQ(mapped.trackIndex, 3);
        EXPECT_EQ(mapped.trackNumber, 7u);
        EXPECT_EQ(mapped.originSlotID, std::optional<std::uint32_t>(12));
        // The raw edit units are kept even in rows where the conversion to seconds fails.
        EXPECT_EQ(mapped.sourceDurationEditUnits, clip.timelineDurationEditUnits);
        if (row.withEffect) {
            EXPECT_EQ(text(mapped.renderedEffect->sourceStart), row.rate ? std::string("2/1s") : "none");
        }
    }
}

TEST(ClipMappingTest, SourceReferences)
{
    keelson::AAFParsedSourceReference linked;
    linked.essenceIndex = 9; // beyond any essence list: kept, the readers check it
    linked.channel = 2;
    linked.sourceMobID = keelson::AAFParsedMobID{"urn:x", "ab"};
    // 4294967295 is the largest value a 32-bit slot ID can hold and must pass unchanged; the
    // second reference uses one more as its channel and must lose it.
    linked.sourceMobSlotID = 4'294'967'295;
    linked.masterMobSlotID = 0;
    linked.slotEditRate = AAFParsedRational{48000, 0};
    linked.slotOriginEditUnits = 0;
    const TimelineSourceReference a = mapSourceReference(linked);
    EXPECT_EQ(a.essenceIndex, std::optional<std::int64_t>(9));
    EXPECT_EQ(a.essenceChannel, std::optional<std::uint32_t>(2));
    // The ID is taken from the second string of the parsed pair, not from the "urn:x" text.
    EXPECT_EQ(a.sourceMobID, std::optional<std::string>("ab"));
    EXPECT_FALSE(a.masterMobID);
    EXPECT_EQ(a.sourceMobSlotID, std::optional<std::uint32_t>(4'294'967'295u));
    EXPECT_FALSE(a.masterMobSlotID);         // 0 is no slot
    EXPECT_FALSE(a.sourceMobSlotEditRate);   // zero denominator
    EXPECT_EQ(a.sourceMobSlotOriginEditUnits, std::optional<std::int64_t>(0)); // always present

    // Each out-of-range number here must become absent instead of wrapping: a cast to 32 bits
    // would turn channel 4294967296 into 0 and slot -3 into a large, plausible ID.
    keelson::AAFParsedSourceReference unlinked;
    unlinked.essenceIndex = -1;
    unlinked.channel = 4'294'967'296;
    unlinked.sourceMobSlotID = -3;
    unlinked.slotEditRate = AAFParsedRational{96000, 2};
    const TimelineSourceReference b = mapSourceReference(unlinked);
    EXPECT_FALSE(b.essenceIndex);
    EXPECT_FALSE(b.essenceChannel);
    EXPECT_FALSE(b.sourceMobSlotID);
    // 96000/2 must compare equal to 48000/1.
    EXPECT_EQ(b.sourceMobSlotEditRate, (TimelineRational{48000, 1}));
}

TEST(ClipMappingTest, Fades)
{
    const TimelineRational r25{25, 1};
    AAFParsedFadeEnvelope plain;
    plain.present = true;
    plain.kind = "fade_out";
    plain.interpolation = "power";
    plain.durationEditUnits = 10;
    // The second point has a time of 1/0. It must stay in the list with its time absent, because
    // its value of 0/1 is still usable.
    plain.points = std::vector<AAFParsedGainPoint>{{{0, 1}, {1, 1}, {}, {}}, {{1, 0}, {0, 1}, {}, {}}};

    struct Row {
        const char* name;
        AAFParsedFadeEnvelope fade;
        TimelineFadeKind defaultKind;
        std::optional<TimelineRational> rate;
        bool present;
        TimelineFadeKind kind;
        std::int64_t durationEditUnits;
        std::string duration;
    };
    // Each variant changes one field of the plain fade, so a row's result can be traced to that
    // field.
    AAFParsedFadeEnvelope notPresent = plain;
    notPresent.present = false;
    AAFParsedFadeEnvelope crossfadeText = plain;
    crossfadeText.kind = "crossfade";
    AAFParsedFadeEnvelope noDuration = plain;
    noDuration.durationEditUnits.reset();
    // The kind comes from the default passed in, that is, from the slot the fade is stored in,
    // unless the text says crossfade. At 25 units per second, 10 units are 2/5 s. A missing
    // duration becomes a real zero, while a missing rate keeps the 10 units and leaves the seconds
    // absent.
    const std::vector<Row> rows = {
        {"not present gives no fade", notPresent, TimelineFadeKind::fadeIn(), r25, false, {}, 0, ""},
        {"slot decides over a stored fade_out", plain, TimelineFadeKind::fadeIn(), r25, true,
         TimelineFadeKind::fadeIn(), 10, "2/5s"},
        {"crossfade text wins", crossfadeText, TimelineFadeKind::fadeIn(), r25, true,
         TimelineFadeKind::crossfade(), 10, "2/5s"},
        {"no stored duration is 0 s", noDuration, TimelineFadeKind::fadeOut(), r25, true,
         TimelineFadeKind::fadeOut(), 0, "0/1s"},
        {"no rate leaves seconds absent", plain, TimelineFadeKind::fadeOut(), std::nullopt, true,
         TimelineFadeKind::fadeOut(), 10, "none"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto fade = mapFade(row.fade, row.defaultKind, row.rate);
        // An assertion, since the lines after it dereference the fade. For the absent row the
        // remaining expected values are fillers and go unread.
        ASSERT_EQ(fade.has_value(), row.present);
        if (!fade)
            continue;
        EXPECT_EQ(fade->kind, row.kind);
        EXPECT_EQ(fade->durationEditUnits, row.durationEditUnits);
        EXPECT_EQ(text(fade->duration), row.duration);
        EXPECT_EQ(fade->interpolation, TimelineInterpolation::power());
        ASSERT_EQ(fade->curvePointsA.size(), 2u);
        EXPECT_FALSE(fade->curvePointsA[1].time); // stored denominator 0
        EXPECT_EQ(fade->curvePointsA[1].value, (TimelineRational{0, 1}));
        EXPECT_TRUE(fade->curvePointsB.empty());
    }
}

TEST(ClipMappingTest, InterpolationAndRoleNames)
{
    struct Row { const char* name; TimelineInterpolation expected; };
    const std::vector<Row> rows = {
        {"none", TimelineInterpolation::none()},       {"linear", TimelineInterpolation::linear()},
        {"log", TimelineInterpolation::logarithmic()}, {"constant", TimelineInterpolation::constant()},
        {"power", TimelineInterpolation::power()},     {"bspline", TimelineInterpolation::bSpline()},
        {"Linear", TimelineInterpolation::unknown(-1)}, // case-sensitive
        {"", TimelineInterpolation::unknown(-1)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(interpolationFromName(row.name), row.expected) << row.name;
    EXPECT_EQ(gainRoleFromName("clip_gain"), TimelineGainRole::clipGain);
    EXPECT_EQ(gainRoleFromName("volume_automation"), TimelineGainRole::volumeAutomation);
    // An unmatched role gives no role at all, unlike an unmatched interpolation, which gives
    // unknown(-1).
    EXPECT_FALSE(gainRoleFromName("Clip_gain"));
    EXPECT_FALSE(gainRoleFromName(std::nullopt));
}

// Builds a variable gain whose points are spread evenly over times 0 to 1, with values alternating
// between 1/2 and 2/2. Three points give times 0/2, 1/2 and 2/2 with values 1/2, 2/2 and 1/2. A
// count of 1 gives the time 0/0, so that point is unusable too.
AAFParsedGainEnvelope curve(const std::string& rawName, std::size_t pointCount)
{
    AAFParsedGainEnvelope gain;
    gain.present = true;
    gain.kind = "variable";
    gain.interpolation = "linear";
    gain.interpolationRawName = rawName;
    gain.role = "volume_automation";
    std::vector<AAFParsedGainPoint> points;
    for (std::size_t i = 0; i < pointCount; ++i) {
        const auto n = static_cast<std::int32_t>(i);
        points.push_back({{n, static_cast<std::int32_t>(pointCount - 1)}, {(n % 2) + 1, 2}, {}, {}});
    }
    gain.points = points;
    return gain;
}

TEST(ClipMappingTest, GainCurveSampling)
{
    AAFParsedGainEnvelope reversed = curve("Bezier", 3);
    std::reverse(reversed.points->begin(), reversed.points->end()); // sampling sorts by time
    AAFParsedGainEnvelope zeroDenominators = curve("Cubic", 3);
    // points with a zero denominator are skipped for sampling: 1 valid point remains
    (*zeroDenominators.points)[1].time.den = 0;
    (*zeroDenominators.points)[2].value.den = 0;
    AAFParsedGainEnvelope constantKind = curve("Bezier", 3);
    constantKind.kind = "constant";
    // Both points end up at time 0, which leaves no span to sample across.
    AAFParsedGainEnvelope sameTimes = curve("Bezier", 2);
    (*sameTimes.points)[1].time = (*sameTimes.points)[0].time;

    struct Row { const char* name; AAFParsedGainEnvelope gain; std::optional<std::size_t> samples; };
    // The step count is 32 for each gap between valid points, at least 64 and at most 1024, and
    // the samples number one more because both ends are included. Three points give 2 * 32 = 64
    // steps and 65 samples; 40 points give 39 * 32 = 1248, cut to 1024, and 1025 samples. The raw
    // name must contain a matching word in the right case, so "bezier" is not sampled.
    const std::vector<Row> rows = {
        {"bezier, 3 points: count 64", curve("Bezier", 3), 65},
        {"cubic, 4 points: 3 * 32 = 96", curve("Cubic", 4), 97},
        {"40 points: capped at 1024", curve("Bezier", 40), 1025},
        {"unsorted input", reversed, 65},
        {"linear is not sampled", curve("Linear", 3), std::nullopt},
        {"no matching word", curve("bezier", 3), std::nullopt},
        {"one point", curve("Bezier", 1), std::nullopt},
        {"too few valid points", zeroDenominators, std::nullopt},
        {"kind constant", constantKind, std::nullopt},
        {"first time not below last", sameTimes, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto samples = sampleGainCurve(row.gain);
        // Compares the optional sizes, so no curve and an empty curve count as different results.
        ASSERT_EQ(samples ? std::optional(samples->size()) : std::nullopt, row.samples);
        if (!samples)
            continue;
        // Both end times must be hit exactly, without rounding drift from the steps. The first
        // value is 1/2 in every sampled row, also after sorting the reversed one; the last depends
        // on whether the point count is odd or even.
        EXPECT_EQ(samples->front().time, 0.0);
        EXPECT_EQ(samples->back().time, 1.0);
        EXPECT_DOUBLE_EQ(samples->front().value, 0.5);
    }
}

TEST(ClipMappingTest, GainMapping)
{
    AAFParsedGainEnvelope constant;
    constant.present = true;
    constant.kind = "constant";
    constant.interpolation = "none";
    constant.constantValue = 0.25; // not used: the rational is
    constant.constantValueRational = AAFParsedRational{2, 4};
    constant.role = "clip_gain";
    const auto a = mapGain(constant);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isConstant);
    EXPECT_FALSE(a->isVariable);
    EXPECT_EQ(a->constantMultiplier, (TimelineRational{1, 2}));
    EXPECT_EQ(a->interpolation, TimelineInterpolation::none());
    EXPECT_EQ(a->role, TimelineGainRole::clipGain);
    EXPECT_FALSE(a->curveSamples);

    // Spoils the value of the first point and leaves its time usable, so mapping and sampling must
    // treat the same point differently.
    AAFParsedGainEnvelope variable = curve("Bezier", 3);
    (*variable.points)[0].value.den = 0; // kept with the value absent
    const auto b = mapGain(variable);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->isVariable);
    ASSERT_EQ(b->automationPoints.size(), 3u);
    EXPECT_FALSE(b->automationPoints[0].valueMultiplier);
    EXPECT_EQ(b->automationPoints[1].rawTime, (TimelineRational{1, 2}));
    EXPECT_EQ(b->interpolationRawName, std::optional<std::string>("Bezier"));
    // Sampling skips the spoiled point, which leaves one gap. Its 32 steps are raised to 64,
    // giving 65 samples, although all three points stay in the automation list.
    EXPECT_EQ(b->curveSamples->size(), 65u); // 2 valid points: still the minimum count
    EXPECT_EQ(b->role, TimelineGainRole::volumeAutomation);

    // Differs from the constant gain above in this flag alone, so the flag outweighs otherwise
    // complete data.
    AAFParsedGainEnvelope absent = constant;
    absent.present = false;
    EXPECT_FALSE(mapGain(absent));
}

// A crossfade gives its curve A to the previous clip as a fade-out and its curve B to the next
// clip as a fade-in. A fade already there is not replaced, whether the clip's own or one derived
// from an earlier crossfade, so the order of the crossfades matters.
TEST(ClipMappingTest, PairCrossfadeFades)
{
    const auto clipWithIndex = [](std::int64_t index) {
        TimelineClip clip;
        clip.index = index;
        return clip;
    };
    // The marker becomes the time of the curve A point, and marker + 100 that of curve B. A
    // derived fade therefore shows which crossfade and which curve it came from. The other fields
    // get non-default values so that copying and clearing can both be seen.
    const auto crossfade = [](std::optional<std::int64_t> previous, std::optional<std::int64_t> next,
                              std::int32_t marker) {
        TimelineFade fade;
        fade.kind = TimelineFadeKind::crossfade();
        fade.rawFlags = 5;
        fade.interpolation = TimelineInterpolation::linear();
        fade.timelineStartEditUnits = 90;
        fade.durationEditUnits = 20;
        fade.duration = RationalTime(4, 5);
        fade.cutPointEditUnits = 10;
        fade.previousClipIndex = previous;
        fade.nextClipIndex = next;
        fade.curvePointsA = {{TimelineRational{marker, 1}, std::nullopt}};
        fade.curvePointsB = {{TimelineRational{marker + 100, 1}, std::nullopt}};
        return fade;
    };
    // Clip indices start at 1 here while vector positions start at 0, so clip 2 is found at
    // position 1. Crossfades name clips by index, not by position.
    std::vector<TimelineClip> clips = {clipWithIndex(1), clipWithIndex(2), clipWithIndex(3), clipWithIndex(4)};
    TimelineFade own;
    own.kind = TimelineFadeKind::fadeIn();
    clips[3].fadeIn = own; // keeps its own fade-in

    const std::vector<TimelineFade> crossfades = {
        crossfade(2, 3, 1),
        crossfade(1, 3, 2), // clip 3's fade-in already derived from the first
        crossfade(std::nullopt, 4, 3),
    };
    const auto paired = pairCrossfadeFades(clips, crossfades);
    ASSERT_EQ(paired.size(), 4u);
    ASSERT_TRUE(paired[0].fadeOut);
    // The second crossfade still gives clip 1 its fade-out, although its other half is refused
    // because clip 3 already has a fade-in. The two halves are decided independently.
    EXPECT_EQ(paired[0].fadeOut->curvePointsA[0].time, (TimelineRational{2, 1}));
    EXPECT_FALSE(paired[0].fadeIn);
    ASSERT_TRUE(paired[1].fadeOut);
    const TimelineFade& out2 = *paired[1].fadeOut;
    EXPECT_EQ(out2.kind, TimelineFadeKind::fadeOut());
    // The crossfade was linear, but a derived fade is set to power. Flags and duration are carried
    // over.
    EXPECT_EQ(out2.interpolation, TimelineInterpolation::power());
    EXPECT_EQ(out2.rawFlags, 5u);
    EXPECT_EQ(out2.durationEditUnits, 20);
    EXPECT_EQ(out2.duration, RationalTime(4, 5));
    // Data that describes the crossfade as a whole is dropped: its timeline start, cut point, clip
    // links and second curve. The curve in use is found in curvePointsA, also for a fade-in made
    // from curve B.
    EXPECT_FALSE(out2.timelineStartEditUnits);
    EXPECT_EQ(out2.cutPointEditUnits, 0);
    EXPECT_FALSE(out2.previousClipIndex);
    EXPECT_TRUE(out2.curvePointsB.empty());
    ASSERT_TRUE(paired[2].fadeIn);
    EXPECT_EQ(paired[2].fadeIn->kind, TimelineFadeKind::fadeIn());
    EXPECT_EQ(paired[2].fadeIn->curvePointsA[0].time, (TimelineRational{101, 1})); // first crossfade's curve B
    // Without the rule that a clip keeps its own fade, this would hold a point at time 103 from
    // the third crossfade.
    EXPECT_EQ(paired[3].fadeIn, own);
}

} // namespace
} // namespace turnvale
