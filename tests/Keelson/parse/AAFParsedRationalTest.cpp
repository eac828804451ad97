#include "Keelson/parse/AAFParsedRational.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace keelson {
namespace {

TEST(AAFParsedRationalTest, FromDouble) {
    struct Row {
        double x;
        std::int32_t num;
        std::int32_t den;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Row> rows = {
        {0.5, 500000, 1000000},
        {-0.25, -250000, 1000000},
        {0.0, 0, 1000000},
        {-0.0, 0, 1000000},
        {3000.25, 300025000, 100000},
        // the product with 10 equals the limit and is accepted
        {214748364.6, 2147483646, 10},
        {1e12, 2147483647, 1},
        {-1e12, -2147483647 - 1, 1},
        // denominator 1, rounds to 2^31 and is clamped
        {2147483647.6, 2147483647, 1},
        // halves round away from zero
        {1000000000.5, 1000000001, 1},
        {-1000000000.5, -1000000001, 1},
        {inf, 0, 1},
        {-inf, 0, 1},
        {std::numeric_limits<double>::quiet_NaN(), 0, 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AAFParsedRational(row.x), AAFParsedRational(row.num, row.den)) << row.x;
    }
    // Not reduced: equality is field by field.
    EXPECT_NE(AAFParsedRational(1, 2), AAFParsedRational(2, 4));
}

} // namespace
} // namespace keelson
