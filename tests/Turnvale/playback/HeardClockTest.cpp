// The heard clock moved on step by step through one story: a start, a device
// that delivers late and early, a stall, a stop that runs out what is queued,
// a new start that holds until its audio is heard, and a re-arm. At 48 kHz
// with a 10 ms latency (480 frames); every expected figure is worked out from
// the rules, in whole frames.
#include "Turnvale/playback/HeardClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace turnvale {
namespace {

constexpr double kRate = 48000;
constexpr double kLatency = 480;

struct Row {
    const char* what;
    bool reset = false; // a new arm before this reading
    std::uint64_t renderedFrames = 0;
    std::int64_t renderedAtMs = 0; // 0: nothing rendered since the arm
    bool renderStopped = false;
    std::int64_t nowMs = 0;
    bool playing = true;
    std::uint64_t start = 1;
    double frames = 0;
    bool sounding = true;
};

std::int64_t nanos(std::int64_t ms) { return ms * 1'000'000; }

TEST(HeardClockTest, FollowsTheSoundThroughDeliveriesStallsStopsAndStarts)
{
    const std::vector<Row> rows = {
        {"started, nothing rendered yet", false, 0, 0, false, 1000, true, 1, 0, true},
        {"the queue filled at once: nothing heard yet", false, 480, 1000, false, 1000, true, 1, 0, true},
        {"a regular callback: the render less the latency", false, 960, 1010, false, 1016, true, 1, 768, true},
        {"the next callback is late: up to what was given", false, 960, 1010, false, 1024, true, 1, 960, true},
        // 1056 heard; the reading moves on at no less than half the pace.
        {"the late callback came", false, 1440, 1030, false, 1032, true, 1, 1152, true},
        {"caught up", false, 1920, 1040, false, 1048, true, 1, 1824, true},
        // 3456 heard; no more than one and a half times the pace.
        {"a large early delivery", false, 3840, 1062, false, 1064, true, 1, 2976, true},
        {"caught up with all that was given", false, 3840, 1062, false, 1080, true, 1, 3840, true},
        {"the device stalls: the clock stands", false, 3840, 1062, false, 1200, true, 1, 3840, true},
        // The render faded out over one block and stopped; 3936 heard.
        {"stopped: runs on through what is queued", false, 4320, 1210, true, 1212, false, 1, 4128, true},
        {"the last frame rendered is heard: parked", false, 4320, 1210, true, 1220, false, 1, 4320, false},
        {"parked, later", false, 4320, 1210, true, 1300, false, 1, 4320, false},
        {"a new start, nothing new rendered", false, 4320, 1210, true, 1400, true, 2, 4320, true},
        // 4032 heard: still the last play's audio, behind the park.
        {"its first block is not heard yet: holds", false, 4416, 1404, false, 1406, true, 2, 4320, true},
        {"its audio is heard: follows", false, 4896, 1414, false, 1420, true, 2, 4704, true},
        {"a re-arm: from zero, nothing rendered", true, 0, 0, false, 1500, true, 2, 0, true},
        {"a re-arm, stopped", true, 0, 0, false, 1510, false, 2, 0, false},
    };
    HeardClock clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.reset)
            clock.reset();
        HeardClock::Inputs inputs;
        inputs.anchor = {row.renderedFrames, row.renderedAtMs == 0 ? 0 : nanos(row.renderedAtMs), row.renderStopped};
        inputs.nowNanos = nanos(row.nowMs);
        inputs.framesPerSecond = kRate;
        inputs.latencyFrames = kLatency;
        inputs.playing = row.playing;
        inputs.startSerial = row.start;
        // A look at the same moment reads what the advance will, moving nothing.
        const HeardClock::Reading before = clock.reading();
        const HeardClock::Reading looked = clock.at(inputs);
        EXPECT_EQ(clock.reading().frames, before.frames);
        const HeardClock::Reading read = clock.advance(inputs);
        EXPECT_EQ(looked.frames, read.frames);
        EXPECT_EQ(looked.sounding, read.sounding);
        EXPECT_EQ(read.frames, row.frames);
        EXPECT_EQ(read.sounding, row.sounding);
        // Reading what it read moves nothing.
        EXPECT_EQ(clock.reading().frames, row.frames);
        EXPECT_EQ(clock.reading().sounding, row.sounding);
    }
}

} // namespace
} // namespace turnvale
