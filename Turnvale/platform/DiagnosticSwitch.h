#pragma once

#include <map>
#include <string>
#include <string_view>

namespace turnvale {

// The diagnostic switches (TURNVALE_PERF_LOG, TURNVALE_SYNC_LOG,
// TURNVALE_RINGBUF_LOG) are environment variables that count as on when their
// value, trimmed of white space and newlines and lower-cased, is exactly "1",
// "true" or "yes". Nothing is cached: callers ask at the moment they log.
// Any thread.

// The rule applied to one value.
[[nodiscard]] bool isDiagnosticSwitchValueOn(std::string_view value);

// `name` looked up in the given environment map.
[[nodiscard]] bool isDiagnosticSwitchOn(const std::map<std::string, std::string>& environment, std::string_view name);

// `name` looked up in the process environment.
[[nodiscard]] bool isDiagnosticSwitchOn(std::string_view name);

} // namespace turnvale
