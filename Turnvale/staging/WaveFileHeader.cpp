#include "Turnvale/staging/WaveFileHeader.h"

#include <limits>

namespace turnvale {

namespace {

void put4CC(std::vector<std::uint8_t>& out, const char (&code)[5])
{
    out.insert(out.end(), code, code + 4);
}

void putLE(std::vector<std::uint8_t>& out, std::uint64_t value, int byteCount)
{
    for (int i = 0; i < byteCount; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

std::uint16_t WaveFileHeader::blockAlign() const
{
    return static_cast<std::uint16_t>(channelCount * ((bitsPerSample + 7u) / 8u));
}

std::vector<std::uint8_t> WaveFileHeader::bytes() const
{
    const std::uint16_t align = blockAlign();
    const auto byteRate = static_cast<std::uint32_t>(std::uint64_t {sampleRate} * align);
    const bool rf64 = forceRF64 || dataSize > maxRIFFDataSize;
    std::vector<std::uint8_t> out;
    out.reserve(80);
    if (rf64) {
        constexpr std::uint64_t headerAfterRIFFSize = 80 - 8;
        const std::uint64_t riffSize = dataSize > std::numeric_limits<std::uint64_t>::max() - headerAfterRIFFSize
            ? std::numeric_limits<std::uint64_t>::max()
            : dataSize + headerAfterRIFFSize;
        put4CC(out, "RF64");
        putLE(out, 0xFFFFFFFFu, 4);
        put4CC(out, "WAVE");
        put4CC(out, "ds64");
        putLE(out, 28, 4);
        putLE(out, riffSize, 8);
        putLE(out, dataSize, 8);
        putLE(out, align == 0 ? 0 : dataSize / align, 8); // sample (frame) count
        putLE(out, 0, 4);                                 // no table entries
    } else {
        put4CC(out, "RIFF");
        putLE(out, dataSize + 36, 4);
        put4CC(out, "WAVE");
    }
    put4CC(out, "fmt ");
    putLE(out, 16, 4);
    putLE(out, formatTag, 2);
    putLE(out, channelCount, 2);
    putLE(out, sampleRate, 4);
    putLE(out, byteRate, 4);
    putLE(out, align, 2);
    putLE(out, bitsPerSample, 2);
    put4CC(out, "data");
    putLE(out, rf64 ? 0xFFFFFFFFu : dataSize, 4);
    return out;
}

} // namespace turnvale
