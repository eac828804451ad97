/*
 * Checks the deck's counter texts, the typed counter entries and the master meter drain against
 * fixed numbers. The text tests build a TimelineDocument by hand, derive a MainCounterDescriptor
 * from it and compare the strings DeckTexts returns, under a German locale so that a decimal comma
 * would show up. The entry test goes the other way: CounterCommits takes a typed text and changes
 * a FakeDeckHost, whose selection and playhead are then compared. Positions count from the start
 * of the document; compositionStart is added when a timecode names a place, but not when it gives
 * a length.
 */
#include "Turnvale/main-window/DeckBinding.h"

#include "Turnvale/playback/MeterTaps.h"
#include "tests/Turnvale/main-window/HandlerTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using testing_handlers::FakeDeckHost;
using testing_handlers::clipAt;
using testing_handlers::documentWithTracks;
using testing_handlers::secs;

// fps is the whole number that frames are labelled with, editRate the exact rate they run at.
// 29.97 is therefore fps 30 with 30000/1001, and a missing editRate leaves fps as the one rate to
// count by.
TimelineTimecode timecode(std::uint16_t fps, bool dropFrame, std::optional<TimelineRational> editRate)
{
    TimelineTimecode tc;
    tc.fps = fps;
    tc.isDropFrame = dropFrame;
    tc.editRate = editRate;
    return tc;
}

// A 60 s document starting at 10:00:00:00 of 25 fps timecode, one clip 2-8 s.
TimelineDocument tenOClock25()
{
    // The clip is number 1 on the first track, whose ID is 10, so the tests select it as {10, 1}.
    // It starts at 2 s and lasts 6 s.
    TimelineDocument document = documentWithTracks({{clipAt(1, secs(2), secs(6))}});
    document.timecode = timecode(25, false, TimelineRational{25, 1});
    // 36000 s is ten hours. It shifts the timecode shown, while clip and playhead positions still
    // count from 0.
    document.compositionStart = secs(36000);
    // The end at 60 s is what a typed length is cut off at in TypedEntriesLandOnTheMeantFrame.
    document.timelineDuration = secs(60);
    document.fileURL = std::filesystem::path("/media/reel 1.aaf");
    return document;
}

TEST(DeckBindingTest, DescriptorsByTimecode)
{
    struct Row {
        std::optional<TimelineTimecode> tc;
        MainCounterDescriptor expected;
    };
    // The label comes from the edit rate when there is one: 30000/1001 gives 29.97 and 24000/1001
    // gives 23.976. The NDF suffix appears at 29.97 and 59.94 but not at 25 or 23.976, whereas a
    // set drop-frame flag adds DF even at 25.
    const std::vector<Row> rows{
        {std::nullopt, {MainCounterMode::elapsedFallback(), "Elapsed", std::nullopt}},
        {timecode(25, false, TimelineRational{25, 1}), {MainCounterMode::timecode("25"), "TC", "25"}},
        {timecode(30, false, TimelineRational{30000, 1001}),
            {MainCounterMode::timecode("29.97 NDF"), "TC", "29.97 NDF"}},
        {timecode(30, true, TimelineRational{30000, 1001}), {MainCounterMode::timecode("29.97 DF"), "TC", "29.97 DF"}},
        {timecode(60, false, TimelineRational{60000, 1001}),
            {MainCounterMode::timecode("59.94 NDF"), "TC", "59.94 NDF"}},
        {timecode(24, false, TimelineRational{24000, 1001}), {MainCounterMode::timecode("23.976"), "TC", "23.976"}},
        {timecode(25, true, std::nullopt), {MainCounterMode::timecode("25 DF"), "TC", "25 DF"}},
    };
    for (const Row& row : rows) {
        // A fresh document per row, so that no timecode carries over from the row before.
        TimelineDocument document;
        document.timecode = row.tc;
        EXPECT_EQ(DeckTexts::mainCounterDescriptor(&document), row.expected);
    }
    // No document at all reads the same as a document without timecode: elapsed time.
    EXPECT_EQ(DeckTexts::mainCounterDescriptor(nullptr).modeLabel, "Elapsed");
}

