/*
 * Maps parsed AAF documents, built by hand, decoded from JSON or read from fixture files, and
 * compares the resulting timeline document with expected values. mapParsedDocument derives start,
 * rates and timecode, carries essences, tracks and markers over, and reports trouble as ordered
 * warnings and rejections beside the document. Later cases follow sources without a playable
 * essence: what the mapping stores in unplayableSources is read back by unplayableDescription, and
 * clipSkip combines it with the outcome of staging. Times are compared as exact fractions, so no
 * rounding tolerance appears.
 */
#include "Turnvale/timeline-model/TimelineModelMapping.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"

#include "Keelson/parse/AAFNativeParser.h"
#include "Keelson/parse/DictDecoder.h"
#include "tests/Turnvale/timeline-model/RationalTimeTestHelpers.h"
#include "tests/support/JsonDecoder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace turnvale {
namespace {

using Field = TimelineDescriptorRejection::Field;
using keelson::AAFParsedComposition;
using keelson::AAFParsedDocument;
using keelson::AAFParsedRational;
using keelson::AAFParsedTimecode;

using test::text;
// Adds rationals to the text overload brought in above. Rates print as "25/1" and times with a
// trailing s, so a table cell shows which kind it expects; a missing value prints as none in both.
std::string text(const std::optional<TimelineRational>& value) { return value ? value->description() : "none"; }

// Holds 50 start units and 1500 length units in each case, so with 25/1 the start is 50 / 25 = 2 s
// and the duration 1500 / 25 = 60 s. Only the two rates vary.
AAFParsedComposition composition(AAFParsedRational startRate, AAFParsedRational lengthRate)
{
    AAFParsedComposition out;
    out.name = "Reel 1";
    out.startEditUnits = 50;
    out.startEditRate = startRate;
    out.lengthEditUnits = 1500;
    out.lengthEditRate = lengthRate;
    return out;
}

// Marks the timecode as present; the row that needs an absent one builds the struct itself.
AAFParsedTimecode timecode(std::int64_t start, std::int64_t fps, AAFParsedRational rate = {25, 1},
                           bool dropFrame = false)
{
    return AAFParsedTimecode{true, start, fps, dropFrame, rate};
}

// Each row fixes the whole time frame. A timecode that is accepted supplies the start units and
// rate; a rejected one leaves the composition's own 50 units and start rate in place and adds a
// single rejection.
TEST(TimelineModelMappingTest, TimeFrame)
{
    const std::string rateWarning =
        "Composition edit rate is unavailable; timeline seconds cannot be resolved from edit units.";
    // The rate, start and duration columns are compared with the output of text(). A rate with
    // denominator 0 shows as none, while 0/1 is kept as 0/1 but cannot convert units.
    struct Row {
        const char* name;
        std::optional<AAFParsedComposition> composition;
        std::optional<std::int64_t> startUnits;
        std::string startRate, start, lengthRate, duration, editRate;
        std::optional<TimelineTimecode> timecode;
        std::vector<std::string> warnings;
        std::vector<TimelineDescriptorRejection> rejections;
    };
    // Takes the composition by value, so c25 stays unchanged for the next row.
    const auto with = [](AAFParsedComposition c, AAFParsedTimecode tc) {
        c.timecode = tc;
        return c;
    };
    const auto c25 = composition({25, 1}, {25, 1});
    // The length rate is preferred as edit rate, then the start rate. A timecode must start within
    // one day: 24 * 3600 * 25 = 2160000 frames at 25 fps, so 2159999 is the last that passes.
    // Drop-frame at 30 skips 2 numbers in 9 of 10 minutes, 2592 a day, which leaves 2592000 - 2592
    // = 2589408. The frame rate is checked first, so fps 70000 with start -5 reports only the
    // rate.
    const std::vector<Row> rows = {
        {"no composition", std::nullopt, 0, "none", "none", "none", "none", "none", std::nullopt, {}, {}},
        {"length rate wins", composition({25, 1}, {48000, 1}), 50, "25/1", "2/1s", "48000/1", "1/32s", "48000/1",
         std::nullopt, {}, {}},
        {"length denominator 0: start rate, no duration", composition({25, 1}, {48000, 0}), 50, "25/1", "2/1s",
         "none", "none", "25/1", std::nullopt, {}, {}},
        // a composition without stored rates decodes both as 0/1
        {"length 0/1 counts as absent", composition({25, 1}, {0, 1}), 50, "25/1", "2/1s", "0/1", "none", "25/1",
         std::nullopt, {}, {}},
        {"no usable rate warns", composition({0, 1}, {25, 0}), 50, "0/1", "none", "none", "none", "none",
         std::nullopt, {rateWarning}, {}},
        {"timecode 10:00:00:00", with(c25, timecode(900'000, 25)), 900'000, "25/1", "36000/1s", "25/1", "60/1s",
         "25/1", TimelineTimecode{900'000, 25, false, TimelineRational{25, 1}}, {}, {}},
        {"timecode at the last frame of the day", with(c25, timecode(2'159'999, 25)), 2'159'999, "25/1",
         "2159999/25s", "25/1", "60/1s", "25/1", TimelineTimecode{2'159'999, 25, false, TimelineRational{25, 1}}, {},
         {}},
        {"timecode of one whole day", with(c25, timecode(2'160'000, 25)), 50, "25/1", "2/1s", "25/1", "60/1s", "25/1",
         std::nullopt, {}, {{Field::startTimecode, 2'160'000, std::nullopt, std::nullopt}}},
        {"drop-frame day is shorter", with(c25, timecode(2'589'408, 30, {30000, 1001}, true)), 50, "25/1", "2/1s",
         "25/1", "60/1s", "25/1", std::nullopt, {}, {{Field::startTimecode, 2'589'408, std::nullopt, std::nullopt}}},
        {"negative start", with(c25, timecode(-1, 25)), 50, "25/1", "2/1s", "25/1", "60/1s", "25/1", std::nullopt, {},
         {{Field::startTimecode, -1, std::nullopt, std::nullopt}}},
        {"fps 70000", with(c25, timecode(-5, 70'000)), 50, "25/1", "2/1s", "25/1", "60/1s", "25/1", std::nullopt, {},
         {{Field::frameRate, 70'000, std::nullopt, std::nullopt}}},
        {"fps -1", with(c25, timecode(0, -1)), 50, "25/1", "2/1s", "25/1", "60/1s", "25/1", std::nullopt, {},
         {{Field::frameRate, -1, std::nullopt, std::nullopt}}},
        // fps 0 cannot count frames: a frame-rate problem, not a start-timecode one
        {"fps 0", with(c25, timecode(0, 0)), 50, "25/1", "2/1s", "25/1", "60/1s", "25/1", std::nullopt, {},
         {{Field::frameRate, 0, std::nullopt, std::nullopt}}},
        {"timecode rate denominator 0 leaves the start unresolved", with(c25, timecode(900'000, 25, {25, 0})),
         900'000, "none", "none", "25/1", "60/1s", "25/1", TimelineTimecode{900'000, 25, false, std::nullopt}, {}, {}},
        {"timecode not present is ignored", with(c25, AAFParsedTimecode{false, 900'000, 0, false, {25, 1}}), 50,
         "25/1", "2/1s", "25/1", "60/1s", "25/1", std::nullopt, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AAFParsedDocument parsed;
        parsed.composition = row.composition;
        const TimelineModelMapping mapping = mapParsedDocument(parsed, std::filesystem::path("/tmp/a.aaf"));
        const TimelineDocument& d = mapping.document;
        EXPECT_EQ(d.compositionStartEditUnits, row.startUnits);
        EXPECT_EQ(text(d.compositionStartEditRate), row.startRate);
        EXPECT_EQ(text(d.compositionStart), row.start);
        EXPECT_EQ(text(d.timelineLengthEditRate), row.lengthRate);
        EXPECT_EQ(text(d.timelineDuration), row.duration);
        // The length in edit units survives even where no rate can turn it into seconds.
        EXPECT_EQ(d.timelineLengthEditUnits,
                  row.composition ? std::optional<std::int64_t>(1500) : std::optional<std::int64_t>());
        EXPECT_EQ(text(d.editRate), row.editRate);
        EXPECT_EQ(d.timecode, row.timecode);
        EXPECT_EQ(mapping.warnings, row.warnings);
        // The warnings are returned beside the document and also stored in it, in the same order.
        EXPECT_EQ(d.mappingWarnings, row.warnings);
        EXPECT_EQ(mapping.rejections, row.rejections);
        EXPECT_EQ(d.compositionName,
                  row.composition ? std::optional<std::string>("Reel 1") : std::optional<std::string>());
        EXPECT_EQ(d.fileURL, std::filesystem::path("/tmp/a.aaf"));
        // The origin stays at zero even with a start timecode of ten hours; that offset lives in
        // compositionStart.
        EXPECT_EQ(d.timelineOrigin, RationalTime::zero);
    }
}

// An absolute time resolves by subtracting the composition start of 900000 / 25 = 36000 s: 36060
// gives 60 s. A time before the start, 35000, comes back as -1000 s and is not clamped to zero.
TEST(TimelineModelMappingTest, MappedTimecodeResolvesPositions)
{
    AAFParsedDocument parsed;
    parsed.composition = composition({25, 1}, {25, 1});
    parsed.composition->lengthEditUnits = 15'000; // 600 s
    parsed.composition->timecode = timecode(900'000, 25);
    const TimelineDocument d = mapParsedDocument(parsed, std::nullopt).document;
    EXPECT_FALSE(d.fileURL);
    EXPECT_EQ(text(d.resolvePosition(RationalTime(36'060, 1))), "60/1s");
    EXPECT_EQ(text(d.resolvePosition(RationalTime(35'000, 1))), "-1000/1s");
}

// Messages come in a fixed order that the exact vector comparison checks: composition, then track,
// then clip for the warnings; the timecode's frame rate, then sample rate and channel count of one
// essence after another for the rejections.
TEST(TimelineModelMappingTest, OrderOfWarningsAndRejections)
{
    AAFParsedDocument parsed;
    parsed.composition = composition({0, 1}, {0, 1});
    parsed.composition->timecode = timecode(0, 0);
    keelson::AAFParsedEssence essence;
    essence.sampleRateHz = 1'000'000;
    essence.channelCount = 100;
    // The same essence twice shows that a rejection carries the essence's zero-based place, 0 and
    // then 1.
    parsed.essences = {essence, essence};
    keelson::AAFParsedTrack track;
    // No rate is set on this track and the composition has none to lend, so the track and its clip
    // each give a warning.
    track.number = 1;
    track.clips.resize(1);
    track.clips[0].clipIndex = 1;
    parsed.tracks = {track};
    const TimelineModelMapping mapping = mapParsedDocument(parsed, std::nullopt);
    EXPECT_EQ(mapping.warnings,
              (std::vector<std::string>{
                  "Composition edit rate is unavailable; timeline seconds cannot be resolved from edit units.",
                  "Track 1 has clips but no usable edit rate.",
                  "Track 1 clip 1 timeline range could not be converted to seconds."}));
    EXPECT_EQ(mapping.rejections, (std::vector<TimelineDescriptorRejection>{
                                      {Field::frameRate, 0, std::nullopt, std::nullopt},
                                      {Field::sampleRate, 1'000'000, 0, std::nullopt},
                                      {Field::channelCount, 100, 0, std::nullopt},
                                      {Field::sampleRate, 1'000'000, 1, std::nullopt},
                                      {Field::channelCount, 100, 1, std::nullopt}}));
    // Rejected descriptor values do not remove the essences, and a clip whose range cannot be
    // converted stays in its track without one.
    ASSERT_EQ(mapping.document.essences.size(), 2u);
    ASSERT_EQ(mapping.document.tracks.size(), 1u);
    EXPECT_FALSE(mapping.document.tracks[0].clips[0].timelineRange);
}

// Markers come out sorted by position, with their place in the parsed list as id. Ids 1 and 2
// share 2/5 s, since 50/2 equals 25/1, and keep their parsed order; the rate -25/1 puts id 6 first
// at -2/5 s.
TEST(TimelineModelMappingTest, Markers)
{
    const auto marker = [](std::int64_t units, std::optional<AAFParsedRational> rate, std::optional<std::string> comment) {
        keelson::AAFParsedMarker out;
        out.positionEditUnits = units;
        out.editRate = rate;
        out.comment = std::move(comment);
        out.user = "";
        out.track = "A1";
        return out;
    };
    // Four of the eight are dropped because no position can be computed: rate 0/1, no rate,
    // denominator 0, and 2^62 * 4 = 2^64, which exceeds a signed 64-bit integer.
    const std::vector<keelson::AAFParsedMarker> parsed = {
        marker(50, AAFParsedRational{25, 1}, "late"),
        marker(10, AAFParsedRational{50, 2}, "first"),
        marker(10, AAFParsedRational{25, 1}, ""),
        marker(5, AAFParsedRational{0, 1}, "rate 0/1"),
        marker(5, std::nullopt, "no rate"),
        marker(5, AAFParsedRational{25, 0}, "denominator 0"),
        marker(10, AAFParsedRational{-25, 1}, "negative rate"),
        // units times the rate's denominator overflows
        marker(std::int64_t{1} << 62, AAFParsedRational{1, 4}, "overflow"),
    };
    const auto markers = mapMarkers(parsed);
    std::vector<std::int64_t> ids;
    std::vector<std::string> positions;
    for (const auto& m : markers) {
        ids.push_back(m.id);
        positions.push_back(m.position.description());
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{6, 1, 2, 0}));
    EXPECT_EQ(positions, (std::vector<std::string>{"-2/5s", "2/5s", "2/5s", "2/1s"}));
    EXPECT_EQ(markers[1].label, std::optional<std::string>("first"));
    EXPECT_FALSE(markers[2].label); // empty comment
    // An empty user text becomes a missing value, as an empty comment does.
    EXPECT_FALSE(markers[1].user);
    EXPECT_EQ(markers[1].track, std::optional<std::string>("A1"));
    EXPECT_EQ(markers[1].positionEditUnits, 10);
}

// The first topmost composition is chosen, or the first entry if none is topmost. The choice is
// made before looking at the mob ID, so a chosen entry without one gives no value instead of
// moving on to another.
TEST(TimelineModelMappingTest, CompositionMobID)
{
    const auto info = [](bool topmost, std::optional<std::string> hex) {
        keelson::AAFParsedCompositionInfo out;
        out.isTopmost = topmost;
        if (hex)
            out.mobID = keelson::AAFParsedMobID{"raw", *hex};
        return out;
    };
    struct Row {
        const char* name;
        std::vector<keelson::AAFParsedCompositionInfo> compositions;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"first topmost", {info(false, "a"), info(true, "b"), info(true, "c")}, "b"},
        {"no topmost: the first", {info(false, "a"), info(false, "b")}, "a"},
        {"chosen entry without a mob ID", {info(false, "a"), info(true, std::nullopt)}, std::nullopt},
        {"empty list", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AAFParsedDocument parsed;
        parsed.compositions = row.compositions;
        EXPECT_EQ(mapParsedDocument(parsed, std::nullopt).document.compositionMobIDHex, row.expected);
    }
}

// A linked source that no essence uses because no sound descriptor describes
// it gives the reason a clip of it is silent; a reference that names an
// essence gives none; a source the document knows nothing of, or a sound
// descriptor's kind, gives the general one.
TEST(TimelineModelMappingTest, SourcesDescribedOtherThanBySoundDescriptors)
{
    using Description = TimelineSourceDescription;
    // An absent container is treated like a sound kind and gives noMedia.
    struct Row {
        std::optional<std::string> container;
        std::optional<Description> expected;
    };
    const std::vector<Row> rows = {
        {"MultipleDescriptor", Description::insideMultipleDescriptor},
        {"CDCI", Description::notSoundDescriptor},
        {"RGBA", Description::notSoundDescriptor},
        {"DataEssenceDescriptor", Description::notSoundDescriptor},
        {"WAVE", Description::noMedia},
        {"AIFC", Description::noMedia},
        {"PCM", Description::noMedia},
        {"Sound", Description::noMedia},
        {std::nullopt, Description::noMedia},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.container.value_or("no container"));
        AAFParsedDocument parsed;
        keelson::AAFParsedLinkedSource linked;
        linked.sourceMobID = keelson::AAFParsedMobID{"raw", "060a2b34"};
        linked.kind = "audio";
        linked.container = row.container;
        parsed.linkedSources = {linked};
        const TimelineDocument document = mapParsedDocument(parsed, std::nullopt).document;

        // Without an essence index the lookup goes by source mob ID to the kind recorded from the
        // linked source.
        TimelineSourceReference reference;
        reference.sourceMobID = "060a2b34";
        EXPECT_EQ(unplayableDescription({reference}, document), row.expected);
        // The document holds no essences here, so the presence of an index alone settles that
        // there is nothing to explain.
        reference.essenceIndex = 0;
        EXPECT_EQ(unplayableDescription({reference}, document), std::nullopt);
        // Resetting clears the essence index, which would otherwise hide the lookup of the unknown
        // id.
        reference = {};
        reference.sourceMobID = "060a2b35";
        EXPECT_EQ(unplayableDescription({reference}, document), Description::noMedia);
        EXPECT_EQ(unplayableDescription({}, document), Description::noMedia);
    }
}

// What the reader says of a used source whose description gives no essence
// reaches the document under the source's id, however its case is spelt;
// a linked source's own kind comes first.
TEST(TimelineModelMappingTest, SourcesTheReaderFoundUnplayable)
{
    using Description = TimelineSourceDescription;
    // extra is merged into the diagnostic's details. expected is what unplayableSources holds,
    // with no value meaning that the code leaves no entry.
    struct Row {
        const char* code;
        std::map<std::string, std::string> extra;
        std::optional<Description> expected;
    };
    // For source.description_unplayable the description detail picks the outcome, while the
    // missing and unreadable codes name it themselves.
    const std::vector<Row> rows = {
        {"source.description_missing", {}, Description::descriptionMissing},
        {"source.description_unreadable", {{"kind", "WAVE"}}, Description::descriptionUnreadable},
        {"source.description_unplayable", {{"description", "multiple"}}, Description::insideMultipleDescriptor},
        {"source.description_unplayable", {{"description", "unreadable"}}, Description::descriptionUnreadable},
        {"source.description_unplayable", {{"description", "not_sound"}}, Description::notSoundDescriptor},
        {"source.location_unreadable", {}, Description::descriptionUnreadable},
        {"property.index_unreadable", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.code) + " " + ::testing::PrintToString(row.extra));
        AAFParsedDocument parsed;
        std::map<std::string, std::string> detail = row.extra;
        // Upper case here and lower case in the reference below check that both reach the same
        // key.
        detail["source_mob_id"] = "060A2B34";
        parsed.diagnostics = {{row.code, "model", "/x", "m", detail}};
        const TimelineDocument document = mapParsedDocument(parsed, std::nullopt).document;
        TimelineSourceReference reference;
        reference.sourceMobID = "060a2b34";
        const auto found = document.unplayableSources.find(TimelineDocument::sourceKey("060a2b34"));
        EXPECT_EQ(
            found == document.unplayableSources.end() ? std::nullopt : std::optional(found->second), row.expected);
        // Where no entry was stored, the answer falls back to noMedia.
        EXPECT_EQ(unplayableDescription({reference}, document), row.expected.value_or(Description::noMedia));
    }
    // A source mob that does not read is named under its master: a reference
    // that found no source finds it there.
    {
        AAFParsedDocument unreadableMob;
        // The id of the unreadable source appears only in the diagnostic. The reference knows just
        // the master, so the entry must be reachable by master id, again regardless of case.
        unreadableMob.diagnostics = {{"source.mob_unreadable", "model", "/x", "m",
            {{"source_mob_id", "060a2b99"}, {"master_mob_id", "060A2B10"}}}};
        const TimelineDocument document = mapParsedDocument(unreadableMob, std::nullopt).document;
        TimelineSourceReference reference;
        reference.masterMobID = "060a2b10";
        EXPECT_EQ(unplayableDescription({reference}, document), Description::descriptionUnreadable);
        // Once a source id is set, the master's entry no longer decides, so the answer drops back
        // to noMedia.
        reference.sourceMobID = "060a2b34"; // one that found another source
        EXPECT_EQ(unplayableDescription({reference}, document), Description::noMedia);
    }
    // A linked MultipleDescriptor the reader also names keeps its own kind.
    AAFParsedDocument parsed;
    keelson::AAFParsedLinkedSource linked;
    linked.sourceMobID = keelson::AAFParsedMobID{"raw", "060a2b34"};
    linked.container = "MultipleDescriptor";
    parsed.linkedSources = {linked};
    parsed.diagnostics = {{"source.description_missing", "model", "/x", "m", {{"source_mob_id", "060a2b34"}}}};
    // Both inputs name the same source, and the diagnostic's descriptionMissing must not win. at
    // throws if the entry is missing altogether.
    EXPECT_EQ(mapParsedDocument(parsed, std::nullopt).document.unplayableSources.at("060a2b34"),
        Description::insideMultipleDescriptor);
}

// The one rule a clip's skip is decided by: a clip of no essence gives the
// description's reason; one whose essence staged plays; one whose essence
// did not gives staging's reason and what it found of the media, unless its
// source's description does not read or names no file to look for (then no
// offline drive explains it). Only media that is not there is offline.
TEST(TimelineModelMappingTest, ClipSkipIsTheOneRule)
{
    using Description = TimelineSourceDescription;
    // The keys are lower case while the ids in essences and references are upper case, so lookups
    // have to ignore case. Essence 1 is tied to the unreadable source bb only through its own
    // source mob ID.
    TimelineDocument document;
    document.essences.resize(2);
    document.essences[1].sourceMobID = "BB";
    document.unplayableSources = {
        {"aa", Description::insideMultipleDescriptor}, {"bb", Description::descriptionUnreadable}};
    const std::string missing = "external path not resolved (missing: a.wav)";
    const std::string notSound = "media is not sound this app can read (unknown magic=6869)";
    // Answers for staging, where no value means the essence staged. Index 0 staged, 3 has no
    // location, 4 is not sound, and other indices are missing their file. The lambda refers to the
    // local strings, so it must not outlive them.
    const UnstagedEssenceReason unstaged = [&](std::int64_t index) -> std::optional<UnstagedEssence> {
        switch (index) {
        case 0:
            return std::nullopt;
        case 3:
            return UnstagedEssence{"external path not resolved (no path on essence)", MediaTrouble::noLocation};
        case 4:
            return UnstagedEssence{notSound, MediaTrouble::notSound};
        default:
            return UnstagedEssence{missing, MediaTrouble::notThere};
        }
    };
    const auto ref = [](std::optional<std::int64_t> essence, std::optional<std::string> mob) {
        TimelineSourceReference r;
        r.essenceIndex = essence;
        r.sourceMobID = std::move(mob);
        return r;
    };
    struct Row {
        const char* what;
        std::vector<TimelineSourceReference> references;
        std::optional<ClipSkip> expected;
    };
    // ClipSkip holds the reason text, the description and the media trouble; one left out is
    // empty. For essence 1 staging reports a missing file, yet the unreadable description wins and
    // no trouble is recorded. Essence 3 has no described source, but its missing location leads to
    // the same reason. Index 2 lies past the document's two essences, and staging's reason still
    // applies.
    const std::vector<Row> rows = {
        {"no reference", {}, ClipSkip{"no media for it in the file", Description::noMedia}},
        {"inside a multiple descriptor", {ref(std::nullopt, "AA")},
            ClipSkip{"media described inside a multiple descriptor", Description::insideMultipleDescriptor}},
        {"unknown source", {ref(std::nullopt, "CC")}, ClipSkip{"no media for it in the file", Description::noMedia}},
        {"staged", {ref(0, "DD")}, std::nullopt},
        {"unreadable description, not staged", {ref(1, std::nullopt)},
            ClipSkip{"media whose description does not read", Description::descriptionUnreadable}},
        {"offline", {ref(2, "EE")}, ClipSkip{missing, std::nullopt, MediaTrouble::notThere}},
        {"no file named", {ref(3, "FF")},
            ClipSkip{"media whose description does not read", Description::descriptionUnreadable}},
        {"there but not sound", {ref(4, "GG")}, ClipSkip{notSound, std::nullopt, MediaTrouble::notSound}},
    };
    for (const Row& row : rows) {
        const auto skip = clipSkip(row.references, document, unstaged);
        EXPECT_EQ(skip, row.expected) << row.what;
        // Tied to the row's name: only the row called offline must report media that is not there,
        // so renaming it breaks this check. A clip that plays has no skip and counts as false.
        EXPECT_EQ(skip && skip->mediaNotThere(), std::string(row.what) == "offline") << row.what;
    }
}

// Through the real decoder: a track dictionary without "edit_rate" decodes as
// 0/1 and must fall back to the document's rate instead of losing its clips.
TEST(TimelineModelMappingTest, DecodedTrackWithoutRateUsesDocumentRate)
{
    // The shape that marks an optional value as not present, shared by gain, pan, automation and
    // fades below.
    const auto absent = nlohmann::ordered_json{{"present", false}, {"kind", "none"}};
    // The track has no edit_rate, and the composition gives only a length rate, 25/1, which
    // becomes the document's rate. Empty lists and objects are spelt with array() and object()
    // because bare braces would make a null value.
    const nlohmann::ordered_json dictionary = {
        {"schema_version", 1},
        {"parser", "keelson_native"},
        {"parser_version", "0.3"},
        {"source_file", "a.aaf"},
        {"source_size_bytes", 10},
        {"parse_status", "ok"},
        {"parse_duration_ms", 1.0},
        {"composition",
         {{"start_edit_units", 0},
          {"length_edit_units", 250},
          {"length_edit_rate", {{"num", 25}, {"den", 1}}},
          {"dominant_sample_rate_hz", 48000},
          {"dominant_sample_size_bits", 24},
          {"timecode", nlohmann::ordered_json::object()}}},
        {"tracks",
         {{{"number", 1},
           {"format", "mono"},
           {"format_code", 1},
           {"is_muted", false},
           {"is_soloed", false},
           {"gain", absent},
           {"pan", absent},
           {"clips",
            {{{"clip_index", 1},
              {"timeline_start_edit_units", 25},
              {"timeline_duration_edit_units", 50},
              {"source_start_edit_units", 0},
              {"channel_count", 1},
              {"is_muted", false},
              {"static_gain", absent},
              {"gain_automation", absent},
              {"fade_in", absent},
              {"fade_out", absent},
              {"source_references", nlohmann::ordered_json::array()}}}},
           {"crossfades", nlohmann::ordered_json::array()}}}},
        {"essences", nlohmann::ordered_json::array()},
    };
    const auto parsed = testsupport::JsonDecoder(dictionary).decode<AAFParsedDocument>();
    ASSERT_EQ(parsed.tracks.size(), 1u);
    // Checks the premise: if the decoder filled in another rate, the fallback below would not be
    // exercised.
    ASSERT_EQ(parsed.tracks[0].editRate, (AAFParsedRational{0, 1}));
    const TimelineModelMapping mapping = mapParsedDocument(parsed, std::nullopt);
    // Falling back is silent; the track warning belongs to the case where the document has no rate
    // either.
    EXPECT_TRUE(mapping.warnings.empty());
    ASSERT_EQ(mapping.document.tracks.size(), 1u);
    EXPECT_EQ(mapping.document.tracks[0].editRate, (TimelineRational{25, 1}));
    const TimelineClip& clip = mapping.document.tracks[0].clips[0];
    // At 25 units a second, start 25 gives 1 s and duration 50 gives 2 s.
    EXPECT_EQ(clip.timelineRange, (TimelineTimeRange{RationalTime(1, 1), RationalTime(2, 1)}));
}

// "25" or "30000/1001".
std::optional<TimelineRational> rateFromText(const std::string& text)
{
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, numerator);
    // from_chars reports a non-numeric start, an empty text or an out-of-range number through the
    // error code and does not throw.
    if (error != std::errc())
        return std::nullopt;
    if (next != end) {
        if (*next != '/')
            return std::nullopt;
        auto [last, error2] = std::from_chars(next + 1, end, denominator);
        // Comparing last with end refuses text after the denominator, as in "25/1x".
        if (error2 != std::errc() || last != end || denominator == 0)
            return std::nullopt;
    }
    return TimelineRational::reduced(numerator, denominator);
}

// Each .aaf fixture is parsed, mapped and compared with the truth file of the same stem. Sizes are
// asserted before indexing, so a count mismatch ends the test instead of reading past a vector.
TEST(TimelineModelMappingTest, GeneratedFixturesMatchTheirTruth)
{
    const std::filesystem::path folder = std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated";
    // A missing folder skips the test, but a folder without .aaf files fails it further down.
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "fixture folder absent: " << folder;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".aaf")
            files.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting makes runs and failure output repeatable.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    keelson::AAFNativeParser parser;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::filesystem::path truthPath = file;
        // Only the last extension is swapped: a.aaf becomes a.truth.json.
        truthPath.replace_extension(".truth.json");
        std::ifstream truthStream(truthPath);
        ASSERT_TRUE(truthStream) << truthPath;
        const auto truth = nlohmann::json::parse(truthStream);
        // One edit rate serves the whole fixture: each track is compared with it, and the expected
        // seconds are computed from it.
        const auto rate = rateFromText(truth.at("edit_rate").get<std::string>());
        ASSERT_TRUE(rate);

        const auto result = parser.parse(file);
        // The parser's token is given back at once; the mapping reads only the document held in
        // result.
        parser.discard(result.documentToken);
        const TimelineModelMapping mapping = mapParsedDocument(result.document, file);
        const TimelineDocument& document = mapping.document;
        EXPECT_TRUE(mapping.rejections.empty());

        const auto& truthTracks = truth.at("tracks");
        ASSERT_EQ(document.tracks.size(), truthTracks.size());
        // Tracks, clips, automation points and crossfades are paired by place, so the truth has to
        // list them in mapped order.
        for (std::size_t t = 0; t < truthTracks.size(); ++t) {
            const auto& truthTrack = truthTracks[t];
            const TimelineTrack& track = document.tracks[t];
            SCOPED_TRACE("track " + truthTrack.at("name").get<std::string>());
            EXPECT_EQ(track.name, truthTrack.at("name").get<std::string>());
            EXPECT_EQ(track.editRate, rate);
            const auto& truthClips = truthTrack.at("clips");
            ASSERT_EQ(track.clips.size(), truthClips.size());
            for (std::size_t c = 0; c < truthClips.size(); ++c) {
                const auto& truthClip = truthClips[c];
                const TimelineClip& clip = track.clips[c];
                // Start and length are edit units. At 30000/1001, a start of 30 becomes 30 * 1001
                // / 30000 = 1001/1000 s.
                const std::int64_t start = truthClip.at("start").get<std::int64_t>();
                const std::int64_t length = truthClip.at("length").get<std::int64_t>();
                ASSERT_TRUE(clip.timelineRange) << "clip " << c;
                // exactly edit units over the edit rate
                EXPECT_EQ(clip.timelineRange->start, RationalTime(start * rate->denominator, rate->numerator));
                EXPECT_EQ(clip.timelineRange->end(),
                          RationalTime((start + length) * rate->denominator, rate->numerator));
                EXPECT_EQ(clip.sourceStart,
                          RationalTime(truthClip.at("source_start").get<std::int64_t>() * rate->denominator,
                                       rate->numerator));
                // Gain and automation are optional in the truth and compared only where it gives
                // them. Their values are fractions in text, which keeps the comparison exact.
                if (truthClip.contains("gain")) {
                    ASSERT_TRUE(clip.staticGain) << "clip " << c;
                    EXPECT_EQ(clip.staticGain->constantMultiplier,
                              rateFromText(truthClip.at("gain").get<std::string>()));
                }
                if (truthClip.contains("automation")) {
                    ASSERT_TRUE(clip.gainAutomation) << "clip " << c;
                    // Each point is a pair, time first and multiplier second. The time is compared
                    // with rawTime as it stands, without a conversion through the edit rate.
                    const auto& points = truthClip.at("automation");
                    ASSERT_EQ(clip.gainAutomation->automationPoints.size(), points.size());
                    for (std::size_t p = 0; p < points.size(); ++p) {
                        EXPECT_EQ(clip.gainAutomation->automationPoints[p].rawTime,
                                  rateFromText(points[p][0].get<std::string>()));
                        EXPECT_EQ(clip.gainAutomation->automationPoints[p].valueMultiplier,
                                  rateFromText(points[p][1].get<std::string>()));
                    }
                }
            }
            const auto& transitions = truthTrack.at("transitions");
            ASSERT_EQ(track.crossfades.size(), transitions.size());
            for (std::size_t x = 0; x < transitions.size(); ++x)
                EXPECT_EQ(track.crossfades[x].durationEditUnits, transitions[x].at("length").get<std::int64_t>());
        }

        // Markers are paired by place too, and compared in edit units, which needs no rate.
        const auto& truthMarkers = truth.at("markers");
        ASSERT_EQ(document.markers.size(), truthMarkers.size());
        for (std::size_t m = 0; m < truthMarkers.size(); ++m)
            EXPECT_EQ(document.markers[m].positionEditUnits, truthMarkers[m].at("position").get<std::int64_t>());
        // The key may be absent or null. at throws on an absent key, so contains must come first.
        // Where frames are given, they must also have replaced the composition's own start, as an
        // accepted timecode does.
        if (truth.contains("tc_start_frames") && !truth.at("tc_start_frames").is_null()) {
            ASSERT_TRUE(document.timecode);
            EXPECT_EQ(document.timecode->startEditUnits, truth.at("tc_start_frames").get<std::int64_t>());
            EXPECT_EQ(document.compositionStartEditUnits, truth.at("tc_start_frames").get<std::int64_t>());
        }
    }
}

} // namespace
} // namespace turnvale
