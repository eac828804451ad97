#include "Keelson/parse/AAFNativeParser.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace keelson {
namespace {

// Names are split into characters by one iterator for the process: threads
// that sanitise at once must each get their own name's result.
TEST(AAFNativeParserConcurrencyTest, NamesSanitisedAtOnceKeepTheirOwnCharacters) {
    struct Row {
        std::string name;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"Sc\u00e8ne 1", "Sc\u00e8ne_1"},
        {"a\U0001F468\u200D\U0001F469\u200D\U0001F467b", "a_b"},
        {"\u0663\u6620\u753b-\u00e9t\u00e9", "\u0663\u6620\u753b-\u00e9t\u00e9"},
        {"Sce\u0300ne (2)", "Sce\u0300ne__2_"},
    };
    std::vector<int> mismatches(rows.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < rows.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                if (sanitizedTokenName(rows[t].name) != rows[t].expected) ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < rows.size(); ++t) EXPECT_EQ(mismatches[t], 0) << rows[t].name;
}

} // namespace
} // namespace keelson
