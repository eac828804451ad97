/*
 * Overwrites four existing bytes with a 32-bit value, lowest byte first.
 */
#include "KeelsonWrite/LittleEndianStore.h"

#include "KeelsonWrite/CFBWriteError.h"

#include <fmt/format.h>

namespace keelsonwrite {

void putUInt32LE(std::uint32_t value, std::span<std::uint8_t> bytes, std::size_t position)
{
    // Testing position first keeps the unsigned subtraction from wrapping. In 10 bytes, 6 is the
    // last position accepted.
    if (position > bytes.size() || bytes.size() - position < 4)
        throw CFBWriteError::invalidArgument(
            fmt::format("putUInt32LE at {} outside {} bytes", position, bytes.size()));
    for (std::size_t i = 0; i < 4; ++i)
        bytes[position + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFu);
}

} // namespace keelsonwrite
