#pragma once

#include <cstdint>
#include <vector>

namespace turnvale {

// The header of a WAVE file that the staging writers produce, written once
// before the sample data. Little-endian throughout.
struct WaveFileHeader {
    static constexpr std::uint16_t formatPCM = 1;
    static constexpr std::uint16_t formatIEEEFloat = 3;
    // The largest data size a plain RIFF header can state (RIFF size 0xFFFFFFFF).
    static constexpr std::uint64_t maxRIFFDataSize = 0xFFFFFFDBull;

    std::uint16_t formatTag = formatPCM;
    std::uint16_t channelCount = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0; // of each sample's container
    std::uint64_t dataSize = 0; // bytes of sample data that follow
    // RF64 whatever the size: a header written again over an RF64 one must
    // keep its length.
    bool forceRF64 = false;
    // The valid bits of each sample, left-justified in its container, where
    // fewer than bitsPerSample: the header is then WAVE_FORMAT_EXTENSIBLE's,
    // so that readers take the container and know the sample's size.
    std::uint16_t validBitsPerSample = 0;

    // channels x whole bytes per sample; callers keep channels <= 64 and
    // bits <= 64, so it fits.
    std::uint16_t blockAlign() const;

    // 44 bytes of RIFF/WAVE for data up to maxRIFFDataSize; above that an
    // 80-byte RF64 header (ds64 chunk with the 64-bit sizes), so that readers
    // see every byte instead of a clamped size. An extensible "fmt " adds 24.
    std::vector<std::uint8_t> bytes() const;
};

} // namespace turnvale
