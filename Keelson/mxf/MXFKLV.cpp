/*
 * Reads one key-length-value item at a given offset and reports where its value lies, without
 * copying the value. Callers step through a buffer by passing value offset plus length as the next
 * offset. An empty result ends such a walk, while a damaged length throws.
 */
#include "Keelson/mxf/MXFKLV.h"

#include "Keelson/mxf/MXFError.h"

#include <algorithm>
#include <limits>

namespace keelson {

std::optional<MXFKLVItem> readKLV(std::span<const std::uint8_t> buffer, std::int64_t offset) {
    // Buffers come from memory or a mapping, so their size fits int64.
    const auto size = static_cast<std::int64_t>(buffer.size());
    // Fewer than 16 bytes left counts as the end, not as an error. Subtracting from the size
    // avoids overflow with a huge offset.
    if (offset < 0 || size - 16 < offset) return std::nullopt;

    MXFKLVItem item;
    const auto start = static_cast<std::size_t>(offset);
    std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(start), 16, item.key.begin());

    const std::size_t berAt = start + 16;
    if (berAt >= buffer.size()) throw MXFError::truncated("BER length");
    const std::uint8_t first = buffer[berAt];

    std::uint64_t length = 0;
    std::size_t valueAt = berAt + 1;
    if (first < 0x80) {
        length = first;
    } else {
        if (first > 0x88) throw MXFError::malformed("BER length longer than 8 bytes");
        // The low bits count the length bytes that follow: 83 00 01 00 has three and gives 256.
        // 0x80 has none and gives length 0.
        const std::size_t count = first - 0x80u;
        if (buffer.size() - valueAt < count) throw MXFError::truncated("BER long-form length");
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | buffer[valueAt + i];
        if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw MXFError::malformed("KLV length overflows");
        }
        valueAt += count;
    }

    const auto valueOffset = static_cast<std::int64_t>(valueAt);
    const auto signedLength = static_cast<std::int64_t>(length);
    // Keeps the end of the value representable as int64. The value may still run past the buffer,
    // so readers must check bounds themselves.
    if (signedLength > std::numeric_limits<std::int64_t>::max() - valueOffset) {
        throw MXFError::malformed("KLV length overflows");
    }
    item.valueOffset = valueOffset;
    item.valueLength = signedLength;
    return item;
}

} // namespace keelson