TEST(DeckBindingTest, CounterTextsAcrossRates)
{
    struct Row {
        const char* name;
        TimelineTimecode tc;
        RationalTime start;
        RationalTime position;
        std::string expected;
    };
    // Frames are the position times the edit rate, labelled in groups of fps. At 29.97, 1.001 s is
    // exactly 30 frames, hence 00:00:01:00 without drop frame. With it, 60.06 s is frame 1800, and
    // since the labels ;00 and ;01 are skipped at the first minute, it reads 00:01:00;02. At 25
    // the flag only changes the last separator: 61 s is 1525 frames and no label is skipped. 86399
    // s plus 2 s is one second past midnight, so the hours wrap to 00.
    const std::vector<Row> rows{
        {"25 at the origin", timecode(25, false, TimelineRational{25, 1}), secs(36000), secs(0), "10:00:00:00"},
        {"25 at 1.52 s", timecode(25, false, TimelineRational{25, 1}), secs(36000), secs(152, 100), "10:00:01:13"},
        {"29.97 NDF counts at the edit rate", timecode(30, false, TimelineRational{30000, 1001}), secs(0), secs(1001, 1000),
            "00:00:01:00"},
        {"29.97 DF", timecode(30, true, TimelineRational{30000, 1001}), secs(0), secs(60060, 1000), "00:01:00;02"},
        {"DF flag at 25 keeps counting", timecode(25, true, TimelineRational{25, 1}), secs(0), secs(61), "00:01:01;00"},
        {"wraps at 24 hours", timecode(25, false, TimelineRational{25, 1}), secs(86399), secs(2), "00:00:01:00"},
        {"fps 0", timecode(0, false, std::nullopt), secs(0), secs(5), "--:--:--:--"},
        {"no edit rate counts at fps", timecode(24, false, std::nullopt), secs(0), secs(3, 2), "00:00:01:12"},
    };
    for (const Row& row : rows) {
        TimelineDocument document;
        document.timecode = row.tc;
        document.compositionStart = row.start;
        // The text depends on the descriptor's mode, so the descriptor has to be made from the
        // same document as the one passed below.
        const auto descriptor = DeckTexts::mainCounterDescriptor(&document);
        testing_handlers::withGermanLocale([&] {
            EXPECT_EQ(DeckTexts::mainCounterText(row.position, descriptor, &document), row.expected) << row.name;
        });
    }
}

