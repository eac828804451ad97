/*
 * Reads a locator's URL as text, and separately tests its raw stored bytes for a terminator.
 */
#include "Keelson/model/Locator.h"

namespace keelson {

std::optional<std::string> Locator::urlString() { return stringProperty(0x4001); }

bool Locator::urlStoredWhole()
{
    const std::optional<std::vector<std::uint8_t>> stored = storedValueBytes(0x4001);
    // UTF-16 units take two bytes, so an odd count means a broken unit.
    if (!stored || stored->size() < 2 || stored->size() % 2 != 0) {
        return false;
    }
    return (*stored)[stored->size() - 1] == 0 && (*stored)[stored->size() - 2] == 0;
}

} // namespace keelson
