/*
 * Puts the open's two log prefixes before each line and turns steady-clock readings into
 * milliseconds.
 */
#include "Turnvale/opening/OpenLogLines.h"

#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/staging/PerfLog.h"

namespace turnvale::openlog {

// Both readings are in seconds: a start of 2.0 read at 2.25 gives 250.0.
double millisecondsSince(double startSeconds) { return (steadySeconds() - startSeconds) * 1000.0; }

void openLine(const std::string& text)
{
    writeStandardOutputLine("[TurnvaleOpen] " + text);
}

void perfLine(const std::string& text)
{
    if (isPerfLogEnabled())
        writeStandardOutputLine("[TurnvalePerf] " + text);
}

} // namespace turnvale::openlog
