#include "Turnvale/platform/audio/PaceLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace turnvale;

namespace {

constexpr double kRate = 48000;

const char* nameOf(PaceLine::Reading reading)
{
    switch (reading) {
    case PaceLine::Reading::onPace:
        return "on pace";
    case PaceLine::Reading::offPace:
        return "off pace";
    case PaceLine::Reading::ranAhead:
        return "ran ahead";
    }
    return "?";
}

// Each reading of a scripted history, in seconds above where the first put the line,
// and what it tells.
struct History {
    const char* name;
    std::vector<double> seconds;
    std::vector<PaceLine::Reading> told;
};

} // namespace

// A sink further on than a busy cycle's jitter is told off its pace, so the stream's
// latency is read anew before the reading falls that far behind the sound; past a busy
// cycle it ran ahead, a break in its pace. Readings within a quantum of each other, or
// behind the line, are on pace.
TEST(PaceLine, TellsASinkFurtherOnThanItsPaceByHowFar)
{
    using R = PaceLine::Reading;
    const std::vector<History> histories{
        {"steady", {0, 0, 0, 0}, {R::onPace, R::onPace, R::onPace, R::onPace}},
        {"a quantum's jitter", {0, 0.043, 0, 0.043}, {R::onPace, R::onPace, R::onPace, R::onPace}},
        {"fallen behind", {0, -0.2, -0.2, -0.19}, {R::onPace, R::onPace, R::onPace, R::onPace}},
        // The line rises to within 20 ms of a reading: a sink that stays on is told once.
        {"80 ms on", {0, 0.08, 0.08, 0.08}, {R::onPace, R::offPace, R::onPace, R::onPace}},
        {"60 ms on, twice", {0, 0.06, 0.06, 0.12}, {R::onPace, R::offPace, R::onPace, R::offPace}},
        // A run-ahead takes the line to the reading at once.
        {"150 ms on", {0, 0.15, 0.15, 0.22}, {R::onPace, R::ranAhead, R::onPace, R::offPace}},
    };
    for (const History& history : histories) {
        SCOPED_TRACE(history.name);
        PaceLine line;
        for (std::size_t i = 0; i < history.seconds.size(); ++i)
            EXPECT_STREQ(nameOf(line.take(1e9 + history.seconds[i] * kRate, kRate)), nameOf(history.told[i]))
                << "reading " << i;
        line.reset();
        EXPECT_STREQ(nameOf(line.take(5e9, kRate)), "on pace") << "the first reading after a reset";
    }
}
