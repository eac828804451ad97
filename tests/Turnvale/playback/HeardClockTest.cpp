// The heard clock moved on step by step through one story: a start, a device
// that delivers late and early, a stall, a stop that runs out what is queued,
// a new start that holds until its audio is heard, a loop's restart while the
// end of the pass is still on its way, a re-arm, and a loop shorter than the
// latency, restarted again before its first pass is heard. At 48 kHz with a 10 ms
// latency (480 frames); every expected figure is worked out from the rules,
// in whole frames. The pace is the share of the nominal one the reading moves
// on at from there, which the video feed gives the picture.
#include "Turnvale/playback/HeardClock.h"

#include "Turnvale/platform/audio/PaceLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace turnvale {
namespace {

constexpr double kRate = 48000;
constexpr double kLatency = 480;

// What comes before a reading: nothing, a new arm, or a loop's restart (a new
// arm that carries the pass the render ended), alone or after the passes
// still carried (a loop shorter than the output's queue).
enum class Arm { none, fresh, restart, restartAfterCarried };

struct Row {
    const char* what;
    Arm arm = Arm::none;
    std::uint64_t renderedFrames = 0;
    std::int64_t renderedAtMs = 0; // 0: nothing rendered since the arm
    bool renderStopped = false;
    std::int64_t nowMs = 0;
    bool playing = true;
    std::uint64_t start = 1;
    double frames = 0;
    bool sounding = true;
    double pace = 0;
    bool lastPass = false; // `frames` counts in the pass before the restart
    // How many re-arms ago the pass read was armed; by default 1 in the pass
    // before the restart, else 0.
    std::optional<std::size_t> behind = std::nullopt;
};

std::int64_t nanos(std::int64_t ms) { return ms * 1'000'000; }

TEST(HeardClockTest, FollowsTheSoundThroughDeliveriesStallsStopsAndStarts)
{
    constexpr Arm no = Arm::none;
    const std::vector<Row> rows = {
        {"started, nothing rendered yet", no, 0, 0, false, 1000, true, 1, 0, true, 0},
        {"the queue filled at once: nothing heard yet", no, 480, 1000, false, 1000, true, 1, 0, true, 1},
        {"a regular callback: the render less the latency", no, 960, 1010, false, 1016, true, 1, 768, true, 1},
        {"the next callback is late: up to what was given", no, 960, 1010, false, 1024, true, 1, 960, true, 0},
        // 1056 heard: after the stall the reading takes the sound up anew.
        {"the late callback came", no, 1440, 1030, false, 1032, true, 1, 1056, true, 1},
        {"caught up", no, 1920, 1040, false, 1048, true, 1, 1824, true, 1},
        // 3456 heard; no more than one and a half times the pace.
        {"a large early delivery", no, 3840, 1062, false, 1064, true, 1, 2976, true, 1.5},
        {"caught up with all that was given", no, 3840, 1062, false, 1080, true, 1, 3840, true, 0},
        {"the device stalls: the clock stands", no, 3840, 1062, false, 1200, true, 1, 3840, true, 0},
        // The render faded out over one block and stopped; 3936 heard.
        {"stopped: runs on through what is queued", no, 4320, 1210, true, 1212, false, 1, 4128, true, 0.5},
        {"the last frame rendered is heard: parked", no, 4320, 1210, true, 1220, false, 1, 4320, false, 0},
        {"parked, later", no, 4320, 1210, true, 1300, false, 1, 4320, false, 0},
        {"a new start, nothing new rendered", no, 4320, 1210, true, 1400, true, 2, 4320, true, 0},
        // 4032 heard: still the last play's audio, behind the park.
        {"its first block is not heard yet: holds", no, 4416, 1404, false, 1406, true, 2, 4320, true, 0},
        {"its audio is heard: follows", no, 4896, 1414, false, 1420, true, 2, 4704, true, 1},
        // The render reaches the loop's end at 5376 and renders only silence
        // after it, leaving the count there.
        {"the render reaches the loop's end", no, 5376, 1424, false, 1430, true, 2, 5184, true, 1},
        // The window restarts the loop at once: the pass's end is heard at 1434.
        {"the restart: the pass runs on as it is heard", Arm::restart, 0, 0, false, 1432, true, 3, 5280, true, 1, true},
        {"the end is heard: it stands there", no, 0, 0, false, 1436, true, 3, 5376, true, 0, true},
        // The restart's first block follows the silence rendered after the end.
        {"the restart's first frame is heard: the new pass", no, 480, 1438, false, 1440, true, 3, 96, true, 1},
        {"the new pass plays on", no, 960, 1448, false, 1450, true, 3, 576, true, 1},
        // Stopped a moment after another restart, before its first render:
        // the end is still run out, then the count parks where the next play
        // goes on from.
        {"the render reaches the end again", no, 1440, 1458, false, 1460, true, 3, 1056, true, 1},
        {"restarted and stopped: the pass runs out", Arm::restart, 0, 0, false, 1462, false, 4, 1152, true, 1, true},
        {"run out, nothing of the restart rendered", no, 0, 0, false, 1480, false, 4, 0, false, 0},
        {"a re-arm: from zero, nothing rendered", Arm::fresh, 0, 0, false, 1500, true, 4, 0, true, 0},
        {"a re-arm, stopped", Arm::fresh, 0, 0, false, 1510, false, 4, 0, false, 0},
        // A loop of 240 frames, shorter than the latency: its render reaches
        // the end at 1600, and the pass is heard from 1605 to 1610.
        {"a short loop starts", no, 240, 1600, false, 1601, true, 5, 0, true, 0},
        {"restarted before any of it is heard", Arm::restart, 0, 0, false, 1602, true, 5, 0, true, 1, true},
        // The next pass's render reaches the end at 1605: heard from 1610 to 1615.
        {"the first pass's first frame is heard", no, 240, 1605, false, 1605, true, 5, 0, true, 1, true},
        {"restarted again: the first pass runs on", Arm::restartAfterCarried, 0, 0, false, 1606, true, 5, 48, true, 1,
         true, 2},
        {"the first pass, later", no, 0, 0, false, 1609, true, 5, 192, true, 1, true, 2},
        {"the second pass is heard in its turn", no, 0, 0, false, 1612, true, 5, 96, true, 1, true, 1},
    };
    HeardClock clock;
    ClockAnchor::Value lastAnchor;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.arm == Arm::fresh)
            clock.reset();
        else if (row.arm == Arm::restart || row.arm == Arm::restartAfterCarried)
            clock.reset(lastAnchor, row.arm == Arm::restartAfterCarried);
        HeardClock::Inputs inputs;
        inputs.anchor = {row.renderedFrames, row.renderedAtMs == 0 ? 0 : nanos(row.renderedAtMs), row.renderStopped};
        lastAnchor = inputs.anchor;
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
        EXPECT_EQ(looked.pace, read.pace);
        EXPECT_EQ(looked.lastPass, read.lastPass);
        EXPECT_EQ(read.frames, row.frames);
        EXPECT_EQ(read.sounding, row.sounding);
        EXPECT_EQ(read.pace, row.pace);
        EXPECT_EQ(read.lastPass, row.lastPass);
        EXPECT_EQ(read.passesBehind, row.behind.value_or(row.lastPass ? 1 : 0));
        // Reading what it read moves nothing.
        EXPECT_EQ(clock.reading().frames, row.frames);
        EXPECT_EQ(clock.reading().sounding, row.sounding);
    }
}

