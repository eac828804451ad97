#include "Keelson/model/Locator.h"

namespace keelson {

std::optional<std::string> Locator::urlString() { return stringProperty(0x4001); }

} // namespace keelson
