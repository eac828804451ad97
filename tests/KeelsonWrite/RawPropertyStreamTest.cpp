/*
 * Pins down the byte layout of a property stream and of the UTF-16 strings kept beside it. Streams
 * are serialized, compared with literal bytes and parsed back, while damaged bytes must be refused
 * with an exact message. The two failure types separate two situations: CFBWriteError comes from
 * parsing or serializing, SourceStructureFailure from a lookup that requires a property to be
 * unique.
 */
#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/SourceStructureFailure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using keelsonwrite::CFBWriteError;
using keelsonwrite::RawPropertyStream;
using keelsonwrite::SourceStructureFailure;
using Bytes = std::vector<std::uint8_t>;

namespace {

TEST(RawPropertyStream, EmptyStreamIsFourBytes)
{
    const Bytes bytes = RawPropertyStream{}.serialize();
    EXPECT_EQ(bytes, (Bytes{0x4C, 0x20, 0, 0}));
    EXPECT_TRUE(RawPropertyStream::parse(bytes).properties.empty());
}

TEST(RawPropertyStream, PropertiesRoundTripAndKeepTheVersionByte)
{
    RawPropertyStream stream;
    stream.version = 0x01;
    stream.properties = {{0x3C01, 0x82, {1, 2, 3}}, {0x0102, 0x22, {}}, {0x4401, 0x32, {9}}};
    const Bytes bytes = stream.serialize();
    // After the four-byte header comes one six-byte entry per property (pid, form and length, each
    // 16-bit little-endian), then the values in entry order. The pids are unsorted and must stay
    // so. Size: 4 + 3 * 6 + 4 value bytes = 26.
    EXPECT_EQ(bytes, (Bytes{0x4C, 0x01, 3, 0, 0x01, 0x3C, 0x82, 0, 3, 0, 0x02, 0x01, 0x22, 0, 0, 0, 0x01, 0x44, 0x32, 0,
                            1, 0, 1, 2, 3, 9}));
    EXPECT_EQ(RawPropertyStream::parse(bytes), stream);
}

TEST(RawPropertyStream, MalformedStreamsFailWithTheirTexts)
{
    // One entry (pid 0x3C01, form 0x82, length 4) but only 2 value bytes.
    const Bytes truncatedBlob{0x4C, 0x20, 1, 0, 0x01, 0x3C, 0x82, 0, 4, 0, 0xAA, 0xBB};
    // A valid one-property stream plus one stray byte.
    const Bytes trailing{0x4C, 0x20, 1, 0, 0x01, 0x3C, 0x82, 0, 1, 0, 0xAA, 0xFF};
    struct Case {
        const char* name;
        Bytes bytes;
        std::string text;
    };
    // The index case declares two entries, which need 4 + 2 * 6 = 16 bytes, so its 11 bytes are
    // refused as a truncated index.
    const std::vector<Case> cases = {
        {"short", {0x4C, 0x20, 0}, "property stream too short: 3"},
        {"byte order", {0x42, 0x20, 0, 0}, "property stream byte order 0x42"},
        {"index", {0x4C, 0x20, 2, 0, 1, 2, 3, 4, 5, 6, 7}, "property stream truncated index: 11 < 16"},
        {"blob", truncatedBlob, "property stream truncated blob for pid 0x3c01"},
        {"trailing", trailing, "property stream has 1 trailing bytes"},
    };
    for (const Case& c : cases) {
        try {
            RawPropertyStream::parse(c.bytes);
            ADD_FAILURE() << c.name << ": parsed";
        } catch (const CFBWriteError& e) {
            EXPECT_EQ(e.kind(), CFBWriteError::Kind::invalidArgument) << c.name;
            EXPECT_EQ(e.text(), c.text) << c.name;
        }
    }
}

TEST(RawPropertyStream, DuplicatePidIsRefusedOnlyWhenAskedForOnce)
{
    RawPropertyStream stream;
    stream.properties = {{0x3C01, 0x82, {1}}, {0x3C02, 0x82, {2}}, {0x3C01, 0x82, {3}}};
    ASSERT_TRUE(stream.property(0x3C01));
    // property() answers the first match, so the repeated pid yields {1} and not the later {3}.
    EXPECT_EQ(stream.property(0x3C01)->data, Bytes{1});
    EXPECT_EQ(stream.uniqueProperty(0x3C02)->data, Bytes{2});
    EXPECT_FALSE(stream.uniqueProperty(0x3C03));
    try {
        stream.uniqueProperty(0x3C01);
        ADD_FAILURE() << "accepted a duplicate";
    } catch (const SourceStructureFailure& e) {
        EXPECT_EQ(e.kind(), SourceStructureFailure::Kind::malformed);
        EXPECT_EQ(e.text(), "property 0x3c01 appears 2 times in one object");
    }
}

TEST(RawPropertyStream, SerializeRefusesCountsThatWouldWrap)
{
    RawPropertyStream tooLong;
    // The length and the property count are 16-bit fields, so 65536 would be stored as 0. The
    // 65535 bytes used further down are the longest value that fits.
    tooLong.properties = {{1, 0x82, Bytes(65536, 0)}};
    EXPECT_THROW(tooLong.serialize(), CFBWriteError);
    RawPropertyStream tooMany;
    tooMany.properties.resize(65536);
    EXPECT_THROW(tooMany.serialize(), CFBWriteError);
    RawPropertyStream longest;
    longest.properties = {{1, 0x82, Bytes(65535, 7)}};
    EXPECT_EQ(RawPropertyStream::parse(longest.serialize()), longest);
}

TEST(UTF16Strings, EncodeAndDecode)
{
    struct Case {
        const char* name;
        std::string text;
        Bytes bytes;
    };
    // Encoding appends one zero unit, so even the empty string takes two bytes. Above U+FFFF a
    // surrogate pair is written: 0x1F3B5 - 0x10000 = 0xF3B5, whose upper ten bits give 0xD83C and
    // lower ten 0xDFB5, each stored low byte first.
    const std::vector<Case> cases = {
        {"ascii", "AB", {0x41, 0, 0x42, 0, 0, 0}},
        {"empty", "", {0, 0}},
        {"bmp", "\u00e9\u20ac", {0xE9, 0, 0xAC, 0x20, 0, 0}},
        {"astral", "\U0001F3B5", {0x3C, 0xD8, 0xB5, 0xDF, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keelsonwrite::encodeUTF16String(c.text), c.bytes) << c.name;
        EXPECT_EQ(keelsonwrite::decodeUTF16String(c.bytes), c.text) << c.name;
    }
    // Odd last byte ignored; every trailing zero unit dropped; lone surrogates replaced.
    EXPECT_EQ(keelsonwrite::decodeUTF16String(Bytes{0x41, 0, 0x42, 0, 0}), "AB");
    EXPECT_EQ(keelsonwrite::decodeUTF16String(Bytes{0x41, 0, 0, 0, 0, 0}), "A");
    // The unpaired 0xD800 becomes U+FFFD without swallowing the unit after it, so the A survives.
    EXPECT_EQ(keelsonwrite::decodeUTF16String(Bytes{0x00, 0xD8, 0x41, 0}), "\uFFFDA");
    EXPECT_EQ(keelsonwrite::decodeUTF16String(Bytes{0x00, 0xDC}), "\uFFFD");
    // Invalid UTF-8 is stored as U+FFFD rather than as garbage units.
    EXPECT_EQ(keelsonwrite::encodeUTF16String("\xFF" "A"), (Bytes{0xFD, 0xFF, 0x41, 0, 0, 0}));
}

} // namespace
