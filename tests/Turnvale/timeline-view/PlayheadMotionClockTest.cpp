#include "Turnvale/timeline-view/PlayheadMotionClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace turnvale {
namespace {

TEST(PlayheadMotionClockTest, SmoothsWithinToleranceAndJumpsBeyondIt)
{
    PlayheadMotionClock clock;
    EXPECT_EQ(clock.advance(5, 100, 1), 5); // no anchor: as is
    // Rate 1, 0.1 s later, reading 0.12 s off the prediction: smoothed.
    const double smoothed = clock.advance(5.1 - 0.12, 100.1, 1);
    EXPECT_GT(smoothed, 5.1 - 0.12);
    EXPECT_LT(smoothed, 5.1);
    // More than 0.15 s off: shown as is, the mean cleared.
    clock = {};
    clock.advance(5, 100, 1);
    EXPECT_EQ(clock.advance(5.1 + 0.2, 100.1, 1), 5.3);
    EXPECT_EQ(clock.meanDeviationSeconds, 0);
    // At rate 4 the tolerance is 0.6 s.
    clock = {};
    clock.advance(5, 100, 4);
    EXPECT_NE(clock.advance(5.4 - 0.5, 100.1, 4), 4.9);
    // Rate 0 shows the reading.
    EXPECT_EQ(clock.advance(7, 100.2, 0), 7);
    // Never negative.
    clock = {};
    clock.advance(0, 100, -1);
    EXPECT_GE(clock.advance(0.05, 100.1, -1), 0);
}

// Rate 0: the transport is off and the clock only runs out the audio still
// heard. The reading is shown as it is, but never back past what was shown in
// the direction the playhead last moved; from rest nothing is held.
TEST(PlayheadMotionClockTest, AtRestItShowsTheReadingWithoutSteppingBack)
{
    struct Row {
        const char* what;
        double movingRate; // before the stop; 0: anchored at rest
        double shown;      // what was shown last
        double reading;    // the clock's reading after the stop
        double expected;
    };
    const std::vector<Row> rows = {
        {"forward, the reading behind what was shown", 1, 10.0, 9.99, 10.0},
        {"forward, the reading on ahead", 1, 10.0, 10.02, 10.02},
        {"backward, the reading behind what was shown", -1, 10.0, 10.01, 10.0},
        {"backward, the reading on ahead", -1, 10.0, 9.97, 9.97},
        {"from rest, either way", 0, 10.0, 9.5, 9.5},
    };
    for (const Row& row : rows) {
        PlayheadMotionClock clock;
        clock.advance(row.shown, 100, row.movingRate); // anchored on what was shown
        EXPECT_EQ(clock.advance(row.reading, 100.016, 0), row.expected) << row.what;
        EXPECT_EQ(clock.advance(row.reading, 100.032, 0), row.expected) << row.what << ", a frame later";
    }
}

// While moving, the reading is the heard position of the frame: the playhead
// shows nothing past it, and when it stands still (the output stalled) the
// playhead holds with it instead of running on and jumping back, and it never
// steps back in the direction it moves.
TEST(PlayheadMotionClockTest, WhileMovingItHoldsWithAStandingReadingNeverPassingItNorGoingBack)
{
    constexpr double frame = 0.016;
    struct Row {
        const char* what;
        double rate;
    };
    for (const Row& row : {Row{"forward", 1}, Row{"forward at twice the speed", 2}, Row{"backward", -1}}) {
        SCOPED_TRACE(row.what);
        PlayheadMotionClock clock;
        const double direction = row.rate > 0 ? 1 : -1;
        double reading = 30;
        double shown = clock.advance(reading, 100, row.rate);
        double now = 100;
        // Half a second moving on, then the reading stands still for 0.3 s,
        // then moves on again from where it stood.
        for (int tick = 1; tick <= 80; ++tick) {
            now += frame;
            const bool stalled = tick > 30 && tick <= 50;
            if (!stalled)
                reading += row.rate * frame;
            const double next = clock.advance(reading, now, row.rate);
            SCOPED_TRACE(tick);
            EXPECT_GE(direction * (next - shown), 0) << "stepped back";
            EXPECT_LE(direction * (next - reading), 1e-12) << "passed the reading";
            shown = next;
        }
        EXPECT_NEAR(shown, reading, std::fabs(row.rate) * frame);
    }
}

// The reading is the heard position of the frame, moved on at the heard
// clock's paces: it stands while the output stalls, catches up at one and a
// half times the pace afterwards, and goes on at half the pace while the
// sound it reads catches up with it. The playhead never passes it, so that
// where the transport stops and the playhead parks on the reading (the output
// failed) it never steps back; and when left behind it closes on the reading
// within a few frames instead of trailing it until the next stop.
TEST(PlayheadMotionClockTest, WhileMovingItNeverPassesTheReadingAndClosesOnItWithinAFewFrames)
{
    constexpr double frame = 0.016;
    struct Segment {
        int ticks;
        double pace; // the reading's, a share of the rate
    };
    struct Row {
        const char* what;
        double rate;
        std::vector<Segment> segments;
    };
    const std::vector<Segment> stall = {{30, 1}, {20, 0}, {10, 1.5}, {40, 1}};
    const std::vector<Row> rows = {
        {"forward, a stall, then the reading catches up", 1, stall},
        {"backward, the same", -1, stall},
        {"at twice the speed, the same", 2, stall},
        {"forward, the reading at its slow pace", 1, {{30, 1}, {40, 0.5}, {30, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const double direction = row.rate > 0 ? 1 : -1;
        const double motion = std::fabs(row.rate) * frame; // a frame's motion at the pace
        PlayheadMotionClock clock;
        double reading = 30;
        double now = 100;
        double shown = clock.advance(reading, now, row.rate);
        for (const Segment& segment : row.segments) {
            for (int tick = 1; tick <= segment.ticks; ++tick) {
                SCOPED_TRACE(::testing::Message() << "pace " << segment.pace << ", tick " << tick);
                now += frame;
                reading += segment.pace * row.rate * frame;
                const double next = clock.advance(reading, now, row.rate);
                EXPECT_GE(direction * (next - shown), 0) << "stepped back";
                EXPECT_LE(direction * (next - reading), 1e-12) << "passed the reading";
                // Within half a frame's motion of the reading, beside what the
                // reading gains on the rate in a frame while it catches up.
                if (tick > 5 && segment.pace > 0) {
                    const double gain = std::max(segment.pace - 1, 0.0);
                    EXPECT_LE(direction * (reading - next), (0.5 + gain) * motion + 1e-9) << "left behind";
                }
                shown = next;
            }
        }
        // The transport stops where the reading stands (the output failed):
        // the playhead parks on it, as the window then shows it.
        EXPECT_EQ(clock.advance(reading, now + frame, 0), reading);
    }
}

} // namespace
} // namespace turnvale
