
/*
 * Checks the text shown for a position: seconds with three decimals when there is no timecode or
 * its rate is 0, else hours, minutes, seconds and frames, with negative times held at zero and a
 * wrap after 24 hours.
 */
#include "Turnvale/timeline-view/PositionTimecodeText.h"
#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using namespace testing_views;

TEST(PositionTimecodeTextTest, TableOfRatesAndEdges)
{
    const auto tc = [](std::uint16_t fps, bool drop, std::optional<TimelineRational> rate = std::nullopt) {
        return std::optional<TimelineTimecode>(TimelineTimecode{0, fps, drop, rate});
    };
    struct Row {
        RationalTime time;
        std::optional<TimelineTimecode> timecode;
        std::string expected;
    };
    // 3600.5 s at 25 fps lies 12.5 frames into its second, and the half rounds up to 13. At 24 the
    // drop flag shows as a semicolon before the frames.
    const std::vector<Row> rows{
        {secs(7, 2), std::nullopt, "3.500s"},
        {secs(7, 2), tc(0, false), "3.500s"},
        {secs(7201, 2), tc(25, false, TimelineRational{25, 1}), "01:00:00:13"},
        {secs(372348, 100), tc(25, false, TimelineRational{25, 1}), "01:02:03:12"},
        {secs(1, 2), tc(24, true), "00:00:00;12"},
        {secs(86400 + 1), tc(25, false), "00:00:01:00"},
        {secs(-5), tc(25, false), "00:00:00:00"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(positionTimecodeText(row.time, row.timecode), row.expected);
    // Drop frame at 30 goes to the drop-frame formatter.
    EXPECT_EQ(positionTimecodeText(secs(0), tc(30, true, TimelineRational{30000, 1001})), "00:00:00;00");
}

} // namespace
} // namespace turnvale
