/*
 * Runs staging over small made-up documents and checks what it leaves in the cache, in the
 * returned totals, in the progress count and in the ticks. Embedded essences get their bytes from
 * a fake source, while linked ones are real files in a temporary folder. A test fills the document
 * and the source first and then calls run(), after which every essence reached should have either
 * a cached entry or a skip reason. Cancellation and an uncreatable folder end the run with an
 * exception instead. The size estimate and the tick timing are tested on their own, the latter
 * with a clock the test moves by hand.
 */
#include "Turnvale/staging/EssenceCacheExtractor.h"

#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"
#include "Turnvale/staging/StagedAudioFiles.h"
#include "Turnvale/staging/StagingProgress.h"
#include "Turnvale/staging/WaveFileHeader.h"
#include "tests/Turnvale/staging/ExtractionTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace turnvale {
namespace {

using extractiontest::Bytes;
namespace X = EssenceCacheExtractor;
using Reason = EssenceCacheSkipReason;

// Builds a complete mono 16-bit WAVE file whose header states the true data size, so 2000 data
// bytes are 1000 frames. The seed sets the sample pattern.
Bytes waveFile(std::size_t dataBytes, std::uint32_t seed)
{
    Bytes wave = WaveFileHeader {WaveFileHeader::formatPCM, 1, 48000, 16, dataBytes}.bytes();
    const Bytes samples = extractiontest::patternBytes(dataBytes, seed);
    wave.insert(wave.end(), samples.begin(), samples.end());
    return wave;
}

// An empty `embedded` stands for an AAF that does not say where the media is; staging records that
// as missing metadata.
TimelineEssence essenceAt(std::int64_t index, std::optional<bool> embedded)
{
    TimelineEssence e;
    e.id = index;
    e.index = index;
    e.isEmbedded = embedded;
    return e;
}

// An empty path gives a linked essence that names no file, which is skipped with noExternalPath.
TimelineEssence linked(std::int64_t index, std::optional<std::string> usable)
{
    TimelineEssence e = essenceAt(index, false);
    e.usableFilePath = std::move(usable);
    return e;
}

// Mono 16-bit takes 2 bytes per frame, so an essence of 100 frames needs a 200-byte stream in the
// fake source.
TimelineEssence rawPCM(std::int64_t index, std::int64_t frames)
{
    TimelineEssence e = essenceAt(index, true);
    e.typeName = "PCM";
    e.lengthSamplesPerChannel = frames;
    e.sampleRateHz = 48000;
    e.channelCount = 1;
    e.sampleSizeBits = 16;
    return e;
}

// Holds all the inputs and outputs of one extraction. The members are filled by the test body
// before run(), and the ticks pile up in `ticks` if run() is called more than once.
class EssenceCacheExtractorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cache = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), dir.path() / "root");
        // Linked media is looked for beside this file, so tests put their media under "project".
        // The single byte only makes the file exist; the essences come from `document`.
        document.fileURL = dir / "project/cut.aaf";
        extractiontest::writeFile(*document.fileURL, {0});
    }
    void TearDown() override { cache->dispose(true); }

    // Passing std::nullopt runs without a parser origin, in which case embedded essences cannot be
    // read.
    EssenceCacheExtractionResult run(std::optional<keelson::AAFDocumentToken> token = keelson::AAFDocumentToken {"t"})
    {
        return X::extractAll(document, *cache, progress, [this](const ExtractorProgressTick& t) { ticks.push_back(t); },
            token, rejections, &source, {});
    }

    // Declared before the cache so that it is destroyed after it, as the cache root lies inside
    // this folder.
    extractiontest::TempDir dir;
    std::shared_ptr<EssenceCache> cache;
    TimelineDocument document;
    std::vector<TimelineDescriptorRejection> rejections;
    extractiontest::FakeEmbeddedSource source;
    StagingProgress progress;
    std::vector<ExtractorProgressTick> ticks;
};

