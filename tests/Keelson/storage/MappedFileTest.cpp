#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "Keelson/storage/MappedFile.h"
#include "tests/support/TempFile.h"

namespace keelson {
namespace {

std::vector<std::uint8_t> patternBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// Prefetching is only a hint: any range, even past the end or of a file that
// shrank under the mapping, leaves the bytes read afterwards as they were.
TEST(MappedFilePrefetch, AnyRangeLeavesTheBytesAsTheyAre) {
    const std::vector<std::uint8_t> bytes = patternBytes(300 * 1024);
    const testsupport::TempFile file(bytes);
    const auto mapped = MappedFile::open(file.path());
    ASSERT_TRUE(mapped->isMapped());
    const std::uint64_t size = bytes.size();
    const std::uint64_t ranges[][2] = {
        {0, size}, {4097, 70000}, {size - 1, 1}, {size, 10}, {size + 4096, 4096}, {0, ~std::uint64_t{0}}, {5, 0}};
    for (const auto& range : ranges) {
        mapped->prefetch(range[0], range[1]);
    }
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped->bytes().begin()));

    const auto inMemory = MappedFile::fromBytes(bytes);
    inMemory->prefetch(0, size);
    EXPECT_EQ(inMemory->bytes()[1000], bytes[1000]);

    // Shrunk on disk: the hint must not raise SIGBUS for the missing pages.
    ASSERT_EQ(::truncate(file.path().c_str(), 4096), 0);
    mapped->prefetch(0, size);
    std::uint8_t first[16] = {};
    EXPECT_EQ(mapped->readAt(0, first, sizeof first), sizeof first);
    EXPECT_EQ(first[5], bytes[5]);
}

} // namespace
} // namespace keelson
