#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace keelson {

// A read position over a range of file bytes. Each read either consumes its
// bytes or throws MXFError::truncated and leaves the position unchanged.
// Calling thread only; the bytes must outlive the cursor.
class MXFByteCursor {
public:
    explicit MXFByteCursor(std::span<const std::uint8_t> bytes, std::size_t start = 0) noexcept
        : bytes_(bytes), position_(start < bytes.size() ? start : bytes.size()) {}

    [[nodiscard]] std::size_t position() const noexcept { return position_; }
    [[nodiscard]] std::size_t remaining() const noexcept { return bytes_.size() - position_; }

    std::uint8_t readU8();
    std::uint16_t readU16BE();
    std::uint32_t readU32BE();
    // Two big-endian words, high word first.
    std::uint64_t readU64BE();

    // The next `count` bytes without consuming them; fewer when the range ends.
    [[nodiscard]] std::span<const std::uint8_t> peek(std::size_t count) const noexcept;
    // Skips up to `count` bytes; never fails.
    void skip(std::size_t count) noexcept;

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_;
};

} // namespace keelson
