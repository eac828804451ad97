#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace keelson {

// One KLV item: key in file order, where its value starts and how long the
// value claims to be. The length is not checked against the buffer: callers
// clamp or stop when it points past the end.
struct MXFKLVItem {
    std::array<std::uint8_t, 16> key{};
    std::int64_t valueOffset = 0;
    std::int64_t valueLength = 0;

    bool operator==(const MXFKLVItem&) const = default;
};

// Reads the KLV item at `offset`. Nothing when the offset is negative or fewer
// than 16 bytes remain; throws MXFError for a missing, over-long or overflowing
// BER length.
[[nodiscard]] std::optional<MXFKLVItem> readKLV(std::span<const std::uint8_t> buffer, std::int64_t offset);

} // namespace keelson