// One run over eleven essences, so that a skipped one is also shown not to stop those after it.
TEST_F(EssenceCacheExtractorTest, StagesEveryKindOfEssenceOrRecordsWhyNot)
{
    const auto media = dir / "project/media";
    // The case differs from the "DIALOG.wav" that essence 3 asks for, so the search by name has to
    // ignore case as well as drop the Windows folders.
    extractiontest::writeFile(media / "Dialog.WAV", waveFile(2000, 1));
    extractiontest::SoundDescriptor mxf;
    extractiontest::writeFile(media / "fx.mxf", extractiontest::opAtomFile(mxf, extractiontest::patternBytes(300)));
    extractiontest::writeFile(media / "notes.txt", {'h', 'e', 'l', 'l', 'o'});
    const Bytes whole = waveFile(400, 3);
    extractiontest::writeFile(media / "cut.wav", Bytes(whole.begin(), whole.begin() + 30)); // no "data" chunk left
    // Nothing opens the write end, so an ordinary blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo((media / "pipe.wav").c_str(), 0600), 0);
    source.streams[1] = extractiontest::patternBytes(200);
    // Essence 2 delivers a whole WAVE file, header included, whereas essence 1 delivers bare
    // samples.
    source.streams[2] = waveFile(400, 2);

    TimelineEssence wave = essenceAt(2, true);
    // The mixed case checks that the type name is matched without regard to case.
    wave.typeName = "wAvE";
    TimelineEssence droppedRate = rawPCM(9, 100);
    // The usable rate is gone but the rate as written in the AAF stays, so the skip reason can
    // still quote it.
    droppedRate.sampleRateHz.reset();
    droppedRate.written.sampleRate = TimelineWrittenRate{1000000, 1};
    // The first rejection names no essence and must not be attached to any; the second belongs to
    // essence 9.
    rejections = {{TimelineDescriptorRejection::Field::frameRate, 70000, std::nullopt, std::nullopt},
        {TimelineDescriptorRejection::Field::sampleRate, 1000000, 9, "Kick"}};
    document.essences = {
        essenceAt(0, std::nullopt),
        rawPCM(1, 100),
        wave,
        linked(3, "C:\\Old Project\\Audio\\DIALOG.wav"), // found beside the AAF by name
        linked(4, "/nowhere/gone.wav"),
        linked(5, (media / "pipe.wav").string()), // a FIFO must not hang staging
        linked(6, "file://" + (media / "fx.mxf").string()),
        linked(7, (media / "notes.txt").string()),
        linked(8, std::nullopt),
        droppedRate,
        linked(10, (media / "cut.wav").string()),
    };

    const EssenceCacheExtractionResult result = run();

    const std::string pipe = (media / "pipe.wav").string();
    // A file found that did not stage is told where it was found.
    const auto foundAt = [](Reason reason, const std::filesystem::path& at) {
        reason.foundAt = at.string();
        return reason;
    };
    const std::vector<std::pair<std::int64_t, Reason>> skips{
        {0, Reason::missingMetadata("essence.isEmbedded is nil")},
        {4, Reason::externalPathNotResolved("missing: /nowhere/gone.wav")},
        {5, foundAt(Reason::mediaUnreadable(pipe + " is not a regular file"), media / "pipe.wav")},
        {7,
            foundAt(Reason::externalContainerUnsupported("not WAVE, AIFF or MXF: it begins 68656C6C6F"),
                media / "notes.txt")},
        {8, Reason::noExternalPath()},
        {9,
            [&] {
                Reason reason = Reason::unsupported(
                    "this AAF reports sample rate 1000000, which is outside what this app can play");
                // Only the rejection for essence 9 is expected, with `written` filled in from the
                // essence's own written rate as a fraction.
                reason.unusableFormat = {rejections[1]};
                reason.unusableFormat[0].written = "1000000/1";
                return reason;
            }()},
        {10,
            foundAt(Reason::mediaUnreadable("libsndfile verify failed: Error in WAV file. No 'data' chunk marker."),
                media / "cut.wav")},
    };
    for (const auto& [index, reason] : skips) {
        SCOPED_TRACE(index);
        const EssenceVerdict verdict = cache->verdict(index);
        // The next line dereferences the reason, so a staged essence has to stop the test here.
        ASSERT_TRUE(verdict.skipReason());
        EXPECT_EQ(*verdict.skipReason(), reason);
        // Only the file that is not there is missing.
        EXPECT_EQ(verdict.skipReason()->trouble() == MediaTrouble::notThere, index == 4);
    }
    std::uint64_t stagedBytes = 0;
    for (const std::int64_t index : {1, 2, 3, 6}) {
        SCOPED_TRACE(index);
        const EssenceVerdict verdict = cache->verdict(index);
        ASSERT_TRUE(verdict.cachedEssence()) << (verdict.skipReason() ? verdict.skipReason()->message() : "");
        EXPECT_EQ(verdict.cachedEssence()->cacheURL, X::stagedFileURL(*cache, index));
        // Summed here to be compared with the run's own byte total below.
        stagedBytes += verdict.cachedEssence()->byteCount;
        cache->withRecords([&](EssenceCache::Records& records) {
            EXPECT_EQ(records.entryIdentities.count(index), 1u);
        });
    }
    // The 300 pattern bytes in the MXF file make 100 frames, which is three bytes a frame.
    EXPECT_EQ(cache->verdict(6).cachedEssence()->frameCount, 100u);

    // Only linked files that were staged are pinned: 3 and 6, not the embedded 1 and 2 nor the
    // linked files that failed.
    const auto pinned = cache->pinnedExternalSources();
    ASSERT_EQ(pinned.size(), 2u);
    EXPECT_EQ(pinned[0].essenceIndex, 3);
    // The pinned path is the resolved one, so the expected path is made canonical too; the
    // temporary folder may itself be reached through a symbolic link.
    EXPECT_EQ(pinned[0].url, std::filesystem::canonical(media / "Dialog.WAV"));
    EXPECT_EQ(pinned[0].identity.kind, FileIdentity::Kind::file);
    EXPECT_EQ(pinned[1].essenceIndex, 6);

    EXPECT_EQ(result.essenceCount, 11);
    EXPECT_EQ(result.cachedEssenceCount, 4);
    EXPECT_EQ(result.skippedEssenceCount, 7);
    EXPECT_EQ(result.totalBytesWritten, stagedBytes);
    EXPECT_EQ(progress.totalUnitCount(), 11);
    // Skipped essences count as completed units, so progress reaches its total even when some
    // fail.
    EXPECT_EQ(progress.completedUnitCount(), 11);
    ASSERT_FALSE(ticks.empty());
    // Essences 1 and 9 each state 100 frames of 2 bytes. Essence 9 counts although it is skipped,
    // because the estimate does not use the sample rate.
    EXPECT_EQ(ticks.back().bytesTotal, 200u + 200u); // the two raw PCM estimates
}