// The video feed looks between two advances, on its own beat. When the sound
// is found further away at the advance between two looks (the output's
// latency grew), the advance reads less than the look before had; the next
// look still reads no less of the pass than that one did.
TEST(HeardClockTest, ALookNeverReadsLessOfThePassThanTheLookBefore)
{
    HeardClock clock;
    const auto inputs = [](std::uint64_t rendered, std::int64_t renderedAtMs, std::int64_t nowMs, double latency) {
        HeardClock::Inputs in;
        in.anchor = {rendered, nanos(renderedAtMs), false};
        in.nowNanos = nanos(nowMs);
        in.framesPerSecond = kRate;
        in.latencyFrames = latency;
        in.playing = true;
        in.startSerial = 1;
        return in;
    };
    constexpr double latency = 2 * kLatency;
    EXPECT_EQ(clock.advance(inputs(4800, 1000, 1000, latency)).frames, 3840);
    EXPECT_EQ(clock.advance(inputs(5568, 1016, 1016, latency)).frames, 4608);
    const double looked = clock.at(inputs(5568, 1016, 1028, latency)).frames;
    EXPECT_EQ(looked, 5184);
    // 10 ms more latency: the advance moves on at half the pace, to 4992.
    EXPECT_EQ(clock.advance(inputs(6336, 1032, 1032, latency + kLatency)).frames, 4992);
    EXPECT_GE(clock.at(inputs(6336, 1032, 1033, latency + kLatency)).frames, looked);
    // A new arm counts afresh.
    clock.reset();
    EXPECT_EQ(clock.at(inputs(480, 1100, 1100, kLatency)).frames, 0);
}

