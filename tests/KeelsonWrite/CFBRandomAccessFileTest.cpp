/*
 * Runs CFBRandomAccessFile on real files in a temporary directory while fakes stand between it and
 * the system. The fixture's open() installs the fakes, which inject the faults set in the global
 * fake, record the writes and otherwise pass the call on. Tests can therefore check both which
 * system writes were made and what reached the disk. The state in fake lasts until it is reset, so
 * SetUp clears it, and so do the loops that run several rows in one test.
 */
#include "KeelsonWrite/CFBRandomAccessFile.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "tests/KeelsonWrite/CFBWriteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

using keelsonwrite::CFBRandomAccessFile;
using keelsonwrite::CFBWriteError;

namespace {

// The run length at which pending bytes are written out; the coalescing rows go up to it and past
// it.
constexpr std::size_t mib = 1'048'576;

// The seam's state: every pwrite handed to the system, and the faults to inject.
struct FakeSystem {
    // Offset and length of each write passed on, after any cap; calls that fail by injection leave
    // no entry.
    std::vector<std::pair<std::uint64_t, std::size_t>> pwrites;
    int pwriteErrno = 0;       // fail every pwrite with this errno
    bool pwriteZero = false;   // report 0 bytes written
    std::size_t pwriteCap = 0; // write at most this many bytes per call (short writes)
    // Counts down with each interruption, while the other faults stay in force until the test
    // changes them.
    int interruptOnce = 0;     // fail the next pwrite with EINTR
    // For this and the next three, zero lets the call through; any other value is the errno
    // reported with a result of -1.
    int preadErrno = 0;
    int ftruncateErrno = 0;
    int fsyncErrno = 0;
    int closeErrno = 0;
};
// Global because the free functions below carry no state of their own.
FakeSystem fake;

ssize_t fakePwrite(int fd, const void* data, size_t count, off_t offset)
{
    // Comes before the other faults, so a single interruption can be combined with short writes:
    // the first call fails with EINTR and the repeated one is capped.
    if (fake.interruptOnce > 0) {
        --fake.interruptOnce;
        errno = EINTR;
        return -1;
    }
    if (fake.pwriteErrno != 0) {
        errno = fake.pwriteErrno;
        return -1;
    }
    // Leaves errno alone, as a call that returns 0 reports no error.
    if (fake.pwriteZero)
        return 0;
    // Passing on the smaller count makes the real call return it, so the caller has to continue
    // from there.
    if (fake.pwriteCap != 0 && count > fake.pwriteCap)
        count = fake.pwriteCap;
    fake.pwrites.emplace_back(static_cast<std::uint64_t>(offset), count);
    return ::pwrite(fd, data, count, offset);
}

// The same faults as fakePwrite, for a gathered write (recorded as one pwrite).
ssize_t fakePwritev(int fd, const iovec* pieces, int pieceCount, off_t offset)
{
    // Joining the pieces first lets the cap cut at any byte, even in the middle of a piece.
    std::vector<std::uint8_t> joined;
    for (int i = 0; i < pieceCount; ++i) {
        const auto* data = static_cast<const std::uint8_t*>(pieces[i].iov_base);
        joined.insert(joined.end(), data, data + pieces[i].iov_len);
    }
    return fakePwrite(fd, joined.data(), joined.size(), offset);
}

ssize_t fakePread(int fd, void* data, size_t count, off_t offset)
{
    if (fake.preadErrno != 0) {
        errno = fake.preadErrno;
        return -1;
    }
    return ::pread(fd, data, count, offset);
}

int fakeFtruncate(int fd, off_t length)
{
    if (fake.ftruncateErrno != 0) {
        errno = fake.ftruncateErrno;
        return -1;
    }
    return ::ftruncate(fd, length);
}

int fakeFsync(int fd)
{
    if (fake.fsyncErrno != 0) {
        errno = fake.fsyncErrno;
        return -1;
    }
    return ::fsync(fd);
}

int fakeClose(int fd)
{
    ::close(fd); // the descriptor is released either way, as on Linux
    if (fake.closeErrno != 0) {
        errno = fake.closeErrno;
        return -1;
    }
    return 0;
}

class CFBRandomAccessFileTest : public ::testing::Test {
protected:
    // The global outlives each test, so records and faults of the previous one must be dropped
    // here.
    void SetUp() override { fake = FakeSystem{}; }

