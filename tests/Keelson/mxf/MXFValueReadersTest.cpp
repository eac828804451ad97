/*
 * Checks the functions that turn raw MXF value bytes into labels, reference batches, timestamps,
 * strings, indirect values, pixel layouts, line maps and mob identifiers. Some take a whole byte
 * buffer, others read from an MXFByteCursor and move it on, so several tests also check where the
 * cursor stands afterwards. Bad input ends in one of three ways: an MXFError with a fixed text, an
 * empty result, or a shortened one. The tables record which of these applies to which kind of
 * damage.
 */
#include "Keelson/mxf/MXFError.h"
#include "Keelson/mxf/MXFValueReaders.h"

#include "tests/Keelson/mxf/MXFTestBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace keelson {
namespace {

using mxftest::Bytes;
using mxftest::cat;
using mxftest::u32;

// Runs `read` and checks that it throws MXFError with `text`.
void expectMXFError(const std::function<void()>& read, const std::string& text) {
    // ADD_FAILURE records the failure without throwing, so the catch block does not see it. An
    // exception of another type escapes and fails the calling test.
    try {
        read();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const MXFError& error) {
        EXPECT_EQ(error.description(), text);
    }
}

TEST(MXFValueReadersTest, LabelByteOrder) {
    const Bytes preface{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x2f, 0x00};
    const AUID label = readMXFAUID(preface);
    // The text shows the bytes in the order they have in the file, and mxfULBytes must give that
    // order back unchanged.
    EXPECT_EQ(label.description(), "060e2b34-0253-0101-0d01-010101012f00");
    const auto back = mxfULBytes(label);
    EXPECT_EQ(Bytes(back.begin(), back.end()), preface);
    // Extra bytes are ignored.
    EXPECT_EQ(readMXFAUID(cat({preface, {1, 2, 3, 4}})), label);
    expectMXFError([] { (void)readMXFAUID(Bytes(10, 0)); },
                   "MXF data truncated while reading AUID (need 16 bytes, got 10)");

    // Bytes 8-15 move to the front: 01030202 02000000 comes first, then 060e2b34 04010101. The
    // name table is keyed by this exchanged form, so a label read from a file has to be swapped
    // before it is looked up.
    const AUID swapped = swapMXFLabelHalves(readMXFAUID(mxftest::soundDataDef()));
    EXPECT_EQ(swapped.description(), "01030202-0200-0000-060e-2b3404010101");
    EXPECT_EQ(mxfDataDefinitionNames().at(swapped.description()), "DataDef_Sound");
}

TEST(MXFValueReadersTest, ReferenceBatches) {
    struct Row {
        const char* name;
        Bytes bytes;
        std::size_t expected;
    };
    // The count is a claim, and the bytes present decide. In the second row 40 / 16 leaves room
    // for two whole identifiers, and the last 8 bytes are ignored. A missing or cut item size
    // gives an empty batch instead of an error.
    const std::vector<Row> rows = {
        {"complete", cat({u32(2), u32(16), mxftest::uid(1), mxftest::uid(2)}), 2},
        // claims 3 items, 40 bytes follow the header: 2 fit
        {"count larger than the bytes", cat({u32(3), u32(16), Bytes(40, 7)}), 2},
        // only the count, no item size
        {"count alone", u32(5), 0},
        // item size cut to two bytes
        {"cut item size", cat({u32(1), {0, 0}}), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MXFByteCursor cursor(row.bytes);
        EXPECT_EQ(readMXFRefBatch(cursor).size(), row.expected);
    }
    Bytes twoIDs = cat({u32(2), u32(16), mxftest::uid(1), mxftest::uid(2)});
    MXFByteCursor cursor(twoIDs);
    const auto ids = readMXFRefBatch(cursor);
    ASSERT_EQ(ids.size(), 2u);
    // Checks contents and order, which the sizes in the table do not show.
    EXPECT_EQ(ids[1], readMXFAUID(mxftest::uid(2)));
    // Three bytes cannot hold even the count, and unlike a cut item size this does throw.
    Bytes cutCount{0, 0, 1};
    MXFByteCursor cutCursor(cutCount);
    expectMXFError([&] { (void)readMXFRefBatch(cutCursor); }, "MXF data truncated while reading u32be");
}

Bytes stamp(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
    // Packs the fields as a file stores them: 2024, 3, 7 gives 0x07e80307. The last byte is set to
    // 0x7f and appears in no expected text, so the reader must keep it out of the seconds.
    return cat({u32((year << 16) | (month << 8) | day), u32((hour << 24) | (minute << 16) | (second << 8) | 0x7f)});
}

TEST(MXFValueReadersTest, Timestamps) {
    struct Row {
        Bytes bytes;
        std::optional<std::string> text;
    };
    // The February rows check the leap rules: 2024 and 2000 have a 29th, while 2023 and 1900 do
    // not, as 1900 divides by 100 but not by 400. Years run from 1 to 9999 and are padded to four
    // digits. Hour 24, minute 60 and second 60 are refused, so a leap second counts as invalid.
    const std::vector<Row> rows = {
        {stamp(2024, 3, 7, 9, 5, 0), "2024-03-07T09:05:00Z"},
        {stamp(999, 1, 2, 3, 4, 5), "0999-01-02T03:04:05Z"},
        {stamp(2024, 2, 29, 0, 0, 0), "2024-02-29T00:00:00Z"},
        {stamp(2000, 2, 29, 23, 59, 59), "2000-02-29T23:59:59Z"},
        {stamp(2023, 2, 29, 0, 0, 0), std::nullopt},
        {stamp(1900, 2, 29, 0, 0, 0), std::nullopt},
        {stamp(2024, 4, 31, 0, 0, 0), std::nullopt},
        {stamp(2024, 1, 1, 24, 0, 0), std::nullopt},
        {stamp(2024, 1, 1, 0, 60, 0), std::nullopt},
        {stamp(2024, 1, 1, 0, 0, 60), std::nullopt},
        {stamp(0, 1, 1, 0, 0, 0), std::nullopt},
        {stamp(10000, 1, 1, 0, 0, 0), std::nullopt},
        {stamp(2024, 13, 1, 0, 0, 0), std::nullopt},
        {stamp(2024, 1, 0, 0, 0, 0), std::nullopt},
    };
    for (const auto& row : rows) {
        MXFByteCursor cursor(row.bytes);
        const auto parsed = readMXFTimestamp(cursor);
        EXPECT_EQ(parsed.has_value(), row.text.has_value()) << row.text.value_or("(invalid)");
        // The test goes on after a failed EXPECT_EQ, so this guard keeps it from dereferencing an
        // empty optional.
        if (parsed && row.text) {
            EXPECT_EQ(parsed->isoText(), *row.text);
        }
        // An invalid date still uses up its eight bytes, so a caller can continue with whatever
        // comes next.
        EXPECT_EQ(cursor.remaining(), 0u);
    }
    // A complete date without the time half is truncation and throws, whereas an impossible date
    // gives an empty result.
    Bytes shortStamp = u32(0x07e80101);
    MXFByteCursor cursor(shortStamp);
    expectMXFError([&] { (void)readMXFTimestamp(cursor); }, "MXF data truncated while reading u32be");
}

TEST(MXFValueReadersTest, UTF16Strings) {
    struct Row {
        const char* name;
        Bytes bytes;
        std::optional<std::string> text; // nothing: malformed
    };
    // Expected texts are UTF-8. The pair d83d de00 combines to 0x10000 + (0x3d << 10) + 0x200 =
    // U+1F600, which is f0 9f 98 80. Text ends at the first U+0000, so the B behind it is lost,
    // and a missing terminator is accepted.
    const std::vector<Row> rows = {
        {"stops at U+0000", {0x00, 0x41, 0x00, 0x00, 0x00, 0x42}, "A"},
        {"no terminator", {0x00, 0x41, 0x00, 0x62}, "Ab"},
        {"empty", {}, ""},
        {"non-ASCII", {0x00, 0xe9, 0x20, 0xac}, "\xc3\xa9\xe2\x82\xac"},
        {"surrogate pair", {0xd8, 0x3d, 0xde, 0x00}, "\xf0\x9f\x98\x80"},
        // half a code unit at the end
        {"odd length", {0x00, 0x41, 0x00}, std::nullopt},
        // high surrogate followed by a letter
        {"unpaired high surrogate", {0xd8, 0x3d, 0x00, 0x41}, std::nullopt},
        // low surrogate alone
        {"lone low surrogate", {0xde, 0x00}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.text) {
            EXPECT_EQ(readMXFUTF16String(row.bytes), *row.text);
        } else {
            expectMXFError([&] { (void)readMXFUTF16String(row.bytes); }, "malformed MXF data: invalid UTF-16BE string");
        }
    }
}

// These headers are 17 bytes long, and the payload follows. The identifier after the first byte is
// written in the payload's byte order: its first four bytes are 00 02 10 01 here and 01 10 02 00
// in the big-endian header.
const Bytes indirectStringLE{0x4c, 0x00, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x01, 0x04, 0x01, 0x01};
const Bytes indirectStringBE{0x42, 0x01, 0x10, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x01, 0x04, 0x01, 0x01};
const Bytes indirectInt32{0x4c, 0x00, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x01, 0x04, 0x01, 0x01};

Bytes withByte16(Bytes bytes, std::uint8_t value) {
    // Index 16 is the last byte of the header, so the buffer passed in must hold at least 17
    // bytes.
    bytes[16] = value;
    return bytes;
}

TEST(MXFValueReadersTest, IndirectValues) {
    struct Row {
        const char* name;
        Bytes bytes;
        std::optional<MXFIndirectValue> value;
        std::string error; // empty: no error
    };
    // Unlike readMXFUTF16String, this reader strips U+0000 at the end and keeps it inside the
    // text. The expected value therefore needs an explicit length of 3, or the literal would stop
    // after the a. An Int32 uses four bytes and ignores the 0x99 behind them. A row with neither
    // value nor error expects an empty optional.
    const std::vector<Row> rows = {
        {"UTF-16LE string, trailing U+0000 removed", cat({indirectStringLE, {'a', 0, 'b', 0, 0, 0}}), MXFIndirectValue{std::string("ab")}, ""},
        {"UTF-16LE keeps inner U+0000", cat({indirectStringLE, {'a', 0, 0, 0, 'b', 0}}), MXFIndirectValue{std::string("a\0b", 3)}, ""},
        {"UTF-16BE string", cat({indirectStringBE, {0, 'x', 0, 0}}), MXFIndirectValue{std::string("x")}, ""},
        {"Int32 -1", cat({indirectInt32, {0xff, 0xff, 0xff, 0xff}}), MXFIndirectValue{std::int32_t{-1}}, ""},
        {"Int32 little-endian", cat({indirectInt32, {0x01, 0x02, 0x00, 0x00, 0x99}}), MXFIndirectValue{std::int32_t{0x0201}}, ""},
        // an unknown type identifier is skipped, not an error
        {"other type", cat({withByte16(Bytes(17, 0x11), 0x01), {1, 2, 3, 4}}), std::nullopt, ""},
        // byte-order marker 02 instead of 01
        {"bad marker", withByte16(cat({indirectStringLE, {'a', 0}}), 0x02), std::nullopt,
         "malformed MXF data: indirect value byte-order marker"},
        // three payload bytes for an Int32
        {"short Int32", cat({indirectInt32, {1, 2, 3}}), std::nullopt, "MXF data truncated while reading indirect s32le"},
        // odd UTF-16LE payload
        {"odd UTF-16LE", cat({indirectStringLE, {'a', 0, 'b'}}), std::nullopt, "malformed MXF data: indirect UTF-16LE string"},
        // unpaired surrogate in a big-endian payload
        {"bad UTF-16BE", cat({indirectStringBE, {0xd8, 0x00}}), std::nullopt, "malformed MXF data: indirect UTF-16BE string"},
        {"16 bytes", Bytes(16, 0), std::nullopt, "MXF data truncated while reading indirect value (need 17 bytes, got 16)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.error.empty()) {
            expectMXFError([&] { (void)readMXFIndirectValue(row.bytes); }, row.error);
        } else {
            EXPECT_EQ(readMXFIndirectValue(row.bytes), row.value);
        }
    }
}

TEST(MXFValueReadersTest, PixelLayoutsAndLineMaps) {
    // The layout is a run of code and depth pairs closed by a pair of zeros. The pair after the
    // zeros must stay unread for the next reader.
    const Bytes rgb{0x52, 0x08, 0x47, 0x08, 0x42, 0x08, 0x00, 0x00, 0x41, 0x08};
    MXFByteCursor rgbCursor(rgb);
    EXPECT_EQ(readMXFPixelLayout(rgbCursor),
              (std::vector<MXFPixelLayoutEntry>{{0x52, 8}, {0x47, 8}, {0x42, 8}}));
    EXPECT_EQ(rgbCursor.remaining(), 2u); // the terminating pair is consumed

    // Nine pairs without a terminator: the result stops at eight entries.
    Bytes nine;
    for (std::uint8_t i = 1; i <= 9; ++i) nine = cat({nine, {i, 8}});
    MXFByteCursor nineCursor(nine);
    EXPECT_EQ(readMXFPixelLayout(nineCursor).size(), 8u);

    // The last pair has a code but no depth, which is truncation and not the end of the list.
    Bytes cut{0x52, 0x08, 0x47};
    MXFByteCursor cutCursor(cut);
    expectMXFError([&] { (void)readMXFPixelLayout(cutCursor); }, "MXF data truncated while reading u8");

    struct Row {
        Bytes bytes;
        std::vector<std::int32_t> map;
    };
    // A map normally has two lines, and those the count does not cover become 0. Values are
    // signed, so 0xffffffff reads as -1, and the 99 beyond the count is ignored. An item size
    // other than 4, such as 8 here, gives an empty map.
    const std::vector<Row> rows = {
        {cat({u32(1), u32(4), u32(21)}), {21, 0}},
        {cat({u32(0), u32(4)}), {0, 0}},
        {cat({u32(2), u32(4), u32(21), u32(0xffffffff), u32(99)}), {21, -1}},
        {cat({u32(1), u32(8), u32(21)}), {}},
    };
    for (const auto& row : rows) {
        MXFByteCursor cursor(row.bytes);
        EXPECT_EQ(readMXFVideoLineMap(cursor), row.map);
    }
    // The count promises two values and one is present. This throws, whereas a count of 1 with the
    // same bytes would fill in a 0.
    Bytes missingValue = cat({u32(2), u32(4), u32(21)});
    MXFByteCursor missingCursor(missingValue);
    expectMXFError([&] { (void)readMXFVideoLineMap(missingCursor); }, "MXF data truncated while reading u32be");
}

TEST(MXFValueReadersTest, MobIDMaterialNumber) {
    const Bytes ordinary = mxftest::umid(0x1f);
    const auto stored = readMXFMobID(ordinary).bytesLE();
    // The first 16 bytes stay as they are. In the material number, the leading groups of 4, 2 and
    // 2 bytes are each reversed, so 10 11 12 13 becomes 13 12 11 10, and the last eight bytes keep
    // their order.
    const Bytes expected{0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0d, 0x13, 0x13, 0x00, 0x00, 0x00,
                         0x13, 0x12, 0x11, 0x10, 0x15, 0x14, 0x17, 0x16, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
    EXPECT_EQ(Bytes(stored.begin(), stored.end()), expected);

    // Byte 11 zero and a material number that is a SMPTE label.
    Bytes labelled = ordinary;
    labelled[11] = 0x00;
    const Bytes material{0x06, 0x0e, 0x2b, 0x34, 0x7f, 0x7f, 0x2a, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    std::copy(material.begin(), material.end(), labelled.begin() + 16);
    const auto labelStored = readMXFMobID(labelled).bytesLE();
    // The halves are exchanged first, so the label moves to the end unchanged. The other half then
    // has its 4, 2 and 2 byte groups reversed: 01 02 03 04 becomes 04 03 02 01, 05 06 becomes 06
    // 05, and 07 08 becomes 08 07.
    const Bytes expectedMaterial{0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07,
                                 0x06, 0x0e, 0x2b, 0x34, 0x7f, 0x7f, 0x2a, 0x80};
    EXPECT_EQ(Bytes(labelStored.begin() + 16, labelStored.end()), expectedMaterial);
    // The storage layer prints such an identifier in its label form again.
    EXPECT_EQ(readMXFMobID(labelled).description().substr(15 + 36),
              "060e2b34.7f7f2a80.01020304.05060708");

    // Byte 11 non-zero: the ordinary rearrangement even for a label-like number.
    Bytes notLabelled = labelled;
    notLabelled[11] = 0x13;
    const auto plain = readMXFMobID(notLabelled).bytesLE();
    // Without the exchange, the first group 06 0e 2b 34 is reversed in place and starts with 34,
    // and byte 24 still holds the 01 it has in the file.
    EXPECT_EQ(plain[16], 0x34);
    EXPECT_EQ(plain[24], 0x01);

    expectMXFError([] { (void)readMXFMobID(Bytes(31, 0)); },
                   "MXF data truncated while reading MobID (need 32 bytes, got 31)");
}

TEST(MXFValueReadersTest, CursorReadsLeavePositionOnFailure) {
    // A failed read must not consume anything. The 4-byte read fails on three bytes, the next
    // 2-byte read still gets 0x0102 from the start, and after another failure the single byte 3 is
    // still there.
    const Bytes three{1, 2, 3};
    MXFByteCursor cursor(three);
    expectMXFError([&] { cursor.readU32BE(); }, "MXF data truncated while reading u32be");
    EXPECT_EQ(cursor.readU16BE(), 0x0102);
    expectMXFError([&] { cursor.readU16BE(); }, "MXF data truncated while reading u16be");
    EXPECT_EQ(cursor.readU8(), 3);
    expectMXFError([&] { cursor.readU8(); }, "MXF data truncated while reading u8");
}

} // namespace
} // namespace keelson
