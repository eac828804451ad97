#include "Turnvale/staging/WaveformPeaks.h"

#include "Turnvale/platform/AtomicFile.h"
#include "Turnvale/staging/CachedEssenceReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace turnvale {

namespace {

constexpr std::uint64_t framesPerRead = 65536; // a multiple of 256: reads keep the bin grid

void storeLE32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

std::filesystem::path peakFilePath(const std::filesystem::path& waveformsFolder, std::int64_t essenceIndex,
                                  std::int64_t channel)
{
    return waveformsFolder / (std::to_string(essenceIndex) + "_ch" + std::to_string(channel) + ".wf");
}

namespace {

// The reference rule: min and max start at the first sample; a later sample
// replaces them only by strict comparison (NaN replaces nothing).
WaveformPeakBin sequentialBin(const float* samples, std::size_t count)
{
    float low = samples[0];
    float high = samples[0];
    for (std::size_t i = 1; i < count; ++i) {
        const float x = samples[i];
        high = x > high ? x : high;
        low = x < low ? x : low;
    }
    return {low, high};
}

// The same result for a full bin, in eight independent lanes (two vectors of
// four). Lanes can only disagree with the sequential rule on which of two
// equal values comes first, which is visible only for +0 and -0, so a bin
// whose result is zero is recomputed sequentially. The vector compare-and-pick
// is the scalar rule lane by lane (NaN replaces nothing), unlike min/max
// instructions.
WaveformPeakBin fullBin(const float* samples)
{
    using Lanes = float __attribute__((vector_size(16)));
    const auto load = [](const float* at) {
        Lanes v;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    const float first = samples[0];
    Lanes lowA {first, first, first, first};
    Lanes highA = lowA;
    Lanes lowB = lowA;
    Lanes highB = lowA;
    std::size_t i = 1;
    for (; i + 8 <= waveformFramesPerBin; i += 8) {
        const Lanes a = load(samples + i);
        const Lanes b = load(samples + i + 4);
        highA = a > highA ? a : highA;
        lowA = a < lowA ? a : lowA;
        highB = b > highB ? b : highB;
        lowB = b < lowB ? b : lowB;
    }
    float low[8];
    float high[8];
    std::memcpy(low, &lowA, sizeof lowA);
    std::memcpy(low + 4, &lowB, sizeof lowB);
    std::memcpy(high, &highA, sizeof highA);
    std::memcpy(high + 4, &highB, sizeof highB);
    for (; i < waveformFramesPerBin; ++i) {
        const float x = samples[i];
        high[0] = x > high[0] ? x : high[0];
        low[0] = x < low[0] ? x : low[0];
    }
    WaveformPeakBin bin {low[0], high[0]};
    for (std::size_t l = 1; l < 8; ++l) {
        bin.max = high[l] > bin.max ? high[l] : bin.max;
        bin.min = low[l] < bin.min ? low[l] : bin.min;
    }
    if (bin.min == 0.0f || bin.max == 0.0f)
        return sequentialBin(samples, waveformFramesPerBin);
    return bin;
}

} // namespace

namespace {

void appendPeakBins(std::span<const float> samples, std::vector<WaveformPeakBin>& bins)
{
    for (std::size_t start = 0; start < samples.size(); start += waveformFramesPerBin) {
        const std::size_t count = std::min<std::size_t>(samples.size() - start, waveformFramesPerBin);
        bins.push_back(count == waveformFramesPerBin ? fullBin(samples.data() + start)
                                                     : sequentialBin(samples.data() + start, count));
    }
}

} // namespace

std::vector<WaveformPeakBin> computePeakBins(std::span<const float> samples)
{
    std::vector<WaveformPeakBin> bins;
    bins.reserve((samples.size() + waveformFramesPerBin - 1) / waveformFramesPerBin);
    appendPeakBins(samples, bins);
    return bins;
}

std::vector<WaveformPeakBin> computeChannelPeaks(const CachedEssence& essence, std::uint16_t channel,
                                                 CachedEssenceReader& reader, std::stop_token stop)
{
    const std::uint64_t frames = essence.frameCount;
    std::vector<WaveformPeakBin> bins;
    if (frames == 0)
        return bins;
    bins.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(frames / waveformFramesPerBin, 1048575) + 1));
    // One buffer for every read: the samples are decoded straight into it.
    const auto samples = std::make_unique_for_overwrite<float[]>(
        static_cast<std::size_t>(std::min(frames, framesPerRead)));
    for (std::uint64_t position = 0; position < frames && !stop.stop_requested();) {
        const std::uint64_t n = std::min(frames - position, framesPerRead);
        const std::uint64_t got = reader.readFramesInto(essence.essenceIndex, position,
                                                        std::span(samples.get(), static_cast<std::size_t>(n)), channel);
        const std::size_t before = bins.size();
        appendPeakBins(std::span<const float>(samples.get(), static_cast<std::size_t>(got)), bins);
        // A short read leaves the frames it did not deliver as silent bins, so
        // every later bin stays on its own 256-frame position (the peak store
        // maps frame ranges by bin index).
        const std::uint64_t windowBins = (n + waveformFramesPerBin - 1) / waveformFramesPerBin;
        if (bins.size() - before < windowBins)
            bins.insert(bins.end(), static_cast<std::size_t>(windowBins - (bins.size() - before)), WaveformPeakBin {0, 0});
        position += n;
    }
    return bins;
}

std::vector<std::uint8_t> encodePeakFile(std::span<const WaveformPeakBin> bins)
{
    // The count field is 32 bits; a longer channel cannot be described.
    if (bins.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many waveform bins for a peak file");
    std::vector<std::uint8_t> out(8 + 8 * bins.size());
    std::uint8_t* cursor = out.data();
    std::memcpy(cursor, "AAFW", 4);
    storeLE32(cursor + 4, static_cast<std::uint32_t>(bins.size()));
    cursor += 8;
    for (const WaveformPeakBin& bin : bins) {
        storeLE32(cursor, std::bit_cast<std::uint32_t>(bin.min));
        storeLE32(cursor + 4, std::bit_cast<std::uint32_t>(bin.max));
        cursor += 8;
    }
    return out;
}

void writePeakFile(std::span<const WaveformPeakBin> bins, const std::filesystem::path& url)
{
    writeFileAtomically(url, encodePeakFile(bins));
}

} // namespace turnvale
