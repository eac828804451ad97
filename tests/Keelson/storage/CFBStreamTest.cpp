/*
 * Builds small compound files in memory, opens them and checks how streams read back from chains
 * of regular sectors and of mini sectors. Constructing a CFBStream walks its chain, settles the
 * readable size and records defects in the sink the file was opened with; reads then work within
 * that size. Damage is patched into the built bytes before the open, at offsets the builder
 * reports. Views into the file are compared with readAll(), which must give the same bytes
 * wherever a view exists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/CFBStream.h"
#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "tests/Keelson/storage/CFBPathFile.h"
#include "tests/support/CFBBuilder.h"

namespace {

using namespace keelson;
using keelson::test::pathFile;
using testsupport::CFBBuilder;
using testsupport::openCompoundBytes;
using testsupport::patternBytes;
using Bytes = std::vector<std::uint8_t>;

// The mini field is the expected placement: a stream is mini when its size is strictly below the
// file's cutoff.
struct StreamCase {
    const char* what;
    std::size_t size;
    std::uint32_t cutoff;
    bool mini;
};

TEST(CFBStream, ReadsMiniAndRegularStreamsWhole) {
    // With a cutoff of 4096, 4095 bytes go to 64 mini sectors of 64 bytes and 4096 bytes go to
    // regular sectors. No size is below 0, so a cutoff of 0 leaves no mini streams.
    const std::vector<StreamCase> cases{
        {"100 bytes under a 4096 cutoff: mini", 100, 4096, true},
        {"one byte under the cutoff: mini, several mini sectors", 4095, 4096, true},
        {"exactly the cutoff: regular", 4096, 4096, false},
        {"regular, partial last sector", 5000, 4096, false},
        {"cutoff 0: everything regular", 100, 0, false},
    };
    for (std::uint32_t sectorSize : {512u, 4096u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " sector " + std::to_string(sectorSize));
            CFBBuilder builder(sectorSize);
            builder.miniStreamCutoff = c.cutoff;
            builder.addStream(0, "before", patternBytes(300, 9)); // so the stream does not start at offset 0
            builder.addStream(0, "s", patternBytes(c.size, 7));
            const auto built = builder.build();
            const auto file = openCompoundBytes(built.bytes);
            auto stream = file->stream("s");
            EXPECT_EQ(stream.isMiniStream(), c.mini);
            EXPECT_EQ(stream.size(), c.size);
            EXPECT_EQ(stream.readAll(), patternBytes(c.size, 7));
            EXPECT_EQ(stream.position(), c.size);

            // Reading in odd-sized pieces gives the same bytes.
            stream.seek(0);
            // 37 divides none of the sector sizes, so pieces straddle sector borders. The last
            // piece is short, as in 37 + 37 + 26 for 100 bytes, and the empty read after it ends
            // the loop.
            Bytes pieces;
            for (;;) {
                const auto part = stream.read(37);
                if (part.empty()) break;
                pieces.insert(pieces.end(), part.begin(), part.end());
            }
            EXPECT_EQ(pieces, patternBytes(c.size, 7));
        }
    }
}

TEST(CFBStream, RootEntryIsNeverAMiniStream) {
    const auto built = pathFile();
    const auto file = openCompoundBytes(built.bytes);
    // The root entry's chain holds the mini stream itself and runs through regular sectors. Four
    // 10-byte streams leave it far below the cutoff, so deciding by size alone would look its
    // sectors up in the MiniFAT.
    CFBStream root(*file, *file->entry("/"));
    EXPECT_FALSE(root.isMiniStream());
    EXPECT_EQ(root.chain(), built.miniStreamSectors);
}

TEST(CFBStream, PositionAndSeek) {
    const auto file = openCompoundBytes(pathFile().bytes);
    auto stream = file->stream("s");
    ASSERT_EQ(stream.size(), 10u);
    const auto content = patternBytes(10, 4);
    stream.seek(6);
    // Ten bytes are asked for but four remain after position 6, so the read is cut short and does
    // not fail.
    EXPECT_EQ(stream.read(10), Bytes(content.begin() + 6, content.end()));
    EXPECT_EQ(stream.position(), 10u);
    EXPECT_TRUE(stream.read(10).empty());
    // Seeking past the end stops at the end, which keeps the position within 0 to size.
    stream.seek(1000);
    EXPECT_EQ(stream.position(), 10u);
    stream.seek(2);
    // A zero-length read is empty without being at the end, so an empty result signals the end
    // only when bytes were asked for.
    EXPECT_EQ(stream.read(0), Bytes{});
    EXPECT_EQ(stream.position(), 2u);
}

// Stream-level damage: exact diagnostics and the readable size.
TEST(CFBStream, ChainDefects) {
    struct Row {
        const char* fault;
        std::uint32_t dirID; // 1 = "r", 2 = "m"
        // Runs on the finished image. In a directory entry the start sector is at offset 116 and
        // the 64-bit size at 120; dirEntryOffset finds the entry itself.
        std::function<void(CFBBuilder::Result&)> damage;
        // The size after clamping to what the chain can hold: two regular sectors back 2 * 512 =
        // 1024 bytes, two mini sectors 2 * 64 = 128.
        std::uint64_t size;
        std::size_t readable; // what readAll returns
        // Compared in order, with the chain defect before the clamp it causes. A cyclic chain is
        // dropped whole, so it backs 0 bytes and a clamp follows. A truncated chain keeps its
        // out-of-range sector, still counts two sectors, and needs no clamp.
        std::vector<AAFParsedDiagnostic> diagnostics;
    };
    // Built with a cutoff of 1000: "r" is a 1024-byte regular stream (2 sectors), "m" a 100-byte mini stream.
    const std::vector<Row> rows{
        {"declared 5000 bytes over a 2-sector chain", 1,
         [](auto& r) { r.setUInt64(r.dirEntryOffset(1) + 120, 5000); },
         1024, 1024,
         {{"container.stream_size_clamped", "container", "r", "stream r declared 5000 bytes but its chain backs 1024",
           {{"path", "r"}, {"declared", "5000"}, {"capacity", "1024"}}}}},
        {"size with non-zero upper 4 bytes is taken whole, then clamped", 1,
         [](auto& r) { r.setUInt64(r.dirEntryOffset(1) + 120, (std::uint64_t{1} << 32) + 1024); },
         1024, 1024,
         {{"container.stream_size_clamped", "container", "r",
           "stream r declared 4294968320 bytes but its chain backs 1024",
           {{"path", "r"}, {"declared", "4294968320"}, {"capacity", "1024"}}}}},
        {"no start sector with a declared size of 10", 2,
         [](auto& r) { r.setUInt32(r.dirEntryOffset(2) + 116, 0xFFFFFFFF); r.setUInt64(r.dirEntryOffset(2) + 120, 10); },
         0, 0,
         {{"container.stream_size_clamped", "container", "m", "stream m declared 10 bytes but its chain backs 0",
           {{"path", "m"}, {"declared", "10"}, {"capacity", "0"}}}}},
        {"no start sector and size 0: nothing to report", 2,
         [](auto& r) { r.setUInt32(r.dirEntryOffset(2) + 116, 0xFFFFFFFF); r.setUInt64(r.dirEntryOffset(2) + 120, 0); },
         0, 0, {}},
        {"regular chain loops", 1,
         [](auto& r) { r.setUInt32(r.fatEntryOffset(r.startSector[1] + 1), r.startSector[1]); },
         0, 0,
         {{"container.chain_cycle", "container", "r", "cyclic FAT chain for stream r",
           {{"chain", "FAT"}, {"start_sid", "__R__"}}},
          {"container.stream_size_clamped", "container", "r", "stream r declared 1024 bytes but its chain backs 0",
           {{"path", "r"}, {"declared", "1024"}, {"capacity", "0"}}}}},
        {"mini chain loops", 2,
         [](auto& r) { r.setUInt32(r.miniFATEntryOffset(1), 0); },
         0, 0,
         {{"container.chain_cycle", "container", "m", "cyclic MINIFAT chain for stream m",
           {{"chain", "MINIFAT"}, {"start_sid", "0"}}},
          {"container.stream_size_clamped", "container", "m", "stream m declared 100 bytes but its chain backs 0",
           {{"path", "m"}, {"declared", "100"}, {"capacity", "0"}}}}},
        {"regular chain leaves the FAT: the out-of-range sector stays in the chain", 1,
         [](auto& r) { r.setUInt32(r.fatEntryOffset(r.startSector[1]), 5000); },
         1024, 1024,
         {{"container.chain_truncated", "container", "r", "FAT chain references sector 5000 beyond the FAT (128 entries)",
           {{"chain", "FAT"}, {"sector", "5000"}}}}},
        // The second mini sector maps past the mini stream's container chain: the read stops after 64 bytes.
        {"mini chain leaves the MiniFAT", 2,
         [](auto& r) { r.setUInt32(r.miniFATEntryOffset(0), 4000); },
         100, 64,
         {{"container.chain_truncated", "container", "m",
           "MINIFAT chain references sector 4000 beyond the FAT (128 entries)",
           {{"chain", "MINIFAT"}, {"sector", "4000"}}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fault);
        CFBBuilder builder;
        builder.miniStreamCutoff = 1000;
        builder.addStream(0, "r", patternBytes(1024, 1));
        builder.addStream(0, "m", patternBytes(100, 2));
        auto built = builder.build();
        row.damage(built);
        DiagnosticsSink sink;
        const auto file = openCompoundBytes(built.bytes, &sink);
        // Stream damage must stay silent while the file opens; it is reported when the stream is
        // constructed. This also ensures that the entries checked below come from the stream.
        ASSERT_TRUE(sink.entries().empty()) << sink.entries().front().message;
        // Entries are addressed by number, in the order they were added after the root.
        CFBStream stream(*file, file->dirEntries()[row.dirID]);
        EXPECT_EQ(stream.size(), row.size);
        auto expected = row.diagnostics;
        for (auto& d : expected) {
            // The start sector is known only after the build, so the row holds a marker that is
            // replaced here.
            if (d.detail.contains("start_sid") && d.detail["start_sid"] == "__R__") {
                d.detail["start_sid"] = std::to_string(built.startSector[1]);
            }
        }
        EXPECT_EQ(sink.entries(), expected);
        const auto all = stream.readAll();
        EXPECT_EQ(all.size(), row.readable); // never throws, never reads outside the file
        EXPECT_LE(all.size(), built.bytes.size()); // never allocates more than the file holds

        // The view read without a stream stands in only where the stream records nothing.
        const auto view = file->streamBytesInPlace(file->dirEntries()[row.dirID]);
        // A caller that gets a view never learns of defects, so a stream with something to report
        // must refuse one. A stream without defects may still have no view, which is why the other
        // branch tests for it.
        if (!row.diagnostics.empty()) {
            EXPECT_FALSE(view.has_value());
        } else if (view) {
            EXPECT_TRUE(std::equal(view->begin(), view->end(), all.begin(), all.end()));
        }

        // Without a sink the same sizes result.
        const auto quiet = openCompoundBytes(built.bytes);
        // Clamping must not depend on a sink being there to receive the diagnostic.
        EXPECT_EQ(CFBStream(*quiet, stream.entry()).size(), row.size);
    }
}

TEST(CFBStream, StreamChainThrowsOnLoops) {
    CFBBuilder builder;
    builder.addStream(0, "r", patternBytes(5000, 1));
    auto built = builder.build();
    // 5000 bytes take ten sectors. The fourth now links back to the second, so the loop does not
    // pass through the start and cannot be found by comparing with the first sector alone.
    built.setUInt32(built.fatEntryOffset(built.startSector[1] + 3), built.startSector[1] + 1);
    const auto file = openCompoundBytes(built.bytes);
    try {
        (void)file->streamChain(built.startSector[1], false, file->dirEntries()[1]);
        // Asked directly, streamChain throws on a loop, whereas constructing a stream records the
        // loop and ends up with size 0.
        FAIL();
    } catch (const CFBError& e) {
        EXPECT_EQ(e.kind(), CFBError::Kind::cyclicChain);
        EXPECT_EQ(e.description(), "Cyclic FAT chain starting at " + std::to_string(built.startSector[1]));
    }
    // No start sector and a start in the reserved range from 0xFFFFFFFC both mean an empty chain,
    // not an error.
    EXPECT_TRUE(file->streamChain(std::nullopt, false, file->dirEntries()[1]).empty());
    EXPECT_TRUE(file->streamChain(0xFFFFFFFC, true, file->dirEntries()[1]).empty());
}

TEST(CFBStream, BytesBeyondTheEndOfTheFileReadAsZero) {
    CFBBuilder builder;
    builder.addStream(0, "r", patternBytes(5000, 1));
    auto built = builder.build();
    built.bytes.resize(built.bytes.size() - 200); // cut into the last sector of "r"
    const auto file = openCompoundBytes(built.bytes);
    const auto bytes = file->stream("r").readAll();
    ASSERT_EQ(bytes.size(), 5000u);
    auto expected = patternBytes(5000, 1);
    // Nine full sectors hold 4608 bytes, leaving 392 in the tenth. The file still has 312 bytes of
    // that sector, so bytes 4920 to 4999 must read as zero while the size stays 5000.
    const std::size_t lastSectorStart = 9 * 512;
    const std::size_t present = 512 - 200;
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(lastSectorStart + present), expected.end(), 0);
    EXPECT_EQ(bytes, expected);
}

// A 16 KiB file whose 1 MiB stream runs on past the end of the file: the
// stream keeps its declared size, but no single read allocates more than the
// file holds; the zero tail comes piece by piece in later reads.
TEST(CFBStream, ChainPastTheEndOfTheFileIsNotAllocatedAtOnce) {
    CFBBuilder builder(4096);
    builder.addStream(0, "big", patternBytes(1 << 20, 3));
    auto built = builder.build();
    // The cut leaves the FAT whole, so the chain still lists all 256 sectors of 4096 bytes
    // although one of them is present.
    built.bytes.resize(built.sectorOffset(built.startSector[1]) + 4096); // one sector of "big" survives
    DiagnosticsSink sink;
    const auto file = openCompoundBytes(built.bytes, &sink);
    CFBStream stream(*file, file->dirEntries()[1]);
    ASSERT_EQ(stream.size(), std::uint64_t{1} << 20);

    const auto first = stream.readAll();
    // readAll() stops at the file's size here, so its result can be shorter than size(); callers
    // that need the rest must go on reading.
    ASSERT_EQ(first.size(), built.bytes.size());
    const auto expected = patternBytes(4096, 3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first.begin()));
    EXPECT_TRUE(std::all_of(first.begin() + 4096, first.end(), [](std::uint8_t b) { return b == 0; }));

    std::uint64_t total = first.size();
    // Reading resumes where readAll() stopped. With at most 16 KiB a piece, at least 63 more reads
    // are needed to reach 1 MiB, and the total shows that no byte is skipped or repeated.
    for (auto piece = stream.read(); !piece.empty(); piece = stream.read()) {
        EXPECT_LE(piece.size(), built.bytes.size());
        EXPECT_TRUE(std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == 0; }));
        total += piece.size();
    }
    EXPECT_EQ(total, stream.size());
    EXPECT_EQ(stream.position(), stream.size());
}

// A view of the file stands in for readAll() only where the stream's sectors
// lie back to back inside the file.
TEST(CFBStream, BytesInPlaceOnlyForStreamsLyingBackToBack) {
    // The inPlace field says whether a view is expected, both from the stream and from the file
    // directly.
    struct Row {
        const char* name;
        std::uint32_t dirID;
        std::function<void(CFBBuilder::Result&)> damage;
        bool inPlace;
    };
    // The 1500-byte stream fills three sectors and the 200-byte one four mini sectors. Relinking
    // the first to the third, or mini sector 0 to 3, leaves a gap. Only 36 bytes of padding follow
    // the 1500, so cutting 100 from the file removes stream data.
    const std::vector<Row> rows{
        {"regular stream", 1, [](auto&) {}, true},
        {"mini stream", 2, [](auto&) {}, true},
        {"regular stream with its second sector moved",
         1, [](auto& r) { r.setUInt32(r.fatEntryOffset(r.startSector[1]), r.startSector[1] + 2); }, false},
        {"mini stream with its second mini sector moved", 2, [](auto& r) { r.setUInt32(r.miniFATEntryOffset(0), 3); },
         false},
        {"regular stream cut by the end of the file", 1, [](auto& r) { r.bytes.resize(r.bytes.size() - 100); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CFBBuilder builder;
        builder.miniStreamCutoff = 1000;
        builder.addStream(0, "r", patternBytes(1500, 1));
        builder.addStream(0, "m", patternBytes(200, 2));
        auto built = builder.build();
        row.damage(built);
        const auto file = openCompoundBytes(built.bytes);
        CFBStream stream(*file, file->dirEntries()[row.dirID]);
        const auto view = stream.bytesInPlace();
        EXPECT_EQ(view.has_value(), row.inPlace);
        if (view) {
            const auto all = stream.readAll();
            EXPECT_TRUE(std::equal(view->begin(), view->end(), all.begin(), all.end()));
        }
        // The same question put to the file without constructing a stream; the answers have to
        // agree.
        const auto direct = file->streamBytesInPlace(file->dirEntries()[row.dirID]);
        ASSERT_EQ(direct.has_value(), row.inPlace);
        if (direct) {
            // Equal addresses, not just equal bytes: both views point at the same place in the
            // file's data, with no copy made.
            EXPECT_EQ(direct->data(), view->data());
            EXPECT_EQ(direct->size(), view->size());
        }
    }
}

} // namespace
