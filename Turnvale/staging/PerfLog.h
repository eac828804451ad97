#pragma once

#include <map>
#include <string>

namespace turnvale {

// TURNVALE_PERF_LOG is on when its trimmed, lower-cased value is "1", "true"
// or "yes". Read at each call (nothing cached). Any thread.
bool isPerfLogEnabled(const std::map<std::string, std::string>& environment);
bool isPerfLogEnabled();

} // namespace turnvale
