#include "KeelsonWrite/CFBFrontierBuffer.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "tests/KeelsonWrite/CFBWriteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using keelsonwrite::CFBFrontierBuffer;
using keelsonwrite::CFBRandomAccessFile;

namespace {

int pwriteCalls = 0;

ssize_t countingPwrite(int fd, const void* data, size_t count, off_t offset)
{
    ++pwriteCalls;
    return ::pwrite(fd, data, count, offset);
}

CFBRandomAccessFile::SystemCalls countingCalls()
{
    CFBRandomAccessFile::SystemCalls calls;
    calls.pwrite = countingPwrite;
    return calls;
}

// Applies a write to the model of what the file must hold.
void apply(std::vector<std::uint8_t>& model, std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    if (model.size() < offset + bytes.size())
        model.resize(offset + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
}

} // namespace

// Whatever the order and place of the writes (below the region, inside it with
// gaps and overwrites, bulk runs, past its reach, reads in between), the file
// ends up holding exactly the last bytes written at every offset and zeros in
// the gaps.
TEST(CFBFrontierBufferTest, TheFileHoldsTheLastBytesWrittenEverywhere)
{
    cfbwritetest::TempDir dir;
    std::mt19937 random(11);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const auto path = dir.file("frontier" + std::to_string(round));
        CFBRandomAccessFile io(path);
        constexpr std::size_t capacity = 256u << 10;
        CFBFrontierBuffer frontier(io, 4096, capacity);
        std::vector<std::uint8_t> model;
        std::uint64_t frontierEnd = 4096;
        for (int i = 0; i < 400; ++i) {
            std::uint64_t offset = 0;
            std::size_t size = 0;
            // Once per round, a write far past the region's reach.
            auto pick = static_cast<unsigned>(random() % 6);
            if (pick == 2)
                pick = 4;
            switch (i == 200 ? 2u : pick) {
            case 0: // below or across the region's start
                offset = random() % (frontier.start() + 1);
                size = 1 + random() % 3000;
                break;
            case 1: // bulk data at the frontier
                offset = frontierEnd + random() % 4096;
                size = CFBFrontierBuffer::directBytes + random() % 70000;
                break;
            case 2:
                offset = frontierEnd + capacity + random() % 5000;
                size = 1 + random() % 512;
                break;
            case 3: // read back in between
            {
                const std::uint64_t at = random() % (model.size() + 1);
                const std::size_t count = random() % 2000;
                std::vector<std::uint8_t> expected(count, 0);
                for (std::size_t k = 0; k < count && at + k < model.size(); ++k)
                    expected[k] = model[at + k];
                ASSERT_EQ(frontier.read(at, count), expected);
                continue;
            }
            default: // small pieces near the frontier, with gaps and overwrites
                offset = frontierEnd - std::min<std::uint64_t>(frontierEnd, random() % 2048) + random() % 4096;
                size = 1 + random() % 700;
                break;
            }
            const auto bytes = cfbwritetest::patternBytes(size, static_cast<std::uint32_t>(random()));
            frontier.write(offset, bytes);
            apply(model, offset, bytes);
            frontierEnd = std::max<std::uint64_t>(frontierEnd, offset + size);
        }
        frontier.flush();
        io.close();
        auto onDisk = cfbwritetest::readFile(path);
        ASSERT_EQ(onDisk.size(), model.size());
        EXPECT_TRUE(onDisk == model);
    }
}

// Small writes scattered over the newest part of the file, with gaps between
// them (a small stream's slack, a directory sector written only at close),
// reach the system as one write.
TEST(CFBFrontierBufferTest, ScatteredSmallWritesBecomeOneSystemWrite)
{
    cfbwritetest::TempDir dir;
    pwriteCalls = 0;
    CFBRandomAccessFile io(dir.file("scattered"), countingCalls());
    CFBFrontierBuffer frontier(io, 1536, 1u << 20);
    std::vector<std::uint8_t> model;
    for (std::uint64_t stream = 0; stream < 1000; ++stream) {
        // 200 bytes in a 256-byte slot, and every fourth slot skipped.
        const std::uint64_t offset = 1536 + stream * 256 + (stream / 3) * 256;
        const auto bytes = cfbwritetest::patternBytes(200, static_cast<std::uint32_t>(stream));
        frontier.write(offset, bytes);
        apply(model, offset, bytes);
    }
    frontier.flush();
    io.close();
    EXPECT_EQ(pwriteCalls, 1);
    auto onDisk = cfbwritetest::readFile(dir.file("scattered"));
    onDisk.erase(onDisk.begin(), onDisk.begin() + 1536);
    model.erase(model.begin(), model.begin() + 1536);
    EXPECT_TRUE(onDisk == model);
}