TEST_F(EssenceCacheExtractorTest, WithoutATokenEmbeddedEssencesAreSkippedAndLinkedOnesStaged)
{
    extractiontest::writeFile(dir / "project/a.wav", waveFile(100, 3));
    TimelineEssence aifc = essenceAt(1, true);
    aifc.typeName = "AIFC";
    document.essences = {rawPCM(0, 10), aifc, linked(2, "a.wav")};
    const auto result = run(std::nullopt);
    EXPECT_EQ(*cache->verdict(0).skipReason(), Reason::ioFailure("no parser origin for raw PCM essence extraction"));
    EXPECT_EQ(*cache->verdict(1).skipReason(), Reason::ioFailure("no parser origin for WAVE/AIFC essence extraction"));
    EXPECT_TRUE(cache->verdict(2).cachedEssence());
    EXPECT_EQ(result.cachedEssenceCount, 1);
    // The fake source was passed in, yet it must not be asked for any bytes without a token.
    EXPECT_TRUE(source.requestedCounts.empty());
}

TEST_F(EssenceCacheExtractorTest, EmptyDocumentStillTicksAndLogs)
{
    testing::internal::CaptureStdout();
    const auto result = run();
    const std::string out = testing::internal::GetCapturedStdout();
    // The elapsed time varies from run to run, so it is copied from the result and only the other
    // four fields are really compared.
    EXPECT_EQ(result, (EssenceCacheExtractionResult {0, 0, 0, 0, result.elapsedSeconds}));
    // With no bytes to process there is still one tick, so a listener hears from an empty run.
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].bytesProcessed, 0u);
    EXPECT_EQ(ticks[0].bytesTotal, 0u);
    EXPECT_NE(out.find("[TurnvaleOpen] stage duration="), std::string::npos);
    EXPECT_EQ(progress.totalUnitCount(), 0);
}

TEST_F(EssenceCacheExtractorTest, CancellationEndsTheRunButKeepsWhatWasRecorded)
{
    document.essences = {rawPCM(0, 100), rawPCM(1, 100)};
    source.streams[0] = extractiontest::patternBytes(200);
    source.streams[1] = extractiontest::patternBytes(200);

    // Cancelled during the last essence: that essence records the reason.
    source.onRead = [&] {
        // The count reaches two only once essence 1 is being read, so essence 0 is already
        // recorded when the cancel arrives.
        if (source.requestedCounts.size() == 2) progress.cancel();
    };
    try {
        run();
        ADD_FAILURE() << "expected cancellation";
    } catch (const EssenceCacheExtractionError& error) {
        EXPECT_EQ(error.kind(), EssenceCacheExtractionError::Kind::cancelled);
    }
    // The exception does not roll anything back: the finished essence stays usable and the
    // interrupted one says why it is not.
    EXPECT_TRUE(cache->verdict(0).cachedEssence());
    EXPECT_EQ(*cache->verdict(1).skipReason(), Reason::ioFailure("cancelled mid-essence"));

    // Cancelled before the first essence: nothing is staged.
    auto second = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), dir.path() / "root");
    StagingProgress cancelled;
    // Cancelled before extractAll is called, so the run must notice it before touching the first
    // essence.
    cancelled.cancel();
    EXPECT_THROW(X::extractAll(document, *second, cancelled, nullptr, keelson::AAFDocumentToken {"t"}, {}, &source),
        EssenceCacheExtractionError);
    // Unlike an essence interrupted midway, one never started gets no record at all, neither an
    // entry nor a skip reason.
    EXPECT_TRUE(second->verdict(0).isUnknown());
    // TearDown disposes only the fixture's cache, so this one has to be disposed here.
    second->dispose(true);
}

