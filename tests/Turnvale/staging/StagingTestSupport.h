/*
 * Builds 16-bit PCM WAVE files in memory for the staging tests and writes them out in one call.
 * The text and little-endian helpers append to one growing byte buffer, so the order of the calls
 * is the layout of the file.
 */
#pragma once

#include "tests/support/ScratchFolder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace stagingtest {

using testsupport::ScratchFolder;
using testsupport::writeBytes;

inline void putText(std::vector<std::uint8_t>& out, const char* text)
{
    for (; *text != '\0'; ++text)
        out.push_back(static_cast<std::uint8_t>(*text));
}

inline void putLE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A 16-bit PCM WAVE file; `interleaved` holds frames x channels samples.
inline void writeWave16(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                        const std::vector<std::int16_t>& interleaved)
{
    const std::uint32_t dataSize = static_cast<std::uint32_t>(interleaved.size() * 2);
    std::vector<std::uint8_t> out;
    putText(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 36 of the 44 header bytes remain, plus the
    // samples.
    putLE(out, 36 + dataSize, 4);
    putText(out, "WAVEfmt ");
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, channels, 2);
    putLE(out, rate, 4);
    putLE(out, rate * channels * 2u, 4);
    putLE(out, channels * 2u, 2);
    putLE(out, 16, 2);
    putText(out, "data");
    putLE(out, dataSize, 4);
    for (const std::int16_t sample : interleaved)
        putLE(out, static_cast<std::uint16_t>(sample), 2);
    writeBytes(path, out);
}

inline float sample16(std::int16_t value)
{
    // Dividing by 32768 maps -32768 to exactly -1, while 32767 stays just under 1.
    return static_cast<float>(value) / 32768.0f;
}

} // namespace stagingtest
