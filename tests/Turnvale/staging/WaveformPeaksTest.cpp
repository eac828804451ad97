/*
 * Checks how samples become peak bins and how the bins reach the disk. The tests go from the plain
 * function over a run of samples, through the exact bytes of a peak file, to a staged channel read
 * in pieces, and end with the job runner that writes the files. A bin holds the smallest and
 * largest sample of 256 frames, or of fewer at the end.
 */
#include "Turnvale/staging/WaveformComputeService.h"
#include "Turnvale/staging/WaveformPeaks.h"
#include "tests/Turnvale/staging/WaveformTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace turnvale;

TEST(WaveformPeaks, BinsOverSampleRuns)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> thousand(1000);
    for (std::size_t i = 0; i < thousand.size(); ++i)
        thousand[i] = static_cast<float>(i);
    const auto bins = computePeakBins(thousand);
    ASSERT_EQ(bins.size(), 4u); // three of 256 frames and one of 232
    EXPECT_EQ(bins[0], (WaveformPeakBin {0, 255}));
    EXPECT_EQ(bins[3], (WaveformPeakBin {768, 999}));
    EXPECT_TRUE(computePeakBins({}).empty());

    // NaN replaces nothing; a NaN first sample stays in both fields.
    const std::vector<float> laterNaN = {0.5f, nan, -2.0f, 3.0f};
    EXPECT_EQ(computePeakBins(laterNaN)[0], (WaveformPeakBin {-2.0f, 3.0f}));
    const std::vector<float> firstNaN = {nan, -1.0f, 1.0f};
    const auto nanBin = computePeakBins(firstNaN)[0];
    // Comparisons with NaN are false, so -1 and 1 cannot displace the NaN the bin began with.
    EXPECT_TRUE(std::isnan(nanBin.min) && std::isnan(nanBin.max));
}

TEST(WaveformPeaks, FullBinsFollowTheSequentialRuleExactly)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Full 256-sample bins take a faster path; each row is a case it could get wrong.
    struct Row {
        const char* name;
        std::vector<float> samples; // the rest of the bin is 0.25
        WaveformPeakBin expected;
        bool minNegative, maxNegative; // sign bits, for zeros
    };
    // Zeros of either sign compare equal, so the first one met stays. In the first row -0 remains
    // the minimum, as the later 0 is not smaller, while the 0.25 filler becomes the maximum.
    const std::vector<Row> rows = {
        {"-0 first keeps -0 as max", {-0.0f, 0.0f, 0.0f}, {-0.0f, 0.25f}, true, false},
        {"all zeros, -0 first", std::vector<float>(256, 0.0f), {-0.0f, -0.0f}, true, true},
        {"NaN first stays", {nan, 5.0f, -5.0f}, {nan, nan}, false, false},
        {"NaN later ignored", {0.5f, nan, 9.0f, -9.0f}, {-9.0f, 9.0f}, true, false},
        {"extremes in the tail", {0.3f}, {0.25f, 0.3f}, false, false},
    };
    // Taken by value, because the loop completes the samples and, for the tail case, the expected
    // values.
    for (Row row : rows) {
        if (std::string(row.name) == "all zeros, -0 first")
            row.samples[0] = -0.0f;
        // Only adds what is missing: the row of 256 zeros keeps its values, the others get 0.25
        // from where they end.
        row.samples.resize(256, 0.25f);
        // Set after the resize, at the last index of the bin, so that a scan which stops early
        // would miss the -7.
        if (std::string(row.name) == "extremes in the tail")
            row.samples[255] = -7.0f, row.expected.min = -7.0f, row.minNegative = true;
        const WaveformPeakBin bin = computePeakBins(row.samples).at(0);
        // NaN is not equal even to itself, so this row cannot go through EXPECT_EQ.
        if (std::isnan(row.expected.min)) {
            EXPECT_TRUE(std::isnan(bin.min) && std::isnan(bin.max)) << row.name;
            continue;
        }
        EXPECT_EQ(bin, row.expected) << row.name;
        // The comparison above takes -0 and 0 as equal; only the sign bit shows which of them was
        // kept.
        EXPECT_EQ(std::signbit(bin.min), row.minNegative) << row.name;
        EXPECT_EQ(std::signbit(bin.max), row.maxNegative) << row.name;
    }
}

