/*
 * Builds the bytes that precede the samples in a staged WAVE file. The fields are turned into a
 * plain RIFF or an RF64 layout, chosen by data size or by force, and either can carry the longer
 * extensible format chunk. Chunks are appended in file order, so the size constants must change
 * along with any field added or removed.
 */
#include "Turnvale/staging/WaveFileHeader.h"

#include <iterator>
#include <limits>

namespace turnvale {

namespace {

// The array type admits only four-character literals; the terminating zero is left out.
void put4CC(std::vector<std::uint8_t>& out, const char (&code)[5])
{
    out.insert(out.end(), code, code + 4);
}

// Low byte first: 0x0102 in two bytes gives 02 01. Bits above byteCount bytes are dropped.
void putLE(std::vector<std::uint8_t>& out, std::uint64_t value, int byteCount)
{
    for (int i = 0; i < byteCount; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

std::uint16_t WaveFileHeader::blockAlign() const
{
    // Sample sizes round up to whole bytes: 20 bits take 3 bytes, so two channels give 6.
    return static_cast<std::uint16_t>(channelCount * ((bitsPerSample + 7u) / 8u));
}

std::vector<std::uint8_t> WaveFileHeader::bytes() const
{
    const std::uint16_t align = blockAlign();
    const auto byteRate = static_cast<std::uint32_t>(std::uint64_t {sampleRate} * align);
    const bool rf64 = forceRF64 || dataSize > maxRIFFDataSize;
    const bool extensible = validBitsPerSample != 0 && validBitsPerSample < bitsPerSample;
    const std::uint32_t fmtSize = extensible ? 40 : 16;
    std::vector<std::uint8_t> out;
    out.reserve(104);
    if (rf64) {
        // The RIFF size leaves out the first 8 bytes of the file: 72 for the 80-byte header, 96
        // with the extensible chunk.
        const std::uint64_t headerAfterRIFFSize = 80 - 8 + (fmtSize - 16);
        const std::uint64_t riffSize = dataSize > std::numeric_limits<std::uint64_t>::max() - headerAfterRIFFSize
            ? std::numeric_limits<std::uint64_t>::max()
            : dataSize + headerAfterRIFFSize;
        put4CC(out, "RF64");
        // All ones sends readers to the 64-bit sizes in ds64.
        putLE(out, 0xFFFFFFFFu, 4);
        put4CC(out, "WAVE");
        put4CC(out, "ds64");
        // The ds64 body: three 8-byte values and one 4-byte count.
        putLE(out, 28, 4);
        putLE(out, riffSize, 8);
        putLE(out, dataSize, 8);
        putLE(out, align == 0 ? 0 : dataSize / align, 8); // sample (frame) count
        putLE(out, 0, 4);                                 // no table entries
    } else {
        put4CC(out, "RIFF");
        putLE(out, dataSize + 36 + (fmtSize - 16), 4);
        put4CC(out, "WAVE");
    }
    put4CC(out, "fmt ");
    putLE(out, fmtSize, 4);
    putLE(out, extensible ? 0xFFFE : formatTag, 2);
    putLE(out, channelCount, 2);
    putLE(out, sampleRate, 4);
    putLE(out, byteRate, 4);
    putLE(out, align, 2);
    putLE(out, bitsPerSample, 2);
    if (extensible) {
        // The valid bits, no channel mask, and the sub-format GUID, whose
        // first two bytes are the format tag.
        putLE(out, 22, 2);
        putLE(out, validBitsPerSample, 2);
        putLE(out, 0, 4);
        putLE(out, formatTag, 2);
        constexpr std::uint8_t guidTail[] = {
            0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        out.insert(out.end(), std::begin(guidTail), std::end(guidTail));
    }
    put4CC(out, "data");
    putLE(out, rf64 ? 0xFFFFFFFFu : dataSize, 4);
    return out;
}

} // namespace turnvale
