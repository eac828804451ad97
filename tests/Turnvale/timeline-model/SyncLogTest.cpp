/*
 * Checks that the sync log is on only for 1, true or yes, ignoring case and surrounding space, and
 * off for the other values tried or none.
 */
#include "Turnvale/timeline-model/SyncLog.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace turnvale {
namespace {

TEST(SyncLogTest, SwitchValues)
{
    struct Row { std::optional<std::string> value; bool expected; };
    const std::vector<Row> rows = {
        {" Yes\n", true}, {"1", true}, {"TRUE", true}, {"\ttrue ", true}, {"yes", true},
        {"on", false}, {"2", false}, {"", false}, {"y", false}, {"yes please", false}, {std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value.value_or("<unset>"));
        // The performance switch is set in every row, so the rows expecting false also show that
        // it does not turn on the sync log.
        std::map<std::string, std::string> environment{{"TURNVALE_PERF_LOG", "1"}};
        if (row.value)
            environment["TURNVALE_SYNC_LOG"] = *row.value;
        EXPECT_EQ(isSyncLogEnabled(environment), row.expected);
    }
}

} // namespace
} // namespace turnvale
