#include "Turnvale/platform/audio/StreamLatencyReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace turnvale;

namespace {

std::int64_t handNanos = 0;
std::int64_t handClock() noexcept { return handNanos; }
std::int64_t nanosOf(double seconds) { return std::llround(seconds * 1e9); }
double secondsOf(std::int64_t nanos) { return static_cast<double>(nanos) * 1e-9; }

// A grown stream at 48 kHz: 16 periods of 512 frames, a little over 170 ms.
constexpr double kPeriodSeconds = 512.0 / 48000;
constexpr unsigned int kPeriods = 16;
constexpr double kLengthSeconds = kPeriods * kPeriodSeconds;
constexpr double kSinkSeconds = 0.02;
// While the server plays it answers a reading every 20 ms, each fresh.
constexpr double kAnswerEverySeconds = 0.02;
// When the watch thread looks again after each kind of look.
double nextLookAfter(StreamLatencyReader::Next next)
{
    switch (next) {
    case StreamLatencyReader::Next::putOff:
        return 0.02;
    case StreamLatencyReader::Next::standing:
        return 0.2;
    case StreamLatencyReader::Next::interval:
        return 1.0;
    }
    return 1.0;
}

// A stream that plays, then its server stops taking anything and its sink stands, as
// the stream's timing tells it to the watch thread (in seconds of the steady clock and
// of audio, the sink having read `t` by time t while it played). The writer renders a
// period at a time and keeps what the stream holds at the length by its own count of
// what the sink read, carried on at the sink's pace from the latest reading, as far as
// the server asked for more.
struct History {
    const char* name;
    double stopsAt;
    // What the server had asked for past the length when it stopped: the writer
    // renders on this long at the sink's pace by its count.
    double rendersOnSeconds = 0;
    // While it stands the server still answers readings, each this old when taken
    // (none: it answers nothing), its sink's read index standing where it stopped.
    std::optional<double> answersAged;

    double lastRender(double t) const
    {
        return std::floor(std::min(t, stopsAt + rendersOnSeconds) / kPeriodSeconds) * kPeriodSeconds;
    }
    double written(double t) const { return lastRender(t) + kLengthSeconds; }
    double lastAnswerBeforeTheStop() const { return std::floor(stopsAt / kAnswerEverySeconds) * kAnswerEverySeconds; }
    double readingAt(double t) const
    {
        if (t < stopsAt)
            return std::floor(t / kAnswerEverySeconds) * kAnswerEverySeconds;
        return answersAged ? t - *answersAged : lastAnswerBeforeTheStop();
    }
    PulsePlayback::Timing timing(double t) const
    {
        const double reading = readingAt(t);
        const double read = std::min(reading, stopsAt);
        const double held = std::max(written(t) - std::min(read + (t - reading), written(t)), 0.0);
        PulsePlayback::Timing timing;
        timing.latencySeconds = held + kSinkSeconds;
        timing.sinkSeconds = kSinkSeconds;
        timing.bufferSeconds = held;
        timing.readingAgeSeconds = t - reading;
        timing.periods = kPeriods;
        timing.takenNanos = nanosOf(t);
        return timing;
    }
    // What the stream held by the server's last answer before it stopped.
    double heldByTheLastAnswer() const
    {
        const double answer = lastAnswerBeforeTheStop();
        return written(answer) - answer;
    }
};

} // namespace