// Reading back bytes the region holds (as a stream leaving the mini stream
// does) leaves the region whole: still one system write at the end.
TEST(CFBFrontierBufferTest, ReadsInsideTheRegionLeaveItWhole)
{
    cfbwritetest::TempDir dir;
    pwriteCalls = 0;
    CFBRandomAccessFile io(dir.file("reread"), countingCalls());
    CFBFrontierBuffer frontier(io, 0, 1u << 20);
    const auto first = cfbwritetest::patternBytes(3000, 1);
    const auto second = cfbwritetest::patternBytes(700, 2);
    frontier.write(512, first);
    frontier.write(8192, second);
    std::vector<std::uint8_t> expected(4096, 0);
    std::copy(first.begin(), first.end(), expected.begin() + 512);
    EXPECT_EQ(frontier.read(0, 4096), expected);
    std::vector<std::uint8_t> tail(second.begin() + 100, second.end());
    tail.resize(1000, 0); // past the highest write: zeros
    EXPECT_EQ(frontier.read(8292, 1000), tail);
    EXPECT_EQ(pwriteCalls, 0);
    frontier.flush();
    io.close();
    EXPECT_EQ(pwriteCalls, 1);
}

// A write to a closed file is refused as the file itself refuses it, even
// when it would land in the region.
TEST(CFBFrontierBufferTest, WritesAfterCloseAreRefused)
{
    cfbwritetest::TempDir dir;
    CFBRandomAccessFile io(dir.file("closed"));
    CFBFrontierBuffer frontier(io, 512);
    io.close();
    const auto error = cfbwritetest::expectCFBWriteError([&] { frontier.write(1024, cfbwritetest::patternBytes(10, 1)); });
    EXPECT_EQ(error.kind(), keelsonwrite::CFBWriteError::Kind::ioError);
}

// The region reuses memory an earlier writer gave back, which still holds that
// writer's bytes: the gaps between this writer's pieces (across the region's
// page boundaries too) still reach the file, and read back, as zeros.
TEST(CFBFrontierBufferTest, GapsAreZerosInReusedMemory)
{
    cfbwritetest::TempDir dir;
    constexpr std::size_t capacity = 6u << 20;
    {
        CFBRandomAccessFile io(dir.file("earlier"));
        CFBFrontierBuffer frontier(io, 0, capacity);
        const std::vector<std::uint8_t> filled(512u << 10, 0xAB);
        for (std::uint64_t at = 0; at < capacity; at += filled.size()) frontier.write(at, filled);
        frontier.flush();
    }
    CFBRandomAccessFile io(dir.file("later"));
    CFBFrontierBuffer frontier(io, 0, capacity);
    std::vector<std::uint8_t> model;
    const std::uint64_t pieces[] = {100, (2u << 20) - 50, (4u << 20) + 7, (5u << 20) + 3};
    for (std::size_t k = 0; k < std::size(pieces); ++k) {
        const auto bytes = cfbwritetest::patternBytes(300, static_cast<std::uint32_t>(k + 1));
        frontier.write(pieces[k], bytes);
        apply(model, pieces[k], bytes);
    }
    const std::uint64_t from = (2u << 20) - 4096;
    EXPECT_TRUE(frontier.read(from, 8192)
        == std::vector<std::uint8_t>(model.begin() + static_cast<std::ptrdiff_t>(from),
            model.begin() + static_cast<std::ptrdiff_t>(from + 8192)));
    frontier.flush();
    io.close();
    EXPECT_TRUE(cfbwritetest::readFile(dir.file("later")) == model);
}
