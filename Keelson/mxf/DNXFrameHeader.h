#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace keelson {

// The fixed header at the start of a VC-3 (DNxHD / DNxHR) compressed frame.
struct DNXFrameHeader {
    static constexpr std::int64_t minimumSize = 640;

    std::int64_t compressionID = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bitDepth = 0;
    bool isInterlaced = false;
    std::optional<std::int64_t> frameSize; // absent for an unknown compression ID

    // Parses the header at the start of `bytes`; throws DNXFrameError.
    [[nodiscard]] static DNXFrameHeader parse(std::span<const std::uint8_t> bytes);

    bool operator==(const DNXFrameHeader&) const = default;
};

} // namespace keelson
