/*
 * Exercises the compound file writer as a whole: its layout on disk, path handling, sector
 * allocation and behaviour around close. Layout tests close the file and then inspect raw bytes or
 * reopen it with the Keelson reader, where an empty diagnostics sink means the reader found
 * nothing to report. Allocation tests call the sector functions directly and look at the FAT,
 * DIFAT and MiniFAT tables in memory. Expected sector numbers depend on a new file starting with
 * the directory in sector 0 and the FAT in sector 1, so the first sector handed out is 2.
 */
#include "KeelsonWrite/CFBWriteFile.h"

#include "Keelson/storage/CompoundFile.h"
#include "KeelsonWrite/CFBSectorValues.h"
#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/CFBWriteStream.h"
#include "tests/KeelsonWrite/CFBWriteTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <vector>

using keelsonwrite::CFBWriteDirEntry;
using keelsonwrite::CFBWriteError;
using keelsonwrite::CFBWriteFile;
using Type = CFBWriteDirEntry::ObjectType;
namespace kw = keelsonwrite;

namespace {

TEST(CFBWriteFileTest, AnEmptyFileHasHeaderDirectoryAndOneFATSector)
{
    // The length is three sectors: the header, the directory in sector 0 and the FAT in sector 1,
    // so 3 x 512 = 1536 or 3 x 4096 = 12288. The default class ID in the header, which starts at
    // byte 8, differs between the two sector sizes.
    struct Row {
        std::int64_t sectorSize;
        std::size_t length;
        std::uint16_t major;
        std::uint8_t clsidFirst;
    };
    for (const Row& row : std::vector<Row>{{512, 1536, 3, 0x41}, {4096, 12288, 4, 0x01}}) {
        SCOPED_TRACE(row.sectorSize);
        cfbwritetest::TempDir dir;
        const auto path = dir.file("empty.aaf");
        auto file = CFBWriteFile::create(path, row.sectorSize);
        file->close();
        file->close(); // a second close does nothing
        const auto bytes = cfbwritetest::readFile(path);
        ASSERT_EQ(bytes.size(), row.length);
        EXPECT_EQ(cfbwritetest::u16At(bytes, 26), row.major);
        EXPECT_EQ(bytes[8], row.clsidFirst);
        EXPECT_EQ(cfbwritetest::u32At(bytes, 44), 1u);          // FAT sectors
        EXPECT_EQ(cfbwritetest::u32At(bytes, 60), kw::ENDOFCHAIN); // no MiniFAT
        EXPECT_EQ(cfbwritetest::u32At(bytes, 76), 1u);          // DIFAT slot 0 = sector 1
        // Root Entry at sector 0: no mini stream yet.
        const std::size_t root = static_cast<std::size_t>(row.sectorSize);
        // Sector n starts at byte (n + 1) x sector size because the header fills the first block,
        // so entry 0 lies at byte 512 or 4096. Within the entry, byte 66 is the object type (5 for
        // the root), 116 the starting sector and 120 the size.
        EXPECT_EQ(bytes[root + 66], 5);
        EXPECT_EQ(cfbwritetest::u32At(bytes, root + 116), kw::NOSTREAM);
        EXPECT_EQ(cfbwritetest::u32At(bytes, root + 120), 0u);

        keelson::DiagnosticsSink sink;
        keelson::CompoundFile reread(path, &sink);
        EXPECT_TRUE(sink.entries().empty());
        EXPECT_EQ(reread.entry("/")->name(), "Root Entry");
    }
}

// Work handed to close runs once the whole file is with the system (a
// reader then sees every byte it will hold) and only once.
TEST(CFBWriteFileTest, CloseRunsTheCallersWorkOnceTheFileIsComplete)
{
    cfbwritetest::TempDir dir;
    const auto path = dir.file("complete.aaf");
    auto file = CFBWriteFile::create(path, 512);
    file->addEntry("Storage", Type::storage);
    // 300 bytes stay below the 4096-byte cutoff and go to the mini stream, while 70000 go to
    // ordinary sectors, so both kinds of storage must be complete when the callback runs.
    file->openStream("Storage/small").write(cfbwritetest::patternBytes(300, 1));
    file->openStream("big").write(cfbwritetest::patternBytes(70000, 2));
    int calls = 0;
    std::vector<std::uint8_t> seen;
    file->close([&] {
        ++calls;
        seen = cfbwritetest::readFile(path);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(file->isOpen());
    // The copy taken inside the callback equals the final file, so close changes no byte after
    // running the work.
    EXPECT_TRUE(seen == cfbwritetest::readFile(path));
}

TEST(CFBWriteFileTest, TheFirstAddedEntryOpensTheSecondDirectorySector)
{
    // A sector holds 512 / 128 = 4 or 4096 / 128 = 32 entries. The first added entry does not fill
    // slot 1 beside the root but starts a new directory sector, hence number 4 or 32. The header's
    // count of directory sectors, at byte 40, stays 0 in the 512-byte version of the format and is
    // 2 here with 4096.
    struct Row {
        std::int64_t sectorSize;
        std::uint32_t firstNumber;
        std::uint32_t headerDirSectors;
    };
    for (const Row& row : std::vector<Row>{{512, 4, 0}, {4096, 32, 2}}) {
        SCOPED_TRACE(row.sectorSize);
        cfbwritetest::TempDir dir;
        const auto path = dir.file("first.aaf");
        auto file = CFBWriteFile::create(path, row.sectorSize);
        // Both header fields are set after create and must still reach the file: the signature at
        // byte 52, the class ID at byte 8.
        file->transactionSignature = 0x01020304;
        file->headerCLSID.fill(0xAB);
        EXPECT_EQ(file->addEntry("A", Type::storage).dirID(), row.firstNumber);
        // The directory's second sector is 2 because sector 1 already holds the FAT.
        EXPECT_EQ(file->dirFatChain(), (std::vector<std::uint32_t>{0, 2}));
        file->close();
        const auto bytes = cfbwritetest::readFile(path);
        EXPECT_EQ(cfbwritetest::u32At(bytes, 40), row.headerDirSectors);
        EXPECT_EQ(cfbwritetest::u32At(bytes, 52), 0x01020304u);
        EXPECT_EQ(bytes[8], 0xAB);
        // Unused slots of the directory are all zero bytes.
        const std::size_t slot1 = static_cast<std::size_t>(row.sectorSize) + 128;
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(slot1),
            bytes.begin() + static_cast<std::ptrdiff_t>(slot1 + 128), [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(CFBWriteFileTest, AddingAndOpeningRefuseBadPaths)
{
    struct Row {
        const char* label;
        std::function<void(CFBWriteFile&)> action;
        CFBWriteError::Kind kind;
        std::string text;
    };
    // The expected texts differ in how they show the path: parent errors give the resolved form,
    // "/A" for "A/B", while the others repeat what the caller passed, such as "/D/".
    const std::vector<Row> rows = {
        {"parent missing", [](CFBWriteFile& f) { f.addEntry("A/B", Type::storage); }, CFBWriteError::Kind::notFound,
            "parent dirname does not exist: /A"},
        {"parent is a stream", [](CFBWriteFile& f) { f.addEntry("S/x", Type::stream); },
            CFBWriteError::Kind::invalidArgument, "cannot add entry to non-storage type at /S"},
        {"added twice", [](CFBWriteFile& f) { f.addEntry("/D/", Type::storage); }, CFBWriteError::Kind::alreadyExists,
            "/D/"},
        {"the root", [](CFBWriteFile& f) { f.addEntry("/", Type::storage); }, CFBWriteError::Kind::alreadyExists, "/"},
        {"open a storage", [](CFBWriteFile& f) { f.openStream("D"); }, CFBWriteError::Kind::invalidArgument,
            "can only open stream-type entries: D"},
        {"open the root", [](CFBWriteFile& f) { f.openStream(""); }, CFBWriteError::Kind::invalidArgument,
            "can only open stream-type entries: "},
        {"a 32-unit name", [](CFBWriteFile& f) { f.addEntry(std::string(32, 'n'), Type::stream); },
            CFBWriteError::Kind::invalidArgument, "name of 32 UTF-16 units is longer than 31: " + std::string(32, 'n')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        cfbwritetest::TempDir dir;
        auto file = CFBWriteFile::create(dir.file("paths.aaf"), 512);
        // S takes entry 4 and D entry 5, so the check after the refused action expects 6; a failed
        // call that had used up a number would give 7.
        file->openStream("S");
        file->addEntry("D", Type::storage);
        const auto error = cfbwritetest::expectCFBWriteError([&] { row.action(*file); });
        EXPECT_EQ(error.kind(), row.kind);
        EXPECT_EQ(error.text(), row.text);
        // A refused name spends no entry number.
        EXPECT_EQ(file->addEntry("next", Type::stream).dirID(), 6u);
    }
}

TEST(CFBWriteFileTest, PathsResolveCaseSensitivelyAndIgnoreEmptyPieces)
{
    cfbwritetest::TempDir dir;
    auto file = CFBWriteFile::create(dir.file("case.aaf"), 512);
    auto& a = file->addEntry("a", Type::storage);
    auto& b = file->addEntry("a/b", Type::stream);
    // Lookup is exact even though the sort order treats "a" and "A" as equal, so names differing
    // only in case can sit side by side and each be found.
    EXPECT_EQ(file->entry("A"), nullptr);
    EXPECT_EQ(file->entry("a"), &a);
    EXPECT_EQ(file->entry("//a///b/"), &b);
    EXPECT_EQ(file->entry(""), &file->root());
    // b is a stream, so nothing can lie below it and the lookup yields null instead of throwing.
    EXPECT_EQ(file->entry("a/b/c"), nullptr);
    // Opening an existing stream reaches the same entry; a missing one is created empty.
    EXPECT_EQ(&file->openStream("/a/b").entry(), &b);
    auto created = file->openStream("a/new");
    // An empty stream owns no sector; NOSTREAM marks that until something is written.
    EXPECT_EQ(created.entry().startingSector(), kw::NOSTREAM);
    EXPECT_EQ(created.size(), 0u);
}

TEST(CFBWriteFileTest, SectorsComeFromEachNewFATRangeLowestFirst)
{
    struct Row {
        std::int64_t sectorSize;
        std::uint32_t lastOfFirstRange;
        std::uint32_t secondFATSector;
    };
    for (const Row& row : std::vector<Row>{{512, 127, 128}, {4096, 1023, 1024}}) {
        SCOPED_TRACE(row.sectorSize);
        cfbwritetest::TempDir dir;
        auto file = CFBWriteFile::create(dir.file("sectors.aaf"), row.sectorSize);
        // FAT entries take 4 bytes, so one FAT sector describes 128 or 1024 sectors. Sectors 0 and
        // 1 are already in use, which leaves 2 to 127 or 2 to 1023 to hand out.
        for (std::uint32_t expected = 2; expected <= row.lastOfFirstRange; ++expected)
            ASSERT_EQ(file->allocateSector(), expected);
        // The next request finds the range full. The first sector of the new range becomes its FAT
        // sector, so with 512 bytes 128 is the FAT, listed in the second DIFAT slot of the header,
        // and the caller gets 129.
        EXPECT_EQ(file->allocateSector(), row.secondFATSector + 1);
        EXPECT_EQ(file->fat()[row.secondFATSector], kw::FATSECT);
        EXPECT_EQ(file->difat()[0][1], row.secondFATSector);
        EXPECT_EQ(file->fatSectorCount(), 2u);
    }
}

TEST(CFBWriteFileTest, The110thFATSectorBringsADIFATSector)
{
    cfbwritetest::TempDir dir;
    const auto path = dir.file("difat.aaf");
    auto file = CFBWriteFile::create(path, 512);
    while (file->fatSectorCount() < 110)
        file->allocateSector();
    // The header lists 109 FAT sectors, so the 110th has no slot there. It sits at the start of
    // its own range, 109 x 128 = 13952, and the DIFAT sector that must list it follows at 13953.
    const std::uint32_t f = 109 * 128;
    EXPECT_EQ(file->difatSectorStart(), f + 1);
    EXPECT_EQ(file->difatSectorCount(), 1u);
    EXPECT_EQ(file->fat()[f], kw::FATSECT);
    EXPECT_EQ(file->fat()[f + 1], kw::DIFSECT);
    // Element 0 is the header's list and element 1 the new DIFAT sector. That sector's last slot
    // is not a FAT sector number but the link to a next DIFAT sector, here the end of the chain.
    ASSERT_EQ(file->difat().size(), 2u);
    EXPECT_EQ(file->difat()[1][0], f);
    EXPECT_EQ(file->difat()[1].back(), kw::ENDOFCHAIN);
    file->close();

    keelson::DiagnosticsSink sink;
    keelson::CompoundFile reread(path, &sink);
    EXPECT_TRUE(sink.entries().empty());
    EXPECT_EQ(reread.fat().size(), 110u * 128u);
    EXPECT_EQ(reread.fat()[f + 1], kw::DIFSECT);
}

TEST(CFBWriteFileTest, TheRangeLockSectorIsNeverHandedOut)
{
    // With 4096-byte sectors, sector 0x7FFFE starts at (0x7FFFE + 1) x 4096 = 0x7FFFF000. It
    // therefore contains byte 0x7FFFFF00, where the format places the range lock, and must hold no
    // data.
    constexpr std::uint32_t rangeLock = 0x7FFFE;
    cfbwritetest::TempDir dir;
    auto file = CFBWriteFile::create(dir.file("rangelock.aaf"), 4096);
    std::uint32_t n = 0;
    // Running a few sectors past the lock shows that allocation skips it and goes on.
    while (n < rangeLock + 8) {
        n = file->allocateSector();
        ASSERT_NE(n, rangeLock);
    }
    // The skipped sector is marked as a chain of its own, so it does not count as free.
    EXPECT_EQ(file->fat()[rangeLock], kw::ENDOFCHAIN);
    // Abandoned without close: nothing of 2 GiB is written.
}

TEST(CFBWriteFileTest, FreedSectorsAreReusedLastFreedFirst)
{
    cfbwritetest::TempDir dir;
    auto file = CFBWriteFile::create(dir.file("free.aaf"), 512);
    // Passing no previous sector starts a chain; passing one links the new sector behind it. The
    // false selects the FAT, true the MiniFAT.
    const std::uint32_t a = file->appendSector(std::nullopt, false);
    const std::uint32_t b = file->appendSector(a, false);
    const std::uint32_t c = file->appendSector(b, false);
    EXPECT_EQ(file->chain(a, false), (std::vector<std::uint32_t>{a, b, c}));
    file->freeChain(a, false);
    EXPECT_EQ(file->fat()[b], kw::FREESECT);
    // freeChain releases a, b and c in chain order, so c was freed last and comes back first.
    EXPECT_EQ(file->allocateSector(), c);
    EXPECT_EQ(file->allocateSector(), b);
    EXPECT_EQ(file->allocateSector(), a);
}

TEST(CFBWriteFileTest, ALoopingChainFailsInsteadOfRunningForever)
{
    struct Row {
        bool mini;
        std::string text;
    };
    for (const Row& row : std::vector<Row>{{false, "cyclic FAT chain at "}, {true, "cyclic MINIFAT chain at "}}) {
        cfbwritetest::TempDir dir;
        auto file = CFBWriteFile::create(dir.file("loop.aaf"), 512);
        const std::uint32_t a = file->appendSector(std::nullopt, row.mini);
        const std::uint32_t b = file->appendSector(a, row.mini);
        // The chain ran a to b and ended; pointing b back at a closes the loop.
        file->setTableEntry(b, a, row.mini);
        const auto error = cfbwritetest::expectCFBWriteError([&] { file->chain(a, row.mini); });
        EXPECT_EQ(error.description(), "CFB write tree corrupt: " + row.text + std::to_string(a));
        // Following a broken chain frees nothing.
        file->freeChain(a, row.mini);
        // freeChain does not throw on the loop, unlike chain, and a still links to b. A partly
        // freed chain would have put sectors still linked from elsewhere up for reuse.
        EXPECT_EQ((row.mini ? file->minifat() : file->fat())[a], b);
    }
}

TEST(CFBWriteFileTest, MiniSectorsGrowTheMiniFATThenTheMiniStream)
{
    // A mini sector is 64 bytes, so one sector of the mini stream holds 512 / 64 = 8 or 4096 / 64
    // = 64 of them; the next one needs a second sector.
    struct Row {
        std::int64_t sectorSize;
        std::uint32_t firstInSecondSector;
    };
    for (const Row& row : std::vector<Row>{{512, 8}, {4096, 64}}) {
        SCOPED_TRACE(row.sectorSize);
        cfbwritetest::TempDir dir;
        auto file = CFBWriteFile::create(dir.file("mini.aaf"), row.sectorSize);
        EXPECT_EQ(file->allocateMiniSector(), 0u);
        EXPECT_EQ(file->minifatSectorStart(), 2u); // the MiniFAT's sector first,
        EXPECT_EQ(file->miniStreamChain(), std::vector<std::uint32_t>{3}); // then the mini stream's
        // The mini stream has no entry of its own: the root entry's starting sector leads to it.
        EXPECT_EQ(file->root().startingSector(), 3u);
        for (std::uint32_t m = 1; m < row.firstInSecondSector; ++m) {
            ASSERT_EQ(file->allocateMiniSector(), m);
            ASSERT_EQ(file->miniStreamChain().size(), 1u);
        }
        EXPECT_EQ(file->allocateMiniSector(), row.firstInSecondSector);
        EXPECT_EQ(file->miniStreamChain(), (std::vector<std::uint32_t>{3, 4}));
        EXPECT_EQ(file->fat()[3], 4u);
    }
}

// A file-size limit makes the disk refuse writes part-way, like a full disk.
class FileSizeLimit {
public:
    // By default SIGXFSZ ends the process, so it is ignored before the limit drops; an oversized
    // write then fails with an error code instead. Only the soft limit is lowered, so the saved
    // value can be restored without special rights. Both settings apply to the whole process,
    // which is why the object should live only as long as the failing writes.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { lift(); }
    // The limit is raised before the signal's old handling returns, the reverse of the
    // constructor. The flag lets the destructor run after an explicit lift without restoring
    // twice.
    void lift()
    {
        if (lifted_)
            return;
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
        lifted_ = true;
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
    bool lifted_ = false;
};

TEST(CFBWriteFileTest, AWriteRefusedByTheDiskFailsCloseAndLeavesTheFileOpen)
{
    cfbwritetest::TempDir dir;
    const auto path = dir.file("full.aaf");
    auto file = CFBWriteFile::create(path, 512);
    // Small enough to stay in the pending run until close, which then meets the limit.
    const auto contents = cfbwritetest::patternBytes(60'000, 11);
    {
        // 16 KiB is well under the 60,000 bytes to be written, so the disk refuses part of the
        // data. The inner scope ends before close is tried again, which restores the limit.
        FileSizeLimit limit(16 * 1024);
        const auto error = cfbwritetest::expectCFBWriteError([&] {
            file->openStream("big").write(contents);
            file->close();
        });
        // On Linux errno 27 is EFBIG, the error for a write beyond the file-size limit.
        EXPECT_EQ(error.description(), "CFB write I/O error: pwrite failed: errno 27");
        EXPECT_TRUE(file->isOpen());
    }
    // With room again, the same close completes a valid file.
    file->close();
    keelson::DiagnosticsSink sink;
    keelson::CompoundFile reread(path, &sink);
    EXPECT_TRUE(sink.entries().empty());
    EXPECT_EQ(keelson::CFBStream(reread, *reread.entry("big")).readAll(), contents);
}

TEST(CFBWriteFileTest, NothingIsAddedAfterClose)
{
    cfbwritetest::TempDir dir;
    auto file = CFBWriteFile::create(dir.file("closed.aaf"), 512);
    auto stream = file->openStream("s");
    file->close();
    // The two refusals differ in kind: adding an entry to a closed file is an invalid argument,
    // while writing through a stream opened before close is an I/O error.
    EXPECT_EQ(cfbwritetest::expectCFBWriteError([&] { file->addEntry("t", Type::stream); }).kind(),
        CFBWriteError::Kind::invalidArgument);
    EXPECT_EQ(cfbwritetest::expectCFBWriteError([&] { stream.write(cfbwritetest::patternBytes(10, 1)); }).kind(),
        CFBWriteError::Kind::ioError);
}

TEST(CFBWriteFileTest, OnlySectorSizes512And4096AreAccepted)
{
    cfbwritetest::TempDir dir;
    for (const std::int64_t size : {0, 256, 1024, 8192}) {
        const auto error = cfbwritetest::expectCFBWriteError([&] { CFBWriteFile::create(dir.file("bad.aaf"), size); });
        EXPECT_EQ(error.text(), "sector size must be 512 or 4096, got " + std::to_string(size));
        // The size is checked before the output is created, so a refused call leaves no file
        // behind.
        EXPECT_FALSE(std::filesystem::exists(dir.file("bad.aaf")));
    }
}

} // namespace