// The output stalls (the sound server stopped) with the reading on the last
// frame rendered; when it goes on, its timing finds the sound where it went on from,
// and the reading takes it up anew, as after a start, never drawn ahead of it. Found
// behind (the server refilled a buffer grown by the underflow, and the sound plays on
// from where it stopped), the reading holds until the sound reaches it, then follows;
// found ahead (a sink that caught up on the time it stood played what the stream held
// at once, and more), the reading goes to it at once instead of chasing it at one and
// a half times the pace for a second. A sink that catches up in turns (PipeWire's
// graph, after its daemon stood) is told at each (a hole, or its timing running ahead
// of the pace): the reading goes to the sound at each, not only at the first.
TEST(HeardClockTest, AfterAStallTheReadingTakesUpTheSoundWhereItIsFound)
{
    struct Step {
        const char* what;
        std::uint64_t rendered;
        std::int64_t renderedAtMs;
        std::int64_t nowMs;
        double latency;
        double frames;
        double pace;
        std::uint64_t paceBreaks = 0;
    };
    constexpr double grown = 21 * kLatency; // 210 ms
    const std::vector<Step> stall = {
        {"playing", 4800, 1000, 1000, kLatency, 4320, 1},
        {"playing on", 5568, 1016, 1016, kLatency, 5088, 1},
        {"the output stalls: up to what was given", 5568, 1016, 1032, kLatency, 5568, 0},
        {"still stalled", 5568, 1016, 1500, kLatency, 5568, 0},
    };
    struct Story {
        const char* what;
        std::vector<Step> after;
    };
    const std::vector<Story> stories = {
        {"found behind",
            {
                // 5184 heard, behind where it stands.
                {"it goes on: the sound is found behind", 15168, 1510, 1512, grown, 5568, 0},
                {"the sound plays on towards it", 15360, 1516, 1516, grown, 5568, 0},
                {"still behind", 15360, 1516, 1520, grown, 5568, 0},
                // 5664 heard.
                {"the sound reaches it: it follows", 15360, 1516, 1524, grown, 5664, 1},
                {"playing on", 16128, 1532, 1532, grown, 6048, 1},
            }},
        {"found ahead",
            {
                // 9216 heard, far ahead of where it stands.
                {"it goes on: the sound is found ahead", 9600, 1510, 1512, kLatency, 9216, 1},
                // 9984 heard.
                {"playing on", 10368, 1526, 1528, kLatency, 9984, 1},
            }},
        {"caught up in turns",
            {
                {"it goes on: the sound is found ahead", 9600, 1510, 1512, kLatency, 9216, 1, 1},
                // 18816 heard: the sink took what the render gave meanwhile at once.
                {"it ran ahead again: the sound is found further on", 19200, 1520, 1522, kLatency, 18816, 1, 2},
                // 19584 heard.
                {"playing on", 19968, 1536, 1538, kLatency, 19584, 1, 2},
            }},
    };
    for (const Story& story : stories) {
        SCOPED_TRACE(story.what);
        HeardClock clock;
        std::vector<Step> steps = stall;
        steps.insert(steps.end(), story.after.begin(), story.after.end());
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            HeardClock::Inputs inputs;
            inputs.anchor = {step.rendered, nanos(step.renderedAtMs), false};
            inputs.nowNanos = nanos(step.nowMs);
            inputs.framesPerSecond = kRate;
            inputs.latencyFrames = step.latency;
            inputs.playing = true;
            inputs.startSerial = 1;
            inputs.paceBreaks = step.paceBreaks;
            const double stood = clock.reading().frames;
            const double heard = std::min(static_cast<double>(step.rendered)
                    + static_cast<double>(step.nowMs - step.renderedAtMs) * kRate / 1000 - step.latency,
                static_cast<double>(step.rendered));
            const HeardClock::Reading read = clock.advance(inputs);
            EXPECT_LE(read.frames, std::max(stood, heard)) << "drawn ahead of the sound";
            EXPECT_EQ(read.frames, step.frames);
            EXPECT_EQ(read.pace, step.pace);
        }
    }
}

