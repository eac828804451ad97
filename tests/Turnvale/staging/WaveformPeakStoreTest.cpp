/*
 * Exercises the store that turns peak files and staged samples into bins and bitmaps. The fixture
 * binds it to a scratch folder with a null reader, which leaves peak files as the only source;
 * tests that need samples rebind it to a staged cache with a reader. Bin lookups are made with the
 * store's lock held by the caller, while the bitmap calls, hasPeakFile and rebind are made without
 * it. The last tests cover the least-recently-used cache, resampling and drawing on their own.
 */
#include "Turnvale/staging/WaveformPeakStore.h"
#include "Turnvale/staging/WaveformPeaks.h"
#include "tests/Turnvale/staging/WaveformTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace turnvale;

namespace {

struct StoreFixture : ::testing::Test {
    stagingtest::ScratchFolder scratch;
    WaveformPeakStore store;

    void SetUp() override
    {
        // The peak files live in this subfolder, but rebind is given its parent.
        std::filesystem::create_directories(scratch.path() / "waveforms");
        store.rebind(scratch.path(), nullptr);
    }
    void writePeaks(std::int64_t essence, const std::vector<WaveformPeakBin>& bins)
    {
        writePeakFile(bins, peakFilePath(scratch.path() / "waveforms", essence, 1));
    }
    std::optional<std::vector<WaveformPeakBin>> bins(std::int64_t essence, std::uint64_t offset, std::uint64_t count,
                                                     std::int64_t n)
    {
        // The lock is held across the lookup and until the result has been returned.
        std::lock_guard guard(store.lock);
        return store.peakBins(essence, 1, offset, count, n);
    }
};

// Each bin has its own pair of values, so a wrong, missing or merged bin shows in the result.
const WaveformPeakBin b0 {-1, 1}, b1 {-2, 2}, b2 {-3, 3}, b3 {-4, 4};

} // namespace

