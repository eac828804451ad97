/*
 * Pins the exact text of an open-stage timing line, both as returned by openStageLine and as
 * written to standard output with a closing newline; 0.126 must round to 0.13, not be cut to 0.12.
 */
#include "Turnvale/staging/OpenStageLog.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace turnvale;

TEST(OpenStageLog, TwoDecimalsInTheCLocale)
{
    const std::vector<std::pair<double, std::string>> rows = {
        {0.126, "[TurnvaleOpen] stage duration=0.13ms"},
        {0.0, "[TurnvaleOpen] stage duration=0.00ms"},
        {1234.5, "[TurnvaleOpen] stage duration=1234.50ms"},
    };
    for (const auto& [ms, line] : rows)
        EXPECT_EQ(openStageLine("stage", ms), line);
    testing::internal::CaptureStdout();
    logOpenStage("map", 2.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[TurnvaleOpen] map duration=2.00ms\n");
}