// A sink's pace as the server's readings of the stream told it, each reading going
// through the stream's pace line, and the heard clock taking up each pace break it
// tells, on a hand clock with a display frame every 10 ms. The readings are PipeWire's
// (a null sink, no latency of its own), as measured through the output: a steady sink,
// whose readings scatter by up to a quantum about its pace; and one whose graph was
// held off a processor for 3 s, then let run 1 ms in 20, which stands, then catches up
// in turns of up to 300 ms at once, with no underflow told. Between two readings the
// sink plays on at its pace until it reaches where the later one found it, and the
// writer keeps the stream at its length, rendering what the sink took (the clock's
// latency is that length). The reading is never behind the sound by more than a video
// frame (40 ms at 25 fps): a sink that ran ahead is gone to at the reading that tells
// it, not chased at one and a half times the pace. A steady sink tells no pace break: at
// one the reading takes up the sound anew, as after a stall, and stands or jumps where
// the smoothing had been carrying it over uneven deliveries.
TEST(HeardClockTest, ASinkThatRanAheadIsGoneToAtTheReadingThatTellsItAndASteadyOneTellsNoPaceBreak)
{
    struct Reading {
        std::int64_t ms;
        std::uint64_t frames; // read by the sink
    };
    struct Story {
        const char* what;
        std::uint64_t lengthFrames; // the stream's
        bool steady;
        std::vector<Reading> readings;
    };
    const std::vector<Story> stories = {
        {"a steady sink", 2048, true,
            {{0, 0}, {20, 1024}, {39, 1792}, {60, 2816}, {90, 4352}, {110, 5120}, {130, 6144}, {141, 6656}, {170, 8192},
                {190, 8960}, {290, 13824}, {301, 14336}, {331, 15872}, {351, 16896}, {371, 17664}, {391, 18688},
                {491, 23552}, {511, 24576}, {532, 25600}, {552, 26368}, {572, 27392}, {592, 28416}, {621, 29696},
                {1262, 60416}, {1593, 76544}, {1613, 77312}, {1633, 78336}, {1653, 79360}, {1674, 80384}, {1694, 81152},
                {2543, 122112}, {2694, 129280}, {2714, 130304}, {2735, 131328}, {2755, 132096}, {2775, 133120},
                {2795, 134144}, {3796, 182272}, {3816, 183040}, {3836, 184064}, {3856, 185088}, {3876, 186112},
                {3896, 186880}, {3917, 187904}}},
        {"a sink held off, then catching up in turns", 16384, false,
            {{0, 0}, {20, 1024}, {41, 2048}, {61, 2816}, {81, 3840}, {101, 4864}, {990, 47616}, {1102, 49408},
                {1122, 49408}, {1142, 49408}, {1163, 49408}, {1183, 49408}, {1203, 49408}, {2490, 49408}, {3992, 49408},
                {4072, 62720}, {4112, 73984}, {4152, 86528}, {4193, 102400}, {4207, 102400}, {4227, 109568},
                {4243, 118528}, {4308, 132352}, {4347, 148224}, {4386, 162560}, {4427, 176640}, {4448, 185088},
                {4488, 198656}, {4527, 209408}, {5248, 231424}, {5268, 231936}, {5289, 231936}, {5309, 233216},
                {5329, 233728}, {5349, 234240}, {5369, 234752}, {5492, 238080}}},
    };
    constexpr std::int64_t kTickMs = 10;
    constexpr double kVideoFrameMs = 40;
    // Hand-clock times start here: a time of 0 is nothing rendered.
    constexpr std::int64_t kFromMs = 1000;
    for (const Story& story : stories) {
        SCOPED_TRACE(story.what);
        const std::vector<Reading>& readings = story.readings;
        // What the sink had read by `ms`.
        const auto readBy = [&](std::int64_t ms) {
            std::size_t next = 1;
            while (next < readings.size() && readings[next].ms <= ms) ++next;
            const Reading& last = readings[next - 1];
            const double onAtPace = static_cast<double>(last.frames) + static_cast<double>(ms - last.ms) * kRate / 1000;
            return next < readings.size() ? std::min(onAtPace, static_cast<double>(readings[next].frames)) : onAtPace;
        };
        PaceLine line;
        HeardClock clock;
        std::size_t told = 0;
        std::uint64_t breaks = 0;
        ClockAnchor::Value rendered{0, 0, false};
        double worstBehindMs = 0;
        std::int64_t worstAtMs = 0;
        for (std::int64_t ms = readings.front().ms; ms <= readings.back().ms; ms += kTickMs) {
            for (; told < readings.size() && readings[told].ms <= ms; ++told)
                if (line.ranAhead(readings[told].frames, 0,
                        static_cast<std::uint64_t>(kFromMs + readings[told].ms) * 1000, kRate))
                    ++breaks;
            const double sound = readBy(ms);
            if (const auto given = static_cast<std::uint64_t>(sound) + story.lengthFrames; given > rendered.frames)
                rendered = {given, nanos(kFromMs + ms), false};
            HeardClock::Inputs inputs;
            inputs.anchor = rendered;
            inputs.nowNanos = nanos(kFromMs + ms);
            inputs.framesPerSecond = kRate;
            inputs.latencyFrames = static_cast<double>(story.lengthFrames);
            inputs.playing = true;
            inputs.startSerial = 1;
            inputs.paceBreaks = breaks;
            const double behindMs = (sound - clock.advance(inputs).frames) * 1000 / kRate;
            if (behindMs > worstBehindMs) {
                worstBehindMs = behindMs;
                worstAtMs = ms;
            }
        }
        EXPECT_LE(worstBehindMs, kVideoFrameMs) << "the heard position was " << std::lround(worstBehindMs)
                                                << " ms behind the sound, " << worstAtMs << " ms in";
        if (story.steady) {
            EXPECT_EQ(breaks, 0u) << "a steady sink told " << breaks << " pace breaks in " << readings.back().ms
                                  << " ms";
        }
    }
}


