/*
 * Reads the ring log's switch and writes its lines; logRing does not test the switch, so callers
 * do.
 */
#include "Turnvale/playback/RingBufferLog.h"

#include "Turnvale/platform/DiagnosticSwitch.h"
#include "Turnvale/platform/StandardOutput.h"

namespace turnvale {

bool ringBufferLoggingEnabled()
{
    // The initializer runs once even if several threads make the first call together.
    static const bool enabled = isDiagnosticSwitchOn("TURNVALE_RINGBUF_LOG");
    return enabled;
}

bool ringBufferLoggingEnabledIn(const std::map<std::string, std::string>& environment)
{
    return isDiagnosticSwitchOn(environment, "TURNVALE_RINGBUF_LOG");
}

void logRing(std::string_view message)
{
    std::string line = "[TurnvaleRing] ";
    line += message;
    writeStandardOutputLine(line);
}

} // namespace turnvale
