#pragma once

#include <string>
#include <string_view>

namespace turnvale {

// Prints "[TurnvaleOpen] <stage> duration=<ms, two decimals>ms" to standard
// output, always (no diagnostic switch). Any thread; never fails.
void logOpenStage(std::string_view stage, double durationMilliseconds);

// The line logOpenStage prints, without its line feed. Numbers in the C locale.
std::string openStageLine(std::string_view stage, double durationMilliseconds);

} // namespace turnvale
