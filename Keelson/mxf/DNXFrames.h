#pragma once

#include "Keelson/mxf/DNXFrameHeader.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keelson {

// One frame of a run of back-to-back frames: its header and its bytes as a
// half-open range of offsets from the start of the scanned bytes.
struct DNXFrameRange {
    struct ByteRange {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;
        bool operator==(const ByteRange&) const = default;
    };

    DNXFrameHeader header;
    ByteRange byteRange;

    bool operator==(const DNXFrameRange&) const = default;
};

// Frame-size tables and the frame scan. Pure functions; any thread.
namespace DNXFrames {

// Bytes of a whole frame for a compression ID; DNxHR IDs need the picture size.
[[nodiscard]] std::optional<std::int64_t> frameSize(std::int64_t compressionID, std::optional<std::int64_t> width,
                                      std::optional<std::int64_t> height);

// Cuts back-to-back frames into ranges; a trailing remainder shorter than a header
// is ignored. Throws DNXFrameError (the partial list is dropped).
[[nodiscard]] std::vector<DNXFrameRange> scan(std::span<const std::uint8_t> bytes,
                                std::optional<std::size_t> maximumFrames = std::nullopt);

// `prefix` is header bytes 0-4 big-endian with byte 5 taken as 0.
[[nodiscard]] bool isKnownPrefix(std::uint64_t prefix);

// Compression ID -> VC-3 compression label text in swapped-halves AUID form.
[[nodiscard]] const std::map<std::int64_t, std::string>& compressionLabels();

// The compression ID whose label text equals `labelText` lower-cased.
[[nodiscard]] std::optional<std::int64_t> compressionID(std::string_view labelText);

} // namespace DNXFrames
} // namespace keelson
