#include "Keelson/parse/AAFNativeParser.h"
#include "tests/support/FixturePaths.h"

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

// Parses of one file at once on one parser share the file's mapping and
// replace each other's documents; every replaced one is freed by the time
// the waits return, and the last registered stays readable.
TEST(AAFNativeParserConcurrencyTest, ParsesAtOnceReplaceAndFreeEachOthersDocuments) {
    const std::filesystem::path path = testsupport::generatedAAFFixturesFolder() / "mc_turnover_25fps.aaf";
    REQUIRE_FIXTURE(path);
    AAFNativeParser parser;
    std::vector<AAFDocumentToken> last(3);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < last.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                last[t] = parser.parse(path).documentToken;
                parser.waitForReleases();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    parser.waitForReleases();
    int cached = 0;
    for (const AAFDocumentToken& token : last) {
        if (!parser.hasDocument(token)) continue;
        ++cached;
        EXPECT_FALSE(parser.readEmbeddedEssence(token, 0, 0, 16).empty());
    }
    EXPECT_EQ(cached, 1);
}

} // namespace
} // namespace keelson
