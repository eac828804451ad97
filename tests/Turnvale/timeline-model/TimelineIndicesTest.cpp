/*
 * Checks how stored indices become vector positions: clip indices count from one, so 3 of 3 gives
 * position 2, while essence indices count from zero and may be absent. An index outside its range
 * gives no position.
 */
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineIndices.h"
#include "tests/Turnvale/timeline-model/RationalTimeTestHelpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

TEST(TimelineIndicesTest, ClipAndEssencePositions)
{
    struct ClipRow { std::int64_t index; std::size_t count; std::optional<std::size_t> expected; };
    for (const auto& row : std::vector<ClipRow>{{1, 3, 0}, {3, 3, 2}, {4, 3, std::nullopt}, {0, 3, std::nullopt}, {-1, 3, std::nullopt}, {1, 0, std::nullopt}}) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(clipPosition(row.index, row.count), row.expected);
    }
    struct EssenceRow { std::optional<std::int64_t> index; std::size_t count; std::optional<std::size_t> expected; };
    for (const auto& row : std::vector<EssenceRow>{{0, 2, 0}, {1, 2, 1}, {2, 2, std::nullopt}, {-1, 2, std::nullopt}, {std::nullopt, 2, std::nullopt}}) {
        // The -99 only labels the row without an index in a failure message, apart from the row
        // for -1.
        SCOPED_TRACE(row.index.value_or(-99));
        EXPECT_EQ(essencePosition(row.index, row.count), row.expected);
    }
}

} // namespace
} // namespace turnvale
