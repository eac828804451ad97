/*
 * Pins the arithmetic of rational times: reduction, sums, comparison, conversion to and from edit
 * units and double seconds, ranges, and text in both directions. Many tests walk a table and tag
 * each row with SCOPED_TRACE, so a failure names its row. A recurring theme is the edge of 64
 * bits: where exact fractions no longer fit, results move to doubles, saturate or become absent,
 * and the tables fix which of these an operation does. The last test changes the process-wide
 * locale and has to put it back, since later tests in the same process would inherit it.
 */
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineRational.h"
#include "Turnvale/timeline-model/TimelineTimeRange.h"
#include "tests/Turnvale/timeline-model/RationalTimeTestHelpers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using test::int64Max;
using test::t;
using test::text;
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
// Denominator of results that went through nanosecond rounding.
constexpr std::int64_t nano = 1'000'000'000;



TEST(RationalTimeTest, ReducesToLowestTermsWithSignOnNumerator)
{
    struct Row { std::int64_t n, d, expectedN, expectedD; };
    // A pair must end with a positive denominator and no common factor. In the row with a 2^63
    // denominator, 3 / -2^63 becomes -3 / 2^63, whose denominator does not fit, so both parts are
    // halved and 3 / 2 is cut to 1, leaving -1 / 2^62.
    const std::vector<Row> rows = {
        {6, -4, -3, 2},
        {0, 5, 0, 1},
        {0, -7, 0, 1},
        {-5, -10, 1, 2},
        {int64Min, -1, int64Max, 1},      // magnitude 2^63 with a positive sign saturates
        {int64Min, 1, int64Min, 1},       // negative 2^63 is representable
        {3, int64Min, -1, int64Min / -2}, // denominator 2^63 is halved with the numerator
        {int64Min, int64Min, 1, 1},
        {7, 0, 0, 1},                     // a zero denominator never escapes
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.n) + "/" + std::to_string(row.d));
        const auto [n, d] = reduceRational(row.n, row.d);
        EXPECT_EQ(n, row.expectedN);
        EXPECT_EQ(d, row.expectedD);
        // The constructor must agree with the free function, so a time holds a reduced pair from
        // the start.
        const RationalTime time(row.n, row.d);
        EXPECT_EQ(time.numerator(), row.expectedN);
        EXPECT_EQ(time.denominator(), row.expectedD);
    }
}

TEST(RationalTimeTest, FromParsedRationalRefusesZeroDenominator)
{
    // A parsed n/0 comes back absent, whereas the constructor above turns 7/0 into zero, so a
    // caller can tell an unusable rate from a real zero.
    EXPECT_EQ(TimelineRational::fromParsedRational(25, 0), std::nullopt);
    EXPECT_EQ(TimelineRational::fromParsedRational(6, -4), (TimelineRational{-3, 2}));
    EXPECT_EQ(TimelineRational::fromParsedRational(0, -3), (TimelineRational{0, 1}));
    // Negating the smallest signed 32-bit value gives 2147483648, one more than that type can
    // hold, so the sign has to be moved in 64 bits.
    EXPECT_EQ(TimelineRational::fromParsedRational(std::numeric_limits<std::int32_t>::min(), -1),
        (TimelineRational{2147483648LL, 1}));
    EXPECT_EQ((TimelineRational{48000, 1}).description(), "48000/1");
    EXPECT_EQ(t(3, 2).description(), "3/2s");
}