TEST(DeckBindingTest, SelectionCountersWithAndWithoutTimecode)
{
    const TimelineDocument withTC = tenOClock25();
    // A copy that differs only in its timecode, so that differences between the two sets of texts
    // come from the timecode alone.
    TimelineDocument noTC = withTC;
    noTC.timecode.reset();
    const auto noTCDescriptor = DeckTexts::mainCounterDescriptor(&noTC);

    testing_handlers::withGermanLocale([&] {
        // Clock and seconds texts never take the locale's decimal comma.
        EXPECT_EQ(DeckTexts::mainCounterText(secs(3, 2), noTCDescriptor, &noTC), "00:00:01.500");
        using Texts = std::array<std::string, 3>;
        const TimelineSelection range = TimelineSelection::ofTimeRange({secs(3, 2), secs(4)});
        // Start, end and length, in that order. Without timecode they are plain seconds from the
        // document's start, so 36000 s is not added. The playhead at 9 s plays no part while a
        // range is selected.
        EXPECT_EQ(DeckTexts::counterTexts(secs(9), std::nullopt, &range, &noTC), (Texts{"1.500s", "4.000s", "2.500s"}));
        // 1.5 s is 37.5 frames at 25 fps and shows as 38, that is 1 s and 13 frames. The length of
        // 2.5 s is 62.5 frames and shows as 63, or 2 s and 13 frames, with no ten-hour offset.
        EXPECT_EQ(DeckTexts::counterTexts(secs(9), std::nullopt, &range, &withTC),
            (Texts{"10:00:01:13", "10:00:04:00", "00:00:02:13"}));
        // The clip span; the preview wins over the selection; otherwise the playhead.
        const TimelineSelection clip = TimelineSelection::ofClips({{10, 1}});
        EXPECT_EQ(DeckTexts::counterTexts(secs(9), std::nullopt, &clip, &withTC),
            (Texts{"10:00:02:00", "10:00:08:00", "00:00:06:00"}));
        EXPECT_EQ(DeckTexts::counterTexts(secs(9), TimelineTimeSelection{secs(1), secs(2)}, &clip, &noTC),
            (Texts{"1.000s", "2.000s", "1.000s"}));
        // The window's span of the selected clips is the one shown, and is not
        // asked for while a preview is up.
        int asked = 0;
        // Returns 3-5 s, which differs from the clip's real span of 2-8 s, so the texts tell which
        // of the two was used.
        const DeckTexts::ClipsSpan kept = [&](const ClipSelectionSet&) {
            ++asked;
            return std::optional<TimelineTimeSelection>(TimelineTimeSelection{secs(3), secs(5)});
        };
        EXPECT_EQ(
            DeckTexts::counterTexts(secs(9), std::nullopt, &clip, &noTC, kept), (Texts{"3.000s", "5.000s", "2.000s"}));
        EXPECT_EQ(DeckTexts::counterTexts(secs(9), TimelineTimeSelection{secs(1), secs(2)}, &clip, &noTC, kept),
            (Texts{"1.000s", "2.000s", "1.000s"}));
        // One call for the two uses of kept: the second had a preview to show and never needed the
        // clips' span.
        EXPECT_EQ(asked, 1);
        // A marker has no span, so start and end both fall back to the playhead at 9 s and the
        // length is zero.
        const TimelineSelection marker = TimelineSelection::ofMarker(1);
        EXPECT_EQ(
            DeckTexts::counterTexts(secs(9), std::nullopt, &marker, &noTC), (Texts{"9.000s", "9.000s", "0.000s"}));
        EXPECT_EQ(
            DeckTexts::counterTexts(secs(9), std::nullopt, nullptr, nullptr), (Texts{"9.000s", "9.000s", "0.000s"}));
        // 1.5 s at 48000 samples per second is 72000. The thousands are grouped with a comma even
        // here, where German would use a dot.
        EXPECT_EQ(DeckTexts::subCounterText(secs(3, 2), SubCounterMode::samples, 48000), "72,000");
        EXPECT_EQ(DeckTexts::timecodeOrSecondsText(std::nullopt, 12.5), "12.500");
        // The seconds passed in already include the start of the timecode: 36002 s is 10:00:02:00
        // by itself. spotTimecodeText below takes the start separately and adds the 1.52 s to it.
        EXPECT_EQ(DeckTexts::timecodeOrSecondsText(withTC.timecode, 36002), "10:00:02:00");
        EXPECT_EQ(DeckTexts::spotTimecodeText(secs(36000), *withTC.timecode, 1.52), "10:00:01:13");
    });

    // Just the last part of the path is shown. With no document the second path stands in, and
    // with neither there is no name.
    EXPECT_EQ(DeckTexts::displayedFileName(&withTC, std::nullopt), "reel 1.aaf");
    EXPECT_EQ(DeckTexts::displayedFileName(nullptr, std::filesystem::path("/x/y.aaf")), "y.aaf");
    EXPECT_EQ(DeckTexts::displayedFileName(nullptr, std::nullopt), std::nullopt);
}

