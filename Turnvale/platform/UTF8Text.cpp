/*
 * Walks the bytes one sequence at a time: the lead byte sets the length and the range allowed for
 * the second byte, and later bytes need only be 0x80 to 0xBF. Empty input is valid.
 */
#include "Turnvale/platform/UTF8Text.h"

#include <cstddef>

namespace turnvale {

bool isValidUTF8(std::string_view bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            // After E0 the second byte starts at A0, so E0 80 80 is refused although both
            // followers are continuation bytes.
            if (b0 == 0xE0)
                low = 0xA0; // overlong
            if (b0 == 0xED)
                high = 0x9F; // surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0)
                low = 0x90; // overlong
            if (b0 == 0xF4)
                high = 0x8F; // beyond U+10FFFF
        } else {
            return false;
        }
        // Checked before any follower is read: E2 82 at the end leaves 2 bytes where 3 are needed.
        if (n - i < length)
            return false;
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        if (b1 < low || b1 > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto bk = static_cast<unsigned char>(bytes[i + k]);
            if (bk < 0x80 || bk > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace turnvale
