/*
 * Checks how a compound file opens: header checks first, then the FAT, the MiniFAT and the
 * directory with its chains. A header fault or an empty directory ends the open with one CFBError,
 * while later damage is recorded in the sink and replaced by free entries or empty slots so that
 * the rest stays usable. Tests start from a valid image, patch a few fields and compare the
 * diagnostics exactly, including their order. The loaded tables are then checked for size, because
 * sector and entry numbers are positions in them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "tests/support/CFBBuilder.h"

namespace {

using namespace keelson;
using testsupport::CFBBuilder;
using testsupport::openCompoundBytes;
using testsupport::patternBytes;
using Detail = std::map<std::string, std::string>;

// A small valid file: one storage holding a mini stream and a regular stream.
CFBBuilder::Result smallFile(std::uint32_t sectorSize = 512) {
    // The tests below rely on this order of entries: 0 is the root, 1 the storage, 2 the 100-byte
    // mini stream and 3 the 5000-byte regular stream.
    CFBBuilder builder(sectorSize);
    const int storage = builder.addStorage(0, "Header-2");
    builder.addStream(storage, "properties", patternBytes(100, 1));
    builder.addStream(0, "big", patternBytes(5000, 2));
    return builder.build();
}

std::string n(std::size_t v) { return std::to_string(v); }

TEST(CompoundFile, OpensAValidFileWithoutDiagnostics) {
    for (std::uint32_t sectorSize : {512u, 4096u}) {
        const auto built = smallFile(sectorSize);
        DiagnosticsSink sink;
        const auto file = openCompoundBytes(built.bytes, &sink);
        EXPECT_TRUE(sink.entries().empty()) << sink.entries().front().code;
        EXPECT_EQ(file->sectorSize(), static_cast<int>(sectorSize));
        EXPECT_EQ(file->miniSectorSize(), 64);
        EXPECT_EQ(file->miniStreamCutoff(), 4096u);
        EXPECT_EQ(file->data().size(), built.bytes.size());
        EXPECT_EQ(file->dirFATChain(), built.dirSectors);
        EXPECT_EQ(file->miniStreamChain(), built.miniStreamSectors);
        // Directory entries are 128 bytes, so a sector holds 4 or 32 of them. Unused slots count
        // too, which keeps an entry's number equal to its place in the chain.
        EXPECT_EQ(file->dirEntries().size(), built.dirSectors.size() * (sectorSize / 128));
        // The header has room for 109 FAT sector numbers, and all the slots are kept, free ones
        // included.
        EXPECT_EQ(file->inlineDIFAT().size(), 109u);
        // FAT entries take 4 bytes: 128 in a 512-byte sector, 1024 in a 4096-byte one.
        EXPECT_EQ(file->fat().size(), built.fatSectors.size() * sectorSize / 4);
    }
}

// Header checks that end the open: the one diagnostic and the thrown error.
TEST(CompoundFile, HeaderChecksRefuseTheOpen) {
    struct Row {
        const char* fault;
        // The patched header fields are the byte order at offset 28, the sector shift at 30, the
        // mini sector shift at 32 and the first directory sector at 48.
        std::function<void(CFBBuilder::Result&)> damage;
        AAFParsedDiagnostic diagnostic;
        CFBError::Kind kind;
        // Signature bytes appear in decimal in this text but in hex in the diagnostic, so 0xD1 is
        // 209 here and "d1" there.
        std::string description;
    };
    // Sizes are 1 << shift, so shift 10 gives 1024 and 7 gives 128. Shifting by 64 is undefined
    // for a 64-bit integer in C++, so that case has to be handled apart; it is reported as size 0.
    const std::vector<Row> rows{
        {"511 bytes: shorter than the header",
         [](auto& r) { r.bytes.resize(511); },
         {"file.too_short", "file", "", "file too small to be CFB (511 bytes)", {{"bytes", "511"}}},
         CFBError::Kind::ioError, "CFB I/O error: file too small to be CFB (511 bytes)"},
        {"empty file",
         [](auto& r) { r.bytes.clear(); },
         {"file.too_short", "file", "", "file too small to be CFB (0 bytes)", {{"bytes", "0"}}},
         CFBError::Kind::ioError, "CFB I/O error: file too small to be CFB (0 bytes)"},
        {"signature and byte order both wrong: only the signature is reported",
         [](auto& r) { r.bytes[0] = 0xD1; r.setUInt16(28, 0xFEFF); },
         {"file.signature_invalid", "file", "", "CFB signature mismatch in the first 8 bytes",
          {{"leading_hex", "d1cf11e0a1b11ae1"}}},
         CFBError::Kind::invalidMagic, "Invalid CFB magic: [209, 207, 17, 224, 161, 177, 26, 225]"},
        {"big-endian byte order mark",
         [](auto& r) { r.setUInt16(28, 0xFEFF); },
         {"container.byte_order_unsupported", "container", "", "unsupported byte order 0xFEFF", {{"value", "0xFEFF"}}},
         CFBError::Kind::unsupportedByteOrder, "Unsupported byte order: 0xFEFF"},
        {"sector shift 10 (1024-byte sectors)",
         [](auto& r) { r.setUInt16(30, 10); },
         {"container.sector_size_unsupported", "container", "", "unsupported sector size 1024", {{"value", "1024"}}},
         CFBError::Kind::unsupportedSectorSize, "Unsupported sector size: 1024"},
        {"sector shift 64 gives size 0",
         [](auto& r) { r.setUInt16(30, 64); },
         {"container.sector_size_unsupported", "container", "", "unsupported sector size 0", {{"value", "0"}}},
         CFBError::Kind::unsupportedSectorSize, "Unsupported sector size: 0"},
        {"mini sector shift 7 (128-byte mini sectors)",
         [](auto& r) { r.setUInt16(32, 7); },
         {"container.mini_sector_size_unsupported", "container", "", "unsupported mini sector size 128",
          {{"value", "128"}}},
         CFBError::Kind::unsupportedMiniSectorSize, "Unsupported mini sector size: 128"},
        {"directory start is ENDOFCHAIN: no entries",
         [](auto& r) { r.setUInt32(48, CFBBuilder::endOfChain); },
         {"container.directory_empty", "container", "", "directory chain produced no entries", {}},
         CFBError::Kind::corrupt, "Corrupt CFB: directory chain produced no entries"},
    };
    for (const auto& row : rows) {
        auto built = smallFile();
        row.damage(built);
        DiagnosticsSink sink;
        try {
            openCompoundBytes(built.bytes, &sink);
            ADD_FAILURE() << row.fault << ": opened";
        } catch (const CFBError& e) {
            EXPECT_EQ(e.kind(), row.kind) << row.fault;
            EXPECT_EQ(e.description(), row.description) << row.fault;
        }
        // Comparing the whole list shows that the first failed check ends the open and that later
        // faults go unreported.
        EXPECT_EQ(sink.entries(), std::vector<AAFParsedDiagnostic>{row.diagnostic}) << row.fault;

        // Without a sink the same error is thrown and nothing else happens.
        try {
            openCompoundBytes(built.bytes, nullptr);
            ADD_FAILURE() << row.fault << ": opened without sink";
        } catch (const CFBError& e) {
            EXPECT_EQ(e.kind(), row.kind) << row.fault;
        }
    }
}

TEST(CompoundFile, LoopingDirectoryChainEndsInCorrupt) {
    auto built = smallFile();
    // Directory sector's FAT entry points at itself.
    built.setUInt32(built.fatEntryOffset(built.dirSectors[0]), built.dirSectors[0]);
    DiagnosticsSink sink;
    EXPECT_THROW(openCompoundBytes(built.bytes, &sink), CFBError);
    // A cyclic chain counts as empty, so the loop leads straight to the second diagnostic and to
    // the same error as a directory without sectors.
    const std::string start = n(built.dirSectors[0]);
    const std::vector<AAFParsedDiagnostic> expected{
        {"container.chain_cycle", "container", "directory", "cyclic directory chain starting at sector " + start,
         {{"chain", "directory"}, {"start_sid", start}}},
        {"container.directory_empty", "container", "", "directory chain produced no entries", {}},
    };
    EXPECT_EQ(sink.entries(), expected);
}

TEST(CompoundFile, VersionFieldsAreNotCompared) {
    for (std::uint32_t sectorSize : {512u, 4096u}) {
        auto built = smallFile(sectorSize);
        // Version 3 normally goes with 512-byte sectors and version 4 with 4096. The sector size
        // comes from the shift alone, so a mismatch has no effect.
        built.setUInt16(26, sectorSize == 512 ? 4 : 3); // major version that disagrees with the shift
        EXPECT_NO_THROW(openCompoundBytes(built.bytes));
    }
}

TEST(CompoundFile, UnreadablePathsAreIOErrors) {
    // The reasons are the system's texts for ENOENT, EISDIR and EINVAL. A path that exists but is
    // neither a regular file nor a directory gets the last one.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"/nonexistent/turnvale/none.aaf", "No such file or directory"},
        {"/tmp", "Is a directory"},
        {"/dev/null", "Invalid argument"}, // not a regular file: never read from a device
    };
    for (const auto& [path, reason] : rows) {
        try {
            CompoundFile file(path);
            ADD_FAILURE() << path;
        } catch (const CFBError& e) {
            EXPECT_EQ(e.kind(), CFBError::Kind::ioError);
            EXPECT_EQ(e.description(), "CFB I/O error: failed to mmap " + path + ": " + reason);
        }
    }
}

// A FIFO with no writer would block a plain open forever.
TEST(CompoundFile, FifoIsRefusedWithoutBlocking) {
    // The process number keeps test runs that share a temporary directory from using the same
    // FIFO.
    const std::string path = ::testing::TempDir() + "keelson_fifo_" + std::to_string(::getpid());
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    try {
        CompoundFile file(path);
        ADD_FAILURE() << "opened a FIFO";
    } catch (const CFBError& e) {
        EXPECT_EQ(e.description(), "CFB I/O error: failed to mmap " + path + ": Invalid argument");
    }
    ::unlink(path.c_str());
}

// Damage that the open survives: exact diagnostics plus what was loaded.
TEST(CompoundFile, SurvivedDefects) {
    // The expected entries and the check are functions because sector numbers and the file size
    // are known only once the image is built and damaged.
    struct Row {
        const char* fault;
        std::function<void(CFBBuilder::Result&)> damage;
        std::function<std::vector<AAFParsedDiagnostic>(const CFBBuilder::Result&)> expected;
        std::function<void(const CFBBuilder::Result&, const CompoundFile&)> check;
    };
    const std::vector<Row> rows{
        {"header exactly 512 bytes: FAT and directory lie beyond EOF", [](auto& r) { r.bytes.resize(512); },
            [](const auto& r) {
                // Without its sector the FAT reads as 128 free entries of 4294967295. Only the
                // end-of-chain value ends a chain, so a free entry is followed as a sector number,
                // found to lie outside the table and kept in the chain. The order shows that the
                // MiniFAT chain is walked before the directory chain.
                return std::vector<AAFParsedDiagnostic>{
                    {"container.fat_truncated", "container", "",
                        "FAT sector 0 lies beyond EOF (0 of 512 bytes present)",
                        {{"sector", "0"}, {"file_bytes", "512"}}},
                    {"container.chain_truncated", "container", "minifat-pointer",
                        "minifat-pointer chain references sector 4294967295 beyond the FAT (128 entries)",
                        {{"chain", "minifat-pointer"}, {"sector", "4294967295"}}},
                    {"container.chain_truncated", "container", "directory",
                        "directory chain references sector 4294967295 beyond the FAT (128 entries)",
                        {{"chain", "directory"}, {"sector", "4294967295"}}},
                    {"container.directory_truncated", "container", "",
                        "directory sector " + n(r.dirSectors[0])
                            + " lies beyond EOF; entries synthesised empty from dir_id 0",
                        {{"sector", n(r.dirSectors[0])}, {"dir_id", "0"}}},
                };
            },
            [](const auto&, const CompoundFile& f) {
                EXPECT_EQ(f.dirEntries().size(), 8u); // two chain sectors of synthesised slots
                // An offset of -1 marks a slot with no bytes behind it in the file, while its
                // number still matches its index.
                EXPECT_EQ(f.dirEntries()[5].byteOffset(), -1);
                EXPECT_EQ(f.dirEntries()[5].dirID(), 5u);
                EXPECT_TRUE(f.miniStreamChain().empty()); // root synthesised empty, not rootStorage
            }},
        {"DIFAT start sector beyond EOF",
            [](auto& r) {
                // Offset 68 holds the first DIFAT sector and 72 their count. The FAT sectors
                // listed in the header do not depend on them, so the FAT still loads whole.
                r.setUInt32(68, 1000);
                r.setUInt32(72, 1);
            },
            [](const auto& r) {
                return std::vector<AAFParsedDiagnostic>{{"container.fat_truncated", "container", "",
                    "DIFAT sector 1000 lies beyond EOF", {{"sector", "1000"}, {"file_bytes", n(r.bytes.size())}}}};
            },
            [](const auto& r, const CompoundFile& f) { EXPECT_EQ(f.fat().size(), r.fatSectors.size() * 128); }},
        {"DIFAT count far above the sector count with a self-linked DIFAT sector",
            [](auto& r) {
                // The big stream's first sector becomes a DIFAT sector listing FAT sector 0 and linking to itself.
                const std::uint32_t difat = r.startSector[3];
                // A DIFAT sector has 128 numbers of 4 bytes: 127 name FAT sectors and the last
                // links to the next DIFAT sector. Free slots add nothing to the FAT.
                for (std::size_t i = 0; i < 127; ++i)
                    r.setUInt32(r.sectorOffset(difat) + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
                r.setUInt32(r.sectorOffset(difat) + 4 * 127, difat);
                r.setUInt32(68, difat);
                r.setUInt32(72, 0xFFFFFFFF);
            },
            [](const auto&) { return std::vector<AAFParsedDiagnostic>{}; },
            [](const auto& r, const CompoundFile& f) {
                // The walk is bounded by the number of sectors in the file, not by the stored
                // count. Each pass over the self-linked sector adds one FAT sector to the one from
                // the header, hence 1 + fileSectors, and no diagnostic is recorded.
                const std::size_t fileSectors = r.bytes.size() / 512;
                EXPECT_EQ(f.fat().size(), (1 + fileSectors) * 128);
            }},
        {"two FAT sectors beyond EOF: only the first is reported, the partial one keeps its whole entries",
            [](auto& r) {
                // Sector numbers start after the header, so a file of 20 blocks of 512 bytes ends
                // with sector 18.
                const auto last = static_cast<std::uint32_t>(r.bytes.size() / 512 - 2);
                // The header's FAT sector list starts at offset 76 with 4 bytes a slot, so these
                // are its second and third slots.
                r.setUInt32(76 + 4, last);
                r.setUInt32(76 + 8, 6000);
                r.bytes.resize(r.bytes.size() - 100);
            },
            [](const auto& r) {
                // The file is 100 bytes shorter by now, so the division rounds down by one more:
                // 10140 / 512 - 1 is again 18 in the 20-block example.
                const auto last = n(r.bytes.size() / 512 - 1);
                return std::vector<AAFParsedDiagnostic>{{"container.fat_truncated", "container", "",
                    "FAT sector " + last + " lies beyond EOF (412 of 512 bytes present)",
                    {{"sector", last}, {"file_bytes", n(r.bytes.size())}}}};
            },
            [](const auto& r, const CompoundFile& f) {
                ASSERT_EQ(f.fat().size(), 3u * 128);
                const std::size_t lastOffset = (r.bytes.size() / 512) * 512;
                // The 412 bytes left hold 103 whole entries, numbered 0 to 102. Entry 103 is the
                // first one cut away and reads as free.
                EXPECT_EQ(f.fat()[128 + 102], readUInt32LE(r.bytes, lastOffset + 4 * 102));
                EXPECT_EQ(f.fat()[128 + 103], 0xFFFFFFFFu);
                EXPECT_EQ(f.fat()[2 * 128], 0xFFFFFFFFu);
            }},
        {"a FAT sector beyond EOF between two present ones reads FREESECT; the one after keeps its place",
            [](auto& r) {
                r.setUInt32(76 + 4, 6000);
                // Listing the first FAT sector again in the third slot gives known contents to
                // compare with.
                r.setUInt32(76 + 8, r.fatSectors[0]);
            },
            [](const auto& r) {
                return std::vector<AAFParsedDiagnostic>{{"container.fat_truncated", "container", "",
                    "FAT sector 6000 lies beyond EOF (0 of 512 bytes present)",
                    {{"sector", "6000"}, {"file_bytes", n(r.bytes.size())}}}};
            },
            [](const auto& r, const CompoundFile& f) {
                ASSERT_EQ(r.fatSectors.size(), 1u);
                ASSERT_EQ(f.fat().size(), 3u * 128);
                // A FAT sector that cannot be read still takes up its 128 entries. Leaving it out
                // would move later entries down, and lookups for sectors from 256 on would get
                // another sector's link.
                for (std::size_t i = 0; i < 128; ++i) {
                    EXPECT_EQ(f.fat()[i], readUInt32LE(r.bytes, r.sectorOffset(r.fatSectors[0]) + 4 * i)) << i;
                    EXPECT_EQ(f.fat()[128 + i], 0xFFFFFFFFu) << i;
                    EXPECT_EQ(f.fat()[256 + i], f.fat()[i]) << i;
                }
                // Indexing past the table gives the free value instead of reading out of bounds.
                EXPECT_EQ(f.fat()[3 * 128], 0xFFFFFFFFu); // past the table
            }},
        {"directory chain continues into a sector beyond EOF",
            [](auto& r) {
                // Sector 100 is within the 128-entry FAT and gets a proper end, so the chain
                // itself is sound and the one defect is the missing sector.
                r.setUInt32(r.fatEntryOffset(r.dirSectors.back()), 100);
                r.setUInt32(r.fatEntryOffset(100), CFBBuilder::endOfChain);
            },
            [](const auto& r) {
                // At 4 entries a sector, one real directory sector makes 4 the first synthesised
                // number.
                const auto firstSynthesised = n(r.dirSectors.size() * 4);
                return std::vector<AAFParsedDiagnostic>{{"container.directory_truncated", "container", "",
                    "directory sector 100 lies beyond EOF; entries synthesised empty from dir_id " + firstSynthesised,
                    {{"sector", "100"}, {"dir_id", firstSynthesised}}}};
            },
            [](const auto& r, const CompoundFile& f) {
                // A missing sector still yields its 4 slots, with empty type, empty name, zero
                // class ID and no start sector. The path lookup at the end shows that the entries
                // before them keep working.
                ASSERT_EQ(f.dirEntries().size(), (r.dirSectors.size() + 1) * 4);
                const auto& last = f.dirEntries().back();
                EXPECT_EQ(last.objectType(), CFBObjectType::empty);
                EXPECT_EQ(last.name(), "");
                EXPECT_EQ(last.clsid(), (std::array<std::uint8_t, 16>{}));
                EXPECT_FALSE(last.sectorID());
                EXPECT_EQ(f.entry("Header-2/properties")->objectType(), CFBObjectType::stream);
            }},
        {"MiniFAT chain runs into a sector beyond EOF: its entries read FREESECT, nothing recorded",
            [](auto& r) {
                // Same patch as for the directory, but on the MiniFAT chain, where the missing
                // sector goes unreported.
                r.setUInt32(r.fatEntryOffset(r.miniFATSectors.back()), 100);
                r.setUInt32(r.fatEntryOffset(100), CFBBuilder::endOfChain);
            },
            [](const auto&) { return std::vector<AAFParsedDiagnostic>{}; },
            [](const auto& r, const CompoundFile& f) {
                // The missing sector still counts for 128 entries. Entry 128 is the first of them
                // and reads as free, while the entries from the present sector keep their links.
                EXPECT_EQ(f.miniFATSize(), (r.miniFATSectors.size() + 1) * 128);
                EXPECT_EQ(f.miniFATEntry(0), 1u); // the 100-byte stream: mini sectors 0 -> 1
                EXPECT_EQ(f.miniFATEntry(1), CFBBuilder::endOfChain);
                EXPECT_EQ(f.miniFATEntry(128), 0xFFFFFFFFu);
                EXPECT_EQ(f.miniFAT().size(), f.miniFATSize());
            }},
        {"MiniFAT chain loops: empty MiniFAT",
            [](auto& r) { r.setUInt32(r.fatEntryOffset(r.miniFATSectors[0]), r.miniFATSectors[0]); },
            [](const auto& r) {
                // A loop drops the chain whole, including the sectors before the repeat, so even
                // the readable MiniFAT sector is not used.
                const auto start = n(r.miniFATSectors[0]);
                return std::vector<AAFParsedDiagnostic>{{"container.chain_cycle", "container", "minifat-pointer",
                    "cyclic minifat-pointer chain starting at sector " + start,
                    {{"chain", "minifat-pointer"}, {"start_sid", start}}}};
            },
            [](const auto&, const CompoundFile& f) { EXPECT_EQ(f.miniFATSize(), 0u); }},
        {"mini stream start sector out of the FAT", [](auto& r) { r.setUInt32(r.dirEntryOffset(0) + 116, 5000); },
            [](const auto&) {
                return std::vector<AAFParsedDiagnostic>{{"container.chain_truncated", "container", "mini-stream",
                    "mini-stream chain references sector 5000 beyond the FAT (128 entries)",
                    {{"chain", "mini-stream"}, {"sector", "5000"}}}};
            },
            [](const auto&, const CompoundFile& f) {
                // Unlike a loop, a sector outside the FAT stays in the chain as its last element.
                EXPECT_EQ(f.miniStreamChain(), std::vector<std::uint32_t>{5000});
            }},
        {"root entry of type storage: no mini stream", [](auto& r) { r.bytes[r.dirEntryOffset(0) + 66] = 1; },
            [](const auto&) { return std::vector<AAFParsedDiagnostic>{}; },
            [](const auto&, const CompoundFile& f) { EXPECT_TRUE(f.miniStreamChain().empty()); }},
        {"unknown object type byte", [](auto& r) { r.bytes[r.dirEntryOffset(2) + 66] = 9; },
            [](const auto&) { return std::vector<AAFParsedDiagnostic>{}; },
            [](const auto&, const CompoundFile& f) {
                // Type byte 9 is none of the defined types; the entry is kept as unknown and the
                // open goes on.
                EXPECT_EQ(f.dirEntries()[2].objectType(), CFBObjectType::unknown);
            }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fault);
        auto built = smallFile();
        row.damage(built);
        DiagnosticsSink sink;
        std::unique_ptr<CompoundFile> file;
        // Every row here must open, so an error is noted as a failure and the loop moves on to the
        // next row, as there is no file to check.
        try {
            file = openCompoundBytes(built.bytes, &sink);
        } catch (const CFBError& e) {
            ADD_FAILURE() << e.description();
            continue;
        }
        // Called after the damage, so file sizes in the expected texts are those of the damaged
        // image.
        EXPECT_EQ(sink.entries(), row.expected(built));
        row.check(built, *file);
    }
}

// A directory chain running thousands of sectors past the end of a 20 KB file
// would synthesise millions of empty slots; the load stops adding them after
// 65536 (or file bytes / 128 when larger).
TEST(CompoundFile, SynthesisedDirectorySlotsAreBounded) {
    CFBBuilder builder(4096);
    // A 4096-byte FAT sector holds 1024 entries, so three more sectors describe sectors 1024 to
    // 4095. Their contents are written here as the data of an ordinary stream.
    std::vector<std::uint8_t> fatData(3 * 4096);
    for (std::uint32_t j = 0; j < 3 * 1024; ++j) {
        const std::uint32_t index = 1024 + j;
        // Each sector from 1024 links to the next, up to 3100, which ends the chain; the rest are
        // free. None of these sectors needs to exist in the file.
        const std::uint32_t value = index < 3100 ? index + 1 : index == 3100 ? CFBBuilder::endOfChain : CFBBuilder::freeSect;
        for (std::size_t b = 0; b < 4; ++b) fatData[4 * j + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    builder.addStream(0, "fatdata", fatData);
    auto built = builder.build();
    // Slots 1 to 3 of the header's list now name the stream's own sectors as FAT sectors, after
    // the real one in slot 0.
    for (std::uint32_t k = 0; k < 3; ++k) built.setUInt32(76 + 4 * (k + 1), built.startSector[1] + k);
    // Joins the long chain to the end of the real directory sector.
    built.setUInt32(built.fatEntryOffset(built.dirSectors[0]), 1024);

    DiagnosticsSink sink;
    const auto file = openCompoundBytes(built.bytes, &sink);
    // The chain is walked in full: one real sector and 2077 that are missing.
    EXPECT_EQ(file->dirFATChain().size(), 1u + (3100 - 1024 + 1));
    // The missing sectors would give 2077 * 32 = 66464 slots, just over the limit of 65536. The 32
    // slots of the real sector are not counted against it.
    EXPECT_EQ(file->dirEntries().size(), 32u + 65536u);
    // Thousands of sectors are missing but only the first is reported, with the number of its
    // first slot.
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_EQ(sink.entries()[0].code, "container.directory_truncated");
    EXPECT_EQ(sink.entries()[0].detail.at("dir_id"), "32");
    EXPECT_EQ(file->entry("fatdata")->dirID(), 1u);
}

TEST(CompoundFile, WalkChainNamedChains) {
    struct Row {
        const char* fault;
        // The index is a sector and the value is the sector that follows it.
        std::vector<std::uint32_t> table;
        std::uint32_t start;
        std::vector<std::uint32_t> chain;
        std::vector<std::string> codes;
    };
    const std::uint32_t end = CFBBuilder::endOfChain;
    // In {1, 2, 3, 1} the walk goes 0, 1, 2, 3 and back to 1, so the loop never returns to the
    // start. In {1, 7} sector 7 has no entry, yet it stays in the result as the last element.
    const std::vector<Row> rows{
        {"plain chain", {1, 2, end}, 0, {0, 1, 2}, {}},
        {"start above 0xFFFFFFFB is empty", {end}, 0xFFFFFFFC, {}, {}},
        {"start 0xFFFFFFFB is walked and leaves the table", {end}, 0xFFFFFFFB, {0xFFFFFFFB}, {"container.chain_truncated"}},
        {"next sector outside the table", {1, 7}, 0, {0, 1, 7}, {"container.chain_truncated"}},
        {"two-sector loop", {1, 0}, 0, {}, {"container.chain_cycle"}},
        {"loop entered after a lead-in", {1, 2, 3, 1}, 0, {}, {"container.chain_cycle"}},
        {"self loop", {0}, 0, {}, {"container.chain_cycle"}},
    };
    for (const auto& row : rows) {
        DiagnosticsSink sink;
        EXPECT_EQ(CompoundFile::walkChain(row.table, row.start, "directory", &sink), row.chain) << row.fault;
        std::vector<std::string> codes;
        for (const auto& e : sink.entries()) codes.push_back(e.code);
        EXPECT_EQ(codes, row.codes) << row.fault;
        // The resulting chain must be the same whether or not there is a sink to report to.
        EXPECT_EQ(CompoundFile::walkChain(row.table, row.start, "directory", nullptr), row.chain) << row.fault;
    }
}

} // namespace