TEST(DeckBindingTest, TypedEntriesLandOnTheMeantFrame)
{
    struct Row {
        const char* name;
        int counter; // 0 main, 1 start, 2 end, 3 length
        std::string text;
        TimelineSelection before;
        std::int64_t playhead;
        TimelineSelection after;
        RationalTime playheadAfter;
    };
    const auto range = [](RationalTime a, RationalTime b) { return TimelineSelection::ofTimeRange({a, b}); };
    // Typed timecodes are absolute, so 10:00:05:00 means 5 s. Ends typed in the wrong order are
    // swapped: a start of 9 s against an end of 8 s gives 8-9 s, and the playhead goes to the new
    // start. A length of 2 s from 59 s would reach 61 s and is cut to 60 s. A readable main
    // counter entry drops the selection; an unreadable one leaves both selection and playhead
    // alone.
    const std::vector<Row> rows{
        {"start inside the range", 1, "10:00:05:00", range(secs(2), secs(8)), 0, range(secs(5), secs(8)), secs(5)},
        {"start past the end swaps", 1, "10:00:09:00", range(secs(2), secs(8)), 0, range(secs(8), secs(9)), secs(8)},
        {"start without a range jumps", 1, "10:00:05:00", TimelineSelection::ofMarker(1), 0, TimelineSelection::none(),
            secs(5)},
        {"end without a range uses the playhead", 2, "10:00:01:00", TimelineSelection::none(), 3,
            range(secs(1), secs(3)), secs(1)},
        {"end before the start swaps", 2, "10:00:01:00", range(secs(2), secs(8)), 0, range(secs(1), secs(2)), secs(1)},
        {"length stops at the timeline's end", 3, "00:00:02:00", TimelineSelection::none(), 59,
            range(secs(59), secs(60)), secs(59)},
        {"main before the start clamps to 0", 0, "09:59:59:00", range(secs(2), secs(8)), 30, TimelineSelection::none(),
            secs(0)},
        {"main with frames", 0, "10:00:01:13", TimelineSelection::none(), 30, TimelineSelection::none(),
            secs(152, 100)},
        {"unreadable text changes nothing", 0, "-1", range(secs(2), secs(8)), 30, range(secs(2), secs(8)), secs(30)},
    };
    for (const Row& row : rows) {
        // Each row gets its own host, because a commit changes both the selection and the
        // playhead.
        FakeDeckHost host;
        host.document = tenOClock25();
        host.state = {row.before, SelectionAnchor{10, std::nullopt}};
        host.playhead = secs(row.playhead);
        CounterCommits commits(host);
        switch (row.counter) {
        case 0: commits.commitMainCounter(row.text); break;
        case 1: commits.commitSelectionStart(row.text); break;
        case 2: commits.commitSelectionEnd(row.text); break;
        default: commits.commitSelectionLength(row.text); break;
        }
        // The playhead compared next is moved by either of the host's two seek methods, so the
        // rows fix where it ends up and not which seek took it there.
        EXPECT_EQ(host.state.selection, row.after) << row.name;
        EXPECT_EQ(host.playhead, row.playheadAfter) << row.name;
    }

    // Without a timecode typed entries are ignored.
    FakeDeckHost noTC;
    noTC.document = tenOClock25();
    noTC.document->timecode.reset();
    CounterCommits(noTC).commitMainCounter("10:00:05:00");
    // The fake records each call of seekTimelineIfOutside, so an empty list means the entry never
    // reached that seek.
    EXPECT_TRUE(noTC.seeksIfOutside.empty());
}

TEST(DeckBindingTest, MasterMeterDrainEmptiesTheTaps)
{
    // Draining reads left and right and sets both back to zero, so the same peak is not reported
    // twice. The two levels differ to catch swapped channels, and 0.5 and 0.25 are exact as
    // floats, which allows a plain comparison.
    MeterTaps taps;
    EXPECT_EQ(drainMasterMeter(taps), (std::pair<float, float>{0, 0}));
    MeterTaps::raise(taps.masterL, 0.5f);
    MeterTaps::raise(taps.masterR, 0.25f);
    EXPECT_EQ(drainMasterMeter(taps), (std::pair<float, float>{0.5f, 0.25f}));
    EXPECT_EQ(drainMasterMeter(taps), (std::pair<float, float>{0, 0}));
}

} // namespace
} // namespace turnvale
