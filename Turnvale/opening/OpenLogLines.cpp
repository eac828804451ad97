#include "Turnvale/opening/OpenLogLines.h"

#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/staging/PerfLog.h"

#include <chrono>

namespace turnvale::openlog {

double uptimeSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double millisecondsSince(double startSeconds)
{
    return (uptimeSeconds() - startSeconds) * 1000.0;
}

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
