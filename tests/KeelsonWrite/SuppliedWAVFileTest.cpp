/*
 * Checks how WAV files are read from disk and how format summaries are parsed from bytes in
 * memory. Small helpers assemble files from the inside out: a fmt body goes into chunk(), the
 * chunks go into riff(), and writeFile() stores the result for readWAVFile(), which reports a bad
 * file by throwing. parseWAVSummary() takes the bytes directly and gives an empty result instead.
 * The expected offsets and sizes follow from the helpers' layout, so a change to a helper changes
 * the numbers in the tests.
 */
#include "KeelsonWrite/SuppliedWAVFile.h"

#include "tests/KeelsonWrite/CFBWriteTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using keelsonwrite::parseWAVSummary;
using keelsonwrite::readWAVFile;
using keelsonwrite::SuppliedWAVInfo;
using keelsonwrite::WAVFormatSummary;
using keelsonwrite::WAVReadError;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Appends the low 16 bits in little-endian order; higher bits are dropped by the casts.
void put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Copies exactly four characters, so a shorter ID needs its trailing blank, as in "fmt ".
void putID(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// Builds a chunk whose size field may differ from its body, so that a test can declare more bytes
// than follow. The pad byte goes by the real body length and is not counted in the size field: a
// 3-byte body takes 8 + 3 + 1 = 12 bytes in the file.
Bytes chunk(const char* id, const Bytes& body, std::uint32_t declared)
{
    Bytes b;
    putID(b, id);
    put32(b, declared);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 == 1)
        b.push_back(0);
    return b;
}
Bytes chunk(const char* id, const Bytes& body) { return chunk(id, body, static_cast<std::uint32_t>(body.size())); }

// Gives the 16 bytes of a plain fmt body. The byte rate is derived, for example 48000 * 4 =
// 192000, while blockAlign is taken as given, so that a test can pass fields that do not agree.
Bytes fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t blockAlign)
{
    Bytes b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * blockAlign);
    put16(b, blockAlign);
    put16(b, bits);
    return b;
}

// WAVE_FORMAT_EXTENSIBLE body of 40 bytes with the SubFormat's code `subTag`.
Bytes extensibleBody(std::uint16_t channels, std::uint32_t rate, std::uint16_t container, std::uint16_t valid,
                     std::uint16_t subTag)
{
    // The frame size follows the container and not the valid bits: 2 channels in 32-bit containers
    // give 8 bytes.
    Bytes b = fmtBody(0xFFFE, channels, rate, container, static_cast<std::uint16_t>(channels * container / 8));
    // Counts the bytes after this field: 2 for the valid bits, 4 for the mask and 16 for the
    // SubFormat. The body comes to 16 + 2 + 22 = 40 bytes.
    put16(b, 22);
    put16(b, valid);
    put32(b, 3); // channel mask
    put16(b, subTag);
    const std::uint8_t guidTail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // Together with the two bytes of subTag, these 14 bytes make up the 16-byte SubFormat.
    b.insert(b.end(), std::begin(guidTail), std::end(guidTail));
    return b;
}

