/*
 * Checks the arithmetic behind the transport: shuttle rates, single frame steps, frame length,
 * jump times and the running clock. The functions take plain values and return new ones, except
 * that starting and stopping change the clock passed in. Time for the clock comes from a
 * replaceable function, so the test moves it by hand and needs no waiting.
 */
#include "Turnvale/main-window/TransportMath.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <vector>

using namespace turnvale;

namespace {
// The speeds are ascending magnitudes, and the direction supplies the sign.
constexpr std::array<double, 3> ladder{1, 2, 4};
}

TEST(TransportMathTest, ShuttleLadderStepsUpAndRestartsOnReversal)
{
    struct Row {
        double current;
        double direction;
        double expected;
    };
    // A press picks the next larger speed in its own direction and stays on the last one. A rate
    // running the other way counts as no speed, so 2 pressed backwards gives -1, not 1.
    const std::vector<Row> rows{
        {0, +1, 1},    {1, +1, 2},   {2, +1, 4},   {4, +1, 4},  // 1, 2, 4, 4
        {0, -1, -1},   {-1, -1, -2}, {-4, -1, -4},              // the same backwards
        {2, -1, -1},   {-2, +1, 1},                             // reversing starts again at 1
        {0.5, +1, 1},  {-0.5, -1, -1},                          // from slow shuttle, one press gives 1
        {0.5, -1, -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(nextShuttleRate(row.current, row.direction, ladder), row.expected)
            << row.current << " " << row.direction;
}

TEST(TransportMathTest, FrameStepsStayInsideTheTimeline)
{
    struct Row {
        double position;
        int direction;
        double frame;
        std::optional<double> duration;
        double expected;
    };
    // 0.01 - 1/24 is about -0.032 and becomes 0, while 59.99 + 1/24 is about 60.03 and becomes 60.
    // Without a duration there is no known end to step towards.
    const std::vector<Row> rows{
        {1.0, +1, 1.0 / 24, 60.0, 1.0 + 1.0 / 24},
        {0.01, -1, 1.0 / 24, 60.0, 0.0},          // never before zero
        {59.99, +1, 1.0 / 24, 60.0, 60.0},        // never past the end
        {5.0, +1, 1.0 / 30, std::nullopt, 5.0},   // no duration: forward stays
        {5.0, -1, 1.0 / 30, std::nullopt, 5.0 - 1.0 / 30},
    };
    for (const auto& row : rows)
        EXPECT_DOUBLE_EQ(frameStepSeconds(row.position, row.direction, row.frame, row.duration), row.expected);
    // The landing time is whole nanoseconds.
    EXPECT_EQ(RationalTime::fromSeconds(frameStepSeconds(1.0, +1, 1.0 / 24, 60.0)), RationalTime(1041666667, 1000000000));
}

TEST(TransportMathTest, FrameDurationComesFromTheTimecodeRate)
{
    TimelineDocument document;
    EXPECT_DOUBLE_EQ(frameDurationSeconds(nullptr), 1.0 / 30);
    EXPECT_DOUBLE_EQ(frameDurationSeconds(&document), 1.0 / 30);
    TimelineTimecode timecode;
    timecode.fps = 30;
    timecode.editRate = TimelineRational{30000, 1001};
    document.timecode = timecode;
    // The exact edit rate wins over the rounded fps of 30.
    EXPECT_DOUBLE_EQ(frameDurationSeconds(&document), 1001.0 / 30000);
    // A zero rate has no usable frame length, so the 1/30 fallback applies again.
    document.timecode->editRate = TimelineRational{0, 1};
    EXPECT_DOUBLE_EQ(frameDurationSeconds(&document), 1.0 / 30);
}

TEST(TransportMathTest, JumpsLandOnWholeMicroseconds)
{
    EXPECT_EQ(microsecondTime(3.25), RationalTime(13, 4));
    // 333333.33 microseconds are rounded to 333333. Infinity has no rational value and gives zero.
    EXPECT_EQ(microsecondTime(1.0 / 3), RationalTime(333333, 1000000));
    EXPECT_EQ(microsecondTime(0), RationalTime::zero);
    EXPECT_EQ(microsecondTime(std::numeric_limits<double>::infinity()), RationalTime::zero);
}

TEST(TransportMathTest, ClockStartsStopsAndFreezesWhereItReads)
{
    double now = 100.0;
    auto clock = stoppedTransportClock(RationalTime(3, 1));
    // The lambda holds now by reference, so assigning to now below moves the clock.
    clock.nowSeconds = [&now] { return now; };
    EXPECT_EQ(clock.position(), RationalTime(3, 1));
    // Starting takes the given 3.2 s as the new base, not the 3 s where the clock stood.
    startTransportClock(clock, RationalTime(16, 5));
    EXPECT_EQ(clock.state, TransportClock::State::playing);
    now = 101.5;
    EXPECT_EQ(clock.position(), RationalTime(47, 10)); // 3.2 s + 1.5 s
    // Stopping stores the position read at 101.5, so the later jump to 200 leaves it at 4.7 s.
    stopTransportClock(clock);
    now = 200.0;
    EXPECT_EQ(clock.state, TransportClock::State::stopped);
    EXPECT_EQ(clock.position(), RationalTime(47, 10));
    EXPECT_FALSE(clock.playbackStartTimeSeconds);
}
