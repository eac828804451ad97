/*
 * Measures four stages of waveform drawing: reducing samples to peak bins, doing the same through
 * a staged cache file, looking bins up in a peak store, and rendering a bitmap. Inputs come from
 * fixed-seed generators and are prepared before the timed loop, so disk setup and random number
 * generation stay out of the figures. StagedFile and StoreSetup build scratch folders on disk for
 * the benchmarks that need files. Results are reported as rates: hours of audio, lookups or
 * renders per second.
 */
#include "Turnvale/staging/CachedEssenceReader.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/WaveformPeakStore.h"
#include "Turnvale/staging/WaveformPeaks.h"
#include "tests/support/ScratchFolder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

using namespace turnvale;

namespace {

constexpr double sampleRate = 48000;

// The constant seed gives the same samples on each run, so timings from two builds compare equal
// work.
std::vector<float> noise(std::size_t count)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> amplitude(-1.0f, 1.0f);
    std::vector<float> out(count);
    for (float& sample : out)
        sample = amplitude(random);
    return out;
}

// Emits the low byte first whatever the host byte order: 48000 is 0xBB80, so four bytes come out
// as 80 BB 00 00.
void putLE(std::ofstream& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>(value >> (8 * i)));
}

// A mono 48 kHz 24-bit WAVE file of `frames` frames.
void writeWave24(const std::filesystem::path& path, std::uint32_t frames)
{
    std::ofstream out(path, std::ios::binary);
    // Three bytes per frame, held in 32 bits as the WAVE size fields require. Ten minutes is
    // 28,800,000 frames or 86,400,000 bytes; above 1,431,655,765 frames the product would wrap.
    const std::uint32_t dataSize = frames * 3;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte prefix, so the 44-byte header contributes 36.
    putLE(out, 36 + dataSize, 4);
    out.write("WAVEfmt ", 8);
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, 1, 2);
    putLE(out, 48000, 4);
    putLE(out, 48000 * 3, 4);
    putLE(out, 3, 2);
    putLE(out, 24, 2);
    out.write("data", 4);
    putLE(out, dataSize, 4);
    std::mt19937 random(3);
    for (std::uint32_t i = 0; i < frames; ++i)
        putLE(out, random() & 0xFFFFFF, 3);
}

// The destructor body runs before the members are destroyed, so the cache is disposed while its
// scratch folder still exists. Keep root declared first, since the other members refer to paths
// below it.
struct StagedFile {
    testsupport::ScratchFolder root{"turnvale-waveform-bench"};
    std::shared_ptr<EssenceCache> cache;
    CachedEssence essence;
    explicit StagedFile(std::uint32_t frames)
    {
        cache = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), root / "Turnvale");
        cache->activate();
        // The last value is the full file size and must match what writeWave24 produces: 44 header
        // bytes plus 3 per frame. The ull suffix does that sum in 64 bits.
        essence = {0, cache->directoryURL / "essence_00000.aafcache", 48000, 1, 24, frames, 44 + frames * 3ull};
        writeWave24(essence.cacheURL, frames);
        cache->withRecords([&](EssenceCache::Records& records) {
            records.entries[0] = essence;
        });
    }
    ~StagedFile() { cache->dispose(true); }
};

} // namespace

// Reduction alone: samples already in memory.
static void BM_ComputePeakBins(benchmark::State& state)
{
    // 1,048,576 samples, about 21.8 seconds of audio at 48 kHz.
    const std::vector<float> samples = noise(1 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(computePeakBins(samples));
    const double audioHours = static_cast<double>(samples.size()) / sampleRate / 3600.0;
    // The counter receives the total hours over all iterations, and kIsRate divides that by the
    // measured time.
    state.counters["audio_hours_per_s"] =
        benchmark::Counter(audioHours * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComputePeakBins);

// The whole channel path: staged 24-bit file read through the cached reader.
static void BM_ComputeChannelPeaksFromStagedFile(benchmark::State& state)
{
    const std::uint32_t frames = 48000 * 600; // ten minutes
    StagedFile staged(frames);
    CachedEssenceReader reader(staged.cache);
    for (auto _ : state)
        benchmark::DoNotOptimize(computeChannelPeaks(staged.essence, 1, reader));
    // Dividing by the double sampleRate avoids integer truncation: 28,800,000 frames give 600
    // seconds, or one sixth of an hour.
    const double audioHours = frames / sampleRate / 3600.0;
    state.counters["audio_hours_per_s"] =
        benchmark::Counter(audioHours * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComputeChannelPeaksFromStagedFile)->Unit(benchmark::kMillisecond);

struct StoreSetup {
    testsupport::ScratchFolder root{"turnvale-waveform-bench"};
    WaveformPeakStore store;
    StoreSetup()
    {
        // The folder has to exist before the peak file is written, and the file is in place before
        // rebind points the store at the root. The 0 and 1 in the file path are the same pair the
        // lookup benchmark asks for.
        std::filesystem::create_directories(root / "waveforms");
        const std::vector<float> samples = noise(48000 * 3600); // one hour
        writePeakFile(computePeakBins(samples), peakFilePath(root / "waveforms", 0, 1));
        store.rebind(root.path(), nullptr);
    }
};

// Uncached bin mapping at 1000 columns over varying ranges.
static void BM_PeakStoreLookup(benchmark::State& state)
{
    StoreSetup setup;
    std::uint64_t offset = 0;
    for (auto _ : state) {
        // Locking happens inside the loop, so its cost is part of each measured lookup.
        std::lock_guard guard(setup.store.lock);
        benchmark::DoNotOptimize(setup.store.peakBins(0, 1, offset, 48000 * 60, 1000));
        // Moves the window on by one second and wraps at 3000 seconds. The last window starts at
        // 2999 and ends at 3059 seconds, still inside the 3600-second file.
        offset = (offset + 48000) % (48000ull * 3000);
    }
    state.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeakStoreLookup);

// Cached lookups: the aggregate step finding its bins.
static void BM_PeakStoreCachedLookup(benchmark::State& state)
{
    StoreSetup setup;
    const WaveformPeakStore::LookupKey key {WaveformPeakStore::LookupSource::automatic, 0, 1, 0, 48000 * 60, 1000};
    for (auto _ : state) {
        std::lock_guard guard(setup.store.lock);
        benchmark::DoNotOptimize(setup.store.cachedBins(key));
    }
    state.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeakStoreCachedLookup);

// A 1000 x 64 clip bitmap.
static void BM_RenderWaveformBitmap(benchmark::State& state)
{
    // One bin for each of the 1000 columns, mirrored around zero so that the minimum never exceeds
    // the maximum.
    std::vector<WaveformPeakBin> bins;
    for (const float sample : noise(1000))
        bins.push_back({-std::fabs(sample), std::fabs(sample)});
    for (auto _ : state)
        benchmark::DoNotOptimize(renderWaveformBitmap(bins, 1000, 64, 1.0f));
    state.counters["renders_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderWaveformBitmap)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