TEST(RationalTimeTest, AddsAndSubtractsExactlyOrFallsBackToNanoseconds)
{
    struct Row { const char* name; RationalTime a, b, sum, difference; };
    // In the denominator row 1 / 2^61 is far below a nanosecond and vanishes, leaving 1/7 rounded
    // to 142857143 / 10^9. In the last row the sum cancels to an exact zero, while the difference
    // needs twice int64Max and stops at int64Max / 10^9, about 9.2 billion seconds.
    const std::vector<Row> rows = {
        {"exact", t(1, 3), t(1, 6), t(1, 2), t(1, 6)},
        {"negative result", t(1, 3), t(1, 2), t(5, 6), t(-1, 6)},
        // 2^61 * 7 overflows the common denominator: nanosecond-rounded doubles.
        {"denominator overflow", t(1, int64Max / 4 + 1), t(1, 7), t(142857143, nano), t(-142857143, nano)},
        // the sum overflows: the double result saturates instead of wrapping
        {"sum overflow", t(int64Max, 1), t(-int64Max, 1), t(0, 1), t(int64Max, nano)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.a + row.b, row.sum) << (row.a + row.b).description();
        EXPECT_EQ(row.a.subtract(row.b), row.difference) << row.a.subtract(row.b).description();
    }
}

TEST(RationalTimeTest, ComparisonOperatorsStayConsistent)
{
    struct Row { const char* name; RationalTime a, b; bool less, lessEqual, greater, greaterEqual; };
    // The two times in the tie row differ by exactly one second, but both numerators round to 2^63
    // as doubles. Different fractions can therefore compare as neither less nor greater.
    const std::vector<Row> rows = {
        {"exact less", t(1, 3), t(1, 2), true, true, false, false},
        {"exact equal", t(2, 4), t(1, 2), false, true, false, true},
        {"negative", t(-1, 2), t(-1, 3), true, true, false, false},
        {"overflowing products", t(int64Max, 1), t(3, 2), false, false, true, true},
        // cross products overflow and the doubles are equal: neither is less,
        // so both non-strict comparisons hold
        {"double tie", t(int64Max, 3), t(int64Max - 3, 3), false, true, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.a < row.b, row.less);
        EXPECT_EQ(row.a <= row.b, row.lessEqual);
        EXPECT_EQ(row.a > row.b, row.greater);
        EXPECT_EQ(row.a >= row.b, row.greaterEqual);
    }
}

TEST(RationalTimeTest, EditUnitsRoundHalvesAwayFromZero)
{
    struct Row { const char* name; RationalTime time; TimelineRational rate; std::int64_t expected; };
    // The count is time * rate: 1001/30000 s at 30000/1001 gives 1. A rate with a zero numerator,
    // or with a denominator that is not positive, gives 0. In the fallback row 2^61 * 8 is 2^64,
    // while (2^61 + 1) / 2^61 * 1000 / 8 still rounds to 125.
    const std::vector<Row> rows = {
        {"half second at 48k", t(1, 2), {48000, 1}, 24000},
        {"third at 1", t(1, 3), {1, 1}, 0},
        {"positive half", t(3, 2), {1, 1}, 2},
        {"negative half", t(-3, 2), {1, 1}, -2},
        {"five halves", t(5, 2), {1, 1}, 3},
        {"29.97 fps", t(1001, 30000), {30000, 1001}, 1},
        {"zero rate", t(1, 2), {0, 1}, 0},
        {"negative denominator", t(1, 2), {48000, -1}, 0},
        {"zero denominator", t(1, 2), {48000, 0}, 0},
        {"overflow saturates", t(int64Max, 1), {48000, 1}, int64Max},
        {"negative overflow saturates short of minimum", t(-int64Max, 1), {48000, 1}, -int64Max},
        // b*s overflows; the double path still gives the right count
        {"double fallback", t(int64Max / 4 + 2, int64Max / 4 + 1), {1000, 8}, 125},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.time.editUnits(row.rate), row.expected);
    }
}

