/*
 * Checks where a stream's bytes are placed as it grows: in 64-byte mini sectors while it holds
 * fewer than 4096 bytes, in regular sectors from 4096 on. The tests create a file, open streams on
 * it, write patterned bytes and look at the sector chain and the MiniFAT in memory. Some then
 * close the file and read it again through the separate Keelson reader, so that writer and reader
 * have to agree on the result. The streams of one file share its mini stream and MiniFAT, which is
 * why freeing and reuse are tested with two of them. The last two tests set sizes around 2 GiB
 * without writing data.
 */
#include "KeelsonWrite/CFBWriteStream.h"

#include "Keelson/storage/CompoundFile.h"
#include "KeelsonWrite/CFBSectorValues.h"
#include "KeelsonWrite/CFBWriteDirEntry.h"
#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/CFBWriteFile.h"
#include "tests/KeelsonWrite/CFBWriteTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using keelsonwrite::CFBWriteError;
using keelsonwrite::CFBWriteFile;
namespace kw = keelsonwrite;

namespace {

TEST(CFBWriteStreamTest, SizeDecidesBetweenMiniAndRegularSectors)
{
    struct Row {
        std::int64_t sectorSize;
        std::vector<std::size_t> writes;
        bool mini;
        std::size_t chainLength;
    };
    // chainLength is the total size divided by the sector size in use, rounded up. 4095 bytes need
    // 64 mini sectors of 64 bytes, 10'000 bytes need 20 sectors of 512, and 64 + 64 + 4000 = 4128
    // bytes need 2 sectors of 4096. The mini sector size stays 64 for both sector sizes.
    const std::vector<Row> rows = {
        {512, {4095}, true, 64},
        {512, {4096}, false, 8},
        {4096, {4096}, false, 1},
        {4096, {4095}, true, 64},
        {512, {100}, true, 2},
        {512, {10'000}, false, 20},
        {512, {3000, 2000}, false, 10},   // leaves the mini stream on the second write
        {4096, {64, 64, 4000}, false, 2}, // and in several small steps
        {512, {}, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.sectorSize << " / " << ::testing::PrintToString(row.writes));
        cfbwritetest::TempDir dir;
        const auto path = dir.file("stream.aaf");
        auto file = CFBWriteFile::create(path, row.sectorSize);
        auto stream = file->openStream("s");
        std::vector<std::uint8_t> expected;
        // A new seed for each write gives the pieces different contents, so pieces swapped or
        // repeated while the stream moves to regular sectors would show up in the final
        // comparison.
        std::uint32_t seed = 1;
        for (const std::size_t count : row.writes) {
            const auto bytes = cfbwritetest::patternBytes(count, seed++);
            stream.write(bytes);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(stream.fatChain().size(), row.chainLength);
        EXPECT_EQ(stream.size(), expected.size());
        EXPECT_EQ(stream.position(), expected.size());
        if (row.writes.empty()) {
            EXPECT_EQ(stream.entry().startingSector(), kw::NOSTREAM);
        }
        // A stream that never was small allocates no mini sector at all.
        if (!row.writes.empty() && row.writes.front() >= 4096) {
            EXPECT_TRUE(file->minifat().empty());
        }
        // Closing has to come before the reread, which opens the same path and expects a finished
        // file with no diagnostics.
        file->close();

        keelson::DiagnosticsSink sink;
        keelson::CompoundFile reread(path, &sink);
        EXPECT_TRUE(sink.entries().empty());
        keelson::CFBStream readBack(reread, *reread.entry("s"));
        EXPECT_EQ(readBack.isMiniStream(), row.mini);
        EXPECT_EQ(readBack.readAll(), expected);
    }
}

TEST(CFBWriteStreamTest, AHundredByteStreamTakesMiniSectorsZeroAndOne)
{
    cfbwritetest::TempDir dir;
    auto file = CFBWriteFile::create(dir.file("small.aaf"), 512);
    auto stream = file->openStream("s");
    stream.write(cfbwritetest::patternBytes(100, 1));
    // For a small stream fatChain() lists mini sector numbers: 100 bytes fill sector 0 and 36
    // bytes of sector 1. The MiniFAT then links 0 to 1 and ends the chain at 1.
    EXPECT_EQ(stream.fatChain(), (kw::CFBSectorTable{0, 1}));
    EXPECT_EQ(stream.entry().startingSector(), 0u);
    EXPECT_EQ(file->minifat()[0], 1u);
    EXPECT_EQ(file->minifat()[1], kw::ENDOFCHAIN);
}

TEST(CFBWriteStreamTest, LeavingTheMiniStreamFreesItsMiniSectorsForReuse)
{
    cfbwritetest::TempDir dir;
    const auto path = dir.file("move.aaf");
    auto file = CFBWriteFile::create(path, 512);
    auto grown = file->openStream("grown");
    const auto first = cfbwritetest::patternBytes(3000, 1);
    const auto second = cfbwritetest::patternBytes(2000, 2);
    grown.write(first);
    // 3000 / 64 rounds up to 47, so the stream holds mini sectors 0 to 46. The checks below look
    // at the two ends of that range.
    ASSERT_EQ(grown.fatChain().size(), 47u);
    // The total becomes 5000 bytes, past the 4096 limit, so the first 3000 bytes have to move to
    // regular sectors along with the new ones.
    grown.write(second);
    EXPECT_EQ(file->minifat()[0], kw::FREESECT);
    EXPECT_EQ(file->minifat()[46], kw::FREESECT);

    auto small = file->openStream("small");
    small.write(cfbwritetest::patternBytes(100, 3));
    EXPECT_EQ(small.fatChain(), (kw::CFBSectorTable{46, 45})); // last freed first
    file->close();

    keelson::CompoundFile reread(path);
    std::vector<std::uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(keelson::CFBStream(reread, *reread.entry("grown")).readAll(), expected);
    EXPECT_EQ(keelson::CFBStream(reread, *reread.entry("small")).readAll(), cfbwritetest::patternBytes(100, 3));
    // The mini stream reaches its last used mini sector (46).
    EXPECT_EQ(reread.entry("/")->byteSize(), 47u * 64u);
}

TEST(CFBWriteStreamTest, CloseReleasesAMiniStreamThatNoStreamUses)
{
    cfbwritetest::TempDir dir;
    const auto path = dir.file("released.aaf");
    auto file = CFBWriteFile::create(path, 512);
    auto a = file->openStream("a");
    auto b = file->openStream("b");
    a.write(cfbwritetest::patternBytes(100, 1));
    b.write(cfbwritetest::patternBytes(100, 2));
    // Both streams are small before either grows, so the mini stream is still in use after the
    // first one leaves. It loses its last user when b reaches 5100 bytes as well.
    a.write(cfbwritetest::patternBytes(5000, 3));
    b.write(cfbwritetest::patternBytes(5000, 4));
    file->close();
    EXPECT_EQ(file->root().startingSector(), kw::NOSTREAM);
    EXPECT_EQ(file->root().streamSize(), 0u);
    EXPECT_FALSE(file->minifat().empty()); // the MiniFAT stays, every entry free

    keelson::DiagnosticsSink sink;
    keelson::CompoundFile reread(path, &sink);
    EXPECT_TRUE(sink.entries().empty());
    EXPECT_EQ(keelson::CFBStream(reread, *reread.entry("b")).size(), 5100u);
}

TEST(CFBWriteStreamTest, Version3StreamsStopAt2GiB)
{
    cfbwritetest::TempDir dir;
    auto file = CFBWriteFile::create(dir.file("limit.aaf"), 512);
    auto stream = file->openStream("huge");
    // One byte over 2 GiB is refused and exactly 2 GiB is accepted, which fixes the limit as
    // inclusive for 512-byte sectors.
    const auto error = cfbwritetest::expectCFBWriteError([&] { stream.setSize(0x80000001u); });
    EXPECT_EQ(error.kind(), CFBWriteError::Kind::limitExceeded);
    EXPECT_EQ(stream.size(), 0u); // refused before anything changed
    stream.setSize(0x80000000u);  // the format's largest version-3 stream
    EXPECT_EQ(stream.size(), 0x80000000u);
    // Abandoned without close.
}

TEST(CFBWriteStreamTest, Version4StreamsMayPass2GiB)
{
    cfbwritetest::TempDir dir;
    auto file = CFBWriteFile::create(dir.file("large.aaf"), 4096);
    auto stream = file->openStream("huge");
    stream.setSize(0x80001000u);
    // 0x80001000 / 0x1000 = 0x80001 sectors: the whole chain is allocated by setSize alone, with
    // no data written.
    EXPECT_EQ(stream.fatChain().size(), 0x80001u);
}

} // namespace
