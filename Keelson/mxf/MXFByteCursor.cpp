#include "Keelson/mxf/MXFByteCursor.h"

#include "Keelson/mxf/MXFError.h"

namespace keelson {

std::uint8_t MXFByteCursor::readU8() {
    if (remaining() < 1) throw MXFError::truncated("u8");
    return bytes_[position_++];
}

std::uint16_t MXFByteCursor::readU16BE() {
    if (remaining() < 2) throw MXFError::truncated("u16be");
    const auto value = static_cast<std::uint16_t>((bytes_[position_] << 8) | bytes_[position_ + 1]);
    position_ += 2;
    return value;
}

std::uint32_t MXFByteCursor::readU32BE() {
    if (remaining() < 4) throw MXFError::truncated("u32be");
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes_[position_ + i];
    position_ += 4;
    return value;
}

std::uint64_t MXFByteCursor::readU64BE() {
    // Both words are checked up front so that a short read consumes nothing;
    // the error names the word that would have been cut.
    if (remaining() < 8) throw MXFError::truncated("u32be");
    const std::uint64_t high = readU32BE();
    return (high << 32) | readU32BE();
}

std::span<const std::uint8_t> MXFByteCursor::peek(std::size_t count) const noexcept {
    return bytes_.subspan(position_, count < remaining() ? count : remaining());
}

void MXFByteCursor::skip(std::size_t count) noexcept {
    position_ += count < remaining() ? count : remaining();
}

} // namespace keelson
