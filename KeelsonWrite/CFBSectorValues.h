#pragma once

#include <cstdint>

namespace keelsonwrite {

// Special sector-table values of the compound file format.
inline constexpr std::uint32_t FREESECT = 0xFFFFFFFFu;
inline constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFEu;
inline constexpr std::uint32_t FATSECT = 0xFFFFFFFDu;
inline constexpr std::uint32_t DIFSECT = 0xFFFFFFFCu;
// Highest number a regular sector (or directory entry) may have.
inline constexpr std::uint32_t MAXREGSECT = 0xFFFFFFFAu;

// Version 3 files cannot describe a stream above 2 GiB (0x80000000 bytes).
inline constexpr std::uint64_t version3StreamLimit = 0x80000000u;
// "No entry" in sibling, child and starting-sector fields.
inline constexpr std::uint32_t NOSTREAM = 0xFFFFFFFFu;

inline constexpr std::uint32_t miniSectorSize = 64;
// Streams below this size live in the mini stream; written into the header.
inline constexpr std::uint32_t miniStreamCutoff = 4096;

} // namespace keelsonwrite