    // Creates the file, so the name must be new within the test; an existing path is refused. The
    // fakes read their faults when called, so a test can open the file first and break it
    // afterwards.
    std::unique_ptr<CFBRandomAccessFile> open(const std::string& name)
    {
        CFBRandomAccessFile::SystemCalls calls;
        calls.pwrite = fakePwrite;
        calls.pwritev = fakePwritev;
        calls.pread = fakePread;
        calls.ftruncate = fakeFtruncate;
        calls.fsync = fakeFsync;
        calls.close = fakeClose;
        return std::make_unique<CFBRandomAccessFile>(dir.file(name), calls);
    }

    // GoogleTest builds a new fixture object for each test, so different tests may use the same
    // file names.
    cfbwritetest::TempDir dir;
};

TEST_F(CFBRandomAccessFileTest, ContiguousWritesCoalesceIntoFewSystemWrites)
{
    struct Write {
        std::uint64_t offset;
        std::size_t size;
    };
    struct Row {
        const char* label;
        std::vector<Write> writes;
        std::vector<std::pair<std::uint64_t, std::size_t>> pwrites;
    };
    // The limit is checked before and after adding bytes. 1,048,000 + 1,000 would exceed
    // 1,048,576, so the first run goes out alone; (mib - 512) + 512 meets it exactly and goes out
    // at once, leaving the next 512 bytes to start a new run. Only a write that begins where the
    // run ends extends it: a gap, an overlap or a lower offset starts another. The empty write at
    // 9999 does not break the run from 0 to 1024.
    const std::vector<Row> rows = {
        {"adjacent sectors merge", {{512, 512}, {1024, 512}}, {{512, 1024}}},
        {"a gap starts a new run", {{0, 512}, {1024, 512}}, {{0, 512}, {1024, 512}}},
        {"a lower offset flushes first; later bytes win", {{512, 1024}, {0, 1024}}, {{512, 1024}, {0, 1024}}},
        {"an overlap starts a new run", {{0, 1024}, {512, 1024}}, {{0, 1024}, {512, 1024}}},
        {"a run that would pass 1 MiB is flushed before the new bytes", {{0, 1'048'000}, {1'048'000, 1'000}},
            {{0, 1'048'000}, {1'048'000, 1'000}}},
        {"a run of exactly 1 MiB is flushed at once", {{0, mib - 512}, {mib - 512, 512}, {mib, 512}},
            {{0, mib}, {mib, 512}}},
        {"one write above 1 MiB is taken whole", {{4096, 3 * mib}}, {{4096, 3 * mib}}},
        {"empty writes change nothing", {{0, 0}, {0, 512}, {9999, 0}, {512, 512}}, {{0, 1024}}},
    };
    // Gives each row its own file, since an existing one cannot be opened.
    int fileIndex = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fake = FakeSystem{};
        const std::string name = "coalesce" + std::to_string(fileIndex++);
        auto file = open(name);
        std::vector<std::uint8_t> expected;
        // A new seed for each write lets the final comparison show which write an overlapped range
        // came from.
        std::uint32_t seed = 1;
        for (const Write& w : row.writes) {
            const auto bytes = cfbwritetest::patternBytes(w.size, seed++);
            file->write(w.offset, bytes);
            // An empty write must not lengthen the model, just as it does not lengthen the file.
            if (expected.size() < w.offset + w.size && w.size > 0)
                expected.resize(w.offset + w.size, 0);
            std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(w.offset));
        }
        // The last run may still be in memory; closing writes it, so both checks have to follow.
        file->close();
        EXPECT_EQ(fake.pwrites, row.pwrites);
        EXPECT_EQ(cfbwritetest::readFile(dir.file(name)), expected);
    }
}

TEST_F(CFBRandomAccessFileTest, ReadSeesPendingBytesAndZerosPastTheEnd)
{
    auto file = open("read.bin");
    const auto bytes = cfbwritetest::patternBytes(100, 7);
    file->write(0, bytes);
    EXPECT_EQ(file->pendingCount(), 100u);
    // Asks for bytes 50 to 149 of a 100-byte file: the first half is pending data and the second
    // lies past the end, yet the full count comes back.
    const auto got = file->read(50, 100);
    ASSERT_EQ(got.size(), 100u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 50, bytes.begin() + 50));
    EXPECT_TRUE(std::all_of(got.begin() + 50, got.end(), [](std::uint8_t b) { return b == 0; }));
    // The read wrote the pending run out, so nothing remains in memory.
    EXPECT_EQ(file->pendingCount(), 0u);
}

TEST_F(CFBRandomAccessFileTest, TruncateShortensOrExtendsWithZeros)
{
    auto file = open("truncate.bin");
    file->write(0, cfbwritetest::patternBytes(1000, 3));
    // The 1,000 bytes are still pending here. They must not come back after the cut, which the
    // size check and the later zeros confirm.
    file->truncate(600);
    EXPECT_EQ(std::filesystem::file_size(dir.file("truncate.bin")), 600u);
    file->truncate(5000);
    file->close();
    const auto content = cfbwritetest::readFile(dir.file("truncate.bin"));
    ASSERT_EQ(content.size(), 5000u);
    // Bytes 600 to 999 once held pattern data; growing the file again must show zeros there, not
    // the old content.
    EXPECT_TRUE(std::all_of(content.begin() + 600, content.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(CFBRandomAccessFileTest, CloseTwiceIsHarmlessAndReleaseDiscardsPendingBytes)
{
    {
        // Destroyed at the end of this block without a close. The file exists because opening
        // created it, but its 10 bytes are discarded, so a caller who wants them must flush or
        // close.
        auto file = open("released.bin");
        file->write(0, cfbwritetest::patternBytes(10, 1));
    }
    EXPECT_EQ(std::filesystem::file_size(dir.file("released.bin")), 0u);

    auto file = open("closed.bin");
    file->write(0, cfbwritetest::patternBytes(10, 1));
    file->close();
    EXPECT_FALSE(file->isOpen());
    // The second close does nothing and does not throw.
    file->close();
    EXPECT_EQ(std::filesystem::file_size(dir.file("closed.bin")), 10u);
    // A closed file takes no more bytes: they could never reach the disk.
    const auto error = cfbwritetest::expectCFBWriteError([&] { file->write(10, cfbwritetest::patternBytes(1, 1)); });
    EXPECT_EQ(error.kind(), CFBWriteError::Kind::ioError);
}

TEST_F(CFBRandomAccessFileTest, CreationNeverOpensAnExistingPath)
{
    const auto existing = dir.file("existing.aaf");
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // row runs.
    std::ofstream(existing) << "keep";
    const auto dangling = dir.file("link.aaf");
    std::filesystem::create_symlink(dir.file("target.aaf"), dangling);

    struct Row {
        std::filesystem::path path;
        int errnoValue;
    };
    const std::vector<Row> rows = {
        {existing, EEXIST},
        {dangling, EEXIST}, // a link is never followed, even to a missing target
        {dir.file("missing/out.aaf"), ENOENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string());
        // The constructor itself creates the file and throws; this runs on the default system
        // calls, not the fakes.
        const auto error = cfbwritetest::expectCFBWriteError([&] { CFBRandomAccessFile file(row.path); });
        EXPECT_EQ(error.kind(), CFBWriteError::Kind::createFailed);
        EXPECT_EQ(error.text(), row.path.string() + ": errno " + std::to_string(row.errnoValue));
        EXPECT_EQ(error.errorNumber(), row.errnoValue);
    }
    // The refused attempts must leave no trace: the old file keeps its text and the link's target
    // is not created.
    EXPECT_EQ(cfbwritetest::readFile(existing), std::vector<std::uint8_t>({'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("target.aaf")));
}

TEST_F(CFBRandomAccessFileTest, SystemCallFailuresSurfaceWithTheirErrno)
{
    struct Row {
        const char* label;
        // Runs after the file is open, so the fault hits the action and not the creation.
        std::function<void()> inject;
        std::function<void(CFBRandomAccessFile&)> action;
        std::string description;
    };
    const auto bytes = cfbwritetest::patternBytes(4096, 5);
    // The expected texts carry the numeric values: ENOSPC is 28, EIO 5 and EFBIG 27. Each names
    // the call that failed first, so the sync in the second row reports pwrite, because pending
    // bytes go out before fsync.
    const std::vector<Row> rows = {
        {"disk full on flush", [] { fake.pwriteErrno = ENOSPC; }, [&](CFBRandomAccessFile& f) {
             f.write(0, bytes);
             f.flush();
         }, "CFB write I/O error: pwrite failed: errno 28"},
        {"nothing written", [] { fake.pwriteZero = true; }, [&](CFBRandomAccessFile& f) {
             f.write(0, bytes);
             f.sync();
         }, "CFB write I/O error: pwrite failed: errno 0"},
        {"read error", [] { fake.preadErrno = EIO; }, [](CFBRandomAccessFile& f) { f.read(0, 10); },
            "CFB write I/O error: pread failed: errno 5"},
        {"file too large on truncate", [] { fake.ftruncateErrno = EFBIG; },
            [](CFBRandomAccessFile& f) { f.truncate(1 << 20); }, "CFB write I/O error: ftruncate failed: errno 27"},
        {"fsync error", [] { fake.fsyncErrno = EIO; }, [](CFBRandomAccessFile& f) { f.sync(); },
            "CFB write I/O error: fsync failed: errno 5"},
        {"close error", [] { fake.closeErrno = EIO; }, [](CFBRandomAccessFile& f) { f.close(); },
            "CFB write I/O error: close failed: errno 5"},
        {"a full disk at close keeps the file open", [] { fake.pwriteErrno = ENOSPC; },
            [&](CFBRandomAccessFile& f) {
                // Closing writes the pending bytes before it releases the descriptor, hence a
                // pwrite error and not a close error.
                f.write(0, bytes);
                f.close();
            }, "CFB write I/O error: pwrite failed: errno 28"},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fake = FakeSystem{};
        auto file = open("fault" + std::to_string(index++));
        row.inject();
        // A write that returns 0 sets no errno, and its row expects 0, so a value left by an
        // earlier call must not show up.
        errno = 0;
        const auto error = cfbwritetest::expectCFBWriteError([&] { row.action(*file); });
        EXPECT_EQ(error.description(), row.description);
        // The errno travels beside the text, so a full disk can be named.
        EXPECT_EQ("errno " + std::to_string(error.errorNumber()), row.description.substr(row.description.rfind("errno ")));
    }
}

TEST_F(CFBRandomAccessFileTest, AFailedFlushKeepsItsBytesForTheNextAttempt)
{
    auto file = open("retry.bin");
    const auto bytes = cfbwritetest::patternBytes(3000, 9);
    file->write(100, bytes);
    fake.pwriteErrno = ENOSPC;
    // The error leaves the object as it was, open and with all 3,000 bytes pending, so the caller
    // can free space and close again.
    cfbwritetest::expectCFBWriteError([&] { file->close(); });
    EXPECT_TRUE(file->isOpen());
    EXPECT_EQ(file->pendingCount(), 3000u);

    fake.pwriteErrno = 0;
    fake.pwriteCap = 700;   // the system takes the run in short pieces
    fake.interruptOnce = 1; // and is interrupted once
    file->close();
    EXPECT_FALSE(file->isOpen());
    const auto content = cfbwritetest::readFile(dir.file("retry.bin"));
    // The data starts at offset 100, so 100 + 3,000 bytes are expected.
    ASSERT_EQ(content.size(), 3100u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), content.begin() + 100));
    EXPECT_EQ(fake.pwrites.size(), 5u); // 700 x 4 + 200, each continuing the last
    // Four pieces of 700 cover offsets 100 to 2,899, which leaves 200 bytes at 2,900. The
    // interrupted call is not recorded.
    EXPECT_EQ(fake.pwrites.back(), std::make_pair(std::uint64_t{2900}, std::size_t{200}));
}

// A gathered write reaches the file in one call after what is pending, from
// the caller's pieces; short writes and interruptions resume where they
// stopped, and a failure keeps every byte pending for the next attempt.
TEST_F(CFBRandomAccessFileTest, GatheredPiecesReachTheFileBackToBack)
{
    const auto a = cfbwritetest::patternBytes(3000, 1);
    const auto b = cfbwritetest::patternBytes(512, 2);
    const auto c = cfbwritetest::patternBytes(5000, 3);
    // The empty piece must add nothing and must not end the sequence early.
    const std::vector<std::span<const std::uint8_t>> pieces = {a, {}, b, c};
    std::vector<std::uint8_t> joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    joined.insert(joined.end(), c.begin(), c.end());
    struct Row {
        const char* label;
        std::size_t cap;
        int interrupts;
        std::size_t calls;
    };
    // The pieces hold 3,000 + 512 + 5,000 = 8,512 bytes. Uncapped, that is one call for the
    // pending 100 bytes and one for the pieces; capped at 1,000 it is one for the pending bytes
    // and nine for the pieces, ten in all.
    for (const Row& row : {Row{"whole", 0, 0, 2}, Row{"short writes", 1000, 1, 10}}) {
        SCOPED_TRACE(row.label);
        fake = FakeSystem{};
        auto file = open(std::string("gathered-") + row.label);
        file->write(0, cfbwritetest::patternBytes(100, 4)); // pending, goes first
        fake.pwriteCap = row.cap;
        fake.interruptOnce = row.interrupts;
        file->writeGathered(100, pieces);
        // Success leaves no copy of the pieces behind in memory.
        EXPECT_EQ(file->pendingCount(), 0u);
        EXPECT_EQ(fake.pwrites.size(), row.calls);
        file->close();
        const auto onDisk = cfbwritetest::readFile(dir.file(std::string("gathered-") + row.label));
        ASSERT_EQ(onDisk.size(), 100 + joined.size());
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), onDisk.begin() + 100));
    }

    // Clears the 1,000-byte cap left by the last row.
    fake = FakeSystem{};
    auto file = open("gathered-failing");
    fake.pwriteErrno = ENOSPC;
    const auto error = cfbwritetest::expectCFBWriteError([&] { file->writeGathered(512, pieces); });
    EXPECT_EQ(error.description(), "CFB write I/O error: pwritev failed: errno 28");
    // After the failure all 8,512 bytes are held by the file, so the close below can write them
    // without being given the pieces again.
    EXPECT_EQ(file->pendingCount(), joined.size());
    fake.pwriteErrno = 0;
    file->close();
    const auto onDisk = cfbwritetest::readFile(dir.file("gathered-failing"));
    // Nothing was written below offset 512, so the file is that gap plus the joined pieces.
    ASSERT_EQ(onDisk.size(), 512 + joined.size());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), onDisk.begin() + 512));
}

} // namespace