TEST(WaveformPeaks, PeakFileLayout)
{
    const std::vector<WaveformPeakBin> bins = {{-1.0f, 0.5f}, {0.0f, 2.0f}};
    // The magic, the bin count in four little-endian bytes, then the min and max of each bin as
    // little-endian 32-bit floats.
    const std::vector<std::uint8_t> expected = {
        'A', 'A', 'F', 'W', 2, 0, 0, 0,
        0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x00, 0x3F, // -1.0, 0.5
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, // 0.0, 2.0
    };
    EXPECT_EQ(encodePeakFile(bins), expected);
    stagingtest::ScratchFolder folder;
    const auto url = peakFilePath(folder.path(), 12, 2);
    EXPECT_EQ(url.filename(), "12_ch2.wf");
    // Replacing goes through a new file: a hard link to the old one keeps its bytes.
    stagingtest::writeBytes(url, {1, 2, 3});
    std::filesystem::create_hard_link(url, folder.path() / "other");
    writePeakFile(bins, url);
    EXPECT_EQ(stagingtest::readAllBytes(url), expected);
    // Both names shared one file, so writing in place would have changed these bytes too.
    EXPECT_EQ(stagingtest::readAllBytes(folder.path() / "other"), (std::vector<std::uint8_t> {1, 2, 3}));
    writePeakFile({}, url);
    EXPECT_EQ(stagingtest::readAllBytes(url).size(), 8u); // zero frames: header only
}

TEST(WaveformPeaks, ChannelPeaksFollowTheFrameGrid)
{
    stagingtest::StagedCache staged;
    CachedEssenceReader reader(staged.cache);
    // 70000 frames span two reads (65536 + 4464).
    const auto whole = staged.stage(0, 1, stagingtest::monoRamp(70000));
    const auto bins = computeChannelPeaks(whole, 1, reader);
    // Rounded up this is 274: 273 full bins and a last one of 112 frames.
    ASSERT_EQ(bins.size(), (70000u + 255) / 256);
    // Bin 256 starts at frame 65536, the first frame of the second read, where the ramp stands at
    // 5536.
    EXPECT_EQ(bins[256].min, stagingtest::sample16(static_cast<std::int16_t>(65536 % 30000)));
    EXPECT_TRUE(computeChannelPeaks(CachedEssence {5, "/none", 48000, 1, 16, 0, 0}, 1, reader).empty());

    // The file holds 1000 frames but 70000 were recorded: the reads fall short.
    // Every bin keeps its frame position; missing frames are silent bins.
    const auto shortFile = staged.stage(1, 1, stagingtest::monoRamp(1000), 70000);
    const auto shortBins = computeChannelPeaks(shortFile, 1, reader);
    ASSERT_EQ(shortBins.size(), (70000u + 255) / 256);
    // Bin 3 has only frames 768 to 999 in the file; the missing ones do not pull its minimum down
    // to 0.
    EXPECT_EQ(shortBins[3], (WaveformPeakBin {stagingtest::sample16(768), stagingtest::sample16(999)}));
    EXPECT_EQ(shortBins[4], (WaveformPeakBin {0, 0}));
    EXPECT_EQ(shortBins.back(), (WaveformPeakBin {0, 0}));

    // A stop request between reads returns what was gathered.
    std::stop_source stop;
    stop.request_stop();
    // The stop was requested before the first read, so nothing had been gathered.
    EXPECT_TRUE(computeChannelPeaks(whole, 1, reader, stop.get_token()).empty());
}

TEST(WaveformPeaks, RunJobsCountsFailuresAndKeepsFiveSamples)
{
    stagingtest::StagedCache staged;
    CachedEssenceReader reader(staged.cache);
    std::vector<CachedEssence> entries;
    entries.push_back(staged.stage(0, 0, stagingtest::monoRamp(300))); // channel count 0: one file
    for (int i = 1; i <= 6; ++i) // not in the cache: every read fails
        entries.push_back(CachedEssence {100 + i, "/none", 48000, 1, 16, 10, 64});
    const auto folder = staged.cache->directoryURL / "waveforms";
    std::filesystem::create_directories(folder);
    std::atomic<int> finished = 0;
    const auto result = WaveformComputeService::runJobs(entries, reader, folder, 2, [&] { ++finished; }, {});
    // Failed jobs call back as well: one success and six failures.
    EXPECT_EQ(finished.load(), 7);
    EXPECT_EQ(result.attemptedChannels, 7);
    EXPECT_EQ(result.failedChannels, 6);
    // All six failures are counted, but the texts kept stop at five.
    ASSERT_EQ(result.sampleErrors.size(), 5u);
    // The failing essences are 101 to 106; the shared prefix accepts whichever of them was
    // recorded first.
    EXPECT_TRUE(result.sampleErrors[0].starts_with("essence=10")) << result.sampleErrors[0];
    EXPECT_NE(result.sampleErrors[0].find(" ch=1 — LibAAF audio essence read failed: essence "), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder / "0_ch1.wf"));
    EXPECT_FALSE(std::filesystem::exists(folder / "0_ch2.wf"));
    std::lock_guard guard(reader.stateLock);
    EXPECT_TRUE(reader.perEssence.empty()); // each essence's file closed after its last channel

    // Of 4 channels 1 failed, so 3 were written. An elapsed time of 0 still gives a finite rate: 3
    // essences at 3000 per second amount to one millisecond.
    EXPECT_EQ(WaveformComputeService::summaryLine(3, {4, 1, {}}, 0.0),
              "[TurnvalePerf] waveforms: built 3 essences (3/4 channel files written, 1 failed) in 0.00s (3000.0 essences/s)");
}