TEST(RationalTimeTest, FromEditUnits)
{
    struct Row { const char* name; std::int64_t units; std::optional<TimelineRational> rate; std::optional<RationalTime> plain, limited; };
    // A time is units / rate, so one frame at 30000/1001 lasts 1001/30000 s. The limited form also
    // refuses magnitudes above ten million seconds: 480'000'000'000 / 48000 is exactly the limit
    // and passes, while -480'000'000'048 / 48000 is -10'000'001 and comes back absent.
    const std::vector<Row> rows = {
        {"one second", 48000, TimelineRational{48000, 1}, t(1, 1), t(1, 1)},
        {"negative", -25, TimelineRational{25, 1}, t(-1, 1), t(-1, 1)},
        {"ntsc frame", 1, TimelineRational{30000, 1001}, t(1001, 30000), t(1001, 30000)},
        {"zero numerator", 10, TimelineRational{0, 1}, std::nullopt, std::nullopt},
        {"absent rate", 10, std::nullopt, std::nullopt, std::nullopt},
        // a parsed rate that defaulted to n/0 is no rate, not a zero time
        {"zero denominator", 10, TimelineRational{25, 0}, std::nullopt, std::nullopt},
        {"product overflow", int64Max, TimelineRational{48000, 1001}, std::nullopt, std::nullopt},
        {"exactly ten million seconds", 480'000'000'000, TimelineRational{48000, 1}, t(10'000'000, 1), t(10'000'000, 1)},
        {"beyond ten million seconds", 500'000'000'001, TimelineRational{48000, 1}, t(500'000'000'001, 48000), std::nullopt},
        {"beyond ten million before zero", -480'000'000'048, TimelineRational{48000, 1}, t(-480'000'000'048, 48000), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Comparing text makes a failure show a fraction or "none" for the optional.
        EXPECT_EQ(text(RationalTime::fromEditUnits(row.units, row.rate)), text(row.plain));
        EXPECT_EQ(text(RationalTime::fromEditUnitsLimited(row.units, row.rate)), text(row.limited));
    }
}

