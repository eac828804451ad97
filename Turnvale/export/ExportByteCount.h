#pragma once

#include <cstdint>
#include <string>

namespace turnvale {

// A byte count as the file manager shows file sizes: decimal units, "bytes"
// below a kilobyte, whole kilobytes, one decimal for megabytes and two above,
// trailing zeros dropped; numbers always in the C locale. With
// `kilobytesToGigabytes` the unit is never below KB nor above GB.
std::string exportByteCountText(std::uint64_t bytes, bool kilobytesToGigabytes = false);

} // namespace turnvale
