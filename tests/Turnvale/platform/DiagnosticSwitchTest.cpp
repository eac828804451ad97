/*
 * Checks which texts turn a diagnostic switch on, both as plain values and read from an
 * environment variable, where an unset one counts as off.
 */
#include "Turnvale/platform/DiagnosticSwitch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace turnvale;

TEST(DiagnosticSwitch, TrimmedLowerCasedOneTrueOrYes)
{
    // The last accepted row wraps yes in a no-break space and an em space, so trimming must go
    // beyond ASCII.
    const std::vector<std::pair<std::string, bool>> rows = {
        {"1", true},      {"true", true}, {"TrUe", true}, {" Yes\n", true}, {"\xC2\xA0yes\xE2\x80\x83", true},
        {"on", false},    {"2", false},   {"", false},    {" ", false},     {"y es", false}, {"yes!", false},
    };
    for (const auto& [value, on] : rows)
        EXPECT_EQ(isDiagnosticSwitchValueOn(value), on) << '"' << value << '"';
    ::setenv("TURNVALE_TEST_SWITCH", "\tTRUE ", 1);
    EXPECT_TRUE(isDiagnosticSwitchOn("TURNVALE_TEST_SWITCH"));
    ::unsetenv("TURNVALE_TEST_SWITCH");
    EXPECT_FALSE(isDiagnosticSwitchOn("TURNVALE_TEST_SWITCH"));
}
