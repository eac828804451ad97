#pragma once

#include <map>
#include <string>

namespace turnvale {

// TURNVALE_SYNC_LOG is on when its trimmed, lower-cased value is "1", "true"
// or "yes". Asked before every "[TurnvaleSync] " line. Any thread.
[[nodiscard]] bool isSyncLogEnabled(const std::map<std::string, std::string>& environment);

// The same, read from the process environment.
[[nodiscard]] bool isSyncLogEnabled();

} // namespace turnvale
