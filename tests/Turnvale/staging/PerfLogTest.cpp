/*
 * Checks which values of TURNVALE_PERF_LOG switch performance logging on: 1, true and yes match
 * whatever their letter case or surrounding whitespace, while an absent variable, or a different
 * one set to 1, leaves it off.
 */
#include "Turnvale/staging/PerfLog.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace turnvale;

TEST(PerfLog, SwitchValues)
{
    const std::vector<std::pair<std::string, bool>> rows = {
        {" Yes\n", true}, {"1", true}, {"TRUE", true}, {"\ttrue ", true},
        {"on", false},   {"2", false}, {"", false},    {"yes please", false}, {"0", false},
    };
    for (const auto& [value, on] : rows)
        EXPECT_EQ(isPerfLogEnabled({{"TURNVALE_PERF_LOG", value}}), on) << '"' << value << '"';
    EXPECT_FALSE(isPerfLogEnabled(std::map<std::string, std::string> {}));
    EXPECT_FALSE(isPerfLogEnabled({{"TURNVALE_SYNC_LOG", "1"}}));
}
