/*
 * Writes small Broadcast Wave files and checks them byte by byte, then reads some back through
 * AudioFile and libsndfile so that the writer is not judged by its own idea of the format. The
 * path is open, write or writeEncoded, then finalize, after which the writer accepts nothing more.
 * Expected offsets follow from the chunk sizes, so a change to the length of the coding history or
 * to the format chunk moves everything behind it. Other tests cover sample conversion, refusal to
 * open over an existing item, and the size limit.
 */
#include "Turnvale/export/BWFWriter.h"

#include "Turnvale/platform/AudioFile.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <bit>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <unistd.h>

namespace turnvale {
namespace {

using exporttest::readAll;
using exporttest::ScratchFolder;

// Reads a little-endian value whatever the host's byte order. Each byte is widened before
// shifting, since a promoted int could overflow at the top byte. The index is unchecked: at + 3
// must lie inside the buffer.
std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<unsigned char>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// Takes exactly n bytes, zeros included, so a test can check that a field is zero-filled after its
// text.
std::string text(const std::vector<unsigned char>& b, std::size_t at, std::size_t n)
{
    return {b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n)};
}
// Moves the sample to the top of 32 bits and shifts back to spread its sign. For three bytes
// holding 0xC00000, the shift of 8 gives 0xC0000000, and shifting back gives -4194304. With four
// bytes the shift is 0, so float samples come back as their raw bits.
std::int32_t sample(const std::vector<unsigned char>& b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint32_t(b[at + static_cast<std::size_t>(i)]) << (8 * i);
    const int shift = 32 - 8 * bytes;
    return static_cast<std::int32_t>(v << shift) >> shift;
}

// The default history is 40 bytes, an even number, so the bext chunk needs no padding. Tests that
// use it rely on a header of 694 bytes for integer formats.
BWFBroadcastExtension extension(std::string history = "A=PCM,F=48000,W=24,M=stereo,T=Turnvale\r\n")
{
    BWFBroadcastExtension e;
    e.description = "Dialog";
    e.originator = "Turnvale";
    e.originatorReference = "ref";
    e.originationDate = "2024-03-07";
    e.originationTime = "09:05:00";
    // Needs more than 32 bits, so that the low word 0x23456789 and the high word 1 can be checked
    // separately.
    e.timeReferenceSamples = 0x1'2345'6789LL;
    e.codingHistory = std::move(history);
    return e;
}

TEST(BWFWriter, HeaderBytesAndReadBack)
{
    ScratchFolder dir;
    const auto url = dir.path / "a.wav";
    std::vector<FileIdentity> reported;
    auto writer = BWFWriter::open(url, BWFSampleFormat::int24, 2, 48000, extension(), false,
                                  FileIdentity::probeDescriptor, [&](const FileIdentity& i) { reported.push_back(i); });
    // The RIFF and WAVE tags take 12 bytes, bext 8 + 602 + 40, fmt 8 + 16 and the data tag 4,
    // which puts the data size at 690 and the first sample at 694.
    EXPECT_EQ(writer->dataSizeOffset(), 690u);
    EXPECT_EQ(writer->headerBytes(), 694u);
    const std::vector<float> samples = {0.5f, -0.5f, 0.25f, -1.0f, 0.0f, 1.0f};
    writer->write(samples.data(), samples.size());
    const auto length = writer->finalize();
    EXPECT_EQ(length, 694u + 18u);

    const auto b = readAll(url);
    ASSERT_EQ(b.size(), length);
    EXPECT_EQ(text(b, 0, 4), "RIFF");
    // The RIFF size leaves out its own tag and size field, hence the 8.
    EXPECT_EQ(u32(b, 4), length - 8);
    EXPECT_EQ(text(b, 8, 8), "WAVEbext");
    EXPECT_EQ(u32(b, 16), 642u);
    EXPECT_EQ(text(b, 20, 7), std::string("Dialog\0", 7));
    EXPECT_EQ(text(b, 276, 8), "Turnvale");
    EXPECT_EQ(text(b, 340, 10), "2024-03-07");
    EXPECT_EQ(text(b, 350, 8), "09:05:00");
    EXPECT_EQ(u32(b, 358), 0x23456789u);
    EXPECT_EQ(u32(b, 362), 1u);
    EXPECT_EQ(u16(b, 366), 1u);
    // The 254 bytes between the version and the coding history must be zero; stale memory here
    // would end up in the file.
    for (std::size_t i = 368; i < 622; ++i)
        ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(text(b, 622, 40), "A=PCM,F=48000,W=24,M=stereo,T=Turnvale\r\n");
    EXPECT_EQ(text(b, 662, 4), "fmt ");
    EXPECT_EQ(u32(b, 666), 16u);
    EXPECT_EQ(u16(b, 670), 1u);
    EXPECT_EQ(u16(b, 672), 2u);
    EXPECT_EQ(u32(b, 674), 48000u);
    EXPECT_EQ(u32(b, 678), 48000u * 6);
    EXPECT_EQ(u16(b, 682), 6u);
    EXPECT_EQ(u16(b, 684), 24u);
    EXPECT_EQ(text(b, 686, 4), "data");
    EXPECT_EQ(u32(b, 690), 18u);
    // Samples lie three bytes apart from 694. 0.5 × 8388608 gives 4194304; 1.0 would give 8388608,
    // one past the largest 24-bit value, and is held at 8388607.
    EXPECT_EQ(sample(b, 694, 3), 4194304);
    EXPECT_EQ(sample(b, 697, 3), -4194304);
    EXPECT_EQ(sample(b, 703, 3), -8388608);
    EXPECT_EQ(sample(b, 709, 3), 8388607);

    // The identity last reported is the file that was written.
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), FileIdentity::probePath(url).identity);

    // An independent reader agrees on format, length, samples and bext.
    auto file = AudioFile::openForReading(url);
    EXPECT_EQ(file->sampleRate(), 48000);
    EXPECT_EQ(file->channelCount(), 2u);
    EXPECT_EQ(file->length(), 3u);
    EXPECT_EQ(file->bitsPerSample(), std::uint16_t{24});
    std::vector<float> back(6);
    file->readFrames(back, 3);
    EXPECT_EQ(back[0], 0.5f);
    // Frames are interleaved, so index 3 is the second channel of the second frame.
    EXPECT_EQ(back[3], -1.0f);
    // libsndfile expects the format field to be zero when it opens an ordinary file for reading,
    // so the structure is cleared first.
    SF_INFO info {};
    SNDFILE* sf = sf_open(url.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    SF_BROADCAST_INFO bext {};
    ASSERT_EQ(sf_command(sf, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    EXPECT_STREQ(bext.description, "Dialog");
    EXPECT_EQ(bext.time_reference_low, 0x23456789u);
    EXPECT_EQ(bext.time_reference_high, 1u);
    sf_close(sf);
}

TEST(BWFWriter, FloatAndPadBytes)
{
    ScratchFolder dir;
    // Odd coding history: bext padded, size field unpadded; float fmt is 18.
    auto e = extension("odd");
    // A negative time reference has no place in the unsigned field; both of its words are expected
    // to be 0 below.
    e.timeReferenceSamples = -5;
    e.description = std::string("Caf\u00E9 ") + std::string(300, 'x');
    auto writer = BWFWriter::open(dir.path / "f.wav", BWFSampleFormat::float32, 1, 44100, e, true);
    // The header is 12 + (8 + 602 + 3 + 1) + (8 + 18) + 8 = 660 bytes, where the 3 is the history
    // "odd" and the 1 its pad byte.
    EXPECT_EQ(writer->headerBytes(), 656u + 3 + 1);
    const std::vector<float> samples = {1.5f, -2.0f, 0.125f};
    writer->write(samples.data(), samples.size());
    writer->finalize();
    const auto b = readAll(dir.path / "f.wav");
    // 602 fixed bytes plus 3 of history. The pad byte is left out of the chunk size, as RIFF
    // requires, but a reader still has to step over it.
    EXPECT_EQ(u32(b, 16), 605u);
    EXPECT_EQ(text(b, 20, 5), "Caf x"); // the accented letter is dropped
    EXPECT_EQ(b[20 + 255], 'x');        // cut to 256 bytes, no terminator
    EXPECT_EQ(u32(b, 358), 0u);
    EXPECT_EQ(u32(b, 362), 0u);
    EXPECT_EQ(b[625], 0);                // pad after the odd history
    EXPECT_EQ(text(b, 626, 4), "fmt ");
    EXPECT_EQ(u32(b, 630), 18u);
    // Format code 3 is IEEE float in a WAVE header; integer PCM uses 1.
    EXPECT_EQ(u16(b, 634), 3u);
    EXPECT_EQ(u16(b, 648), 32u);
    EXPECT_EQ(u16(b, 650), 0u);
    float first = 0;
    std::memcpy(&first, &b[660], 4);
    EXPECT_EQ(first, 1.5f); // float is never clamped, nor dithered

    // Mono int24 with an odd frame count: one pad byte outside the data size.
    auto odd = BWFWriter::open(dir.path / "o.wav", BWFSampleFormat::int24, 1, 48000, extension(), false);
    const std::vector<float> three = {0.1f, 0.2f, 0.3f};
    odd->write(three.data(), 3);
    const auto length = odd->finalize();
    const auto ob = readAll(dir.path / "o.wav");
    // Three 3-byte samples make 9 data bytes, and one pad byte makes the file even. The data size
    // stays 9, while the RIFF size counts the pad.
    EXPECT_EQ(length, 694u + 9 + 1);
    EXPECT_EQ(u32(ob, 690), 9u);
    EXPECT_EQ(u32(ob, 4), length - 8);
    EXPECT_EQ(AudioFile::openForReading(dir.path / "o.wav")->length(), 3u);
}

TEST(BWFWriter, ConversionClippingAndDither)
{
    ScratchFolder dir;
    // Writes the samples as mono and returns the stored values. The counter gives each call a new
    // file name, because open refuses a name already in use.
    auto values = [&](BWFSampleFormat format, bool dither, const std::vector<float>& in) {
        static int n = 0;
        const auto url = dir.path / ("c" + std::to_string(n++) + ".wav");
        auto w = BWFWriter::open(url, format, 1, 48000, extension(), dither);
        w->write(in.data(), in.size());
        const auto header = w->headerBytes();
        w->finalize();
        const auto b = readAll(url);
        const int bytes = bwfBytesPerSample(format);
        std::vector<std::int32_t> out;
        for (std::size_t i = 0; i < in.size(); ++i)
            out.push_back(sample(b, header + i * static_cast<std::size_t>(bytes), bytes));
        return out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A sample that is not a number is written as silence.
    EXPECT_EQ(values(BWFSampleFormat::int16, false, {1.5f, -2.0f, 0.5f, -1.0f, nan, inf, -inf, 1.0f / 65536}),
        (std::vector<std::int32_t>{32767, -32768, 16384, -32768, 0, 0, 0, 1}));
    // -1.5 steps becomes -2, and in the 16-bit case above 1/65536, half a step, becomes 1: halves
    // round away from zero.
    EXPECT_EQ(values(BWFSampleFormat::int24, false, {1.0f, -1.0f, nan, -1.5f / 8388608}),
        (std::vector<std::int32_t>{8388607, -8388608, 0, -2}));
    // Dither must not be added to samples replaced by silence, or these zeros would turn into
    // noise.
    EXPECT_EQ(values(BWFSampleFormat::int16, true, {nan, inf, -inf}), (std::vector<std::int32_t>{0, 0, 0}));
    // Compared as bit patterns. 3.98 stays above full scale because float is not clipped, while
    // infinities and not-a-number become zero bits.
    EXPECT_EQ(values(BWFSampleFormat::float32, false, {3.98f, nan, -inf, inf, -0.5f}),
        (std::vector<std::int32_t>{std::bit_cast<std::int32_t>(3.98f), 0, 0, 0, std::bit_cast<std::int32_t>(-0.5f)}));
    // Float samples copied as they are: the same.
    {
        const auto url = dir.path / "encoded.wav";
        auto w = BWFWriter::open(url, BWFSampleFormat::float32, 2, 48000, extension(), false);
        const std::vector<float> in = {0.25f, nan, -inf, 3.98f, inf, -nan};
        std::vector<std::uint8_t> bytes(in.size() * 4);
        std::memcpy(bytes.data(), in.data(), bytes.size()); // little-endian, as the file holds them
        // Takes bytes already in the file's format and skips conversion, but non-finite values
        // must still be replaced, which means the writer has to look at the samples here too.
        w->writeEncoded(bytes.data(), bytes.size());
        const auto header = w->headerBytes();
        w->finalize();
        const auto b = readAll(url);
        std::vector<std::int32_t> out;
        for (std::size_t i = 0; i < in.size(); ++i) out.push_back(sample(b, header + i * 4, 4));
        EXPECT_EQ(out,
            (std::vector<std::int32_t>{
                std::bit_cast<std::int32_t>(0.25f), 0, 0, std::bit_cast<std::int32_t>(3.98f), 0, 0}));
    }
    // Pins the dither sequence: a new writer starts the same noise again, so output is repeatable.
    // The next check gets the same offsets around 0.25 × 32768 = 8192. Changing the generator or
    // its start breaks both.
    EXPECT_EQ(values(BWFSampleFormat::int16, true, std::vector<float>(6, 0.0f)),
              (std::vector<std::int32_t>{0, -1, 1, 0, 0, 0}));
    EXPECT_EQ(values(BWFSampleFormat::int16, true, std::vector<float>(6, 0.25f)),
              (std::vector<std::int32_t>{8192, 8191, 8193, 8192, 8192, 8192}));
}

TEST(BWFWriter, CreationRefusesAnythingInTheWay)
{
    ScratchFolder dir;
    const auto file = dir.file("f.wav", "keep");
    const auto folder = dir.folder("d.wav");
    const auto target = dir.file("target", "target bytes");
    std::filesystem::create_symlink(target, dir.path / "l.wav");
    // A dangling link looks absent to a check that follows links, yet creating through it would
    // make the file it points to. The missing "nowhere" below shows that this did not happen.
    std::filesystem::create_symlink(dir.path / "nowhere", dir.path / "dangling.wav");
    for (const auto& name : {"f.wav", "d.wav", "l.wav", "dangling.wav"}) {
        const auto url = dir.path / name;
        try {
            BWFWriter::open(url, BWFSampleFormat::int16, 1, 48000, extension(), false);
            ADD_FAILURE() << name;
        } catch (const BWFWriterError& e) {
            EXPECT_EQ(e.kind(), BWFWriterError::Case::destinationExists);
            EXPECT_EQ(e.description(), url.string() + " already exists");
        }
    }
    EXPECT_EQ(readAll(file), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(readAll(target).size(), 12u);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "nowhere"));

    // Root ignores directory permissions, so the refusal could not be provoked when running as
    // root.
    if (::geteuid() != 0) {
        const auto locked = dir.folder("locked");
        std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        try {
            BWFWriter::open(locked / "x.wav", BWFSampleFormat::int16, 1, 48000, extension(), false);
            ADD_FAILURE();
        } catch (const BWFWriterError& e) {
            EXPECT_EQ(e.description(), "could not create " + (locked / "x.wav").string() + ": errno=13");
        }
    }
    // A probe that cannot say what was created: refused, nothing written.
    try {
        BWFWriter::open(dir.path / "p.wav", BWFSampleFormat::int16, 1, 48000, extension(), false,
                        [](int) { return std::optional<FileIdentity>(); });
        ADD_FAILURE();
    } catch (const BWFWriterError& e) {
        EXPECT_EQ(e.description(),
                  "could not establish what was created at " + (dir.path / "p.wav").string() + ", so nothing was written");
    }
    // The file was created before its identity was probed, so an empty one remains after the
    // refusal.
    EXPECT_EQ(std::filesystem::file_size(dir.path / "p.wav"), 0u);
}

TEST(BWFWriter, LifecycleErrors)
{
    ScratchFolder dir;
    auto writer = BWFWriter::open(dir.path / "a.wav", BWFSampleFormat::int24, 2, 48000, extension(), false);
    writer->write(nullptr, 0); // nothing, no failure
    try {
        // 1'500'000'000 samples of 3 bytes, the 694-byte header and one byte more come to
        // 4'500'000'695, beyond what a 32-bit size can hold. The null pointer is harmless only
        // because the size is checked before the samples are read.
        writer->write(nullptr, 1'500'000'000); // refused before any sample is read
        ADD_FAILURE();
    } catch (const BWFWriterError& e) {
        EXPECT_EQ(e.description(), "file would reach 4500000695 bytes, past the 4 GB limit of the WAV format");
    }
    // A refused write leaves the count alone and the writer usable, so finalize still succeeds.
    EXPECT_EQ(writer->dataBytesWritten(), 0);
    writer->finalize();
    // Even the empty write that passed earlier is refused once the file is finalized, and so is a
    // second finalize.
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0)
                writer->write(nullptr, 0);
            else
                writer->finalize();
            ADD_FAILURE();
        } catch (const BWFWriterError& e) {
            EXPECT_EQ(e.description(), "writer already finalized");
        }
    }
    EXPECT_EQ(AudioFile::openForReading(dir.path / "a.wav")->length(), 0u);
}

TEST(BWFWriter, OriginationDateTimeAndFields)
{
    // The date and time are formatted in local time, so the zone is fixed first, and tzset makes
    // the C library take it up. The setting stays in force for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(bwfOriginationDateTime(1709802300), (std::pair<std::string, std::string>{"2024-03-07", "09:05:00"}));
    // The accented letter is dropped without leaving a gap, and the field is filled with zeros to
    // its full width.
    EXPECT_EQ(fixedWidthASCIIField("ab\u00E9c", 5), (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0}));
    // The size field says 3, the payload alone; the trailing zero only brings the chunk to an even
    // length.
    EXPECT_EQ(riffChunk("abcd", {1, 2, 3}), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 3, 0, 0, 0, 1, 2, 3, 0}));
}

} // namespace
} // namespace turnvale