// The size field counts the form and the chunks but not the eight bytes of magic and size. A
// 16-byte fmt body and 8 data bytes give 4 + 24 + 16 = 44 in a file of 52 bytes.
Bytes riff(const std::vector<Bytes>& chunks, const char* form = "WAVE", const char* magic = "RIFF")
{
    Bytes body;
    putID(body, form);
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes b;
    putID(b, magic);
    put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The first `size` bytes of `bytes`, as a copy cut short leaves them.
Bytes cutAt(Bytes bytes, std::size_t size)
{
    // The RIFF size field is not adjusted, so the header goes on declaring the full length.
    bytes.resize(size);
    return bytes;
}

std::filesystem::path writeFile(const cfbwritetest::TempDir& dir, const std::string& name, const Bytes& bytes)
{
    const auto path = dir.file(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(SuppliedWAVFile, ReadsFormatAndDataSpan)
{
    cfbwritetest::TempDir dir;
    // An odd-sized chunk first: fmt is found after its pad byte; a chunk after data is walked too.
    const Bytes file = riff({chunk("junk", Bytes(3, 9)), chunk("fmt ", fmtBody(1, 2, 48000, 16, 4)),
                             chunk("data", Bytes(40, 1)), chunk("LIST", Bytes(6, 0))});
    const SuppliedWAVInfo info = readWAVFile(writeFile(dir, "a.wav", file));
    // The data offset is summed by parts: RIFF header 12, padded junk chunk 12, fmt chunk 8 + 16
    // and the data chunk's own header 8, so 56. The 40 data bytes make 10 frames of 4 bytes.
    EXPECT_EQ(info, (SuppliedWAVInfo{1, 2, 48000, 16, 4, 12 + 12 + 8 + 16 + 8, 40, 10, file.size()}));

    // 24-bit extensible with 32-bit containers reports 24 bits and the PCM code.
    const Bytes ext = riff({chunk("fmt ", extensibleBody(2, 96000, 32, 24, 1)), chunk("data", Bytes(16, 0))});
    const SuppliedWAVInfo extInfo = readWAVFile(writeFile(dir, "b.wav", ext));
    EXPECT_EQ(extInfo.formatTag, 1);
    EXPECT_EQ(extInfo.bitsPerSample, 24);
    EXPECT_EQ(extInfo.blockAlign, 8);
    // Frames are counted by container size: 16 data bytes / 8 bytes per frame.
    EXPECT_EQ(extInfo.frameCount, 2u);
}

TEST(SuppliedWAVFile, RefusesBrokenFilesWithTheirTexts)
{
    cfbwritetest::TempDir dir;
    // This chunk takes 24 bytes. Behind the 12-byte RIFF header, the next chunk therefore starts
    // at 36 and its body at 44, the offset named in one of the texts below.
    const Bytes goodFmt = chunk("fmt ", fmtBody(1, 2, 48000, 16, 4));
    Bytes rf64 = riff({chunk("ds64", Bytes(28, 0)), goodFmt, chunk("data", Bytes(8, 0))}, "WAVE", "RF64");
    // data declares 100 bytes but holds 8; the RIFF size is made to agree with the lie.
    Bytes lyingData = riff({goodFmt, chunk("data", Bytes(8, 0), 100)});
    // Extensible tag with a plain 16-byte fmt body.
    Bytes shortExtensible = riff({chunk("fmt ", fmtBody(0xFFFE, 2, 48000, 16, 4)), chunk("data", Bytes(8, 0))});

    struct Case {
        const char* name;
        Bytes bytes;
        WAVReadError::Kind kind;
        std::string detail; // description after the path
    };
    // A file as long as its header declares but lacking a chunk gives missingChunk; one shorter
    // than declared gives cutShort. In the partial frame case, 1001 bytes are 250 frames of 4 and
    // one byte over, and chunk() pads them, so the chunk is complete and only the frame count is
    // wrong.
    const std::vector<Case> cases = {
        {"short", Bytes{'R', 'I', 'F', 'F', 0}, WAVReadError::Kind::cutShort,
            ": the file ends at byte 5, inside its RIFF header"},
        {"not riff, short", Bytes{'R', 'I', 'F', 'X', 0}, WAVReadError::Kind::malformed, ": truncated at byte 0"},
        // Cut inside the data chunk's header, and inside the fmt chunk's.
        {"cut before data", cutAt(riff({goodFmt, chunk("data", Bytes(8, 0))}), 40), WAVReadError::Kind::cutShort,
            ": the file holds 40 of the 52 bytes its RIFF header declares and no 'data' chunk"},
        {"cut in fmt header", cutAt(riff({goodFmt, chunk("data", Bytes(8, 0))}), 16), WAVReadError::Kind::cutShort,
            ": the file holds 16 of the 52 bytes its RIFF header declares and no 'fmt ' chunk"},
        {"rf64", rf64, WAVReadError::Kind::rf64Unsupported, " is RF64; supply a plain RIFF/WAVE file"},
        {"bw64", riff({goodFmt}, "WAVE", "BW64"), WAVReadError::Kind::rf64Unsupported,
            " is RF64; supply a plain RIFF/WAVE file"},
        {"not riff", riff({goodFmt}, "WAVE", "RIFX"), WAVReadError::Kind::notRIFF, " is not a RIFF/WAVE file"},
        {"not wave", riff({goodFmt}, "AVI "), WAVReadError::Kind::notRIFF, " is not a RIFF/WAVE file"},
        {"no fmt", riff({chunk("data", Bytes(8, 0))}), WAVReadError::Kind::missingChunk, " has no 'fmt ' chunk"},
        {"no data", riff({goodFmt}), WAVReadError::Kind::missingChunk, " has no 'data' chunk"},
        {"small fmt", riff({chunk("fmt ", Bytes(14, 1)), chunk("data", Bytes(8, 0))}), WAVReadError::Kind::malformed,
            ": bad fmt chunk size 14"},
        {"fmt past end", riff({chunk("fmt ", Bytes(16, 1), 400)}), WAVReadError::Kind::cutShort,
            ": fmt chunk (400 bytes at 20) runs past end of file (36 bytes)"},
        {"data past end", lyingData, WAVReadError::Kind::cutShort,
            ": data chunk (100 bytes at 44) runs past end of file (52 bytes)"},
        {"short extensible", shortExtensible, WAVReadError::Kind::malformed,
            ": extensible fmt chunk shorter than 40 bytes"},
        {"zero channels", riff({chunk("fmt ", fmtBody(1, 0, 48000, 16, 4)), chunk("data", Bytes(8, 0))}),
            WAVReadError::Kind::malformed, ": fmt declares channels=0 rate=48000 blockAlign=4"},
        {"partial frame", riff({goodFmt, chunk("data", Bytes(1001, 0))}), WAVReadError::Kind::malformed,
            ": data chunk (1001 bytes) is not a whole number of 4-byte frames"},
    };
    for (const Case& c : cases) {
        // The case name also serves as the file name, and the expected text begins with the
        // resulting path.
        const auto path = writeFile(dir, std::string(c.name) + ".wav", c.bytes);
        try {
            readWAVFile(path);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const WAVReadError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_EQ(e.description(), path.string() + c.detail) << c.name;
        }
    }
    // Neither a missing file nor a folder can be opened as a WAV.
    for (const auto& path : {dir.file("absent.wav"), dir.path()}) {
        try {
            readWAVFile(path);
            ADD_FAILURE() << path << " read";
        } catch (const WAVReadError& e) {
            EXPECT_EQ(e.kind(), WAVReadError::Kind::unreadable);
            EXPECT_EQ(e.description(), "cannot open " + path.string());
        }
    }
}

TEST(SuppliedWAVFile, SummariesParseOrGiveNone)
{
    // The 5-byte chunk is followed by a pad byte, so fmt is found only if the walk steps over that
    // byte.
    const Bytes pcm = riff({chunk("bext", Bytes(5, 0)), chunk("fmt ", fmtBody(3, 1, 44100, 32, 4))});
    EXPECT_EQ(parseWAVSummary(pcm), (WAVFormatSummary{3, 1, 44100, 32, 4}));
    // A summary is a header copy: no data chunk needed.
    const Bytes ext = riff({chunk("fmt ", extensibleBody(2, 48000, 32, 24, 1))});
    EXPECT_EQ(parseWAVSummary(ext), (WAVFormatSummary{1, 2, 48000, 24, 8}));
    // Extensible whose SubFormat is cut off keeps the 0xFFFE tag.
    Bytes cut = ext;
    // Keeps 25 of the 40 fmt bytes: the first 24 reach to the end of the channel mask, which
    // leaves one byte of the SubFormat. The result then has the 32 container bits instead of the
    // 24 valid ones.
    cut.resize(12 + 8 + 25);
    EXPECT_EQ(parseWAVSummary(cut), (WAVFormatSummary{0xFFFE, 2, 48000, 32, 8}));

    // The row with the cut body takes the last byte off a file that ends in its fmt body, leaving
    // 15 of 16 bytes. Unlike the cut above, this leaves a basic field incomplete, so there is no
    // result.
    const std::vector<std::pair<const char*, Bytes>> none = {
        {"no fmt", riff({chunk("data", Bytes(8, 0))})},
        {"short fmt", riff({chunk("fmt ", Bytes(14, 0))})},
        {"fmt body cut", Bytes(pcm.begin(), pcm.end() - 1)},
        {"not riff", riff({chunk("fmt ", fmtBody(1, 1, 1, 1, 1))}, "WAVE", "RIFX")},
        {"tiny", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"empty", Bytes{}},
    };
    for (const auto& [name, bytes] : none)
        EXPECT_EQ(parseWAVSummary(bytes), std::nullopt) << name;
}

TEST(SuppliedWAVFile, FixtureMediaReadWithConsistentSpans)
{
    const auto media = std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / "mc_linked_wav_media";
    // Without the media folder the test is skipped and does not fail.
    if (!std::filesystem::exists(media))
        GTEST_SKIP() << "fixtures absent: " << media;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(media)) {
        if (entry.path().extension() != ".wav")
            continue;
        const SuppliedWAVInfo info = readWAVFile(entry.path());
        EXPECT_EQ(info.fileByteCount, std::filesystem::file_size(entry.path())) << entry.path();
        EXPECT_LE(info.dataOffset + info.dataByteCount, info.fileByteCount) << entry.path();
        EXPECT_EQ(info.frameCount * info.blockAlign, info.dataByteCount) << entry.path();
        // Bits are rounded up to whole bytes, so 20 bits count as 3. The check suits tightly
        // packed samples: 24 bits in a 32-bit container would take 4 bytes per channel where this
        // expects 3.
        EXPECT_EQ(info.blockAlign, info.channelCount * ((info.bitsPerSample + 7) / 8)) << entry.path();
        ++count;
    }
    // Guards against a folder without .wav files, for which the loop would pass without checking
    // anything.
    EXPECT_GT(count, 0);
}

} // namespace
