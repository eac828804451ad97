/*
 * Checks the text of a log line, first through the formatter alone and then as delivered to a
 * capture callback.
 */
#include "Keelson/storage/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keelson {
namespace {

TEST(LogTest, CategoryLeadsAndControlCharactersAreEscaped) {
    struct Row {
        std::string category;
        std::string message;
        std::string expected;
    };
    // The NUL row passes its length, 5, because a string built from the bare literal would end at
    // the NUL.
    const std::vector<Row> rows = {
        {"Objects", "property decode failed", "Objects: property decode failed"},
        // A name from a file must not split one log line into two.
        {"Objects", "a\nb\r\tc", "Objects: a\\nb\\r\\tc"},
        {"write", std::string("nul\0x", 5), "write: nul\\x00x"},
        {"cat", "back\\slash\x7f", "cat: back\\\\slash\\x7f"},
        {"cat", "UTF-8 \xc3\xa9 kept", "cat: UTF-8 \xc3\xa9 kept"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Log::format(row.category, row.message), row.expected) << row.message;
    }
}

TEST(LogTest, CaptureReceivesLevelAndLine) {
    std::vector<std::pair<LogLevel, std::string>> lines;
    Log::setCaptureForTesting([&](LogLevel level, const std::string& line) { lines.emplace_back(level, line); });
    Log::error("Objects", "AAFObject(Sequence): property decode failed: x");
    // The callback holds a reference to the local vector, so it must be removed before the test
    // returns.
    Log::setCaptureForTesting({});
    // Stops the test here if nothing was captured, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, LogLevel::error);
    EXPECT_EQ(lines[0].second, "Objects: AAFObject(Sequence): property decode failed: x");
}

} // namespace
} // namespace keelson
