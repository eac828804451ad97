/*
 * Exercises huge-page memory at three levels: single mapped blocks, an arena that carves requests
 * out of blocks, and a pool that keeps returned pages for reuse. The tests share process-wide
 * state, the byte counter and the pool, so they compare the counter with a value read at their
 * start. The last test asks the kernel, through /proc and /sys, whether a thread's malloc heap is
 * eligible for huge pages.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Keelson/storage/HugePageMemory.h"

namespace keelson {
namespace {

TEST(HugePageMemoryTest, BlocksAreWholeAlignedZeroedHugePagesAndCounted) {
    const std::size_t before = hugePageBytesInUse();
    // The three sizes sit on either side of the rounding step: 1 byte and exactly one page both
    // give one page, one byte more gives two.
    for (const std::size_t asked : {std::size_t{1}, hugePageBytes, hugePageBytes + 1}) {
        const HugePageBlock block = mapHugePageBlock(asked);
        ASSERT_NE(block.begin, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.begin) % hugePageBytes, 0u);
        EXPECT_EQ(block.size, (asked + hugePageBytes - 1) / hugePageBytes * hugePageBytes);
        EXPECT_EQ(hugePageBytesInUse(), before + block.size);
        EXPECT_TRUE(std::all_of(block.begin, block.begin + block.size, [](std::byte b) { return b == std::byte{0}; }));
        // Dirtying the block also means that the next round's zero check would notice if old
        // contents came back.
        std::memset(block.begin, 0xAB, block.size); // the whole block is writable
        unmapHugePageBlock(block);
        EXPECT_EQ(hugePageBytesInUse(), before);
    }
}

TEST(HugePageMemoryTest, ArenaAlignsEveryRequestAndKeepsFillingAroundLargeOnes) {
    const std::size_t before = hugePageBytesInUse();
    {
        // The inner scope ends the arena before the final count, since its destructor is what
        // gives the blocks back.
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
                // Shifting by the round pairs each size with each of the five alignments once:
                // size 1 gets 1, 8, 16, 64 and then 4096.
                const std::size_t alignment = alignments[(i + static_cast<std::size_t>(round)) % std::size(alignments)];
                auto* at = static_cast<std::byte*>(arena.allocate(sizes[i], alignment));
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % alignment, 0u);
                std::memset(at, static_cast<int>(given.size() & 0xFF), sizes[i]);
                given.push_back({at, sizes[i]});
            }
        }
        // Nothing handed out overlaps anything else.
        std::sort(given.begin(), given.end(), [](const Given& a, const Given& b) { return a.at < b.at; });
        // After sorting by address, checking neighbours is enough: if each range ends at or before
        // the next one begins, no two ranges can overlap.
        for (std::size_t i = 1; i < given.size(); ++i) EXPECT_LE(given[i - 1].at + given[i - 1].size, given[i].at);
        EXPECT_GT(hugePageBytesInUse(), before);
    }
    EXPECT_EQ(hugePageBytesInUse(), before);
}

TEST(HugePageMemoryTest, PagesGivenBackAreHandedOutAgainAndNotCountedWhilePooled) {
    const std::size_t before = hugePageBytesInUse();
    std::byte* page = takePooledHugePage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(page) % hugePageBytes, 0u);
    EXPECT_EQ(hugePageBytesInUse(), before + hugePageBytes);
    std::memset(page, 0xCD, hugePageBytes);
    givePooledHugePage(page);
    EXPECT_EQ(hugePageBytesInUse(), before);
    std::byte* again = takePooledHugePage();
    EXPECT_EQ(again, page); // still faulted in; nobody promised zeroes
    EXPECT_EQ(hugePageBytesInUse(), before + hugePageBytes);
    givePooledHugePage(again);

    // An ended arena gives its standard blocks to the pool as well.
    std::byte* fromArena = nullptr;
    {
        HugePageArenaResource arena;
        // The first request of a new arena lies at the very start of its block, which is why its
        // address can be compared with that of a whole page below.
        fromArena = static_cast<std::byte*>(arena.allocate(64, 64));
    }
    EXPECT_EQ(hugePageBytesInUse(), before);
    std::byte* reused = takePooledHugePage();
    EXPECT_EQ(reused, fromArena);
    givePooledHugePage(reused);
}

// Released pages leave the process: their range is no longer mapped, and the
// next page taken is a fresh, zeroed one.
TEST(HugePageMemoryTest, ReleasedPoolPagesAreUnmapped) {
    std::byte* page = takePooledHugePage();
    std::memset(page, 0xCD, hugePageBytes);
    givePooledHugePage(page);
    releasePooledHugePages();
    errno = 0;
    // msync serves as a probe because it reports an unmapped range with ENOMEM, where reading the
    // page would crash. Nothing may map memory between the release and this call, or the range
    // could be in use again.
    EXPECT_EQ(::msync(page, hugePageBytes, MS_ASYNC), -1);
    EXPECT_EQ(errno, ENOMEM);
    std::byte* fresh = takePooledHugePage();
    EXPECT_TRUE(std::all_of(fresh, fresh + hugePageBytes, [](std::byte b) { return b == std::byte{0}; }));
    givePooledHugePage(fresh);
    releasePooledHugePages();
}

} // namespace
} // namespace keelson

namespace {

// The "THPeligible" line smaps gives for the mapping holding `address`; -1
// when there is none.
int hugePageEligibility(const void* address) {
    std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (smaps == nullptr) return -1;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    int eligible = -1;
    char line[512];
    while (std::fgets(line, sizeof line, smaps) != nullptr) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        // The dash test separates headers from attribute lines that happen to start with a hex
        // digit: "Anonymous:" yields A and n, then stops at o.
        if (std::sscanf(line, "%" SCNxPTR "%c%" SCNxPTR, &begin, &dash, &end) == 3 && dash == '-') {
            // The next header ends the wanted mapping, so a later mapping's THPeligible line
            // cannot be picked up.
            if (inside) break;
            inside = at >= begin && at < end;
        } else if (inside && std::strncmp(line, "THPeligible:", 12) == 0) {
            eligible = std::atoi(line + 12);
        }
    }
    std::fclose(smaps);
    return eligible;
}

// The kernel puts brackets round the active mode, as in "always [madvise] never", so both always
// and madvise count as on. A missing or empty file counts as off.
bool hugePagesOnAdvice() {
    std::FILE* mode = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
    if (mode == nullptr) return false;
    char text[128] = {};
    const bool read = std::fgets(text, sizeof text, mode) != nullptr;
    std::fclose(mode);
    return read && std::strstr(text, "[never]") == nullptr;
}

} // namespace

TEST(HugePageMemoryTest, AThreadHeapIsAdvisedForHugePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator has no malloc heaps to advise";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    // The nested test is needed because a compiler without __has_feature could not parse its use
    // in a condition.
    GTEST_SKIP() << "the sanitizer's allocator has no malloc heaps to advise";
#endif
#endif
    if (!hugePagesOnAdvice()) GTEST_SKIP() << "transparent huge pages are off on this machine";
    keelson::configureProcessHeap();
    int eligible = -1;
    // A separate thread is used because the advice applies to the calling thread's heap. The join
    // comes before eligible is read, so the reference capture is free of a race.
    std::thread([&eligible] {
        keelson::adviseHugePagesForThreadHeap();
        // Blocks below malloc's mmap threshold come from the thread's heap.
        std::vector<std::vector<std::uint8_t>> filled;
        // 64 blocks of 64 KiB make the heap grow by 4 MiB. They must stay alive until smaps has
        // been read, and the last block is looked up because it shows the heap after that growth.
        for (int i = 0; i < 64; ++i) filled.emplace_back(64 * 1024, std::uint8_t{1});
        eligible = hugePageEligibility(filled.back().data());
    }).join();
    EXPECT_EQ(eligible, 1);
}