TEST_F(StoreFixture, MapsFrameRangesOntoFileBins)
{
    // At 256 frames to a bin, essence 0 covers 1024 frames and essence 1 covers 256, while the
    // file of essence 2 is a header with no bins.
    writePeaks(0, {b0, b1, b2, b3});
    writePeaks(1, {b0});
    writePeaks(2, {});
    using Bins = std::vector<WaveformPeakBin>;
    // A lookup of `count` frames from `offset`, split into n columns. An expected nullopt means
    // there is no answer, which is not the same as an empty list.
    struct Row {
        const char* name;
        std::int64_t essence;
        std::uint64_t offset, count;
        std::int64_t n;
        std::optional<Bins> expected;
    };
    // For example, 100000 frames from 512 in 2 columns start at 512 and 50512. The first column
    // takes in b2 and b3, merged to {-4, 4}; the second starts past frame 1024 and is dropped.
    // With 2048 frames in 4 columns, each column spans two bins and only the first two start
    // inside the file.
    const std::vector<Row> rows = {
        {"same count", 0, 0, 1024, 4, Bins {b0, b1, b2, b3}},
        {"merged pairs", 0, 0, 1024, 2, Bins {{-2, 2}, {-4, 4}}},
        {"each twice", 0, 0, 1024, 8, Bins {b0, b0, b1, b1, b2, b2, b3, b3}},
        // The columns keep to their own frames: what lies past the file is not drawn.
        {"past the end is left out", 0, 512, 100000, 2, Bins {{-4, 4}}},
        {"half past the end", 0, 0, 2048, 4, Bins {{-2, 2}, {-4, 4}}},
        {"offset beyond the bins", 0, 1024, 10, 1, std::nullopt},
        {"one-bin file repeats", 1, 255, 1, 3, Bins {b0, b0, b0}},
        {"empty file answers none", 2, 0, 256, 1, std::nullopt},
        {"missing file", 7, 0, 256, 1, std::nullopt},
        {"zero bins", 0, 0, 1024, 0, Bins {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(bins(row.essence, row.offset, row.count, row.n), row.expected) << row.name;
}

TEST_F(StoreFixture, InvalidFilesAreRefusedAndRetriedAndLoggedOnce)
{
    const auto url = peakFilePath(scratch.path() / "waveforms", 3, 1);
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The first row claims 2 bins, which need 24 bytes, but holds 16. The last claims 0xFFFFFFFF
    // bins, so the length it calls for does not fit in 32 bits.
    const std::vector<Row> rows = {
        {"length not 8 + 8N", {'A', 'A', 'F', 'W', 2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"wrong magic", {'A', 'A', 'F', 'X', 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"shorter than a header", {'A', 'A', 'F'}},
        {"count overflowing 32 bits of length", {'A', 'A', 'F', 'W', 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    ::setenv("TURNVALE_PERF_LOG", "1", 1);
    for (const Row& row : rows) {
        // Each row uses the same essence and channel, so the rebind is what lets the log line
        // appear again for the next row.
        store.rebind(scratch.path(), nullptr);
        stagingtest::writeBytes(url, row.bytes);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(bins(3, 0, 256, 1)) << row.name;
        EXPECT_FALSE(bins(3, 0, 256, 1)) << row.name;
        const std::string out = testing::internal::GetCapturedStdout();
        // Two failed lookups leave one line; exists=true, as the file is there but was refused.
        EXPECT_EQ(out, "[TurnvalePerf] waveforms: peakfile missing essence=3 ch=1 exists=true path=3_ch1.wf\n") << row.name;
        EXPECT_FALSE(store.hasPeakFile(3, 1));
    }
    ::unsetenv("TURNVALE_PERF_LOG");
    // Failures are not remembered: a valid file written later is found.
    writePeaks(3, {b0});
    EXPECT_TRUE(store.hasPeakFile(3, 1));
    // With no folder bound, the valid file that was just found is out of reach.
    store.rebind(std::nullopt, nullptr);
    EXPECT_FALSE(store.hasPeakFile(3, 1));
}

TEST_F(StoreFixture, EssenceBitmapWidthRules)
{
    // 4096 bins of 256 frames stand for the 1048576 frames used below.
    writePeaks(0, std::vector<WaveformPeakBin>(4096, b0));
    struct Row {
        std::int64_t samplesPerPixel;
        std::uint64_t frames;
        int width; // 0: none
    };
    // The width follows frames / samplesPerPixel: 1048576 / 256 is 4096 and is drawn, while
    // 1048576 / 255 is over 4112 and is refused. A short essence of 300 frames at 1024 per pixel
    // still gets one column, and 0 samples per pixel gives no image.
    const std::vector<Row> rows = {{256, 1048576, 4096}, {255, 1048576, 0}, {1024, 300, 1}, {0, 100, 0}};
    for (const Row& row : rows) {
        const QImage image = store.essenceBitmap(0, 1, row.samplesPerPixel, 16, row.frames, 1.0f);
        EXPECT_EQ(image.isNull() ? 0 : image.width(), row.width) << row.samplesPerPixel;
    }
    // Two rows gave no image, but only one of them counts as oversized; the renders are the two
    // rows that were drawn.
    EXPECT_EQ(store.counters.essenceBitmapOversized, 1);
    EXPECT_EQ(store.counters.essenceBitmapRenders, 2);
    // Repeats the request of the first row, so the image comes from the cache.
    EXPECT_FALSE(store.essenceBitmap(0, 1, 256, 16, 1048576, 1.0f).isNull());
    EXPECT_EQ(store.counters.essenceBitmapHits, 1);
}

TEST_F(StoreFixture, ZoomedInRangesReadSamplesInstead)
{
    stagingtest::StagedCache staged;
    std::vector<std::int16_t> samples(100000, 0);
    // 16384 / 32768 is 0.5, a value the peak file below does not hold, so the result tells which
    // source answered.
    samples[50] = 16384;
    staged.stage(0, 1, samples);
    std::filesystem::create_directories(staged.cache->directoryURL / "waveforms");
    // 100000 frames at 256 to a bin, rounded up, are 391 bins.
    writePeakFile(std::vector<WaveformPeakBin>(391, WaveformPeakBin {-0.25f, 0.25f}),
                  peakFilePath(staged.cache->directoryURL / "waveforms", 0, 1));
    store.rebind(staged.cache->directoryURL, std::make_shared<CachedEssenceReader>(staged.cache));
    std::lock_guard guard(store.lock);
    // 100 frames per column: the samples themselves.
    const auto fine = store.cachedBins({WaveformPeakStore::LookupSource::automatic, 0, 1, 0, 100000, 1000});
    ASSERT_TRUE(fine);
    // Frame 50 lies in the first column of 100 frames; the silence around it gives the minimum of
    // 0.
    EXPECT_EQ((*fine)[0], (WaveformPeakBin {0, 0.5f}));
    // About 333 frames per column: the peak file.
    const auto coarse = store.cachedBins({WaveformPeakStore::LookupSource::automatic, 0, 1, 0, 100000, 300});
    ASSERT_TRUE(coarse);
    EXPECT_EQ((*coarse)[0], (WaveformPeakBin {-0.25f, 0.25f}));
    // The two lookups differ only in their column count, which is enough to make them separate
    // cache entries.
    EXPECT_EQ(store.counters.binCacheMisses, 2);
    store.cachedBins({WaveformPeakStore::LookupSource::automatic, 0, 1, 0, 100000, 300});
    EXPECT_EQ(store.counters.binCacheHits, 1);
}

// The staged media's length decides which columns are drawn, on every path:
// bins from samples and from the peak file, clip and whole-essence images.
TEST_F(StoreFixture, OnlyColumnsTheStagedMediaReachesAreDrawn)
{
    stagingtest::StagedCache staged;
    // These 4096 frames and the 16 peak bins both reach past the 1000 frames recorded below, so it
    // is the recorded length that has to cut the columns off.
    std::vector<std::int16_t> samples(4096, 8192);
    // The cache records 1000 frames: all the media holds.
    staged.stage(0, 1, samples, 1000);
    std::filesystem::create_directories(staged.cache->directoryURL / "waveforms");
    writePeakFile(std::vector<WaveformPeakBin>(16, WaveformPeakBin {-0.25f, 0.25f}),
                  peakFilePath(staged.cache->directoryURL / "waveforms", 0, 1));
    store.rebind(staged.cache->directoryURL, std::make_shared<CachedEssenceReader>(staged.cache));
    ASSERT_EQ(store.stagedSoundLength(0), (StagedSoundLength {48000, 1000, 0}));
    {
        std::lock_guard guard(store.lock);
        const auto fromPeaks = store.cachedBins({WaveformPeakStore::LookupSource::automatic, 0, 1, 0, 4096, 16});
        ASSERT_TRUE(fromPeaks);
        EXPECT_EQ(fromPeaks->size(), 4u); // columns from frames 0, 256, 512 and 768
        const auto fromSamples = store.cachedBins({WaveformPeakStore::LookupSource::automatic, 0, 1, 0, 2000, 20});
        ASSERT_TRUE(fromSamples);
        // 2000 frames in 20 columns are 100 each; the columns starting at 0 to 900 lie inside the
        // media.
        EXPECT_EQ(fromSamples->size(), 10u);
        // From where the media ends: nothing, though the peak file goes on.
        const auto past = store.cachedBins({WaveformPeakStore::LookupSource::automatic, 0, 1, 1000, 256, 1});
        EXPECT_TRUE(!past || past->empty());
    }
    // Looks at the middle row only, which a bin from -0.25 to 0.25 crosses.
    const auto inkedColumns = [](const QImage& image) {
        int inked = 0;
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, image.height() / 2)) != 0 ? 1 : 0;
        return inked;
    };
    const QImage clip = store.clipBitmap(0, 1, 0, 4096, 16, 8, 1.0f);
    ASSERT_EQ(clip.width(), 16);
    EXPECT_EQ(inkedColumns(clip), 4);
    const QImage essence = store.essenceBitmap(0, 1, 256, 8, 4096, 1.0f);
    // 4096 frames at 256 per pixel keep the full width of 16; the columns past the media are left
    // clear, not cut from the image.
    ASSERT_EQ(essence.width(), 16);
    EXPECT_EQ(inkedColumns(essence), 4);
}

TEST_F(StoreFixture, RebindEmptiesCachesButKeepsCounters)
{
    writePeaks(0, {b0, b1});
    EXPECT_FALSE(store.clipBitmap(0, 1, 0, 512, 2, 8, 1.0f).isNull());
    EXPECT_FALSE(store.clipBitmap(0, 1, 0, 512, 2, 8, 1.0f).isNull());
    const WaveformPeakStore::Counters before = store.counters;
    // The first of the two equal calls renders and the second is a hit.
    EXPECT_EQ(before.bitmapHits, 1);
    EXPECT_EQ(before.bitmapRenders, 1);
    store.rebind(scratch.path(), nullptr);
    EXPECT_EQ(store.counters, before);
    EXPECT_EQ(store.bitmapCache.size(), 0u);
    EXPECT_EQ(store.aggregateCache.size(), 0u);
    EXPECT_TRUE(store.perURL.empty());
}

TEST(WaveformLRUCache, EvictsTheLeastRecentlyUsed)
{
    struct IntHash {
        std::size_t operator()(int key) const { return static_cast<std::size_t>(key); }
    };
    WaveformPeakStore::LRUCache<int, std::string, IntHash> cache(3);
    cache.setValue("a", 1);
    cache.setValue("b", 2);
    cache.setValue("c", 3);
    EXPECT_EQ(cache.value(1), "a"); // 1 becomes the most recent
    cache.setValue("d", 4);         // evicts 2
    // Keys come most recent first; reading 1 had left 2 as the oldest when 4 came in.
    EXPECT_EQ(cache.keysByRecency(), (std::vector<int> {4, 1, 3}));
    EXPECT_FALSE(cache.value(2));
    cache.setValue("c2", 3); // replacing moves to the front without evicting
    EXPECT_EQ(cache.keysByRecency(), (std::vector<int> {3, 4, 1}));
    cache.removeAll(true);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_TRUE(cache.keysByRecency().empty());
}

TEST(WaveformRendering, ResampleAndDrawPositiveValuesTowardsTheTop)
{
    const std::vector<float> samples = {1, -1, 2, 0, 5};
    using Bins = std::vector<WaveformPeakBin>;
    // Five samples in two columns split after the second: {1, -1} and {2, 0, 5}.
    EXPECT_EQ(resamplePeakBins(samples, 2, 5), (Bins {{-1, 1}, {0, 5}}));
    // With more columns than samples, each sample is repeated, here twice.
    EXPECT_EQ(resamplePeakBins(samples, 4, 2), (Bins {{1, 1}, {1, 1}, {-1, -1}, {-1, -1}}));
    EXPECT_TRUE(resamplePeakBins(samples, 2, 0).empty());
    // A span past the samples: its columns keep their frames, those after the
    // last sample are left out.
    EXPECT_EQ(resamplePeakBins(samples, 4, 8), (Bins {{-1, 1}, {0, 2}, {5, 5}}));
    // In the span of 8 above, 4 columns take 2 frames each, so the fifth sample stands alone in
    // the third column and the fourth is missing. Zero columns give an empty list, as a zero span
    // does.
    EXPECT_TRUE(resamplePeakBins(samples, 0, 5).empty());

    // Positive values lie towards the top edge, as the canvas draws the image
    // upright; columns beyond the bins stay clear.
    const Bins bins = {{0.5f, 1.0f}};
    // One bin for two columns: column 0 is drawn from 0.5 up to 1.0, and column 1 has no bin.
    const QImage image = renderWaveformBitmap(bins, 2, 8, 1.0f);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.pixel(0, 0), qRgba(255, 255, 255, 255));
    EXPECT_EQ(qAlpha(image.pixel(0, 7)), 0);
    EXPECT_EQ(qAlpha(image.pixel(0, 4)), 0); // below the centre line
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);
    // Scale and clamp: 0.5 x 4 is clamped to 1, NaN counts as 1; a column
    // that does not vary still shows, here in the top row alone.
    const QImage clamped = renderWaveformBitmap(Bins {{std::numeric_limits<float>::quiet_NaN(), 0.5f}}, 1, 8, 4.0f);
    EXPECT_EQ(clamped.pixel(0, 0), qRgba(255, 255, 255, 255));
    for (int y = 1; y < 8; ++y) EXPECT_EQ(qAlpha(clamped.pixel(0, y)), 0) << y;
    // No bins give a null image even though the size asked for is valid.
    EXPECT_TRUE(renderWaveformBitmap({}, 1, 1, 1.0f).isNull());
}