// The watch thread looks at the stream as it plays and through four seconds of a
// server that stands. Once it stands, no figure taken is below what the stream held by
// the server's last answer: its timing runs on as if the sink played, and a figure
// read from it falls towards the sink's share, which would put the sound at the end of
// what was rendered once the server goes on. The histories are those the device test
// of a stopped server shows on both servers (the server's last answer a little before
// the writer's last render, or a little after it), one whose writer renders on into the
// stopped server by its own count (the server had asked for more than the length, as
// after a stall's catch-up), and one whose server answers late while its sink stands.
TEST(StreamLatencyReader, NoFigureTakenWhileTheServerStandsIsBelowWhatTheStreamHeld)
{
    const std::vector<History> histories = {
        {"the server stops and the writer with it, answering last before the last render", 2.015, 0, std::nullopt},
        {"the server stops and the writer with it, answering last after the last render", 2.0205, 0, std::nullopt},
        {"the writer renders on into the stopped server for 0.8 s", 2.015, 0.8, std::nullopt},
        {"the server answers while its sink stands, each reading 150 ms old", 2.015, 0, 0.15},
    };
    constexpr double kStart = 10;
    for (const History& history : histories) {
        SCOPED_TRACE(history.name);
        StreamLatencyReader reader(&handClock);
        const double stopsAt = kStart + history.stopsAt;
        History at = history;
        at.stopsAt = stopsAt;
        unsigned int taken = 0;
        unsigned int takenWhileStanding = 0;
        std::string lowest;
        double lowestSeconds = 1e9;
        for (double t = kStart + 0.5; t < stopsAt + 4;) {
            handNanos = nanosOf(t);
            const StreamLatencyReader::Look look = reader.look({
                [&] { return nanosOf(at.lastRender(secondsOf(handNanos))); },
                [&] { return std::optional<PulsePlayback::Timing>(at.timing(secondsOf(handNanos))); },
                kPeriods,
                kPeriodSeconds,
            });
            if (look.latencySeconds) {
                ++taken;
                if (t >= stopsAt) {
                    ++takenWhileStanding;
                    if (*look.latencySeconds < lowestSeconds) {
                        lowestSeconds = *look.latencySeconds;
                        char text[200];
                        std::snprintf(text, sizeof text, "%.1f ms, %.3f s into the stop, %.3f s after the last render",
                            lowestSeconds * 1000, t - stopsAt, t - at.lastRender(t));
                        lowest = text;
                    }
                }
            }
            t += nextLookAfter(look.next);
        }
        ASSERT_GE(taken, 2u) << "no figure was taken while the stream played: the history makes no case";
        const double held = at.heldByTheLastAnswer();
        char heldText[120];
        std::snprintf(heldText, sizeof heldText,
            "the stream holding %.1f ms by the server's last answer (%u figures taken while it stood)", held * 1000,
            takenWhileStanding);
        EXPECT_GE(lowestSeconds, held) << "a latency was taken while the server stood: " << lowest << ", " << heldText;
    }
}

// The figure is carried back to the latest render from the moment the stream's timing
// is for, however long the watch thread is held before it reads the timing or between
// the reading and the carry: that wait is no part of the latency.
TEST(StreamLatencyReader, TheFigureIsCarriedBackFromTheMomentTheTimingIsFor)
{
    struct Case {
        const char* name;
        double heldBeforeTheReading;
        double heldAfterTheReading;
    };
    const std::vector<Case> cases = {
        {"not held", 0, 0},
        {"held while it reads the timing", 0.008, 0},
        {"held between the reading and the carry", 0, 0.008},
    };
    constexpr double kLastRender = 10.000;
    constexpr double kLookAt = 10.004;
    constexpr double kReadLatency = 0.150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamLatencyReader reader(&handClock);
        handNanos = nanosOf(kLookAt);
        std::int64_t takenAt = 0;
        const StreamLatencyReader::Look look = reader.look({
            [] { return nanosOf(kLastRender); },
            [&] {
                handNanos += nanosOf(c.heldBeforeTheReading);
                takenAt = handNanos;
                PulsePlayback::Timing timing;
                timing.latencySeconds = kReadLatency;
                timing.sinkSeconds = kSinkSeconds;
                timing.bufferSeconds = kReadLatency - kSinkSeconds;
                timing.readingAgeSeconds = 0.002;
                timing.periods = kPeriods;
                timing.takenNanos = takenAt;
                handNanos += nanosOf(c.heldAfterTheReading);
                return std::optional<PulsePlayback::Timing>(timing);
            },
            kPeriods,
            kPeriodSeconds,
        });
        ASSERT_TRUE(look.latencySeconds.has_value()) << "a fresh reading with no render meanwhile was not taken";
        const double expected = kReadLatency + secondsOf(takenAt - nanosOf(kLastRender));
        char off[80];
        std::snprintf(off, sizeof off, "the figure is off by %.3f ms", (*look.latencySeconds - expected) * 1000);
        EXPECT_NEAR(*look.latencySeconds, expected, 1e-9) << off;
    }
}
