#pragma once

#include <map>
#include <string>
#include <string_view>

namespace turnvale {

// TURNVALE_RINGBUF_LOG, read from the process environment once, on first use,
// and never again. Any thread but the render thread.
bool ringBufferLoggingEnabled();
// The same rule applied to a given environment (not cached).
bool ringBufferLoggingEnabledIn(const std::map<std::string, std::string>& environment);

// "[TurnvaleRing] " + message on standard output, one whole line.
void logRing(std::string_view message);

} // namespace turnvale
