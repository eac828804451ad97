#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "Keelson/model/ComponentPath.h"

namespace keelson {
namespace {

// Component paths keep a few levels in place and the rest on the heap: each
// length across that switch must hold exactly the positions appended.
TEST(ComponentPathTest, KeepsEveryPositionAcrossTheInPlaceLimit) {
    ComponentPath path;
    std::vector<std::int64_t> model;
    for (std::int64_t position = 0; position < 12; ++position) {
        const ComponentPath deeper = appendedPath(path, position * 7 - 3);
        model.push_back(position * 7 - 3);
        ASSERT_EQ(std::vector<std::int64_t>(deeper.begin(), deeper.end()), model) << "length " << model.size();
        // The shorter path is left as it was, and copies compare equal.
        EXPECT_EQ(path.size(), model.size() - 1);
        const ComponentPath copy = deeper;
        EXPECT_EQ(copy, deeper);
        EXPECT_EQ(ComponentPath(std::span<const std::int64_t>(model)), deeper);
        path = deeper;
    }
}

} // namespace
} // namespace keelson
