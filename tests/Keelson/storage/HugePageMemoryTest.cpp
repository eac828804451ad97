#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Keelson/storage/HugePageMemory.h"

namespace keelson {
namespace {

TEST(HugePageMemoryTest, BlocksAreWholeAlignedZeroedHugePagesAndCounted) {
    const std::size_t before = hugePageBytesInUse();
    for (const std::size_t asked : {std::size_t{1}, hugePageBytes, hugePageBytes + 1}) {
        const HugePageBlock block = mapHugePageBlock(asked);
        ASSERT_NE(block.begin, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.begin) % hugePageBytes, 0u);
        EXPECT_EQ(block.size, (asked + hugePageBytes - 1) / hugePageBytes * hugePageBytes);
        EXPECT_EQ(hugePageBytesInUse(), before + block.size);
        EXPECT_TRUE(std::all_of(block.begin, block.begin + block.size, [](std::byte b) { return b == std::byte{0}; }));
        std::memset(block.begin, 0xAB, block.size); // the whole block is writable
        unmapHugePageBlock(block);
        EXPECT_EQ(hugePageBytesInUse(), before);
    }
}

TEST(HugePageMemoryTest, ArenaAlignsEveryRequestAndKeepsFillingAroundLargeOnes) {
    const std::size_t before = hugePageBytesInUse();
    {
        HugePageArenaResource arena;
        struct Given {
            std::byte* at;
            std::size_t size;
        };
        std::vector<Given> given;
        // Sizes and alignments mixed; one request larger than a block, one
        // exactly a block's worth of padding and payload.
        const std::size_t sizes[] = {1, 24, 3, 4096, 3 * hugePageBytes, 7, 64, hugePageBytes - 64, 16};
        const std::size_t alignments[] = {1, 8, 16, 64, 4096};
        for (int round = 0; round < 5; ++round) {
            for (std::size_t i = 0; i < std::size(sizes); ++i) {
                const std::size_t alignment = alignments[(i + static_cast<std::size_t>(round)) % std::size(alignments)];
                auto* at = static_cast<std::byte*>(arena.allocate(sizes[i], alignment));
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % alignment, 0u);
                std::memset(at, static_cast<int>(given.size() & 0xFF), sizes[i]);
                given.push_back({at, sizes[i]});
            }
        }
        // Nothing handed out overlaps anything else.
        std::sort(given.begin(), given.end(), [](const Given& a, const Given& b) { return a.at < b.at; });
        for (std::size_t i = 1; i < given.size(); ++i) EXPECT_LE(given[i - 1].at + given[i - 1].size, given[i].at);
        EXPECT_GT(hugePageBytesInUse(), before);
    }
    EXPECT_EQ(hugePageBytesInUse(), before);
}

} // namespace
} // namespace keelson
