/*
 * Checks the OP-Atom reader from the file's KLV structure up to its samples. Most files are built
 * byte by byte with MXFBuilder or opAtomFile, so a test can change one property at a time and
 * compare the exact refusal text; the last test uses a file muxed by ffmpeg. open parses a file
 * and returns an AudioInfo, which readSamples then takes together with the path. Some tests
 * therefore pass altered or invented AudioInfo values to reach the checks in readSamples itself.
 * audioFrameCount is tested alone, on plain numbers.
 */
#include "Turnvale/staging/MXFOpAtomReader.h"

#include "Turnvale/staging/AudioPlaybackError.h"
#include "Turnvale/staging/ExternalMediaFile.h"
#include "tests/Turnvale/staging/ExtractionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include <sys/stat.h>

namespace turnvale {
namespace {

using extractiontest::Bytes;
using extractiontest::MXFBuilder;
using extractiontest::SoundDescriptor;

// Value offset of the first sound element of a built file.
std::uint64_t elementOffset(const Bytes& file)
{
    const auto& key = MXFBuilder::soundKey;
    const auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
    // The value starts after the 16-byte key and the 5 bytes in which the builder writes the
    // length. The file must contain a sound key, or the result lies past its end.
    return static_cast<std::uint64_t>(at - file.begin()) + 16 + 5;
}

// Whole descriptions are compared, so the prefix that these refusals share is kept in one place.
std::string refusal(const std::string& text) { return "Unsupported PCM format for this proof: " + text; }

TEST(MXFOpAtomReaderOpen, DescribesOrRefusesByteBuiltFiles)
{
    const Bytes samples = extractiontest::patternBytes(3 * 1000);
    SoundDescriptor plain;
    // With the edit rate equal to the audio rate, one edit unit is one frame, so a duration of
    // 1000 agrees with the 3 * 1000 sample bytes. The cases copy this descriptor and change only
    // what they test.
    plain.editRate = std::pair {48000u, 1u};
    plain.containerDuration = 1000;

    // Each case sets either frames or error. Without frames the loop calls error, which would
    // itself throw if it were empty. The path is a parameter because the scratch folder is made
    // only after the cases are built.
    struct Case {
        std::string name;
        Bytes file;
        std::optional<std::uint64_t> frames;             // expected answer
        std::function<std::string(const std::string&)> error; // or expected description, given the path
        std::uint32_t rateHz = 48000;
    };
    std::vector<Case> cases;
    cases.push_back({"duration at the audio rate", extractiontest::opAtomFile(plain, samples), 1000, {}});
    {
        // Without ContainerDuration the element's length decides (3000 / 3).
        SoundDescriptor d = plain;
        d.containerDuration.reset();
        cases.push_back({"no duration", extractiontest::opAtomFile(d, samples), 1000, {}});
    }
    {
        // ContainerDuration counts 25 fps edit units: 1 unit = 1920 frames.
        SoundDescriptor d = plain;
        d.editRate = std::pair {25u, 1u};
        d.containerDuration = 2;
        // 2 * 48000 / 25 = 3840 frames, and the samples are sized to match, so duration and
        // element agree.
        cases.push_back({"duration in video edit units", extractiontest::opAtomFile(d, extractiontest::patternBytes(3 * 3840)),
            3840, {}});
    }
    {
        // An edit-unit duration that does not convert exactly falls back to the element.
        SoundDescriptor d = plain;
        d.editRate = std::pair {30000u, 1001u};
        // 1 * 48000 * 1001 / 30000 = 1601.6 is not a whole number of frames, so the 3000 bytes
        // decide: 3000 / 3 = 1000.
        d.containerDuration = 1;
        cases.push_back({"inexact edit-unit duration", extractiontest::opAtomFile(d, samples), 1000, {}});
    }
    {
        // Frame-wrapped: two sound elements.
        MXFBuilder b;
        // A partition value of zeros is enough: the case truncated after its element uses the same
        // one and still opens.
        b.klv(MXFBuilder::headerPartitionKey, Bytes(88, 0))
            .klv(MXFBuilder::descriptorKey, plain.setValue())
            .klv(MXFBuilder::soundKey, samples)
            .klv(MXFBuilder::soundKey, samples);
        cases.push_back({"two sound elements", b.bytes, std::nullopt, [](const std::string& path) {
                             return refusal("MXFOpAtomReader: more than one sound element (frame-wrapped MXF) in " + path
                                 + "; only clip-wrapped Op-Atom audio is supported");
                         }});
    }
    {
        SoundDescriptor d = plain;
        d.channels = 2;
        cases.push_back({"two channels", extractiontest::opAtomFile(d, samples), std::nullopt, [](const std::string&) {
                             return refusal(
                                 "MXFOpAtomReader: multichannel-interleaved Op-Atom (channels=2) is not supported yet");
                         }});
    }
    {
        SoundDescriptor d = plain;
        d.bits = 20;
        cases.push_back({"20-bit", extractiontest::opAtomFile(d, samples), std::nullopt, [](const std::string& path) {
                             return refusal("MXFOpAtomReader: unsupported QuantizationBits (PID 0x3D01) in " + path
                                 + "; supported: 16/24/32");
                         }});
    }
    // A rate off whole hertz plays at the nearest, a tie going to the even
    // one, as a record's rate does.
    for (const auto& [numerator, denominator, hz] : {std::tuple {88199u, 2u, 44100u}, std::tuple {88201u, 2u, 44100u},
             std::tuple {96003u, 2u, 48002u}, std::tuple {44100000u, 1001u, 44056u}}) {
        // The rates are 44099.5, 44100.5, 48001.5 and about 44055.94 Hz. Rounding ties up would
        // turn the second into 44101, and rounding them down would turn the third into 48001, so
        // together they pin ties to even.
        SoundDescriptor d = plain;
        d.audioRate = std::pair {numerator, denominator};
        // The edit rate stays 48000/1, so 1000 edit units no longer make whole frames at these
        // rates (1000 * 44099.5 / 48000 is about 918.7). The count of 1000 comes from the
        // element's length.
        cases.push_back({"rate " + std::to_string(numerator) + "/" + std::to_string(denominator),
            extractiontest::opAtomFile(d, samples), 1000, {}, hz});
    }
    {
        // A zero denominator makes the rate absent.
        SoundDescriptor d = plain;
        d.audioRate = std::pair {48000u, 0u};
        cases.push_back({"rate over zero", extractiontest::opAtomFile(d, samples), std::nullopt, [](const std::string& path) {
                             return refusal("MXFOpAtomReader: missing/invalid AudioSamplingRate (PID 0x3D03) in " + path);
                         }});
    }
    {
        SoundDescriptor d = plain;
        d.channels.reset();
        cases.push_back({"no channel count", extractiontest::opAtomFile(d, samples), std::nullopt,
            [](const std::string& path) {
                return refusal("MXFOpAtomReader: missing/invalid ChannelCount (PID 0x3D07) in " + path);
            }});
    }
    {
        MXFBuilder b;
        // The descriptor is complete, which leaves the absent element as the only ground for
        // refusal.
        b.klv(MXFBuilder::headerPartitionKey, Bytes(88, 0)).klv(MXFBuilder::descriptorKey, plain.setValue());
        cases.push_back({"no sound element", b.bytes, std::nullopt, [](const std::string& path) {
                             return refusal("MXFOpAtomReader: Generic Container Essence Element not found in " + path);
                         }});
    }
    // The low seven bits of a long-form length byte give n, the number of length bytes that
    // follow. 0x80 is the indefinite form, and 9 bytes are more than a 64-bit length can hold.
    for (const std::uint8_t ber : {std::uint8_t {0x80}, std::uint8_t {0x89}}) {
        // BER length byte with n = 0 or 9.
        MXFBuilder b;
        // Sixteen more bytes follow, enough for n = 9, so the refusal comes from the length form
        // and not from a short file. The length byte sits right after the 16-byte key, hence
        // offset 16 in the message.
        b.raw(MXFBuilder::keyPrefix(MXFBuilder::headerPartitionKey, 16)).raw({ber}).raw(Bytes(16, 0));
        // ber is captured by value because the lambda runs after this loop has ended.
        cases.push_back({"BER form " + std::to_string(ber), b.bytes, std::nullopt, [ber](const std::string&) {
                             return refusal(std::string("MXFOpAtomReader: BER length form ")
                                 + (ber == 0x80 ? "0x80 (n=0)" : "0x89 (n=9)") + " at offset 16 is out of range");
                         }});
    }
    {
        // Ends inside a key before the sound element.
        MXFBuilder b;
        // The partition takes 16 + 5 + 88 = 109 bytes, so the cut key starts at 109. The message
        // names that start, not the end of the file at 117.
        b.klv(MXFBuilder::headerPartitionKey, Bytes(88, 0)).raw(MXFBuilder::keyPrefix(MXFBuilder::descriptorKey, 8));
        cases.push_back({"truncated before element", b.bytes, std::nullopt, [](const std::string&) {
                             return refusal("MXFOpAtomReader: short KLV key at offset 109");
                         }});
    }
    {
        // Ends inside a key after the sound element: the answer stands.
        MXFBuilder b;
        b.klv(MXFBuilder::headerPartitionKey, Bytes(88, 0))
            .klv(MXFBuilder::descriptorKey, plain.setValue())
            .klv(MXFBuilder::soundKey, samples)
            .raw(MXFBuilder::keyPrefix(MXFBuilder::footerPartitionKey, 8));
        cases.push_back({"truncated after element", b.bytes, 1000, {}});
    }

    extractiontest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One path serves all cases, since writeFile truncates what the previous case left.
        const auto path = dir / "case.mxf";
        extractiontest::writeFile(path, c.file);
        if (c.frames) {
            const auto info = MXFOpAtomReader::open(path);
            EXPECT_EQ(info.frameCount, *c.frames);
            EXPECT_EQ(info.sampleRateHz, c.rateHz);
            EXPECT_EQ(info.channelCount, 1);
            EXPECT_EQ(info.bitsPerSample, 24);
            // The expected offset comes from a separate byte search for the key, not from the
            // reader's own parsing.
            EXPECT_EQ(info.essenceByteOffset, elementOffset(c.file));
        } else {
            try {
                MXFOpAtomReader::open(path);
                ADD_FAILURE() << "expected a refusal";
            } catch (const AudioPlaybackError& error) {
                // Comparing the text and not just the type catches a file that is refused for a
                // different reason than the one intended.
                EXPECT_EQ(error.description(), c.error(path.string()));
            }
        }
    }
}

TEST(MXFOpAtomReaderOpen, MissingFileAndFifoAreUnreadableWithoutBlocking)
{
    extractiontest::TempDir dir;
    const auto fifo = dir / "media.mxf";
    // Asserted because without the FIFO the calls below would fail on a missing file and check the
    // wrong thing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no writer would block a plain open forever.
    try {
        MXFOpAtomReader::open(fifo);
        ADD_FAILURE() << "a FIFO was opened";
    } catch (const AudioPlaybackError& error) {
        EXPECT_EQ(error.description(), "External WAV file is not readable at " + fifo.string()
                + ": MXFOpAtomReader open failed: not a regular file");
    }
    // inspectDescriptor reports the failure as an empty result, where open throws.
    EXPECT_FALSE(MXFOpAtomReader::inspectDescriptor(fifo));
    try {
        sniffExternalMedia(fifo);
        ADD_FAILURE() << "a FIFO was sniffed";
    } catch (const AudioPlaybackError& error) {
        EXPECT_EQ(error.description(), "External WAV file is not readable at " + fifo.string()
                + ": cannot open for sniffing: not a regular file");
    }
    // The AudioInfo is plausible by itself, 10 mono frames of 3 bytes making 30, so the refusal
    // has to come from the file.
    EXPECT_THROW(MXFOpAtomReader::readSamples(fifo, {48000, 1, 24, 10, 0, 30}, 0, 1), AudioPlaybackError);
    EXPECT_THROW(MXFOpAtomReader::open(dir / "absent.mxf"), AudioPlaybackError);
}

TEST(MXFOpAtomReaderSamples, ReadsFrameRangesAsStored)
{
    extractiontest::TempDir dir;
    SoundDescriptor d;
    const Bytes samples = extractiontest::patternBytes(3 * 100);
    const auto path = dir / "a.mxf";
    extractiontest::writeFile(path, extractiontest::opAtomFile(d, samples));
    const auto info = MXFOpAtomReader::open(path);
    ASSERT_EQ(info.frameCount, 100u);

    struct Case {
        std::uint64_t first, count;
        std::size_t expectedFrames;
    };
    // Ranges are cut at the frame count: 10 frames from frame 99 give 1, and a start at 100, the
    // very end, gives none without an error. Frame 10 begins at byte 30, so five frames cover
    // bytes 30 to 44.
    for (const Case c : {Case {0, 100, 100}, Case {10, 5, 5}, Case {99, 10, 1}, Case {100, 10, 0}, Case {5, 0, 0}}) {
        SCOPED_TRACE(c.first);
        const Bytes got = MXFOpAtomReader::readSamples(path, info, c.first, c.count);
        const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(3 * c.first);
        EXPECT_EQ(got, Bytes(begin, begin + static_cast<std::ptrdiff_t>(3 * c.expectedFrames)));
    }

    // An element that claims more than the file holds: the bytes that exist.
    MXFOpAtomReader::AudioInfo longer = info;
    // 1000 frames ask for 3000 bytes, more than is there. The read stops at the end of the file,
    // not at the end of the element.
    longer.frameCount = 1000;
    EXPECT_EQ(MXFOpAtomReader::readSamples(path, longer, 0, 1000).size(), std::filesystem::file_size(path) - info.essenceByteOffset);
    // Past the end of the file: the short-read refusal.
    MXFOpAtomReader::AudioInfo beyond = info;
    // 1 << 20 is the 1048576 in the message, and 4 frames of 3 bytes are its 12 bytes. A read that
    // finds some bytes returns them, as above, but one that finds none is an error.
    beyond.essenceByteOffset = 1u << 20;
    try {
        MXFOpAtomReader::readSamples(path, beyond, 0, 4);
        ADD_FAILURE() << "read past the end";
    } catch (const AudioPlaybackError& error) {
        EXPECT_EQ(error.description(), "External WAV file is not readable at " + path.string()
                + ": MXFOpAtomReader: short read at offset 1048576 for 12 bytes");
    }
    // Byte positions beyond 64 bits are refused, not wrapped.
    EXPECT_THROW(MXFOpAtomReader::readSamples(path, {48000, 1, 24, ~0ull, ~0ull - 10, ~0ull}, ~0ull / 2, 4),
        AudioPlaybackError);
    // Fewer than 8 bits: no whole byte per sample.
    try {
        // 4 / 8 is 0 in whole bytes, so a frame range would have no size in bytes. This failure
        // has its own kind, which is checked instead of the text.
        MXFOpAtomReader::readSamples(path, {48000, 1, 4, 10, 0, 10}, 0, 1);
        ADD_FAILURE();
    } catch (const AudioPlaybackError& error) {
        EXPECT_EQ(error.kind(), AudioPlaybackError::Kind::invalidRequestedDuration);
    }
}

TEST(MXFOpAtomReaderFrames, ConvertsEditUnitsToAudioFrames)
{
    using Rate = MXFOpAtomReader::Rate;
    struct Case {
        std::int64_t length;
        Rate audio;
        std::optional<Rate> edit;
        std::optional<std::uint64_t> frames;
    };
    // The result is length * audio / edit, and nullopt stands for no usable answer. So 100 * 48000
    // / 25 = 192000, and 30 units at 30000/1001 give 48048 although a single unit is not whole.
    // Without an edit rate the length already counts frames, so 7 stays 7. A zero edit rate and a
    // zero length both give nullopt.
    const std::vector<Case> cases {
        {100, {48000, 1}, Rate {25, 1}, 192000},
        {1, {48000, 1}, Rate {30000, 1001}, std::nullopt}, // 1601.6 frames: not whole
        {30, {48000, 1}, Rate {30000, 1001}, 48048},
        {7, {48000, 1}, std::nullopt, 7},
        {1, {48000, 1}, Rate {0, 1}, std::nullopt},
        {INT64_MAX, {48000, 1}, Rate {25, 1}, std::nullopt}, // overflow
        {0, {48000, 1}, Rate {25, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(MXFOpAtomReader::audioFrameCount(c.length, c.audio, c.edit), c.frames);
    }
}

TEST(MXFOpAtomReaderFfmpeg, ReadsAnFfmpegOpAtomFileSampleExactly)
{
    if (!extractiontest::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    extractiontest::TempDir dir;
    // 0.48 s of 24-bit mono: whole 25 fps edit units, so the muxer adds no
    // padding and the element holds exactly these bytes.
    const Bytes samples = extractiontest::patternBytes(3 * 23040);
    const auto path = dir / "sound.mxf";
    // Once ffmpeg is known to be installed, a failed mux is a test failure and no longer a reason
    // to skip.
    ASSERT_TRUE(extractiontest::makeOpAtomWithFfmpeg(dir, samples, path));

    const auto opened = MXFOpAtomReader::open(path);
    EXPECT_EQ(opened.sampleRateHz, 48000u);
    EXPECT_EQ(opened.bitsPerSample, 24);
    EXPECT_EQ(opened.frameCount, 23040u);
    EXPECT_EQ(opened.essenceByteLength, samples.size());
    EXPECT_EQ(MXFOpAtomReader::readSamples(path, opened, 0, opened.frameCount), samples);

    const auto described = MXFOpAtomReader::inspectDescriptor(path);
    ASSERT_TRUE(described);
    // open and inspectDescriptor are separate ways into the reader and must describe the same file
    // alike.
    EXPECT_EQ(*described, opened);

    // The same file with every rate in it written 88199/2 (track, descriptor,
    // sampling and index rates alike, so its lengths still agree): a tie
    // half a hertz below 44100, which plays at 44100 however it is read.
    Bytes offWhole = extractiontest::readFile(path);
    // A rate is stored as two big-endian 32-bit numbers: 0x0000BB80 over 1 is 48000/1, and
    // 0x00015887 over 2 is 88199/2. Both patterns are 8 bytes long, so the replacement moves no
    // key, length or offset in the file.
    const Bytes written {0x00, 0x00, 0xBB, 0x80, 0x00, 0x00, 0x00, 0x01};
    const Bytes tie {0x00, 0x01, 0x58, 0x87, 0x00, 0x00, 0x00, 0x02};
    int rates = 0;
    for (auto at = std::search(offWhole.begin(), offWhole.end(), written.begin(), written.end()); at != offWhole.end();
         at = std::search(at, offWhole.end(), written.begin(), written.end())) {
        // copy returns the position after the bytes it wrote, so the next search carries on behind
        // them.
        at = std::copy(tie.begin(), tie.end(), at);
        ++rates;
    }
    // Fewer than two replacements would leave the edit rate and the sampling rate different, and
    // 23040 units would then no longer convert to whole frames.
    ASSERT_GE(rates, 2);
    const auto tiePath = dir / "tie.mxf";
    extractiontest::writeFile(tiePath, offWhole);
    const auto openedAtTie = MXFOpAtomReader::open(tiePath);
    // 44099.5 goes to its even neighbour, 44100. The frame count below stays 23040 because the
    // sample bytes are untouched and equal rates keep one unit to one frame.
    EXPECT_EQ(openedAtTie.sampleRateHz, 44100u);
    EXPECT_EQ(openedAtTie.frameCount, 23040u);
    const auto describedAtTie = MXFOpAtomReader::inspectDescriptor(tiePath);
    ASSERT_TRUE(describedAtTie);
    EXPECT_EQ(describedAtTie->sampleRateHz, 44100u);
    EXPECT_EQ(describedAtTie->frameCount, 23040u);
}

} // namespace
} // namespace turnvale
