/*
 * Checks the wave header bytes on both sides of the 32-bit size limit. Data that fits gets a
 * 44-byte RIFF header, compared byte by byte. Larger data gets an 80-byte RF64 header, whose
 * 64-bit sizes are checked field by field and then by opening a file of that size through
 * AudioFile.
 */
#include "Turnvale/staging/WaveFileHeader.h"

#include "Turnvale/platform/AudioFile.h"
#include "tests/Turnvale/staging/ExtractionTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <unistd.h>

namespace turnvale {
namespace {

using extractiontest::Bytes;
using extractiontest::le32;

TEST(WaveFileHeader, WritesThe44ByteRIFFHeader)
{
    const WaveFileHeader header {WaveFileHeader::formatPCM, 2, 48000, 24, 6000};
    const Bytes expected {'R', 'I', 'F', 'F', 0x94, 0x17, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
        2, 0, 0x80, 0xBB, 0, 0, 0x00, 0x65, 0x04, 0, 6, 0, 24, 0, 'd', 'a', 't', 'a', 0x70, 0x17, 0, 0};
    EXPECT_EQ(header.bytes(), expected); // RIFF 6036, byte rate 288000, align 6, data 6000

    // The largest data size that still fits RIFF: 0xFFFFFFDB plus 36 header bytes is exactly
    // 0xFFFFFFFF.
    const Bytes edge = WaveFileHeader {WaveFileHeader::formatPCM, 1, 48000, 16, 0xFFFFFFDB}.bytes();
    ASSERT_EQ(edge.size(), 44u);
    EXPECT_EQ(le32(edge, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(edge, 40), 0xFFFFFFDBu);
}

TEST(WaveFileHeader, LargerDataBecomesRF64ThatLibsndfileReadsWhole)
{
    // One byte-pair past the RIFF limit: a clamped RIFF header would hide 2 GiB+.
    const std::uint64_t dataSize = 0x100000000ull;
    const WaveFileHeader header {WaveFileHeader::formatPCM, 1, 48000, 16, dataSize};
    const Bytes bytes = header.bytes();
    ASSERT_EQ(bytes.size(), 80u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes {'R', 'F', '6', '4'}));
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), (Bytes {'d', 's', '6', '4'}));
    // The 80 header bytes less the first 8 leave 72; each 64-bit size is joined from its low and
    // high halves.
    EXPECT_EQ(le32(bytes, 20) | (std::uint64_t {le32(bytes, 24)} << 32), dataSize + 72); // RIFF size
    EXPECT_EQ(le32(bytes, 28) | (std::uint64_t {le32(bytes, 32)} << 32), dataSize);
    // All ones in the 32-bit data size sends a reader to the ds64 chunk for the real one.
    EXPECT_EQ(le32(bytes, 76), 0xFFFFFFFFu);

    // A sparse file of that size costs no disk space.
    extractiontest::TempDir dir;
    const auto path = dir / "big.wav";
    extractiontest::writeFile(path, bytes);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() + dataSize)), 0);
    const auto file = AudioFile::openForReading(path);
    EXPECT_EQ(file->length(), dataSize / 2);
    EXPECT_EQ(file->bitsPerSample(), 16);
}

} // namespace
} // namespace turnvale
