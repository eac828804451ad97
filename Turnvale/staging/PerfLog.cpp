/*
 * Both overloads ask for one switch name, the first in a map its caller supplies.
 */
#include "Turnvale/staging/PerfLog.h"

#include "Turnvale/platform/DiagnosticSwitch.h"

namespace turnvale {

bool isPerfLogEnabled(const std::map<std::string, std::string>& environment)
{
    return isDiagnosticSwitchOn(environment, "TURNVALE_PERF_LOG");
}

bool isPerfLogEnabled()
{
    return isDiagnosticSwitchOn("TURNVALE_PERF_LOG");
}

} // namespace turnvale
