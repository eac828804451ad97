/*
 * Counts stop callbacks to show that an InputGrant or OutputScope runs its callback once, however
 * it is let go.
 */
#include "Turnvale/shell/FileAccess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace turnvale {
namespace {

namespace fs = std::filesystem;

TEST(FileAccess, ReleasedExactlyOnceByReleaseOrByTheLastReference)
{
    int stops = 0;
    const auto count = [&stops](const fs::path&) { ++stops; };
    {
        auto grant = std::make_shared<InputGrant>("/a.aaf", count);
        grant->release();
        grant->release();
        EXPECT_TRUE(grant->isReleased());
    }
    EXPECT_EQ(stops, 1);
    {
        // No release() here: the destructor at the end of the block takes the count from 1 to 2.
        InputGrant dropped("/b.aaf", count);
    }
    EXPECT_EQ(stops, 2);
    {
        OutputScope scope("/out", count);
        scope.release();
    }
    EXPECT_EQ(stops, 3);
}

} // namespace
} // namespace turnvale
