#pragma once

#include "Turnvale/staging/CachedEssence.h"
#include "Turnvale/staging/WaveformPeakBin.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <vector>

namespace turnvale {

class CachedEssenceReader;

// Peak files: "waveforms/<essence index>_ch<channel from 1>.wf" in the staging
// folder; "AAFW", bin count N (u32 LE), then N x (min, max) binary32 LE.
// Bin k covers frames 256k .. 256k + 255.
constexpr std::uint64_t waveformFramesPerBin = 256;

std::filesystem::path peakFilePath(const std::filesystem::path& waveformsFolder, std::int64_t essenceIndex,
                                  std::int64_t channel);

// One bin per 256 samples (the last over the rest). Strict comparisons: a NaN
// replaces nothing, and a NaN first sample stays. Pure.
std::vector<WaveformPeakBin> computePeakBins(std::span<const float> samples);

// The bins of one channel, read in blocks of 65536 frames. Bins stay on the
// channel's 256-frame grid even after a short read: frames a read did not
// deliver become silent (0, 0) bins and the next read starts at its own frame.
// Stops early (returning what it has) when `stop` is requested. Throws the
// reader's AudioPlaybackError.
std::vector<WaveformPeakBin> computeChannelPeaks(const CachedEssence& essence, std::uint16_t channel,
                                                 CachedEssenceReader& reader, std::stop_token stop = {});

// The file's bytes. Pure.
std::vector<std::uint8_t> encodePeakFile(std::span<const WaveformPeakBin> bins);
// Writes atomically (replacing any file there). Throws std::system_error.
void writePeakFile(std::span<const WaveformPeakBin> bins, const std::filesystem::path& url);

} // namespace turnvale
