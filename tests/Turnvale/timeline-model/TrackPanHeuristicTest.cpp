#include "Turnvale/timeline-model/TrackPanHeuristic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {


TEST(TrackPanHeuristicTest, PansByTrailingLetter)
{
    struct Row { std::optional<std::string> name; TrackPan expected; };
    const std::vector<Row> rows = {
        {"Dialog L", TrackPan::left},
        {"Music_R", TrackPan::right},
        {"FX.l", TrackPan::left},
        {"r", TrackPan::right},
        {"  Amb-r \n", TrackPan::right},
        {"\u3000R\u3000", TrackPan::right},  // Unicode spaces are trimmed
        {"Mix L/R", TrackPan::center},
        {"FXL", TrackPan::center},
        {"Left", TrackPan::center},
        {"", TrackPan::center},
        {" \n", TrackPan::center},
        {std::nullopt, TrackPan::center},
        {"A\tL", TrackPan::center},          // a tab is no separator
        {"Dx L\u0301", TrackPan::center},    // L with a combining accent is another character
        {"Dx_\u0301L", TrackPan::center},    // so is an underscore with one
        {"\xff" "Dx R", TrackPan::right},    // an invalid byte earlier in the name is harmless
        {"\xff" "R", TrackPan::center},
    };
    const TrackPanHeuristic heuristic;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.value_or("<none>"));
        EXPECT_EQ(heuristic.pan(row.name), row.expected);
    }
    TrackPanHeuristic slash;
    slash.acceptedSeparators = {U'/'};
    EXPECT_EQ(slash.pan("Mix L/R"), TrackPan::right);
    EXPECT_EQ(slash.pan("Dialog L"), TrackPan::center);
}

} // namespace
} // namespace turnvale
