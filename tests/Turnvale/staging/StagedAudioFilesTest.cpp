#include "Turnvale/staging/StagedAudioFiles.h"

#include "Turnvale/platform/AudioFile.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"
#include "Turnvale/staging/StagingProgress.h"
#include "Turnvale/staging/WaveFileHeader.h"
#include "tests/Turnvale/staging/ExtractionTestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnvale {
namespace {

using extractiontest::Bytes;
using extractiontest::le16;
using extractiontest::le32;
namespace X = EssenceCacheExtractor;
using Field = TimelineDescriptorRejection::Field;

// One activated cache in a private root, disposed at the end.
class StagedAudioFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cache = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), root.path() / "Turnvale");
        cache->activate();
    }
    void TearDown() override { cache->dispose(true); }

    TimelineEssence pcmEssence(std::int64_t frames, std::uint32_t rate, std::uint16_t channels, std::uint16_t bits)
    {
        TimelineEssence e;
        e.index = 3;
        e.isEmbedded = true;
        e.typeName = "PCM";
        e.lengthSamplesPerChannel = frames;
        e.sampleRateHz = rate;
        e.channelCount = channels;
        e.sampleSizeBits = bits;
        return e;
    }

    X::WriteOutcome writePCM(const TimelineEssence& e, const std::vector<TimelineDescriptorRejection>& rejections = {})
    {
        return X::writeRawPCMAsWave(e, token, source, *cache, cancellation, tracker, rejections);
    }

    extractiontest::TempDir root;
    std::shared_ptr<EssenceCache> cache;
    extractiontest::FakeEmbeddedSource source;
    keelson::AAFDocumentToken token {"keelson-doc-1-test"};
    StagingProgress progress;
    X::Cancellation cancellation {progress, {}};
    X::ProgressTracker tracker {0, nullptr};
};

// Bare samples of `container` bytes each, as the signed integers of that
// width they play as: `count` of them.
std::vector<float> integerSamples(const Bytes& bytes, std::size_t container, std::size_t count)
{
    std::vector<float> out;
    for (std::size_t at = 0; out.size() < count && at + container <= bytes.size(); at += container) {
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < container; ++i)
            word |= std::uint32_t{bytes[at + i]} << (8 * (4 - container + i));
        out.push_back(static_cast<float>(static_cast<std::int32_t>(word)) * (1.0f / 2147483648.0f));
    }
    return out;
}

// All a staged file plays, `frames` frames of `channels`, and no more.
std::vector<float> playedSamples(const std::filesystem::path& path, std::uint16_t channels, std::uint64_t frames)
{
    const auto audio = AudioFile::openForReading(path);
    std::vector<float> played(static_cast<std::size_t>(frames + 1) * channels);
    played.resize(audio->readFrames(played, frames + 1) * channels);
    return played;
}

EssenceCacheSkipReason skipOf(const X::WriteOutcome& outcome)
{
    if (const auto* reason = outcome.skipReason()) return *reason;
    ADD_FAILURE() << "expected a skip";
    return {};
}

