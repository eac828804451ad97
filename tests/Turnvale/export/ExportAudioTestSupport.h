#pragma once

#include "Turnvale/export/AudioDestinationAuthorization.h"
#include "Turnvale/export/BWFWriter.h"
#include "Turnvale/export/ExportDestinationPolicy.h"
#include "Turnvale/platform/AudioFile.h"

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace turnvale::exporttest {

// A staged file of `frames` frames whose samples tell channel and frame apart
// (24-bit values, so an int24 or float copy is exact).
inline void writeStagedFile(const std::filesystem::path& url, int channels, std::int64_t frames,
                            std::int64_t rate = 48000, BWFSampleFormat format = BWFSampleFormat::int24)
{
    auto writer = BWFWriter::open(url, format, channels, rate, {}, false);
    std::vector<float> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    for (std::int64_t j = 0; j < frames; ++j)
        for (int c = 0; c < channels; ++c) {
            const std::int64_t value = ((j * 7919 + c * 104729) % 8000000) - 4000000;
            samples[static_cast<std::size_t>(j * channels + c)] = static_cast<float>(value) / 8388608.0f;
        }
    writer->write(samples.data(), samples.size());
    writer->finalize();
}

// Every frame of a file, interleaved, through libsndfile.
inline std::vector<float> readAllFrames(const std::filesystem::path& url)
{
    auto file = AudioFile::openForReading(url);
    std::vector<float> out(file->length() * file->channelCount());
    if (!out.empty())
        file->readFrames(out, file->length());
    return out;
}

// The bext time reference as libsndfile reads it.
inline std::uint64_t bextTimeReference(const std::filesystem::path& url, std::string* codingHistory = nullptr)
{
    SF_INFO info {};
    SNDFILE* sf = sf_open(url.c_str(), SFM_READ, &info);
    if (sf == nullptr)
        return ~std::uint64_t{0};
    SF_BROADCAST_INFO bext {};
    std::uint64_t value = ~std::uint64_t{0};
    if (sf_command(sf, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE) {
        value = (std::uint64_t{bext.time_reference_high} << 32) | bext.time_reference_low;
        if (codingHistory != nullptr)
            *codingHistory = std::string(bext.coding_history, bext.coding_history_size);
    }
    sf_close(sf);
    return value;
}

// A policy that accepts folders under `home` (the standard one refuses the
// temporary folder every test writes in).
inline ExportDestinationPolicy testPolicy(const std::filesystem::path& home,
                                          std::vector<std::filesystem::path> deniedTrees = {})
{
    ExportDestinationPolicy policy;
    policy.homeDirectory = home;
    policy.deniedTrees = std::move(deniedTrees);
    policy.volumeFacts = [](const std::filesystem::path&) {
        return std::optional<ExportVolumeFacts>(ExportVolumeFacts{"uuid:test", false, true, true, true, false});
    };
    return policy;
}

// Entries of a folder whose names start with ".turnvale-export-".
inline std::vector<std::string> scratchItems(const std::filesystem::path& folder)
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".turnvale-export-"))
            out.push_back(entry.path().filename().string());
    return out;
}

} // namespace turnvale::exporttest
