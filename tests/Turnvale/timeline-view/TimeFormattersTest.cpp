/*
 * Pins the texts that the timeline's counters show and the times that typed entries are read as.
 * Most tests run a table of rows through one formatter or through the parser, and compare exact
 * rational times, so no tolerance hides an error of one frame. Formatter and parser are also run
 * against each other: a drop-frame text, parsed with the same timebase and rate, must give back
 * the frame it came from. The locale test changes process-wide state and puts it back before it
 * checks its results.
 */
#include "Turnvale/timeline-view/TimeFormatters.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <locale>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

const TimelineRational ntsc30{30000, 1001};
const TimelineRational ntsc60{60000, 1001};

// The exact start of a frame in seconds, the frame number divided by the rate. Frame 1800 at
// 30000/1001 gives 1801800/30000, which is 60.06 s; a rounded decimal could land on a neighbouring
// frame.
RationalTime frameTime(std::int64_t frame, const TimelineRational& rate)
{
    return RationalTime(frame * rate.denominator, rate.numerator);
}

TEST(TimeFormattersTest, DropFrameTimecodeAtBothTimebases)
{
    struct Row {
        std::int64_t timebase;
        std::int64_t frame;
        const char* text;
    };
    // At timebase 30 each minute skips the numbers ;00 and ;01 unless it is a multiple of ten, so
    // frame 1800 reads 00:01:00;02 and ten minutes hold 18000 - 9 * 2 = 17982 frames. At 60 four
    // numbers are skipped, giving 36000 - 9 * 4 = 35964. A day is 144 such blocks, 2589408 frames
    // at 30, and the text wraps to zero there.
    const std::vector<Row> rows{
        {30, 0, "00:00:00;00"},
        {30, 1798, "00:00:59;28"},
        {30, 1799, "00:00:59;29"},
        {30, 1800, "00:01:00;02"},
        {30, 3597, "00:01:59;29"},
        {30, 3598, "00:02:00;02"},
        {30, 17981, "00:09:59;29"},
        {30, 17982, "00:10:00;00"},
        {30, 17983, "00:10:00;01"},
        {30, 107892, "01:00:00;00"},
        {30, 2589407, "23:59:59;29"},
        {30, 2589408, "00:00:00;00"},
        {60, 3599, "00:00:59;59"},
        {60, 3600, "00:01:00;04"},
        {60, 35964, "00:10:00;00"},
        {60, 5178815, "23:59:59;59"},
        {60, 5178816, "00:00:00;00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.timebase << " frame " << row.frame);
        const TimelineRational rate = row.timebase == 30 ? ntsc30 : ntsc60;
        EXPECT_EQ(formatDropFrameTimecode(frameTime(row.frame, rate), row.timebase, rate), row.text);
        // Without an edit rate the same NTSC rate is assumed.
        EXPECT_EQ(formatDropFrameTimecode(frameTime(row.frame, rate), row.timebase, std::nullopt), row.text);
    }
    EXPECT_EQ(formatDropFrameTimecode(RationalTime(-5, 1), 30, ntsc30), "00:00:00;00");
    // 60 s of real time is 1798.2 frames at 30000/1001, which rounds to frame 1798, so the text is
    // still short of one minute.
    EXPECT_EQ(formatDropFrameTimecode(RationalTime(60, 1), 30, std::nullopt), "00:00:59;28");
    // A time half a frame short of a frame rounds onto it.
    EXPECT_EQ(formatDropFrameTimecode(RationalTime(1800 * 1001 * 2 - 1001, 60000), 30, ntsc30), "00:01:00;02");
}

TEST(TimeFormattersTest, RateLabels)
{
    struct Row {
        std::int64_t timebase;
        std::optional<TimelineRational> rate;
        const char* label;
    };
    // The exact 30000/1001 and 60000/1001 get their customary two decimals, while other fractional
    // rates get three: 2997/100 is close to the first but reads 29.970. Whole rates have no
    // decimals. A missing rate or a zero denominator falls back to the timebase.
    const std::vector<Row> rows{
        {24, TimelineRational{24000, 1001}, "23.976"},
        {30, TimelineRational{30000, 1001}, "29.97"},
        {60, TimelineRational{60000, 1001}, "59.94"},
        {48, TimelineRational{48000, 1001}, "47.952"},
        {25, TimelineRational{25, 1}, "25"},
        {50, TimelineRational{50, 1}, "50"},
        {30, TimelineRational{2997, 100}, "29.970"},
        {24, std::nullopt, "24"},
        {30, TimelineRational{30, 0}, "30"},
        {0, TimelineRational{0, 1}, "0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(frameRateLabel(row.timebase, row.rate), row.label);
    }
}

TEST(TimeFormattersTest, ClockTimeAndMilliseconds)
{
    EXPECT_EQ(formatClockTime(RationalTime(372316, 100)), "01:02:03.160");
    // Half a millisecond rounds up to one.
    EXPECT_EQ(formatClockTime(RationalTime(1, 2000)), "00:00:00.001");
    EXPECT_EQ(formatClockTime(RationalTime(-3, 1)), "00:00:00.000");
    // Hours run on past 24 here, whereas the drop-frame text wraps after a day.
    EXPECT_EQ(formatClockTime(RationalTime(100 * 3600, 1)), "100:00:00.000");
    EXPECT_EQ(formatClockTime(RationalTime(86399999, 1000)), "23:59:59.999");
    // This many seconds times 1000 does not fit in 64 bits, so the result must stop at the largest
    // value instead of overflowing.
    EXPECT_EQ(wholeMilliseconds(RationalTime(std::numeric_limits<std::int64_t>::max(), 1)),
        std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(wholeMilliseconds(RationalTime(-1, 3)), 0);
}

TEST(TimeFormattersTest, GroupedDecimalsAndSampleCounts)
{
    EXPECT_EQ(groupedDecimal(0), "0");
    EXPECT_EQ(groupedDecimal(999), "999");
    EXPECT_EQ(groupedDecimal(1000), "1,000");
    EXPECT_EQ(groupedDecimal(1234567), "1,234,567");
    EXPECT_EQ(groupedDecimal(-1234567), "-1,234,567");
    // The smallest value has no positive counterpart in 64 bits, so grouping cannot simply negate
    // it and format the rest.
    EXPECT_EQ(groupedDecimal(std::numeric_limits<std::int64_t>::min()), "-9,223,372,036,854,775,808");

    struct Row {
        RationalTime time;
        std::int64_t rate;
        const char* text;
    };
    // A rate of zero or less has no sample count and shows a dash, while a negative time counts as
    // 0. Fractions round to the nearest sample, and the last row's count needs more than 32 bits.
    const std::vector<Row> rows{
        {RationalTime(60, 1), 48000, "2,880,000"},
        {RationalTime(60, 1), 0, "\u2014"},
        {RationalTime(60, 1), -1, "\u2014"},
        {RationalTime(-1, 1), 48000, "0"},
        {RationalTime(3, 96000), 48000, "2"}, // 1.5 samples
        {RationalTime(3600, 1), 44100, "158,760,000"},
        {RationalTime(1001, 30000), 48000, "1,602"}, // one 29.97 frame is 1601.6 samples
        {RationalTime(1001, 24000), 48000, "2,002"},
        {RationalTime(1, 25), 96000, "3,840"},
        {RationalTime(86400, 1), 192000, "16,588,800,000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(formatSampleCount(row.time, row.rate), row.text);
    }
}

// One typed text with the counter's settings; an empty expected value means the entry must be
// refused.
struct EntryRow {
    const char* text;
    std::int64_t timebase;
    bool dropFrame;
    std::optional<TimelineRational> rate;
    std::optional<RationalTime> expected;
};

TEST(TimeFormattersTest, TypedEntriesLandOnTheMeantFrame)
{
    // Fields fill from the right, and an empty one counts as zero: "1.." is one minute and "+5" is
    // five frames, 5/30 s. Digits without separators are split in pairs, so 01020304 reads as
    // 01:02:03:04. Too large a frame field is held to the last frame of the second, making 2:99 at
    // 30 equal to 2 * 30 + 29 frames. A skipped drop-frame number lands on the next one that
    // exists, so 00:01:00;00 is frame 1800. Without a rate the timebase itself is used, which puts
    // that same text at 60 s.
    const std::vector<EntryRow> rows{
        {"1..", 30, false, std::nullopt, RationalTime(60, 1)},
        {"+5", 30, false, std::nullopt, RationalTime(1, 6)},
        {"2:99", 30, false, std::nullopt, RationalTime(2 * 30 + 29, 30)},
        {"00:01:00;00", 30, true, ntsc30, frameTime(1800, ntsc30)},
        {"00:01:00;01", 30, true, ntsc30, frameTime(1800, ntsc30)},
        {"00:01:00;02", 30, true, ntsc30, frameTime(1800, ntsc30)},
        {"00:01:00;03", 30, true, ntsc30, frameTime(1801, ntsc30)},
        {"00:10:00;00", 30, true, ntsc30, frameTime(17982, ntsc30)},
        {"01:00:00;00", 30, true, ntsc30, frameTime(107892, ntsc30)},
        {"00:01:00;00", 30, true, std::nullopt, RationalTime(60, 1)},
        {"00:01:00;00", 60, true, ntsc60, frameTime(3600, ntsc60)},
        {"00:01:00;03", 60, true, ntsc60, frameTime(3600, ntsc60)},
        {"00:10:00;00", 60, true, ntsc60, frameTime(35964, ntsc60)},
        {"01020304", 25, false, TimelineRational{25, 1}, RationalTime(372316, 100)},
        {"01:00:00:00", 24, false, TimelineRational{24000, 1001}, frameTime(86400, {24000, 1001})},
        {"01:00:00:23", 24, false, TimelineRational{24, 1}, RationalTime(3600 * 24 + 23, 24)},
        {"00:00:01:24", 24, false, TimelineRational{24, 1}, RationalTime(47, 24)}, // frames held to 23
        {"10:00:00:00", 25, false, TimelineRational{25, 1}, RationalTime(36000, 1)},
        // 29.97 non-drop counts every frame number.
        {"00:01:00:00", 30, false, ntsc30, frameTime(1800, ntsc30)},
        {"00:01:00:00", 30, false, TimelineRational{30, 1}, RationalTime(60, 1)},
        {"00:00:10:49", 50, false, TimelineRational{50, 1}, RationalTime(549, 50)},
        // The flag means nothing outside 30 and 60.
        {"00:01:00;00", 25, true, TimelineRational{25, 1}, RationalTime(60, 1)},
        {"100:00:00:00", 25, false, TimelineRational{25, 1}, RationalTime(360000, 1)},
        {"１２", 30, false, std::nullopt, std::nullopt}, // full-width digits
        {"½", 30, false, std::nullopt, std::nullopt},
        {"-5", 30, false, std::nullopt, std::nullopt},
        {"00:00:-01:00", 30, false, std::nullopt, std::nullopt},
        {"", 30, false, std::nullopt, std::nullopt},
        {"abc", 30, false, std::nullopt, std::nullopt},
        {"::", 30, false, std::nullopt, std::nullopt},
        {"5", 0, false, std::nullopt, std::nullopt},
        {"12345678901234567890", 30, false, std::nullopt, std::nullopt},
        {"9223372036854775807", 1000, false, std::nullopt, std::nullopt}, // fits, but its frame count does not
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << '"' << row.text << "\" at " << row.timebase << (row.dropFrame ? " DF" : ""));
        const auto parsed = parseCounterEntry(row.text, row.timebase, row.dropFrame, row.rate);
        // Stops here on a mismatch, since the comparison below reads both values after testing
        // only the parsed one.
        ASSERT_EQ(parsed.has_value(), row.expected.has_value());
        if (parsed) {
            EXPECT_EQ(*parsed, *row.expected) << parsed->description();
        }
    }
}

// Every drop-frame text the counters show reads back as the frame it shows.
TEST(TimeFormattersTest, DropFrameTextsReadBackToTheirFrame)
{
    for (const std::int64_t timebase : {30, 60}) {
        const TimelineRational rate = timebase == 30 ? ntsc30 : ntsc60;
        const std::int64_t perTenMinutes = timebase == 30 ? 17982 : 35964;
        std::vector<std::int64_t> frames;
        // One whole ten-minute block covers the nine minutes that skip numbers and the one that
        // does not; the 200 frames more cross into the next block.
        for (std::int64_t f = 0; f < perTenMinutes + 200; ++f)
            frames.push_back(f);
        // The last 5000 frames of the day. The loop ends before frame 144 * perTenMinutes, whose
        // text wraps to zero and so would read back as frame 0.
        for (std::int64_t f = 144 * perTenMinutes - 5000; f < 144 * perTenMinutes; ++f)
            frames.push_back(f);
        for (const std::int64_t frame : frames) {
            const std::string text = formatDropFrameTimecode(frameTime(frame, rate), timebase, rate);
            // The rate must be passed on: without it the parser would count at the nominal 30 or
            // 60 and return a different time.
            const auto parsed = parseCounterEntry(text, timebase, true, rate);
            ASSERT_TRUE(parsed.has_value()) << text;
            ASSERT_EQ(*parsed, frameTime(frame, rate)) << timebase << " " << text;
        }
    }
}

TEST(TimeFormattersTest, CounterModesAndDescriptors)
{
    EXPECT_EQ(rawValue(SubCounterMode::samples), "samples");
    EXPECT_EQ(subCounterModeFromRawValue("hoursMinutesSeconds"), SubCounterMode::hoursMinutesSeconds);
    // An unknown name gives no mode, not a default one.
    EXPECT_EQ(subCounterModeFromRawValue("feet"), std::nullopt);
    EXPECT_EQ(allSubCounterModes.front(), SubCounterMode::hoursMinutesSeconds);

    // Two timecode modes are equal only when their labels match too.
    EXPECT_EQ(MainCounterMode::timecode("25"), MainCounterMode::timecode("25"));
    EXPECT_NE(MainCounterMode::timecode("25"), MainCounterMode::timecode("29.97 DF"));
    EXPECT_NE(MainCounterMode::timecode("25"), MainCounterMode::elapsedFallback());
    const MainCounterDescriptor a{MainCounterMode::elapsedFallback(), "Elapsed", std::nullopt};
    MainCounterDescriptor b = a;
    EXPECT_EQ(a, b);
    // An empty rate label is not the same as none.
    b.rateLabel = "";
    EXPECT_NE(a, b);
}

// Qt puts the user's locale into the C library; counters must not follow it.
TEST(TimeFormattersTest, TextsIgnoreTheProcessLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale leaves the locale as it was, so skipping here has nothing to restore. It
    // also comes before the std::locale constructor, which throws for an unknown name.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    const std::locale previousGlobal = std::locale::global(std::locale("de_DE.UTF-8"));

    // German writes a decimal comma and groups digits with dots, so a formatter that followed the
    // locale would give 29,970 here and 2.880.000 for the samples.
    const std::string label = frameRateLabel(30, TimelineRational{2997, 100});
    const std::string odd = frameRateLabel(48, TimelineRational{48000, 1001});
    const std::string clock = formatClockTime(RationalTime(372316, 100));
    const std::string samples = formatSampleCount(RationalTime(60, 1), 48000);
    const std::string timecode = formatDropFrameTimecode(frameTime(1800, ntsc30), 30, ntsc30);
    const auto entry = parseCounterEntry("01:02:03:04", 25, false, TimelineRational{25, 1});

    // The C++ locale goes back first: setting a named global locale also sets the C one, so the
    // saved C locale has to be restored last to hold.
    std::locale::global(previousGlobal);
    std::setlocale(LC_ALL, previousC.c_str());

    EXPECT_EQ(label, "29.970");
    EXPECT_EQ(odd, "47.952");
    EXPECT_EQ(clock, "01:02:03.160");
    EXPECT_EQ(samples, "2,880,000");
    EXPECT_EQ(timecode, "00:01:00;02");
    EXPECT_EQ(entry, RationalTime(372316, 100));
}

} // namespace
} // namespace turnvale