TEST_F(StagedAudioFilesTest, RawPCMBecomesAVerifiedWaveFile)
{
    // How 32-bit samples are coded is judged from them, under a PCM and a
    // plain sound descriptor alike; silence says nothing, and keeps the
    // descriptor's reading (a PCM descriptor's float, a plain one's
    // integers).
    const auto floats = [](const std::vector<float>& values) {
        Bytes out;
        for (const float value : values)
            for (int b = 0; b < 4; ++b)
                out.push_back(static_cast<std::uint8_t>(std::bit_cast<std::uint32_t>(value) >> (8 * b)));
        return out;
    };
    // 1000 stereo frames of floating-point sound over full scale.
    std::vector<float> loud(2000);
    for (std::size_t i = 0; i < loud.size(); ++i)
        loud[i] = 3.98f * static_cast<float>(std::sin(static_cast<double>(i / 2) * 0.06 + static_cast<double>(i % 2)));
    struct Case {
        std::string name;
        std::uint16_t bits;
        std::uint16_t formatTag;
        std::string typeName = "PCM";
        Bytes stream = {}; // a pattern when empty
    };
    const std::vector<Case> cases {
        {"24-bit integer", 24, 1},
        {"16-bit integer", 16, 1},
        {"32-bit floating-point sound", 32, 3, "PCM", floats(loud)},
        {"32-bit, silence", 32, 3, "PCM", Bytes(8000, 0)},
        {"32-bit integers", 32, 1},
        {"32-bit floating-point sound under a plain sound descriptor", 32, 3, "UNK", floats(loud)},
        {"32-bit silence under a plain sound descriptor", 32, 1, "UNK", Bytes(8000, 0)},
        {"24-bit under a plain sound descriptor", 24, 1, "UNK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineEssence e = pcmEssence(1000, 48000, 2, c.bits);
        e.typeName = c.typeName;
        const std::size_t dataSize = 1000u * 2u * c.bits / 8u;
        const Bytes stream = c.stream.empty() ? extractiontest::patternBytes(dataSize) : c.stream;
        ASSERT_EQ(stream.size(), dataSize);
        source.streams[3] = stream;
        const X::WriteOutcome outcome = writePCM(e);
        ASSERT_TRUE(outcome.cached()) << skipOf(outcome).message();

        const auto path = X::stagedFileURL(*cache, 3);
        EXPECT_EQ(path.filename(), "essence_00003.aafcache");
        const Bytes file = extractiontest::readFile(path);
        ASSERT_EQ(file.size(), 44 + dataSize);
        EXPECT_EQ(le32(file, 4), dataSize + 36);
        EXPECT_EQ(le16(file, 20), c.formatTag);
        EXPECT_EQ(le16(file, 32), 2 * c.bits / 8);
        EXPECT_EQ(le32(file, 28), 48000u * 2u * c.bits / 8u);
        EXPECT_EQ(le32(file, 40), dataSize);
        EXPECT_EQ(Bytes(file.begin() + 44, file.end()), stream);

        const CachedEssence expected{3, path, 48000, 2, c.bits, 1000, 44 + dataSize, 1000, c.formatTag == 3};
        EXPECT_EQ(*outcome.cached(), expected);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// Bare samples the record lays out padded (its BlockAlign gives each more
// bytes than its bits need), or whose stream holds exactly as many padded
// samples where the record gives no BlockAlign or one of packed samples,
// under a PCM or a plain sound descriptor, are staged as the padded samples
// they are: each container whole, the valid bits left-justified in it, under
// a WAVE_FORMAT_EXTENSIBLE header that gives both, so that they play as the
// samples they are and their size is their valid bits; packed ones likewise
// as packed whatever BlockAlign the record gives. A layout no reader takes
// is skipped and told, never read packed.
TEST_F(StagedAudioFilesTest, PaddedRawPCMIsStagedAsThePaddedSamplesItIs)
{
    struct Case {
        std::string name;
        std::string typeName;
        std::uint16_t bits;
        std::optional<std::int64_t> blockAlign; // of a stereo frame
        std::size_t container;                  // the bytes each sample takes in the stream
        std::optional<std::string> skipped;     // the skip's words; none: staged
    };
    const std::vector<Case> cases{
        {"24 in 4 under a PCM descriptor", "PCM", 24, 8, 4, std::nullopt},
        {"24 in 4 under a plain sound descriptor", "UNK", 24, 8, 4, std::nullopt},
        {"20 in 3 under a PCM descriptor", "PCM", 20, 6, 3, std::nullopt},
        {"16 in 3 under a plain sound descriptor", "UNK", 16, 6, 3, std::nullopt},
        {"24 packed, its BlockAlign given", "PCM", 24, 6, 3, std::nullopt},
        {"24 in 4, no BlockAlign", "PCM", 24, std::nullopt, 4, std::nullopt},
        {"24 in 4, the BlockAlign of packed samples", "PCM", 24, 6, 4, std::nullopt},
        {"24 packed, the BlockAlign of padded samples", "PCM", 24, 8, 3, std::nullopt},
        {"20 in 3, no BlockAlign", "UNK", 20, std::nullopt, 3, std::nullopt},
        {"16 in 3, no BlockAlign", "UNK", 16, std::nullopt, 3, std::nullopt},
        {"24 in 5", "PCM", 24, 10, 5, "24-bit raw embedded PCM, each in 5 bytes"},
        {"a BlockAlign the channels do not share", "PCM", 24, 7, 3, "24-bit raw embedded PCM"},
        {"a BlockAlign narrower than the bits", "UNK", 24, 4, 2, "24-bit raw embedded PCM, each in 2 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineEssence e = pcmEssence(1000, 48000, 2, c.bits);
        e.typeName = c.typeName;
        e.blockAlign = c.blockAlign;
        const std::size_t container = c.container;
        const Bytes stream = extractiontest::patternBytes(1000u * 2u * container);
        source.streams[3] = stream;
        const X::WriteOutcome outcome = writePCM(e);
        if (c.skipped) {
            EXPECT_EQ(skipOf(outcome), EssenceCacheSkipReason::unsupported(*c.skipped));
            continue;
        }
        ASSERT_TRUE(outcome.cached()) << skipOf(outcome).message();
        EXPECT_EQ(outcome.cached()->bitsPerSample, c.bits) << "a sample's size is its valid bits";
        EXPECT_EQ(outcome.cached()->frameCount, 1000u);
        const Bytes file = extractiontest::readFile(X::stagedFileURL(*cache, 3));
        ASSERT_GE(file.size(), stream.size());
        EXPECT_EQ(Bytes(file.end() - static_cast<std::ptrdiff_t>(stream.size()), file.end()), stream);
        EXPECT_EQ(le16(file, 32), 2 * container);
        EXPECT_EQ(le16(file, 34), 8 * container);
        EXPECT_EQ(le16(file, 20), container * 8 == c.bits ? 1u : 0xFFFEu);
        if (container * 8 != c.bits) {
            EXPECT_EQ(le16(file, 38), c.bits);
        }

        // What plays: each container as a signed integer of its own width.
        EXPECT_EQ(playedSamples(X::stagedFileURL(*cache, 3), 2, 1000), integerSamples(stream, container, 2000))
            << "the padded samples play as other samples";
    }
}

// Which layout an embedded record's stream is read in and how much of it
// plays: the layout whose frame count is nearest the record's length. A
// longer stream (writers pad theirs with zeros) plays the record's frames,
// the bytes after them unread and counted; a shorter one what it holds.
TEST_F(StagedAudioFilesTest, EmbeddedStreamsPlayTheLayoutNearestTheirRecordsLength)
{
    struct Case {
        std::string name;
        std::uint16_t channels;
        std::int64_t length;
        std::optional<std::int64_t> blockAlign;
        std::size_t sound;     // the bytes of sound the stream holds, then zeros
        std::size_t streamBytes;
        std::size_t container; // the bytes each sample is read in
        std::uint64_t frames;  // the frames staged
        std::uint64_t unread;
    };
    const std::vector<Case> cases{
        {"24 packed, padded with zeros to 4 KiB", 1, 48000, 3, 144000, 147456, 3, 48000, 3456},
        {"24 in 4, padded with zeros to 4 KiB", 1, 48000, 4, 192000, 192512, 4, 48000, 512},
        {"an odd record padded by one byte", 1, 1001, std::nullopt, 3003, 3004, 3, 1001, 1},
        {"24 in 4, one frame short", 2, 1000, std::nullopt, 7992, 7992, 4, 999, 0},
        {"24 in 4, one frame long", 2, 1000, std::nullopt, 8008, 8008, 4, 1000, 8},
        {"24 in 4 under a packed BlockAlign, one frame short", 2, 1000, 6, 7992, 7992, 4, 999, 0},
        {"24 packed, shorter than its layout", 2, 1000, 6, 3000, 3000, 3, 500, 0},
        {"24 in 4, shorter than its layout", 2, 1000, 8, 4000, 4000, 4, 500, 0},
        {"24, nearer padded than packed", 2, 1000, std::nullopt, 10000, 10000, 4, 1000, 2000},
        // Short enough that 4 KiB of padding is nearer padded frames than its own.
        {"a short 24 packed record padded with zeros to 4 KiB", 2, 1000, std::nullopt, 6000, 8192, 3, 1000, 2192},
        {"24 in 4 exactly, ending in zeros, its record saying packed", 2, 1000, std::nullopt, 5000, 8000, 4, 1000,
            0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineEssence e = pcmEssence(c.length, 48000, c.channels, 24);
        e.blockAlign = c.blockAlign;
        Bytes stream = extractiontest::patternBytes(c.sound);
        stream.resize(c.streamBytes, 0);
        source.streams[3] = stream;
        const X::WriteOutcome outcome = writePCM(e);
        ASSERT_TRUE(outcome.cached()) << skipOf(outcome).message();
        EXPECT_EQ(outcome.cached()->frameCount, c.frames);
        EXPECT_EQ(outcome.cached()->unreadBytes, c.unread);
        EXPECT_EQ(outcome.cached()->soundLength().unreadBytes, static_cast<std::int64_t>(c.unread));
        const Bytes file = extractiontest::readFile(X::stagedFileURL(*cache, 3));
        EXPECT_EQ(le16(file, 32), c.channels * c.container);
        const std::size_t played = static_cast<std::size_t>(c.frames) * c.channels;
        EXPECT_EQ(playedSamples(X::stagedFileURL(*cache, 3), c.channels, c.frames),
            integerSamples(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(played * c.container)),
                c.container, played))
            << "the record plays other samples than its stream holds";
    }
}

TEST_F(StagedAudioFilesTest, RawPCMRefusalsNameTheirReason)
{
    const TimelineDescriptorRejection rateRejection {Field::sampleRate, 1000000, 3, "Kick"};
    struct Case {
        std::string name;
        TimelineEssence essence;
        std::vector<TimelineDescriptorRejection> rejections;
        EssenceCacheSkipReason reason;
    };
    auto with = [&](auto change) {
        TimelineEssence e = pcmEssence(1000, 48000, 2, 24);
        change(e);
        return e;
    };
    // The reason staging logs for the first unusable value, carrying every
    // one that kept the sound from staging, as the file reports it.
    const auto unusable = [](EssenceCacheSkipReason reason, std::vector<TimelineDescriptorRejection> values) {
        reason.unusableFormat = std::move(values);
        return reason;
    };
    // A value the file leaves out, or writes 0, told as it writes it.
    const auto zero = [](Field field, std::string written = "missing") {
        return TimelineDescriptorRejection{field, 0, 3, std::nullopt, written};
    };
    const auto told = [](TimelineDescriptorRejection value, std::string written) {
        value.written = std::move(written);
        return value;
    };
    const auto length = [](std::optional<std::int64_t> written, std::string_view detail) {
        EssenceCacheSkipReason reason = EssenceCacheSkipReason::missingMetadata(std::string(detail));
        reason.writtenLength = written;
        return reason;
    };
    const TimelineDescriptorRejection channelsRejection{Field::channelCount, 99, 3, "Kick"};
    const std::vector<Case> cases{
        {"no length", with([](auto& e) { e.lengthSamplesPerChannel.reset(); }), {},
            length(std::nullopt, "essence.lengthSamplesPerChannel")},
        {"negative length", with([](auto& e) {
             e.lengthSamplesPerChannel = -1;
             e.written.lengthSamplesPerChannel = -1;
         }),
            {}, length(-1, "essence.lengthSamplesPerChannel")},
        {"rate dropped by the mapping", with([](auto& e) {
             e.sampleRateHz.reset();
             e.written.sampleRate = TimelineWrittenRate{1000000, 1};
         }),
            {rateRejection},
            unusable(EssenceCacheSkipReason::unsupported(
                         "this AAF reports sample rate 1000000, which is outside what this app can play"),
                {told(rateRejection, "1000000/1")})},
        {"rate absent", with([](auto& e) { e.sampleRateHz.reset(); }), {},
            unusable(EssenceCacheSkipReason::missingMetadata("essence.sampleRateHz"), {zero(Field::sampleRate)})},
        {"no channels", with([](auto& e) {
             e.channelCount = 0;
             e.written.channelCount = 0;
         }),
            {rateRejection},
            unusable(EssenceCacheSkipReason::missingMetadata("essence.channelCount"), {zero(Field::channelCount, "0")})},
        {"no sample size", with([](auto& e) { e.sampleSizeBits.reset(); }), {},
            unusable(EssenceCacheSkipReason::missingMetadata("essence.sampleSizeBits"), {zero(Field::sampleSize)})},
        {"no rate, channels dropped by the mapping, no sample size", with([](auto& e) {
             e.sampleRateHz.reset();
             e.channelCount.reset();
             e.sampleSizeBits.reset();
             e.written.channelCount = 99;
         }),
            {channelsRejection},
            unusable(EssenceCacheSkipReason::missingMetadata("essence.sampleRateHz"),
                {zero(Field::sampleRate), told(channelsRejection, "99"), zero(Field::sampleSize)})},
        {"zero length", with([](auto& e) {
             e.lengthSamplesPerChannel.reset(); // the mapping leaves a length of 0 out
             e.written.lengthSamplesPerChannel = 0;
         }),
            {}, length(0, "essence.lengthSamplesPerChannel == 0")},
        {"20-bit", with([](auto& e) { e.sampleSizeBits = 20; }), {},
            EssenceCacheSkipReason::unsupported("20-bit raw embedded PCM")},
        {"8-bit", with([](auto& e) { e.sampleSizeBits = 8; }), {},
            EssenceCacheSkipReason::unsupported("8-bit raw embedded PCM")},
        {"byte count overflow", with([](auto& e) { e.lengthSamplesPerChannel = INT64_MAX; }), {},
            EssenceCacheSkipReason::unsupported("embedded PCM byte count overflow (9223372036854775807 frames)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(skipOf(writePCM(c.essence, c.rejections)), c.reason);
    }
    EXPECT_TRUE(source.requestedCounts.empty()); // refused before any read
}

TEST_F(StagedAudioFilesTest, EmbeddedReadProblemsAreSkips)
{
    const TimelineEssence e = pcmEssence(1000, 48000, 2, 24);
    struct Case {
        std::string name;
        std::function<void()> arrange;
        EssenceCacheSkipReason reason;
    };
    const std::vector<Case> cases{
        {"reader throws", [&] { source.throwText = "openFailed(underlying: \"no document for token x\")"; },
            EssenceCacheSkipReason::bridgeFailure("openFailed(underlying: \"no document for token x\")")},
        {"cancelled", [&] { progress.cancel(); }, EssenceCacheSkipReason::ioFailure("cancelled mid-essence")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(skipOf(writePCM(e)), c.reason);
    }
}

// Embedded PCM whose stream ends before its description's length is staged as
// far as it goes, its header saying how far: the clips that play it tell the
// rest as missing, with the description's length.
TEST_F(StagedAudioFilesTest, EmbeddedPCMThatEndsEarlyIsStagedAsFarAsItGoes)
{
    const TimelineEssence e = pcmEssence(1000, 48000, 2, 24); // 6000 bytes described
    const struct {
        const char* name;
        std::size_t bytes;
        std::uint64_t frames;
    } cases[] = {
        {"nothing", 0, 0}, {"half", 3000, 500}, {"one frame short", 5994, 999}, {"part of a frame", 3001, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = extractiontest::patternBytes(c.bytes);
        source.streams[3] = stream;
        const X::WriteOutcome outcome = writePCM(e);
        ASSERT_TRUE(outcome.cached()) << skipOf(outcome).message();
        const Bytes file = extractiontest::readFile(X::stagedFileURL(*cache, 3));
        ASSERT_EQ(file.size(), 44 + c.bytes);
        EXPECT_EQ(le32(file, 4), c.bytes + 36);
        EXPECT_EQ(le32(file, 40), c.bytes);
        EXPECT_EQ(Bytes(file.begin() + 44, file.end()), stream);
        EXPECT_EQ(outcome.cached()->frameCount, c.frames);
        EXPECT_EQ(outcome.cached()->declaredFrameCount, c.frames);
    }
}

TEST_F(StagedAudioFilesTest, EmbeddedStreamsAreCopiedUnchanged)
{
    TimelineEssence e = pcmEssence(0, 0, 0, 0);
    e.typeName = "WAVE";
    const Bytes samples = extractiontest::patternBytes(4000);
    Bytes wave = WaveFileHeader {WaveFileHeader::formatPCM, 1, 44100, 16, samples.size()}.bytes();
    wave.insert(wave.end(), samples.begin(), samples.end());

    struct Case {
        std::string name;
        Bytes stream;
        bool staged;
        std::optional<EssenceCacheSkipReason> reason;
        std::uint64_t frames = 2000; // staged: what it holds of the 2000 its header declares
    };
    const std::vector<Case> cases{
        {"complete WAVE", wave, true, std::nullopt},
        // Cut short, it holds what it holds and still declares what it had.
        {"WAVE cut at half", Bytes(wave.begin(), wave.end() - 2000), true, std::nullopt, 1000},
        {"WAVE cut after its header", Bytes(wave.begin(), wave.begin() + 44), true, std::nullopt, 0},
        {"11 bytes", Bytes(wave.begin(), wave.begin() + 11), false,
            EssenceCacheSkipReason::bridgeFailure("essence stream is shorter than 12 bytes")},
        // 12 bytes pass the length check and fail in verification.
        {"12 bytes", Bytes(wave.begin(), wave.begin() + 12), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source.streams[3] = c.stream;
        const auto outcome = X::stageEmbeddedStream(e, token, source, *cache, cancellation, tracker);
        EXPECT_EQ(outcome.cached() != nullptr, c.staged);
        if (c.staged) {
            EXPECT_EQ(extractiontest::readFile(X::stagedFileURL(*cache, 3)), c.stream);
            EXPECT_EQ(outcome.cached()->sampleRateHz, 44100u);
            EXPECT_EQ(outcome.cached()->frameCount, c.frames);
            EXPECT_EQ(outcome.cached()->declaredFrameCount, 2000u);
        } else if (c.reason) {
            EXPECT_EQ(skipOf(outcome), *c.reason);
        } else {
            // The sound does not decode: nothing failed to be written.
            EXPECT_EQ(skipOf(outcome).kind, EssenceCacheSkipReason::Kind::mediaUnreadable);
            EXPECT_TRUE(skipOf(outcome).detail.starts_with("libsndfile verify failed: "));
        }
    }
}

TEST_F(StagedAudioFilesTest, NeverWritesThroughAnExistingNameOfTheStagedFile)
{
    // A staged name that is a hard link to someone's media must lose its name,
    // not its content.
    const auto media = root / "media.wav";
    const Bytes original = extractiontest::patternBytes(100);
    extractiontest::writeFile(media, original);
    ASSERT_EQ(::link(media.c_str(), X::stagedFileURL(*cache, 3).c_str()), 0);

    source.streams[3] = extractiontest::patternBytes(6000);
    ASSERT_TRUE(writePCM(pcmEssence(1000, 48000, 2, 24)).cached());
    EXPECT_EQ(extractiontest::readFile(media), original);
}

// The user's media linked in as a staged file is only ever unlinked from the
// cache: every staging writer of that name creates a fresh file, readers open
// it read-only, and the cache's disposal removes the name alone. Its bytes,
// size, mode and modification time never change.
TEST_F(StagedAudioFilesTest, AStagedLinkNeverChangesTheUsersMedia)
{
    const Bytes samples = extractiontest::patternBytes(2000);
    Bytes wave = WaveFileHeader {WaveFileHeader::formatPCM, 1, 48000, 16, samples.size()}.bytes();
    wave.insert(wave.end(), samples.begin(), samples.end());
    const auto media = root / "media.wav";
    extractiontest::writeFile(media, wave);
    ASSERT_EQ(::chmod(media.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(media.c_str(), &before), 0);
    const auto mxf = root / "media.mxf";
    extractiontest::writeFile(mxf, extractiontest::opAtomFile({}, extractiontest::patternBytes(3 * 1000)));

    TimelineEssence linked;
    linked.index = 3;
    linked.isEmbedded = false;
    struct Row {
        const char* name;
        std::function<X::WriteOutcome()> restage;
    };
    const std::vector<Row> rows {
        {"linked again", [&] { return X::linkOrCopyExternal(linked, media, *cache, tracker); }},
        {"raw PCM", [&] {
             source.streams[3] = extractiontest::patternBytes(6000);
             return writePCM(pcmEssence(1000, 48000, 2, 24));
         }},
        {"embedded stream", [&] {
             source.streams[3] = Bytes(wave.rbegin(), wave.rend());
             std::copy(wave.begin(), wave.begin() + 44, source.streams[3].begin());
             return X::stageEmbeddedStream(pcmEssence(1000, 48000, 1, 16), token, source, *cache, cancellation, tracker);
         }},
        {"MXF converted", [&] { return X::convertMXFToWave(linked, mxf, *cache, cancellation, tracker); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(X::linkOrCopyExternal(linked, media, *cache, tracker).cached());
        struct stat staged {};
        ASSERT_EQ(::stat(X::stagedFileURL(*cache, 3).c_str(), &staged), 0);
        ASSERT_EQ(staged.st_ino, before.st_ino); // a hard link
        const X::WriteOutcome outcome = row.restage();
        ASSERT_TRUE(outcome.cached()) << skipOf(outcome).message();
        ASSERT_TRUE(AudioFile::openForReading(X::stagedFileURL(*cache, 3)));

        struct stat after {};
        ASSERT_EQ(::stat(media.c_str(), &after), 0);
        EXPECT_EQ(extractiontest::readFile(media), wave);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    ASSERT_TRUE(X::linkOrCopyExternal(linked, media, *cache, tracker).cached());
    cache->dispose(true);
    struct stat disposed {};
    ASSERT_EQ(::stat(media.c_str(), &disposed), 0);
    EXPECT_EQ(disposed.st_nlink, 1u);
    EXPECT_EQ(disposed.st_mode, before.st_mode);
    EXPECT_EQ(extractiontest::readFile(media), wave);
}

TEST_F(StagedAudioFilesTest, LinksOrCopiesExternalMedia)
{
    const Bytes samples = extractiontest::patternBytes(2000);
    Bytes wave = WaveFileHeader {WaveFileHeader::formatPCM, 1, 48000, 16, samples.size()}.bytes();
    wave.insert(wave.end(), samples.begin(), samples.end());
    const auto media = root / "media.wav";
    extractiontest::writeFile(media, wave);
    TimelineEssence e;
    e.index = 7;
    e.isEmbedded = false;

    const auto outcome = X::linkOrCopyExternal(e, media, *cache, tracker);
    ASSERT_TRUE(outcome.cached());
    EXPECT_EQ(outcome.cached()->frameCount, 1000u);
    EXPECT_EQ(tracker.bytesProcessed, wave.size());
    struct stat a {}, b {};
    ASSERT_EQ(::stat(media.c_str(), &a), 0);
    ASSERT_EQ(::stat(X::stagedFileURL(*cache, 7).c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino); // a hard link, not a copy

    // Another volume: link fails, so the file is copied.
    const std::filesystem::path shm = "/dev/shm";
    struct stat s {};
    if (::stat(shm.c_str(), &s) != 0 || s.st_dev == a.st_dev) GTEST_SKIP() << "no second volume to copy across";
    extractiontest::TempDir other;
    const auto remote = shm / other.path().filename();
    extractiontest::writeFile(remote / "m.wav", wave);
    const auto copied = X::linkOrCopyExternal(e, remote / "m.wav", *cache, tracker);
    std::filesystem::remove_all(remote);
    ASSERT_TRUE(copied.cached()) << skipOf(copied).message();
    EXPECT_EQ(extractiontest::readFile(X::stagedFileURL(*cache, 7)), wave);
    EXPECT_EQ(tracker.bytesProcessed, 2 * wave.size());
}

TEST_F(StagedAudioFilesTest, ConvertsMXFToWaveOrSaysWhyNot)
{
    TimelineEssence e;
    e.index = 1;
    e.isEmbedded = false;
    const Bytes samples = extractiontest::patternBytes(3 * 1000);
    extractiontest::SoundDescriptor descriptor;

    struct Case {
        std::string name;
        Bytes file;
        std::optional<Bytes> data; // staged sample data, or a skip
        std::function<EssenceCacheSkipReason(const std::string&)> reason;
        std::uint64_t declaredFrames = 1000; // what the file says it holds
    };
    std::vector<Case> cases;
    cases.push_back({"clip-wrapped 24-bit", extractiontest::opAtomFile(descriptor, samples), samples, {}});
    {
        // Frame count above what the element holds: the element's bytes win.
        extractiontest::SoundDescriptor d = descriptor;
        d.containerDuration = 5000;
        cases.push_back({"duration beyond the element", extractiontest::opAtomFile(d, samples), samples, {}});
    }
    // The file ends inside the sound element: what it holds is staged, and
    // the staged essence keeps what the file declared.
    for (const std::size_t held : {std::size_t{0}, std::size_t{1500}, std::size_t{2997}}) {
        Bytes cut = extractiontest::opAtomFile(descriptor, samples);
        cut.erase(cut.end() - static_cast<std::ptrdiff_t>(109 + samples.size() - held), cut.end()); // the footer too
        cases.push_back({fmt::format("file ends {} bytes into the element", held), cut,
            Bytes(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(held)), {}});
    }
    {
        extractiontest::MXFBuilder b;
        b.klv(extractiontest::MXFBuilder::headerPartitionKey, Bytes(88, 0));
        cases.push_back({"no sound element", b.bytes, std::nullopt, [](const std::string& path) {
                             return EssenceCacheSkipReason::unsupported("MXF inspect failed: Unsupported PCM format for "
                                                                        "this proof: MXFOpAtomReader: Generic Container "
                                                                        "Essence Element not found in "
                                 + path);
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = root / "media.mxf";
        extractiontest::writeFile(path, c.file);
        const auto outcome = X::convertMXFToWave(e, path, *cache, cancellation, tracker);
        if (c.data) {
            ASSERT_TRUE(outcome.cached()) << skipOf(outcome).message();
            const Bytes staged = extractiontest::readFile(X::stagedFileURL(*cache, 1));
            EXPECT_EQ(Bytes(staged.begin() + 44, staged.end()), *c.data);
            EXPECT_EQ(le16(staged, 20), 1);
            EXPECT_EQ(le32(staged, 40), c.data->size());
            EXPECT_EQ(outcome.cached()->frameCount, c.data->size() / 3);
            EXPECT_EQ(outcome.cached()->declaredFrameCount, c.declaredFrames);
            EXPECT_EQ(outcome.cached()->bitsPerSample, 24);
        } else {
            EXPECT_EQ(skipOf(outcome), c.reason(path.string()));
        }
    }
}

TEST_F(StagedAudioFilesTest, ConvertsAnFfmpegOpAtomFileSampleExactly)
{
    if (!extractiontest::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const Bytes samples = extractiontest::patternBytes(3 * 23040, 7);
    const auto path = root / "sound.mxf";
    ASSERT_TRUE(extractiontest::makeOpAtomWithFfmpeg(root, samples, path));
    TimelineEssence e;
    e.index = 2;
    e.isEmbedded = false;
    const auto outcome = X::convertMXFToWave(e, path, *cache, cancellation, tracker);
    ASSERT_TRUE(outcome.cached()) << skipOf(outcome).message();
    const Bytes staged = extractiontest::readFile(X::stagedFileURL(*cache, 2));
    EXPECT_EQ(Bytes(staged.begin() + 44, staged.end()), samples);
    EXPECT_EQ(
        *outcome.cached(), (CachedEssence{2, X::stagedFileURL(*cache, 2), 48000, 1, 24, 23040, staged.size(), 23040}));

    // The same file cut in the middle of its sound, as a copy that stopped
    // leaves it: what it holds is staged, and what it declared is kept.
    const Bytes whole = extractiontest::readFile(path);
    const auto at = std::search(whole.begin(), whole.end(), samples.begin(), samples.begin() + 64);
    ASSERT_NE(at, whole.end());
    const auto cutPath = root / "cut.mxf";
    extractiontest::writeFile(cutPath, Bytes(whole.begin(), at + 3 * 10000));
    const auto cut = X::convertMXFToWave(e, cutPath, *cache, cancellation, tracker);
    ASSERT_TRUE(cut.cached()) << skipOf(cut).message();
    EXPECT_EQ(cut.cached()->frameCount, 10000u);
    EXPECT_EQ(cut.cached()->declaredFrameCount, 23040u);
    const Bytes stagedCut = extractiontest::readFile(X::stagedFileURL(*cache, 2));
    EXPECT_EQ(Bytes(stagedCut.begin() + 44, stagedCut.end()), Bytes(samples.begin(), samples.begin() + 3 * 10000));
}

TEST_F(StagedAudioFilesTest, VerificationDescribesOrRefusesTheStagedFile)
{
    // mu-law WAVE: libsndfile reports no PCM bit depth, recorded as 32.
    Bytes ulaw = WaveFileHeader {7, 1, 8000, 8, 800}.bytes();
    ulaw.resize(ulaw.size() + 800, 0xFF);
    const auto path = X::stagedFileURL(*cache, 4);
    extractiontest::writeFile(path, ulaw);
    const auto outcome = X::verifyStagedFile(path, 4);
    ASSERT_TRUE(outcome.cached()) << skipOf(outcome).message();
    EXPECT_EQ(outcome.cached()->bitsPerSample, 32);
    EXPECT_EQ(outcome.cached()->frameCount, 800u);

    // A file below the lowest rate anything plays at is refused in the
    // words the rule tells a described rate with; the lowest one stages.
    for (const std::uint32_t rate : {7999u, 8000u, 99u}) {
        SCOPED_TRACE(rate);
        Bytes low = WaveFileHeader {WaveFileHeader::formatPCM, 1, rate, 16, 200}.bytes();
        low.resize(low.size() + 200, 0x11);
        std::filesystem::remove(path);
        extractiontest::writeFile(path, low);
        const auto verified = X::verifyStagedFile(path, 4);
        if (rate == 8000u) {
            EXPECT_TRUE(verified.cached()) << skipOf(verified).message();
        } else {
            EXPECT_EQ(skipOf(verified),
                EssenceCacheSkipReason::unsupported(
                    "its sample rate " + std::to_string(rate) + " Hz is outside what this app can play"));
        }
    }

    // A FIFO at the staged name is refused without opening it.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(skipOf(X::verifyStagedFile(path, 4)),
        EssenceCacheSkipReason::ioFailure("libsndfile verify failed: not a regular file"));
}

} // namespace
} // namespace turnvale
