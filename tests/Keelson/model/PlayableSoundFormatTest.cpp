/*
 * Checks how a sample rate written as a fraction becomes a whole playing rate. A single table
 * drives three functions: one rounds to the nearest hertz, one also limits the result to rates
 * that play, and one tells whether the written value is exactly that rate. The rows cover signs,
 * ties, range limits and values near the ends of 64 bits.
 */
#include "Keelson/model/PlayableSoundFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

using keelson::nearestWholeHertz;
using keelson::playingSampleRateHz;
using keelson::playsAtWrittenRate;

// The one rule for the rate a record plays at, over the forms rates are
// written in and the values no record should hold.
TEST(PlayableSoundFormat, TheRateARecordPlaysAt)
{
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    struct Row {
        const char* what;
        std::int64_t numerator;
        std::int64_t denominator;
        // Empty when the denominator is zero or the quotient does not fit in 64 bits.
        std::optional<std::int64_t> nearest;
        // Equals the rounded rate when that lies within 8000 to 768000, and is empty otherwise.
        // Rounding comes first: 7999.5 becomes 8000 and plays.
        std::optional<std::int64_t> plays;
        bool writtenRate; // the record's value is the rate it plays at
    };
    // 88201/2 is 44100.5 and goes down to 44100, while 88203/2 is 44101.5 and goes up to 44102.
    // The lowest value over -1 would be 2^63, one more than the type can hold. The last row needs
    // 56 significant bits; a double has 53, so it would lose the final 1 and see a tie, giving
    // 48000 instead of 48001.
    const Row rows[] = {
        {"48000/1", 48000, 1, 48000, 48000, true},
        {"-48000/-1", -48000, -1, 48000, 48000, true},
        {"96000/2", 96000, 2, 48000, 48000, true},
        {"88200/2", 88200, 2, 44100, 44100, true},
        // A tie goes to the even hertz, from below and above alike.
        {"88199/2, a tie: up to the even", 88199, 2, 44100, 44100, false},
        {"88201/2, a tie: down to the even", 88201, 2, 44100, 44100, false},
        {"88203/2, a tie: up to the even", 88203, 2, 44102, 44102, false},
        {"88205/2, a tie: down to the even", 88205, 2, 44102, 44102, false},
        {"-88199/-2", -88199, -2, 44100, 44100, false},
        {"88201/-2", 88201, -2, -44100, std::nullopt, false},
        {"-88199/2", -88199, 2, -44100, std::nullopt, false},
        {"-88203/2", -88203, 2, -44102, std::nullopt, false},
        {"1/2, a tie: down to zero", 1, 2, 0, std::nullopt, false},
        {"3/2, a tie: up to two", 3, 2, 2, std::nullopt, false},
        {"44100000/1001", 44100000, 1001, 44056, 44056, false},
        {"48000/1001, 47.95", 48000, 1001, 48, std::nullopt, false},
        {"30000/1001", 30000, 1001, 30, std::nullopt, false},
        {"79999/10, up to the lowest that plays", 79999, 10, 8000, 8000, false},
        {"15997/2, a tie down below it", 15997, 2, 7998, std::nullopt, false},
        {"15999/2, a tie up to the lowest", 15999, 2, 8000, 8000, false},
        {"1536001/2, a tie down to the highest", 1536001, 2, 768000, 768000, false},
        {"1536003/2, a tie up above it", 1536003, 2, 768002, std::nullopt, false},
        {"-1/1", -1, 1, -1, std::nullopt, false},
        {"0/1", 0, 1, 0, std::nullopt, false},
        {"48000/0", 48000, 0, std::nullopt, std::nullopt, false},
        {"0/0", 0, 0, std::nullopt, std::nullopt, false},
        {"most/1", most, 1, most, std::nullopt, false},
        {"least/1", least, 1, least, std::nullopt, false},
        {"least/-1, beyond 64 bits", least, -1, std::nullopt, std::nullopt, false},
        {"most/least", most, least, -1, std::nullopt, false},
        {"least/least", least, least, 1, std::nullopt, false},
        {"48000 x 2^40 / 2^40", 48000ll << 40, 1ll << 40, 48000, 48000, true},
        {"(48000 x 2^40 + 2^39) / 2^40, a tie", (48000ll << 40) + (1ll << 39), 1ll << 40, 48000, 48000, false},
        {"(48001 x 2^40 + 2^39) / 2^40, a tie", (48001ll << 40) + (1ll << 39), 1ll << 40, 48002, 48002, false},
        {"(48000 x 2^40 + 2^39 + 1) / 2^40", (48000ll << 40) + (1ll << 39) + 1, 1ll << 40, 48001, 48001, false},
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure of any of the three checks below.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(nearestWholeHertz(row.numerator, row.denominator), row.nearest);
        EXPECT_EQ(playingSampleRateHz(row.numerator, row.denominator), row.plays);
        EXPECT_EQ(playsAtWrittenRate(row.numerator, row.denominator), row.writtenRate);
    }
}

} // namespace
