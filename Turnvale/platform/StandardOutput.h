#pragma once

#include <string_view>

namespace turnvale {

// Writes `line` and a line feed to standard output as one unit, flushed, so
// that lines from different threads never interleave. Any thread; never fails.
void writeStandardOutputLine(std::string_view line);

} // namespace turnvale
