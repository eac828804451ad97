#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"

#include "Keelson/model/Walker.h"

// The walker's value helpers: visit sets, rationals, rounding and dates.
namespace keelson {
namespace {

using testsupport::Json;

// The visit sets must answer exactly as a plain set would, through the switch
// from in-line keys to the table, its growth, the key that marks free slots,
// and clears of both a small and a large table.
TEST(WalkerTest, FlatKeySetAnswersAsASet) {
    FlatKeySet flat;
    std::set<std::uint32_t> model;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state;
    };
    for (const std::size_t count : {5u, 9u, 200u, 5000u, 3u}) {
        flat.clear();
        model.clear();
        for (std::size_t i = 0; i < count * 3; ++i) {
            // Small keys repeat often; the free-slot marker and zero come up too.
            const std::uint32_t pick = next();
            const std::uint32_t key = pick % 7 == 0   ? 0xFFFFFFFFu
                                      : pick % 11 == 0 ? 0u
                                                       : static_cast<std::uint32_t>(pick % (count + 1));
            ASSERT_EQ(flat.insert(key), model.insert(key).second) << "key " << key << " of " << count;
        }
    }
}

// Room reserved before, between or after inserts (from in-line keys, a
// table, or a table kept by a clear) changes no answer.
TEST(WalkerTest, FlatKeySetAnswersAsASetAcrossReserves) {
    struct Case {
        std::size_t before;  // keys inserted before the reserve
        std::size_t reserve;
        std::size_t after;   // keys inserted after it
    };
    const Case cases[] = {{0, 400, 900}, {5, 400, 900}, {20, 3, 50}, {40, 2000, 3000}, {300, 40, 10}};
    FlatKeySet flat;
    std::uint32_t state = 777;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state;
    };
    for (const Case& c : cases) {
        flat.clear();
        std::set<std::uint32_t> model;
        const auto insertSome = [&](std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t pick = next();
                const std::uint32_t key = pick % 13 == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(pick % (count + 1));
                ASSERT_EQ(flat.insert(key), model.insert(key).second) << "key " << key << " reserving " << c.reserve;
            }
        };
        insertSome(c.before);
        flat.reserve(c.reserve);
        insertSome(c.after);
        // Every key is still there, and nothing else is.
        for (const std::uint32_t key : model) ASSERT_FALSE(flat.insert(key)) << key;
        ASSERT_TRUE(flat.insert(0xFFFFFFFEu) == !model.contains(0xFFFFFFFEu));
    }
}

TEST(WalkerTest, RationalDictionaryReducesWithSignOnNumerator) {
    struct Row {
        std::int32_t num, den;
        std::int64_t wantNum, wantDen;
    };
    const std::vector<Row> rows = {
        {48000, 1, 48000, 1}, {30000, -1001, -30000, 1001}, {0, 5, 0, 1},   {10, 0, 10, 0},
        {0, 0, 0, 0},         {-6, -4, 3, 2},               {6, -4, -3, 2},
        // The most negative 32-bit values must not overflow when negated.
        {std::numeric_limits<std::int32_t>::min(), -1, 2147483648LL, 1},
    };
    for (const Row& row : rows) {
        const std::optional<Json> out = rationalDictionary(AAFRational{row.num, row.den});
        ASSERT_TRUE(out);
        EXPECT_EQ(out->at("num"), row.wantNum) << row.num << "/" << row.den;
        EXPECT_EQ(out->at("den"), row.wantDen) << row.num << "/" << row.den;
    }
    EXPECT_FALSE(rationalDictionary(std::nullopt));
}

TEST(WalkerTest, RoundToNineSignificantDigits) {
    struct Row {
        double in;
        double want;
    };
    const std::vector<Row> rows = {
        {1.0 / 3.0, 0.333333333}, {123456789012.0, 123456789000.0}, {-2.0 / 3.0, -0.666666667},
        {0.0, 0.0},               {1e30, 1e30},
        // Tiny magnitudes round to zero instead of turning into NaN.
        {1e-305, 0.0},            {-4.9e-324, 0.0},
    };
    for (const Row& row : rows) {
        const std::optional<double> out = roundToSignificantDigits(row.in);
        ASSERT_TRUE(out) << row.in;
        EXPECT_DOUBLE_EQ(*out, row.want) << row.in;
    }
    EXPECT_FALSE(roundToSignificantDigits(std::nullopt));
    EXPECT_FALSE(roundToSignificantDigits(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(roundToSignificantDigits(std::numeric_limits<double>::infinity()));
}

TEST(WalkerTest, DatesPrintAsUTCWholeSeconds) {
    using namespace std::chrono;
    const AAFTimePoint date = sys_days{year{2021} / 6 / 1} + hours{12} + seconds{7} + microseconds{999999};
    EXPECT_EQ(formatISO8601UTC(date), "2021-06-01T12:00:07Z");
    EXPECT_FALSE(formatISO8601UTC(std::nullopt));
}

} // namespace
} // namespace keelson
