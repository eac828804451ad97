#include "Keelson/mxf/MXFError.h"
#include "Keelson/mxf/MXFFile.h"
#include "Keelson/mxf/MXFValueReaders.h"

#include "tests/Keelson/mxf/MXFTestBytes.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <system_error>

namespace keelson {
namespace {

using namespace mxftest;

std::string openError(const Bytes& bytes) {
    try {
        openBytes(bytes);
    } catch (const MXFError& error) {
        return error.description();
    }
    return "(no error)";
}

TEST(MXFFileTest, TinyFilesHaveNothing) {
    for (const Bytes& bytes : {Bytes{}, Bytes(15, 0x06)}) {
        const auto file = openBytes(bytes);
        EXPECT_TRUE(file->objects().empty());
        EXPECT_EQ(file->preface, nullptr);
        EXPECT_TRUE(file->packages().empty());
        EXPECT_FALSE(file->essenceElementKeyBytes.has_value());
        EXPECT_FALSE(file->essenceByteOffset.has_value());
        EXPECT_FALSE(file->operationalPatternName().has_value());
    }
}

TEST(MXFFileTest, DamagedFilesFail) {
    struct Row {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    const Bytes pack = partitionValue(1, 0, 0, opAtomLabel());
    const std::vector<Row> rows = {
        // a key and no length byte
        {"key alone", essenceKey(), "MXF data truncated while reading BER length"},
        // header partition pack with a zero KAG
        {"zero KAG", partitionPack(0, 0, 0, opAtomLabel()), "malformed MXF data: KAG size is zero"},
        // partition pack cut inside its fixed fields, at the end of the file
        {"cut pack fields", cat({partitionKey(), {0x20}, Bytes(pack.begin(), pack.begin() + 32)}),
         "MXF data truncated while reading u32be"},
        {"cut version", cat({partitionKey(), {0x01}, {0x00}}), "MXF data truncated while reading u16be"},
        // fixed fields complete, operational pattern cut
        {"cut pattern", cat({partitionKey(), {0x48}, Bytes(pack.begin(), pack.begin() + 72)}),
         "MXF data truncated while reading operational pattern"},
        // primer claims two entries, holds one and a half
        {"cut primer", klv(primerKey(), cat({u32(2), u32(18), u16(0x3c0a), uid(1), u16(0x3b03), Bytes(4, 0)})),
         "MXF data truncated while reading primer entry"},
        // a track whose SlotID has two bytes
        {"short SlotID", localSet(0x3b, {{0x3c0a, uid(1)}, {0x4801, {0x00, 0x01}}}),
         "MXF data truncated while reading u32be"},
        // a known set running past the end of the file
        {"set past the end", cat({setKey(0x3b), {0x83, 0x00, 0x01, 0x00}, items({{0x3c0a, uid(1)}})}),
         "MXF data truncated while reading local set tag header"},
        // an unknown set running past the end of the file is walked and fails the same way
        {"unknown set past the end", cat({setKey(0x43), {0x83, 0x00, 0x01, 0x00}, items({{0x3c0a, uid(1)}})}),
         "MXF data truncated while reading local set tag header"},
        // nine BER length bytes on a later item
        {"over-long BER", cat({localSet(0x3b, {{0x3c0a, uid(1)}}), essenceKey(), {0x89}, Bytes(9, 0)}),
         "malformed MXF data: BER length longer than 8 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(openError(row.bytes), row.error);
    }
}

TEST(MXFFileTest, LyingItemLengthEndsTheScanQuietly) {
    // An opaque item claims far more bytes than the file has.
    const Bytes bytes = cat({localSet(0x3b, {{0x3c0a, uid(1)}}), essenceKey(), {0x84, 0x7f, 0, 0, 0}, Bytes(8, 0)});
    const auto file = openBytes(bytes);
    EXPECT_EQ(file->objects().size(), 1u);
    // The essence element is found and its claimed length reported as is.
    EXPECT_EQ(file->essenceByteLength, 0x7f000000);
}

TEST(MXFFileTest, HeaderPartitionSize) {
    struct Row {
        const char* name;
        std::uint32_t kag;
        std::uint64_t headerBytes;
        std::uint64_t indexBytes;
        std::uint32_t containers;
        std::int64_t expected;
    };
    const std::vector<Row> rows = {
        // pack value 104 bytes: 104 + 512 (one whole KAG added) + 4096 + 0
        {"KAG 512", 512, 4096, 0, 1, 4712},
        // 88 is not a multiple of 5: one whole KAG added, not rounded (90)
        {"one whole KAG, not rounding", 5, 10, 7, 0, 93 + 10 + 12},
        {"KAG 1", 1, 100, 50, 0, 238},
        {"high word top bit", 512, 0x8000000000000000ULL, 0, 1, std::numeric_limits<std::int64_t>::max()},
        {"sum saturates", 1, 0x7fffffffffffffffULL, 0x7fffffffffffffffULL, 0, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto file = openBytes(partitionPack(row.kag, row.headerBytes, row.indexBytes, opAtomLabel(), 0x04, row.containers));
        EXPECT_EQ(file->headerPartitionSize, row.expected);
        EXPECT_EQ(file->kagSize, row.kag);
        EXPECT_EQ(file->mxfVersionMajor, 1);
        EXPECT_EQ(file->mxfVersionMinor, 3);
    }
}

TEST(MXFFileTest, ScanStopsAfterTheHeaderPartition) {
    // Pack item: 16 + 4 + 88 = 108 bytes; each track set below is 16 + 4 + 20 = 40 bytes.
    const auto build = [](std::uint64_t headerBytes) {
        return cat({partitionPack(1, headerBytes, 0, opAtomLabel()), localSet(0x3b, {{0x3c0a, uid(1)}}),
                    localSet(0x3b, {{0x3c0a, uid(2)}}), localSet(0x3b, {{0x3c0a, uid(3)}})});
    };
    struct Row {
        std::uint64_t headerBytes;
        std::size_t setsRead;
    };
    // Limit = 88 + header bytes, compared with value offsets 128, 168 and 208.
    const std::vector<Row> rows = {{0, 0}, {40, 1}, {79, 1}, {80, 2}, {120, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.headerBytes);
        EXPECT_EQ(openBytes(build(row.headerBytes))->objects().size(), row.setsRead);
    }
    // A damaged set beyond the limit is never decoded (its KLV header is still read).
    const Bytes damagedTail = cat({partitionPack(1, 0, 0, opAtomLabel()), localSet(0x3b, {{0x4801, {0x00, 0x01}}})});
    EXPECT_EQ(openError(damagedTail), "(no error)");
}

TEST(MXFFileTest, OpenPartitionsAreScannedToTheEnd) {
    // Open incomplete header, then a body partition repeating set 1 with a new value.
    const Bytes bytes = cat({
        partitionPack(1, 0, 0, opAtomLabel(), 0x01),
        localSet(0x3b, {{0x3c0a, uid(1)}, {0x4801, u32(1)}}),
        klv({0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x03, 0x04, 0x00},
            partitionValue(1, 0, 0, opAtomLabel())),
        localSet(0x3b, {{0x3c0a, uid(1)}, {0x4801, u32(2)}}),
    });
    const auto file = openBytes(bytes);
    EXPECT_FALSE(file->mxfVersionMajor.has_value());
    EXPECT_FALSE(file->kagSize.has_value());
    EXPECT_FALSE(file->headerOperationPattern.has_value());
    EXPECT_EQ(file->object(readMXFAUID(uid(1)))->integer("SlotID"), 2);
}

TEST(MXFFileTest, PrimerPrefacesAndUnknownSets) {
    const Bytes bytes = cat({
        // item size 20: the table is ignored
        primer({{0x8001, Bytes(18, 1)}}, 20),
        localSet(0x2f, {{0x3c0a, uid(1)}}),
        // an unknown set (kk 43) is walked and the scan goes on
        localSet(0x43, {{0x3c0a, uid(7)}, {0x1234, Bytes(30, 0)}}),
        localSet(0x2f, {{0x3c0a, uid(2)}}),
    });
    const auto file = openBytes(bytes);
    EXPECT_TRUE(file->localTags().empty());
    ASSERT_NE(file->preface, nullptr);
    EXPECT_EQ(file->preface->instanceID, readMXFAUID(uid(2)));
    EXPECT_EQ(file->objects().size(), 2u);

    const auto withPrimer = openBytes(primer({{0x8001, opAtomLabel()}, {0x8001, uid(5)}, {0x3c0a, uid(6)}}));
    EXPECT_EQ(withPrimer->localTags().size(), 2u);
    EXPECT_EQ(withPrimer->localTags().at(0x8001), readMXFAUID(uid(5))); // a repeated tag keeps the last
}

TEST(MXFFileTest, EssenceElement) {
    const Bytes essence{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x01, 0x01};
    Bytes otherEssence = essence;
    otherEssence[9] = 0x02; // not the generic container
    const Bytes bytes = cat({partitionPack(1, 0, 0, opAtomLabel()), klv(otherEssence, Bytes(5, 0)),
                             klv(essence, Bytes(12, 0xee)), klv(essence, Bytes(3, 0))});
    const auto file = openBytes(bytes);
    ASSERT_TRUE(file->essenceElementKeyBytes.has_value());
    EXPECT_EQ(*file->essenceElementKeyBytes, essence);
    EXPECT_EQ(file->essenceByteOffset, 108 + 25 + 20);
    EXPECT_EQ(file->essenceByteLength, 12);

    EXPECT_FALSE(openBytes(partitionPack(1, 0, 0, opAtomLabel()))->essenceElementKeyBytes.has_value());
}

TEST(MXFFileTest, OperationalPatternNames) {
    struct Row {
        Bytes label;
        std::optional<std::string> name;
    };
    Bytes otherDesignator = op(1, 1);
    otherDesignator[9] = 0x02;
    const std::vector<Row> rows = {
        {opAtomLabel(), "OPAtom"}, {op(0x10, 0x00, 0x03), "OPAtom"}, {op(1, 1), "OP1a"}, {op(2, 3), "OP2c"},
        {op(3, 2, 0x02), "OP3b"}, {op(1, 4), std::nullopt}, {op(4, 1), std::nullopt},
        {op(1, 1, 0x04), std::nullopt}, {otherDesignator, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto file = openBytes(partitionPack(1, 0, 0, row.label));
        EXPECT_EQ(file->operationalPatternName(), row.name) << readMXFAUID(row.label).description();
    }
    // Without a closed complete pack the preface's label is used.
    const auto fromPreface =
        openBytes(cat({partitionPack(1, 0, 0, op(1, 1), 0x02), localSet(0x2f, {{0x3b09, opAtomLabel()}})}));
    EXPECT_EQ(fromPreface->operationalPatternName(), "OPAtom");
}

TEST(MXFFileTest, MissingFileThrowsSystemError) {
    EXPECT_THROW(MXFFile("/nonexistent/turnvale-missing.mxf"), std::system_error);
}

} // namespace
} // namespace keelson
