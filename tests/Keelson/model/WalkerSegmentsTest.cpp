/*
 * Checks the conversion of a start position from a mixed rate to the slot's rate, including its
 * rounding and its limits.
 */
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Keelson/model/WalkerSegments.h"

namespace keelson {
namespace {

// The start is multiplied by the slot rate and divided by the mixed rate: 44100 * 48000 / 44100
// gives 48000. Negative halves tell the rounding apart, since adding a half and flooring would
// turn -1.5 into -1, not -2.
TEST(WalkerSegmentsTest, MixedRateRescaleRoundsHalvesAwayFromZero) {
    struct Row {
        std::int64_t start;
        AAFRational slot, mixed;
        std::int64_t want;
    };
    const std::vector<Row> rows = {
        {44100, {48000, 1}, {44100, 1}, 48000},
        {1, {48000, 1}, {44100, 1}, 1},   // 1.088 -> 1
        {-3, {48000, 1}, {44100, 1}, -3}, // -3.265 -> -3
        {0, {48000, 1}, {44100, 1}, 0},
        {100, {0, 1}, {44100, 1}, 100},   // a zero rate term leaves it alone
        {1, {3, 1}, {2, 1}, 2},           // 1.5 -> 2
        {-1, {3, 1}, {2, 1}, -2},         // -1.5 -> -2
        // Products past 64 bits saturate rather than wrap.
        {std::numeric_limits<std::int64_t>::max(), {48000, 1}, {1, 1}, std::numeric_limits<std::int64_t>::max()},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(rescaleMixedRateStart(row.start, row.slot, row.mixed), row.want) << row.start;
    }
}

} // namespace
} // namespace keelson