// A stop whose output dropped what it held past a short length: the reading runs on
// through what was kept and parks on the last frame kept when the output said it is
// heard, not on the last frame rendered, which is never heard; without the cut it
// runs on to that. While the transport plays a cut's end bounds nothing.
TEST(HeardClockTest, AStopWhoseQueueWasCutParksOnTheLastFrameKeptWhenItIsHeard)
{
    constexpr double queued = 17 * kLatency; // 170 ms
    const auto inputs = [](std::uint64_t rendered, std::int64_t renderedAtMs, bool playing, std::int64_t nowMs,
                            std::optional<HeardClock::Inputs::SoundEnd> end) {
        HeardClock::Inputs in;
        in.anchor = {rendered, nanos(renderedAtMs), !playing};
        in.nowNanos = nanos(nowMs);
        in.framesPerSecond = kRate;
        in.latencyFrames = queued;
        in.playing = playing;
        in.startSerial = 1;
        in.soundEnd = end;
        return in;
    };
    // The fade rendered after the stop ends the count at 48960; the cut kept up to
    // 42000, heard at 1060.
    const HeardClock::Inputs::SoundEnd cutEnd{42000, nanos(1060)};
    struct Step {
        const char* what;
        bool playing;
        std::int64_t nowMs;
        bool cut;
        double frames;
        bool sounding;
    };
    const std::vector<Step> cutStory = {
        {"playing, the end told bounds nothing", true, 1000, true, 48000 - queued, true},
        // Due 40080 by the cut: behind, at half the pace.
        {"stopped: what was kept is heard out", false, 1020, true, 40320, true},
        {"the last frame kept is heard: parked", false, 1060, true, 42000, false},
        {"parked, later", false, 1200, true, 42000, false},
    };
    const std::vector<Step> uncut = {
        {"playing", true, 1000, false, 48000 - queued, true},
        {"stopped: the queue runs out", false, 1200, false, 48960, false},
    };
    for (const auto& story : {cutStory, uncut}) {
        HeardClock clock;
        for (const Step& step : story) {
            SCOPED_TRACE(step.what);
            const HeardClock::Reading read = clock.advance(step.playing
                    ? inputs(48000, 1000, true, step.nowMs, step.cut ? std::optional(cutEnd) : std::nullopt)
                    : inputs(48960, 1010, false, step.nowMs, step.cut ? std::optional(cutEnd) : std::nullopt));
            EXPECT_EQ(read.frames, step.frames);
            EXPECT_EQ(read.sounding, step.sounding);
        }
    }
}

} // namespace
} // namespace turnvale
