#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace keelsonwrite {

// Little-endian field stores for every byte image the writing library builds
// (directory entries, header, sector tables, property and index streams).

// Overwrites bytes[position .. position+3]. Throws CFBWriteError.invalidArgument when
// the four bytes do not lie inside `bytes`, instead of writing out of bounds.
void putUInt32LE(std::uint32_t value, std::span<std::uint8_t> bytes, std::size_t position);

inline void appendUInt16LE(std::uint16_t value, std::vector<std::uint8_t>& bytes)
{
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void appendUInt32LE(std::uint32_t value, std::vector<std::uint8_t>& bytes)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFu));
}

} // namespace keelsonwrite
