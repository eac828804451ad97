/*
 * Checks how many frames a timecode day holds and how long that day lasts in exact rational time.
 * The second figure rests on the first: the day's frame count is divided by the edit rate, or by
 * the nominal rate where there is no usable edit rate. Each test walks a table and names the
 * failing row through SCOPED_TRACE.
 */
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "tests/Turnvale/timeline-model/RationalTimeTestHelpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using test::t;
using test::text;

// Drop-frame skips 2 numbers a minute except every tenth minute, 108 an hour at 30 fps: 2,592,000
// - 24 * 108 = 2,589,408. At 60 fps both figures double. The 65535 row exceeds 32 bits.
TEST(TimelineTimecodeTest, FramesPerDay)
{
    struct Row { std::uint16_t fps; bool dropFrame; std::int64_t expected; };
    const std::vector<Row> rows = {
        {24, false, 2'073'600},
        {25, false, 2'160'000},
        {30, false, 2'592'000},
        {30, true, 2'589'408},
        {60, true, 5'178'816},
        {24, true, 2'073'600}, // drop-frame only drops at 30 and 60
        {0, false, 0},
        {65535, false, 65535LL * 86'400},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.fps) + (row.dropFrame ? " drop" : " non-drop"));
        EXPECT_EQ((TimelineTimecode{0, row.fps, row.dropFrame, std::nullopt}).framesPerDay(), row.expected);
    }
}

// In the overflow row, 25 fps gives 2,160,000 frames, and multiplying by the denominator 2^62
// leaves the 64-bit range. The result must then be empty, not a wrapped number.
TEST(TimelineTimecodeTest, DayDuration)
{
    struct Row { const char* name; TimelineTimecode timecode; std::optional<RationalTime> expected; };
    const std::vector<Row> rows = {
        {"25 fps, nominal rate", {0, 25, false, std::nullopt}, t(86'400)},
        {"30 drop, nominal 30000/1001", {0, 30, true, std::nullopt}, t(2'589'408LL * 1001, 30'000)},
        {"60 drop, nominal 60000/1001", {0, 60, true, std::nullopt}, t(5'178'816LL * 1001, 60'000)},
        {"edit rate wins", {0, 30, false, TimelineRational{30000, 1001}}, t(2'592'000LL * 1001, 30'000)},
        {"fps 0 without rate", {0, 0, false, std::nullopt}, std::nullopt},
        // parsed rates default to 0/1 or n/0 when missing: such a rate is no
        // rate, and the nominal fps is used
        {"edit rate 0/1 counts as absent", {0, 25, false, TimelineRational{0, 1}}, t(86'400)},
        {"edit rate 25/0 counts as absent", {0, 25, false, TimelineRational{25, 0}}, t(86'400)},
        {"edit rate 0/1 and fps 0", {0, 0, false, TimelineRational{0, 1}}, std::nullopt},
        {"product overflow", {0, 25, false, TimelineRational{1, 1LL << 62}}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text(row.timecode.dayDuration()), text(row.expected));
    }
}

} // namespace
} // namespace turnvale
