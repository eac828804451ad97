/*
 * Feeds speed envelopes to AAFOffsetMap::build and checks the entries it returns, each pairing a
 * time in frames with the offset reached by then. The first test runs a table through one loop:
 * constant speeds with entries worked out by hand, then ranges and point times that must give no
 * map. The second uses a rising speed, where the offsets follow a curve and are checked against a
 * formula.
 */
#include "Keelson/model/AAFEnvelope.h"
#include "Keelson/model/AAFOffsetMap.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Keelson/model/EnvelopePoints.h"

namespace keelson {
namespace {

using Interp = AAFEnvelopeInterpolation;
using keelson::test::pt;

TEST(AAFOffsetMapTest, Build) {
    using Entries = std::vector<AAFOffsetMap::Entry>;
    struct Row {
        const char* what;
        std::vector<AAFEnvelopePoint> points;
        std::int64_t from;
        // When empty, the range ends at the last point's time: points at 0 and 1 give entries at
        // 0, 0.5 and 1.
        std::optional<std::int64_t> to;
        // The offset at the first point's time, not at `from`. With the first point at frame 2,
        // speed 1 and base 0, a range starting at frame 1 opens at offset -1.
        double base;
        std::optional<Entries> expected;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Row> rows = {
        {"constant speed one from frame 10", {pt(10, 1), pt(20, 1)}, 10, 12, 100,
         Entries{{10, 100}, {10.5, 100.5}, {11, 101}, {11.5, 101.5}, {12, 102}}},
        {"absent end uses last point", {pt(0, 2), pt(1, 2)}, 0, std::nullopt, 0, Entries{{0, 0}, {0.5, 1}, {1, 2}}},
        {"range starting before first point counts backwards", {pt(2, 1), pt(4, 1)}, 1, 2, 0,
         Entries{{1, -1}, {1.5, -0.5}, {2, 0}}},
        {"no points", {}, 0, 10, 0, std::nullopt},
        {"end before from", {pt(0, 1), pt(10, 1)}, 5, 4, 0, std::nullopt},
        {"single frame range", {pt(3, 1)}, 3, 3, 0, std::nullopt},
        // a huge speed-map range from the file must not reserve or loop unboundedly
        {"range above the frame limit", {pt(0, 1), pt(2e7, 1)}, 0, std::nullopt, 0, std::nullopt},
        {"to frame far beyond the limit", {pt(0, 1)}, 0, std::int64_t{1} << 62, 0, std::nullopt},
        {"to frame at int64 max", {pt(0, 1)}, 0, std::numeric_limits<std::int64_t>::max(), 0, std::nullopt},
        // times that cannot become frame numbers
        {"infinite first time", {pt(-inf, 1), pt(5, 1)}, 0, 5, 0, std::nullopt},
        {"NaN last time", {pt(0, 1), pt(nan, 1)}, 0, std::nullopt, 0, std::nullopt},
        {"NaN inner time", {pt(0, 1), pt(nan, 1), pt(5, 1)}, 0, 5, 0, std::nullopt},
        {"first time beyond int64", {pt(1e19, 1)}, 0, 5, 0, std::nullopt},
        {"last time beyond int64", {pt(0, 1), pt(1e300, 1)}, 0, std::nullopt, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        const auto got = AAFOffsetMap::build(row.points, Interp::linear, row.from, row.to, row.base);
        // Stops the test when only one side holds a map, so after the skip below both optionals
        // are filled and can be dereferenced.
        ASSERT_EQ(got.has_value(), row.expected.has_value()) << row.what;
        if (!got) {
            continue;
        }
        ASSERT_EQ(got->size(), row.expected->size()) << row.what;
        for (std::size_t i = 0; i < got->size(); ++i) {
            // Times are compared exactly because half-frame steps have exact double values; the
            // integrated offsets get a tolerance.
            EXPECT_EQ((*got)[i].time, (*row.expected)[i].time) << row.what << " entry " << i;
            EXPECT_NEAR((*got)[i].offset, (*row.expected)[i].offset, 1e-9) << row.what << " entry " << i;
        }
    }
}

TEST(AAFOffsetMapTest, IntegratesLinearSpeedRamp) {
    // Speed rising from 0 at frame 0 to 2 at frame 4: speed(t) = t / 2, so the
    // offset at t is t^2 / 4 (trapezoids are exact on a straight line).
    const std::vector<AAFEnvelopePoint> ramp = {pt(0, 0), pt(4, 2)};
    const auto got = AAFOffsetMap::build(ramp, Interp::linear, 0, 4, 0);
    ASSERT_TRUE(got);
    // Two entries for each of the four frames, plus the closing one: 4 * 2 + 1 = 9.
    ASSERT_EQ(got->size(), 9u);
    for (const auto& e : *got) {
        EXPECT_NEAR(e.offset, e.time * e.time / 4, 1e-9) << e.time;
    }
}

} // namespace
} // namespace keelson