TEST(RationalTimeTest, FromSecondsIsNanosecondExactAndSaturates)
{
    struct Row { double seconds; RationalTime expected; };
    // Seconds are rounded to whole nanoseconds and reduced: 0.1 is 100'000'000 / 10^9, which is
    // 1/10. Values that are not finite become zero. 1e10 would need 10^19 nanoseconds, above the
    // 64-bit limit of about 9.22 * 10^18, so it is clamped with its sign kept.
    const std::vector<Row> rows = {
        {1.5, t(3, 2)},
        {-1.5, t(-3, 2)},
        {0.1, t(1, 10)},
        {1.0 / 3.0, t(333333333, nano)},
        {std::nan(""), RationalTime::zero},
        {std::numeric_limits<double>::infinity(), RationalTime::zero},
        {-std::numeric_limits<double>::infinity(), RationalTime::zero},
        {1e10, t(int64Max, nano)},
        {-1e10, t(-int64Max, nano)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(RationalTime::fromSeconds(row.seconds), row.expected) << RationalTime::fromSeconds(row.seconds).description();
        EXPECT_EQ(rationalFromSeconds(row.seconds), row.expected);
    }
    // saturated pairs are kept as they are, not re-reduced
    EXPECT_EQ(RationalTime::fromSeconds(1e10).denominator(), nano);
}

TEST(RationalTimeTest, RangeIsHalfOpenAndEmptyWithoutDuration)
{
    // Covers 1 s up to but not including 3 s, so two adjoining ranges do not both claim the
    // instant they share.
    const TimelineTimeRange range{t(1, 1), t(2, 1)};
    EXPECT_TRUE(range.contains(t(1, 1)));
    EXPECT_TRUE(range.contains(t(2999, 1000)));
    EXPECT_FALSE(range.contains(t(3, 1)));
    EXPECT_FALSE(range.contains(t(1, 2)));
    // With a zero or negative duration not even the start lies inside.
    for (const RationalTime duration : {t(0, 1), t(-1, 1)}) {
        const TimelineTimeRange empty{t(1, 1), duration};
        EXPECT_FALSE(empty.contains(t(1, 1)));
        EXPECT_FALSE(empty.contains(t(1, 2)));
    }
}

TEST(RationalTimeTest, SecondsTextMatchesCLocalePrintf)
{
    struct Row { RationalTime time; int decimals; const char* expected; };
    // The last row passes through a double, whose nearest value to int64Max is 2^63, hence a final
    // digit of 8 and not 7.
    const std::vector<Row> rows = {
        {t(3, 2), 3, "1.500"},
        {t(1, 3), 2, "0.33"},
        {t(-1, 8), 1, "-0.1"},
        {t(1, 8), 2, "0.12"}, // an exact binary half rounds to even, as printf does
        {t(5, 2), 0, "2"},
        {t(int64Max, 1), 1, "9223372036854775808.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(row.time.secondsText(row.decimals), row.expected);
    }
}

TEST(RationalTimeTest, ParsesTypedDecimalSeconds)
{
    struct Row { const char* input; std::optional<RationalTime> expected; };
    // Up to nine fraction digits are accepted and the result is exact: 2.25 is 225/100, reduced to
    // 9/4. Blank text is absent, yet a lone minus or point reads as zero. One minus may be
    // followed by a plus, but a second minus is refused.
    const std::vector<Row> rows = {
        {"1.5", t(3, 2)},
        {" 2.25 \n", t(9, 4)},
        {"\u00A02.5\u2003", t(5, 2)}, // Unicode spaces are trimmed too
        {"-0.25", t(-1, 4)},
        {".5", t(1, 2)},
        {"5.", t(5, 1)},
        {"-", t(0, 1)},
        {".", t(0, 1)},
        {"+2", t(2, 1)},
        {"-+2", t(-2, 1)},
        {".500000000", t(1, 2)},
        {"9223372036854775807", t(int64Max, 1)},
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1e3", std::nullopt},
        {"1,5", std::nullopt},
        {"--2", std::nullopt},
        {"1.-5", std::nullopt},
        {"1.+5", std::nullopt},
        {".5000000000", std::nullopt},          // ten fraction digits
        {"1.\u0663", std::nullopt},             // a non-ASCII digit
        {"9223372036854775808", std::nullopt},  // beyond 64 bits
        {"9223372036854775807.1", std::nullopt}, // overflows once scaled
        {"12abc", std::nullopt},
        {"\xff" "1", std::nullopt},             // invalid UTF-8
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(text(RationalTime::parseDecimalSeconds(row.input)), text(row.expected));
    }
}

// The process locale of the application is the user's; numbers must not follow it.
TEST(RationalTimeTest, TextFormsIgnoreTheProcessLocale)
{
    // The name must be copied before the next setlocale call, which may overwrite the storage
    // behind the returned pointer.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    // A failed call changes nothing, so skipping here leaves no locale to restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    // C++ streams take the global std::locale, which setlocale does not touch, so both are
    // switched.
    const std::locale previousGlobal = std::locale::global(std::locale("de_DE.UTF-8"));

    char printed[32];
    // Shows that the decimal comma is really in force; without it the checks below could pass
    // without proving anything.
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    const bool localeIsActive = std::string(printed) == "1,5";
    const std::string text = t(3, 2).secondsText(3);
    // Seven digits, because this locale would also group thousands.
    const std::string big = t(1234567, 1).secondsText(1);
    const auto parsed = RationalTime::parseDecimalSeconds("1.5");
    // Must stay refused even while the comma is the locale's own decimal sign.
    const auto comma = RationalTime::parseDecimalSeconds("1,5");
    const std::string description = t(-1234567, 2).description();

    // Both locales go back before the checks run. Setting a named global std::locale also sets the
    // C locale, so the saved C locale is restored last to have the final word.
    std::locale::global(previousGlobal);
    std::setlocale(LC_ALL, previousC.c_str());

    EXPECT_TRUE(localeIsActive);
    EXPECT_EQ(text, "1.500");
    EXPECT_EQ(big, "1234567.0");
    EXPECT_EQ(parsed, t(3, 2));
    EXPECT_EQ(comma, std::nullopt);
    EXPECT_EQ(description, "-1234567/2s");
}

} // namespace
} // namespace turnvale
