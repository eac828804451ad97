/*
 * Builds small WAVE and AIFF/AIFF-C headers byte by byte in memory and checks what the summary
 * parsers read from them. Byte writers append to a buffer, chunk builders use those writers, and a
 * form builder puts the chunks behind a file header. The tests then damage such buffers by cutting
 * them or overwriting bytes, and expect an empty result instead of a partial one. Rates stored as
 * 80-bit extended numbers are encoded here independently, so the decoder is compared with a second
 * implementation. The tests share no state, and each builds its own input.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Keelson/model/DescriptorSummaries.h"
#include "tests/support/PropertyStreamBuilder.h"

namespace keelson {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
// Writes the high byte first; the second cast keeps only the low eight bits, so 0x1234 becomes
// 0x12, 0x34.
void be16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void be32(Bytes& b, std::uint32_t v) {
    be16(b, static_cast<std::uint16_t>(v >> 16));
    be16(b, static_cast<std::uint16_t>(v));
}

// RIFF/WAVE header followed by the given chunks.
Bytes riff(const Bytes& chunks) {
    Bytes b;
    put(b, "RIFF");
    // The RIFF size leaves out its own eight bytes of id and size but counts "WAVE". With 32 bytes
    // of chunks it is 36, and the whole buffer is 44 bytes.
    testsupport::appendUInt32LE(b, static_cast<std::uint32_t>(4 + chunks.size()));
    put(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// Always writes 16 data bytes, 24 with the chunk header. The size argument changes only the
// declared length, so a value other than 16 makes the header disagree with the data.
Bytes fmtChunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
               std::uint32_t size = 16) {
    Bytes b;
    put(b, "fmt ");
    testsupport::appendUInt32LE(b, size);
    testsupport::appendUInt16LE(b, tag);
    testsupport::appendUInt16LE(b, channels);
    testsupport::appendUInt32LE(b, rate);
    // Bytes per second, then bytes per frame: 48000 Hz with 2 channels of 24 bits gives 288000 and
    // 6.
    testsupport::appendUInt32LE(b, rate * channels * bits / 8);
    testsupport::appendUInt16LE(b, static_cast<std::uint16_t>(channels * bits / 8));
    testsupport::appendUInt16LE(b, bits);
    return b;
}

Bytes chunk(const std::string& id, const Bytes& data) {
    Bytes b;
    put(b, id);
    testsupport::appendUInt32LE(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    // The pad byte keeps the next chunk on an even offset and is not counted in the size written
    // above.
    if (data.size() % 2 != 0) b.push_back(0);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The 44-byte summary of a 2-channel 48 kHz 24-bit PCM file with empty data.
Bytes standardWave(std::uint16_t tag = 1) { return riff(concat({fmtChunk(tag, 2, 48000, 24), chunk("data", {})})); }

// Big-endian 80-bit extended encoding of a non-negative integer (0 gives all zeros).
Bytes extended80(std::uint64_t value, bool negative = false) {
    Bytes b(10, 0);
    // Zero has no set bit, so the search below would run past bit 0 and shift by a negative
    // amount.
    if (value == 0) return b;
    int top = 63;
    while (((value >> top) & 1u) == 0) --top;
    // The exponent is biased by 16383 and the sign is the top bit of the same 16-bit field. For
    // 44100 the highest set bit is 15, so the field is 16398, or 0x400E.
    const std::uint16_t exponent = static_cast<std::uint16_t>(16383 + top) | (negative ? 0x8000 : 0);
    // Moves the highest set bit to bit 63, because this format stores the leading one explicitly.
    // 44100 is 0xAC44, so the mantissa starts with the bytes AC 44.
    const std::uint64_t mantissa = value << (63 - top);
    b[0] = static_cast<std::uint8_t>(exponent >> 8);
    b[1] = static_cast<std::uint8_t>(exponent);
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(2 + i)] = static_cast<std::uint8_t>(mantissa >> (56 - 8 * i));
    return b;
}

// FORM header of the given kind, a COMM chunk of `commSize` bytes, and padding
// so the whole summary reaches at least 36 bytes.
Bytes aifc(const std::string& form, std::uint32_t commSize, const std::string& compression) {
    // The fixed COMM fields take 2 + 4 + 2 + 10 = 18 bytes, so the compression type starts at byte
    // 18 of the data.
    Bytes comm;
    be16(comm, 2);      // channels
    be32(comm, 1000);   // frames
    be16(comm, 16);     // sample size
    const Bytes rate = extended80(44100);
    comm.insert(comm.end(), rate.begin(), rate.end());
    put(comm, compression);
    // Fits the body to the declared size. With "fl32" and 24, the 22 bytes written get two zeros;
    // a size below 18 would cut into the rate.
    comm.resize(commSize, 0);
    Bytes b;
    put(b, "FORM");
    // The FORM size stays zero, so rows that expect a summary also show that parsing does not
    // depend on it.
    be32(b, 0);
    put(b, form);
    put(b, "COMM");
    be32(b, commSize);
    b.insert(b.end(), comm.begin(), comm.end());
    if (commSize % 2 != 0) b.push_back(0);
    put(b, "SSND");
    be32(b, 8);
    b.resize(b.size() + 8, 0);
    return b;
}

TEST(DescriptorSummariesTest, WaveFormatSummaries) {
    struct Row {
        const char* what;
        Bytes bytes;
        std::optional<WAVEFormatSummary> expected;
    };
    Bytes shortSummary = standardWave();
    // One byte below the 36 that the header and a 16-byte "fmt " chunk occupy together.
    shortSummary.resize(35);
    Bytes notWave = standardWave();
    notWave[8] = 'A'; // "AAVE"
    // An odd-sized chunk before "fmt " must be skipped together with its pad byte.
    Bytes oddFirst = riff(concat({chunk("junk", {1, 2, 3, 4, 5}), fmtChunk(3, 1, 44100, 32), chunk("data", {})}));
    // "fmt " whose 16 data bytes run past the end of the summary.
    Bytes cutFmt = riff(concat({chunk("junk", Bytes(12, 0)), fmtChunk(1, 2, 48000, 24)}));
    // Leaves 55 of 56 bytes, well above 36, so only the missing last byte of "fmt " can cause the
    // rejection.
    cutFmt.resize(cutFmt.size() - 1);
    // A chunk size pointing past the end (hostile: 0xFFFFFFFF) ends the walk.
    Bytes hugeChunk = riff(concat({chunk("junk", Bytes(16, 0))}));
    // The first chunk's id is at 12-15, so its size field is at 16-19.
    hugeChunk[16] = hugeChunk[17] = hugeChunk[18] = hugeChunk[19] = 0xFF;
    // No "fmt " at all.
    Bytes noFmt = riff(concat({chunk("junk", Bytes(16, 0)), chunk("data", {})}));

    const std::vector<Row> rows = {
        {"standard 44-byte summary", standardWave(), WAVEFormatSummary{2, 48000, 24, 1}},
        {"odd chunk skipped with its pad", oddFirst, WAVEFormatSummary{1, 44100, 32, 3}},
        {"35 bytes", shortSummary, std::nullopt},
        {"not WAVE", notWave, std::nullopt},
        {"fmt data cut short", cutFmt, std::nullopt},
        {"chunk size beyond the end", hugeChunk, std::nullopt},
        {"no fmt chunk", noFmt, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parseWAVEFormatSummary(row.bytes), row.expected) << row.what;
    }
    // Checks the input itself: 5 data bytes and one pad make the 6, so "fmt " must start at 12 + 8
    // + 6 = 26.
    ASSERT_EQ(oddFirst.size(), 12u + 8 + 6 + 24 + 8);
    EXPECT_EQ(std::string(oddFirst.begin() + 26, oddFirst.begin() + 30), "fmt ");
}

TEST(DescriptorSummariesTest, AifcCommonSummaries) {
    using Type = std::array<std::uint8_t, 4>;
    struct Row {
        const char* what;
        Bytes bytes;
        std::optional<AIFCCommonSummary> expected;
    };
    Bytes cutComm = aifc("AIFC", 18, "");
    // Keeps 37 bytes: the form header, the chunk header and 17 of the 18 COMM bytes.
    cutComm.resize(12 + 8 + 17);
    // The second and third rows have identical COMM data, so the form name alone decides whether
    // bytes 18-21 are reported as a compression type.
    const std::vector<Row> rows = {
        {"AIFC with size 18: no compression", aifc("AIFC", 18, ""), AIFCCommonSummary{2, 44100, 16, std::nullopt}},
        {"AIFC fl32", aifc("AIFC", 24, "fl32"), AIFCCommonSummary{2, 44100, 16, Type{'f', 'l', '3', '2'}}},
        {"AIFF never has a compression type", aifc("AIFF", 24, "fl32"), AIFCCommonSummary{2, 44100, 16, std::nullopt}},
        {"wrong form", aifc("WAVE", 18, ""), std::nullopt},
        {"COMM data cut short", cutComm, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parseAIFCCommonSummary(row.bytes), row.expected) << row.what;
    }
}

TEST(DescriptorSummariesTest, FloatCodes) {
    const auto& types = floatAIFCCompressionTypes();
    auto isFloat = [&](const std::string& code) {
        std::array<std::uint8_t, 4> t{};
        for (std::size_t i = 0; i < 4; ++i) t[i] = static_cast<std::uint8_t>(code[i]);
        return std::find(types.begin(), types.end(), t) != types.end();
    };
    EXPECT_TRUE(isFloat("fl32"));
    EXPECT_TRUE(isFloat("FL32"));
    EXPECT_TRUE(isFloat("FL64"));
    // Matching is exact by case: both uniform spellings are listed, the mixed one is not.
    EXPECT_FALSE(isFloat("Fl32"));
    EXPECT_FALSE(isFloat("sowt"));
    EXPECT_EQ(floatWAVEFormatTags(), (std::set<std::uint16_t>{3}));
}

TEST(DescriptorSummariesTest, Extended80) {
    struct Row {
        const char* what;
        Bytes bytes;
        std::size_t offset;
        std::int64_t expected;
    };
    Bytes half(10, 0); // 0.5: exponent 16382
    half[0] = 0x3F;
    half[1] = 0xFE;
    half[2] = 0x80;
    Bytes infinity(10, 0);
    infinity[0] = 0x7F;
    infinity[1] = 0xFF;
    infinity[2] = 0x80;
    // Two leading bytes put the number at offset 2, so a decoder that ignored the offset would
    // read something else.
    Bytes padded = concat({Bytes{0xAA, 0xBB}, extended80(48000)});
    // Input that cannot be decoded gives 0, the same result as a fraction below one, so callers
    // cannot tell these apart. The 2^63 row expects the bit pattern reinterpreted as signed, which
    // is the lowest 64-bit value.
    const std::vector<Row> rows = {
        {"44100", extended80(44100), 0, 44100},
        {"48000 at an offset", padded, 2, 48000},
        {"0.5 truncates to 0", half, 0, 0},
        {"negative", extended80(96000, true), 0, -96000},
        {"exponent 0x7FFF", infinity, 0, 0},
        {"2^63 and above keep the low bits", extended80(std::uint64_t{1} << 63), 0,
         static_cast<std::int64_t>(std::uint64_t{1} << 63)},
        {"fewer than 10 bytes", Bytes(9, 0x40), 0, 0},
        {"offset past the end", extended80(44100), 11, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(extended80ToInt(row.bytes, row.offset), row.expected) << row.what;
    }
}

TEST(DescriptorSummariesTest, BextTimeReference) {
    // A "bext" chunk right after a 36-byte header; TimeReference at 382-389.
    Bytes withBext = standardWave();
    // Drops the "data" chunk, so "bext" lands at 36-39. Its size at 40-43 stays zero, its data
    // starts at 44, and the field 338 bytes in is at 382.
    withBext.resize(36);
    put(withBext, "bext");
    withBext.resize(390, 0);
    const std::uint64_t reference = 0x0102030405060708ull;
    // Stores the lowest byte first: 0x08 at 382 and 0x01 at 389. Eight different bytes make any
    // wrong order visible.
    for (int i = 0; i < 8; ++i) withBext[static_cast<std::size_t>(382 + i)] = static_cast<std::uint8_t>(reference >> (8 * i));
    Bytes cut = withBext;
    // Removes the last byte of the field, so the chunk is still detected while its time reference
    // is not.
    cut.resize(389);

    EXPECT_EQ(bextTimeReference(withBext), static_cast<std::int64_t>(reference));
    EXPECT_EQ(bextTimeReference(cut), std::nullopt);
    EXPECT_TRUE(containsBextChunk(cut));
    EXPECT_FALSE(containsBextChunk(standardWave()));
    EXPECT_FALSE(containsBextChunk(Bytes{'b', 'e', 'x'}));
    EXPECT_EQ(bextTimeReference(Bytes{}), std::nullopt);
}

} // namespace
} // namespace keelson