TEST_F(EssenceCacheExtractorTest, AFolderThatCannotBeCreatedFailsTheRun)
{
    // A regular file stands where the parent folder should be, so no folder can be made beneath
    // it, whatever the user's permissions.
    extractiontest::writeFile(dir / "blocker", {1});
    auto blocked = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), dir / "blocker/root");
    try {
        // The document has no essences, so the failure can come only from creating the folder.
        // EssenceCache::create above sits outside the try because it is expected to succeed.
        X::extractAll(document, *blocked, progress, nullptr, std::nullopt, {}, nullptr);
        ADD_FAILURE() << "expected a failure";
    } catch (const EssenceCacheExtractionError& error) {
        EXPECT_EQ(error.kind(), EssenceCacheExtractionError::Kind::directoryCreationFailed);
        // The detail is checked only for being present, since its wording is not fixed by this
        // test.
        EXPECT_FALSE(error.detail().empty());
    }
    blocked->dispose(true);
}

TEST(EssenceCacheExtractorEstimate, SumsTheEssencesThatStateTheirSize)
{
    struct Case {
        std::optional<std::int64_t> length;
        std::optional<std::uint16_t> channels, bits;
        std::uint64_t bytes;
    };
    // The size is frames times channels times whole bytes per sample: 1000 * 2 * 3 = 6000 for 24
    // bits, and 20 bits also take 3 bytes. A missing or zero factor gives 0.
    const std::vector<Case> cases {
        {1000, 2, 24, 6000},
        {1000, 1, 20, 3000}, // bytes per sample round up
        {0, 2, 24, 0},
        {std::nullopt, 2, 24, 0},
        {1000, std::nullopt, 24, 0},
        {1000, 2, 0, 0},
        {INT64_MAX, 64, 64, 0}, // overflow adds nothing
    };
    std::vector<TimelineEssence> all;
    std::uint64_t sum = 0;
    for (const auto& c : cases) {
        TimelineEssence e;
        e.lengthSamplesPerChannel = c.length;
        e.channelCount = c.channels;
        e.sampleSizeBits = c.bits;
        EXPECT_EQ(X::estimatedTotalBytes({e}), c.bytes);
        all.push_back(e);
        sum += c.bytes;
    }
    // All the cases together must give 9000, so an essence with no usable size, or one that
    // overflows, must not spoil the sum of the others.
    EXPECT_EQ(X::estimatedTotalBytes(all), sum);
}

TEST(EssenceCacheExtractorProgress, TicksAtMostEveryTenthOfASecondPlusForced)
{
    double now = 100.0;
    std::vector<ExtractorProgressTick> ticks;
    // The tracker reads the time through the lambda, so changing `now` moves its clock without any
    // waiting.
    X::ProgressTracker tracker(1000, [&](const ExtractorProgressTick& t) { ticks.push_back(t); }, [&] { return now; });
    struct Step {
        double advance;
        std::uint64_t add;
        bool force;
        bool ticks;
        double throughput;
    };
    // Throughput covers the time since the last tick, not the whole run. The first step comes too
    // early, so its 100 bytes are carried into the second tick: 200 / 0.125 = 1600. The third
    // step's 50 bytes wait for the forced tick in the same way.
    const std::vector<Step> steps {
        // Binary fractions keep the clock arithmetic exact.
        {0.0625, 100, false, false, 0},
        {0.0625, 100, false, true, 1600}, // 200 bytes over 0.125 s
        {0.015625, 50, false, false, 0},
        {0.0, 0, true, true, 3200},       // forced: 50 bytes over 1/64 s
        {0.0, 0, true, true, 0},          // no time passed: no throughput
    };
    std::size_t expected = 0;
    for (const auto& s : steps) {
        now += s.advance;
        tracker.bytesProcessed += s.add;
        tracker.report(s.force);
        if (s.ticks) {
            ++expected;
            ASSERT_EQ(ticks.size(), expected);
            EXPECT_NEAR(ticks.back().throughputBytesPerSecond, s.throughput, 1e-6);
            EXPECT_EQ(ticks.back().bytesProcessed, tracker.bytesProcessed);
            EXPECT_EQ(ticks.back().bytesTotal, 1000u);
        }
        // Checked after quiet steps as well, which is what catches a tick sent too soon.
        EXPECT_EQ(ticks.size(), expected);
    }
}

} // namespace
} // namespace turnvale
