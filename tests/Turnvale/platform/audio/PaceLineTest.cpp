// The sink's pace line, on given histories of the server's readings: where it ran ahead,
// and how far on a sink that stood may be before it has kept its pace again.
#include "Turnvale/platform/audio/PaceLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace turnvale;

namespace {

constexpr double kRate = 48000;

struct Reading {
    std::int64_t ms;
    std::uint64_t frames; // read by then
};

// Readings every 20 ms from `fromMs` for `forMs`, the sink at its pace from `frames`.
std::vector<Reading> atPace(std::int64_t fromMs, std::int64_t forMs, std::uint64_t frames)
{
    std::vector<Reading> readings;
    for (std::int64_t ms = 0; ms < forMs; ms += 20)
        readings.push_back({fromMs + ms, frames + static_cast<std::uint64_t>(ms * 48)});
    return readings;
}

std::vector<Reading> joined(std::initializer_list<std::vector<Reading>> parts)
{
    std::vector<Reading> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace

// A sink that kept its pace is no further on than its latest reading, however far apart
// the readings or however its reads scatter by a busy cycle. One that stood may be as far
// on as the pace it kept before, until it catches up (a reading that shows it there) or
// has kept its pace again for a second without.
TEST(PaceLine, ASinkThatStoodMayBeAsFarOnAsItsPaceUntilItKeepsItAgain)
{
    struct Case {
        const char* name;
        std::vector<Reading> readings;
        double mayBeAheadMs; // after the last reading
    };
    // Its server stopped for a second and a half after a second of playing: the first
    // reading after it, 1,540 ms after the one before, has the sink 12 ms on.
    const std::vector<Reading> stood = joined({atPace(0, 1000, 0), {{2520, 48000 - 960 + 576}}});
    const std::vector<Case> cases = {
        {"a steady sink", atPace(0, 3000, 0), 0},
        {"a steady sink read a quantum at a time",
            {{0, 0}, {20, 2048}, {41, 2048}, {62, 4096}, {83, 4096}, {104, 4096}, {105, 6144}, {990, 47616},
                {1010, 49152}},
            0},
        {"readings a second apart", {{0, 0}, {1000, 48000}, {2001, 96048}}, 0},
        {"stood 1.5 s", stood, 1528},
        {"stood, then caught up at once", joined({stood, {{2524, 48000 * 2524 / 1000}}}), 0},
        {"stood, then kept its pace half a second without catching up",
            joined({stood, atPace(2540, 500, 48000 - 960 + 576 + 960)}), 1528},
        {"stood, then kept its pace a second without catching up",
            joined({stood, atPace(2540, 1100, 48000 - 960 + 576 + 960)}), 0},
        {"stood, then catching up in turns, half way",
            joined({stood, {{2600, 48000 + 40000}, {2640, 48000 + 40000 + 12000}}}), 2640.0 - (88000 + 12000) / 48.0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PaceLine line;
        for (const Reading& reading : row.readings)
            line.ranAhead(reading.frames, 0, static_cast<std::uint64_t>(reading.ms) * 1000, kRate);
        EXPECT_NEAR(line.mayBeAhead(), row.mayBeAheadMs * kRate / 1000, 48)
            << line.mayBeAhead() * 1000 / kRate << " ms";
    }
}
