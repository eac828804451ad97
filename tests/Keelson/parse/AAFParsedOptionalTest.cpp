/*
 * Checks that AAFParsedOptional can stand in for std::optional in construction, comparison,
 * conversion, assignment and printing. The same cases run with an empty object, with held integers
 * and with a ratio, and comparisons are made with either kind on the left.
 */
#include "Keelson/parse/AAFParsedOptional.h"
#include "Keelson/parse/AAFParsedRational.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <type_traits>

namespace keelson {
namespace {

// With alignment 1 nothing pads the eight value bytes and the one byte beside them. A layout
// change that raises either number stops the build.
static_assert(sizeof(AAFParsedOptional<std::int64_t>) == 9);
static_assert(alignof(AAFParsedOptional<std::int64_t>) == 1);

TEST(AAFParsedOptionalTest, ReadsLikeTheStandardOptional) {
    const AAFParsedOptional<std::int64_t> empty;
    EXPECT_FALSE(empty.has_value());
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty, std::nullopt);
    EXPECT_EQ(empty.value_or(-1), -1);
    EXPECT_THROW((void)empty.value(), std::bad_optional_access);
    EXPECT_EQ(std::optional<std::int64_t>(empty), std::nullopt);

    // Zero must not read as empty, and the two extremes show that no integer is reserved to mean
    // absent. None of the four equals the fallback 1 used below.
    for (const std::int64_t value : {std::int64_t{0}, std::int64_t{-7}, INT64_MIN, INT64_MAX}) {
        SCOPED_TRACE(value);
        AAFParsedOptional<std::int64_t> held = value;
        EXPECT_TRUE(held);
        EXPECT_EQ(*held, value);
        EXPECT_EQ(held.value(), value);
        EXPECT_EQ(held.value_or(1), value);
        EXPECT_EQ(held, value);
        EXPECT_EQ(held, std::optional<std::int64_t>(value));
        EXPECT_NE(held, std::nullopt);
        EXPECT_NE(held, empty);
        const std::optional<std::int64_t> standard = held;
        EXPECT_EQ(standard, value);
        held.reset();
        EXPECT_EQ(held, empty);
    }

    // With the standard optional on the left too: two empty ones are equal.
    EXPECT_TRUE(std::optional<std::int64_t>() == empty);
    EXPECT_FALSE(std::optional<std::int64_t>() != empty);
    EXPECT_TRUE(std::optional<std::int64_t>(5) == AAFParsedOptional<std::int64_t>(5));
    EXPECT_TRUE(std::optional<std::int64_t>(5) != empty);
    EXPECT_TRUE(std::optional<std::int64_t>() != AAFParsedOptional<std::int64_t>(5));

    AAFParsedOptional<AAFParsedRational> ratio;
    ratio = std::optional<AAFParsedRational>(AAFParsedRational(2, 4));
    EXPECT_EQ(ratio, AAFParsedRational(2, 4));
    // An empty standard optional must clear the ratio held since the assignment above.
    ratio = std::optional<AAFParsedRational>();
    EXPECT_FALSE(ratio);

    // A choice between the two kinds is the standard one.
    const AAFParsedOptional<std::int64_t> field = 3;
    // The conditional operator builds only if one operand type converts implicitly to the other
    // and not both ways.
    const auto chosen = field.has_value() ? field : std::optional<std::int64_t>(4);
    static_assert(std::is_same_v<decltype(chosen), const std::optional<std::int64_t>>);
    EXPECT_EQ(chosen, 3);

    std::ostringstream printed;
    printed << field << ' ' << empty;
    EXPECT_EQ(printed.str(), "3 nullopt");
}

} // namespace
} // namespace keelson
