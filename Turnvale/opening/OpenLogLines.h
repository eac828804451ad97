#pragma once

#include <string>

namespace turnvale::openlog {

// Milliseconds from a steadySeconds() reading to now, for the open's
// durations. Any thread.
double millisecondsSince(double startSeconds);

// "[TurnvaleOpen] <text>", always; "[TurnvalePerf] <text>" only when the perf
// log switch is on. Whole lines, flushed. Any thread.
void openLine(const std::string& text);
void perfLine(const std::string& text);

} // namespace turnvale::openlog
