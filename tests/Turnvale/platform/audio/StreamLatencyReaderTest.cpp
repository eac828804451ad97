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
    // The server goes on after standing this long (none: it stands on): its sink
    // plays on from where it stood and the writer renders as it asks for more. Its
    // first reading comes this late after it goes on, every one after it fresh.
    std::optional<double> goesOnAfter = std::nullopt;
    double firstAnswerAfterGoingOn = 0;

    std::optional<double> goesOnAt() const
    {
        return goesOnAfter ? std::optional<double>(stopsAt + *goesOnAfter) : std::nullopt;
    }
    bool playsAgain(double t) const { return goesOnAfter && t >= *goesOnAt(); }
    // How far the sink has read by time t.
    double read(double t) const
    {
        if (t < stopsAt)
            return t;
        return playsAgain(t) ? stopsAt + (t - *goesOnAt()) : stopsAt;
    }
    static double period(double audio) { return std::floor(audio / kPeriodSeconds) * kPeriodSeconds; }
    // The latest render, on the steady clock and in audio (the same until the stop).
    double lastRender(double t) const
    {
        const double before = period(std::min(t, stopsAt + rendersOnSeconds));
        if (!playsAgain(t) || period(read(t)) <= before)
            return before;
        return *goesOnAt() + (period(read(t)) - stopsAt);
    }
    double renderedAudio(double t) const
    {
        const double before = period(std::min(t, stopsAt + rendersOnSeconds));
        return playsAgain(t) ? std::max(before, period(read(t))) : before;
    }
    double written(double t) const { return renderedAudio(t) + kLengthSeconds; }
    double lastAnswerBeforeTheStop() const { return std::floor(stopsAt / kAnswerEverySeconds) * kAnswerEverySeconds; }
    // When the server last answered a reading by time t.
    double readingAt(double t) const
    {
        if (t < stopsAt)
            return std::floor(t / kAnswerEverySeconds) * kAnswerEverySeconds;
        if (playsAgain(t) && t >= *goesOnAt() + firstAnswerAfterGoingOn) {
            const double first = *goesOnAt() + firstAnswerAfterGoingOn;
            return first + std::floor((t - first) / kAnswerEverySeconds) * kAnswerEverySeconds;
        }
        return answersAged ? t - *answersAged : lastAnswerBeforeTheStop();
    }
    PulsePlayback::Timing timing(double t) const
    {
        const double reading = readingAt(t);
        const double held = std::max(written(t) - std::min(read(reading) + (t - reading), written(t)), 0.0);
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
// A server that goes on again renders at once, so its old reading is no longer skipped
// as a stand's: it is put off as old, from its first look on, for as many looks as any
// old reading; one put off just before the stand must not count against it.
TEST(StreamLatencyReader, NoFigureTakenWhileTheServerStandsIsBelowWhatTheStreamHeld)
{
    const std::vector<History> histories = {
        {"the server stops and the writer with it, answering last before the last render", 2.015, 0, std::nullopt},
        {"the server stops and the writer with it, answering last after the last render", 2.0205, 0, std::nullopt},
        {"the writer renders on into the stopped server for 0.8 s", 2.015, 0.8, std::nullopt},
        {"the server answers while its sink stands, each reading 150 ms old", 2.015, 0, 0.15},
        {"the server stops just before a look, goes on after a second and answers 0.6 s later", 2.45, 0, std::nullopt,
            1.0, 0.6},
    };
    constexpr double kStart = 10;
    for (const History& history : histories) {
        SCOPED_TRACE(history.name);
        StreamLatencyReader reader(&handClock);
        const double stopsAt = kStart + history.stopsAt;
        History at = history;
        at.stopsAt = stopsAt;
        const std::optional<double> goesOnAt = at.goesOnAt();
        const double ends = goesOnAt ? *goesOnAt + 2 : stopsAt + 4;
        unsigned int taken = 0;
        unsigned int takenSinceTheStop = 0;
        unsigned int takenFromAFreshAnswer = 0;
        std::string lowest;
        double lowestSeconds = 1e9;
        for (double t = kStart + 0.5; t < ends;) {
            handNanos = nanosOf(t);
            const StreamLatencyReader::Look look = reader.look({
                [&] { return nanosOf(at.lastRender(secondsOf(handNanos))); },
                [&] { return std::optional<PulsePlayback::Timing>(at.timing(secondsOf(handNanos))); },
                kPeriods,
                kPeriodSeconds,
            });
            if (look.latencySeconds) {
                ++taken;
                if (goesOnAt && at.readingAt(t) > *goesOnAt)
                    ++takenFromAFreshAnswer;
                if (t >= stopsAt) {
                    ++takenSinceTheStop;
                    if (*look.latencySeconds < lowestSeconds) {
                        lowestSeconds = *look.latencySeconds;
                        char text[200];
                        std::snprintf(text, sizeof text,
                            "%.1f ms, %.3f s into the stop%s, %.3f s after the last render, from a reading %.3f s old",
                            lowestSeconds * 1000, t - stopsAt, at.playsAgain(t) ? " (the server had gone on)" : "",
                            t - at.lastRender(t), look.timing->readingAgeSeconds);
                        lowest = text;
                    }
                }
            }
            t += nextLookAfter(look.next);
        }
        ASSERT_GE(taken, 2u) << "no figure was taken while the stream played: the history makes no case";
        if (goesOnAt) {
            ASSERT_GE(takenFromAFreshAnswer, 1u)
                << "no figure was taken from the server's answers after it went on: the history makes no case";
        }
        const double held = at.heldByTheLastAnswer();
        char heldText[120];
        std::snprintf(heldText, sizeof heldText,
            "the stream holding %.1f ms by the server's last answer (%u figures taken since the stop)", held * 1000,
            takenSinceTheStop);
        EXPECT_GE(lowestSeconds, held) << "a latency was taken from what a standing server told: " << lowest << ", "
                                       << heldText;
    }
}

// The figure is carried back to the latest render from the moment the stream's timing
// is for, however long the watch thread is held before it reads the timing or between
// the reading and the carry: that wait is no part of the latency. A render that ends
// while the look reads the timing may be counted in the figures or not: carried back
// to the render before it, the figure would be late by the time between the two
// renders, or early by a render less that time, so none is taken from that look.
TEST(StreamLatencyReader, TheFigureIsCarriedBackFromTheMomentTheTimingIsFor)
{
    struct Case {
        const char* name;
        double heldBeforeTheReading;
        double heldAfterTheReading;
        // A render of a period that ends then, while the look reads the timing.
        std::optional<double> renderEndsAt = std::nullopt;
    };
    constexpr double kLastRender = 10.000;
    constexpr double kLookAt = 10.004;
    constexpr double kReadLatency = 0.150;
    const std::vector<Case> cases = {
        {"not held", 0, 0},
        {"held while it reads the timing", 0.008, 0},
        {"held between the reading and the carry", 0, 0.008},
        {"the next burst's render ends while it reads the timing, counted in it", 0.008, 0,
            kLastRender + kPeriodSeconds},
        {"a render ends just after the timing is taken, left out of it", 0, 0.008, kLookAt + 0.0005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamLatencyReader reader(&handClock);
        handNanos = nanosOf(kLookAt);
        std::int64_t takenAt = 0;
        const auto rendered = [&] { return c.renderEndsAt && handNanos >= nanosOf(*c.renderEndsAt); };
        const StreamLatencyReader::Look look = reader.look({
            [&] { return rendered() ? nanosOf(*c.renderEndsAt) : nanosOf(kLastRender); },
            [&] {
                handNanos += nanosOf(c.heldBeforeTheReading);
                takenAt = handNanos;
                // What is written by then is heard that much later, a render after it.
                PulsePlayback::Timing timing;
                timing.latencySeconds = kReadLatency + (rendered() ? kPeriodSeconds : 0);
                timing.sinkSeconds = kSinkSeconds;
                timing.bufferSeconds = timing.latencySeconds - kSinkSeconds;
                timing.readingAgeSeconds = 0.002;
                timing.periods = kPeriods;
                timing.takenNanos = takenAt;
                handNanos += nanosOf(c.heldAfterTheReading);
                return std::optional<PulsePlayback::Timing>(timing);
            },
            kPeriods,
            kPeriodSeconds,
        });
        if (!c.renderEndsAt) {
            ASSERT_TRUE(look.latencySeconds.has_value()) << "a fresh reading with no render meanwhile was not taken";
        }
        if (!look.latencySeconds)
            continue;
        // From the end of the latest render, which follows what the stream held before it.
        const double expected = c.renderEndsAt ? kReadLatency + kPeriodSeconds + (secondsOf(takenAt) - *c.renderEndsAt)
                                               : kReadLatency + secondsOf(takenAt - nanosOf(kLastRender));
        char off[80];
        std::snprintf(off, sizeof off, "the figure is off by %.3f ms", (*look.latencySeconds - expected) * 1000);
        EXPECT_NEAR(*look.latencySeconds, expected, 1e-9) << off;
    }
}

// After an underflow the stream refills: a figure read while it holds less than it
// will would put the renders to come ahead of their sound, so it is put off until the
// stream holds its length. A server that keeps less than the length asked (PipeWire
// about half of a grown one) leaves the stream refilling at every look, as the writer
// rarely waits: it is still read within a tenth of a second of the first look.
TEST(StreamLatencyReader, AStreamIsReadOnceItHoldsWhatItKeepsAndARefillingOneWithinATenthOfASecond)
{
    struct Case {
        const char* name;
        // What the stream holds this long after the underflow, with a render just ended.
        double (*holds)(double);
        // What it settles at, and whether it reads refilling then.
        double keeps;
        bool refillingWhenSettled;
    };
    const std::vector<Case> cases = {
        {"the writer refills at three times the sink's pace", [](double s) { return std::min(2 * s, kLengthSeconds); },
            kLengthSeconds, false},
        {"the server keeps half the length asked", [](double) { return kLengthSeconds / 2; }, kLengthSeconds / 2, true},
    };
    constexpr double kUnderflowAt = 20;
    constexpr double kSinceLastRender = 0.001;
    // The first look 20 ms after the underflow and five put off after it.
    constexpr double kReadWithin = 0.12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamLatencyReader reader(&handClock);
        std::optional<double> figure;
        double takenAfter = 0;
        for (double s = 0.02; s < 1.5 && !figure;) {
            handNanos = nanosOf(kUnderflowAt + s);
            const StreamLatencyReader::Look look = reader.look({
                [&] { return handNanos - nanosOf(kSinceLastRender); },
                [&] {
                    const double holds = c.holds(s);
                    PulsePlayback::Timing timing;
                    timing.bufferSeconds = holds - kSinceLastRender;
                    timing.latencySeconds = timing.bufferSeconds + kSinkSeconds;
                    timing.sinkSeconds = kSinkSeconds;
                    timing.refilling = holds < c.keeps || c.refillingWhenSettled;
                    timing.readingAgeSeconds = 0.002;
                    timing.periods = kPeriods;
                    timing.takenNanos = handNanos;
                    return std::optional<PulsePlayback::Timing>(timing);
                },
                kPeriods,
                kPeriodSeconds,
            });
            figure = look.latencySeconds;
            takenAfter = s;
            s += nextLookAfter(look.next);
        }
        ASSERT_TRUE(figure.has_value()) << "no figure was taken in 1.5 s";
        char text[160];
        std::snprintf(text, sizeof text,
            "the figure taken %.0f ms after the underflow is %.1f ms, the stream settling at %.1f ms",
            takenAfter * 1000, *figure * 1000, (c.keeps + kSinkSeconds) * 1000);
        EXPECT_NEAR(*figure, c.keeps + kSinkSeconds, 1e-9) << text;
        EXPECT_LE(takenAfter, kReadWithin + 1e-9)
            << "the latency was read only " << std::lround(takenAfter * 1000) << " ms after the underflow";
    }
}
