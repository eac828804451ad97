/*
 * Answers whether sync logging is on by passing one variable name to the shared diagnostic switch,
 * with a given or the process environment.
 */
#include "Turnvale/timeline-model/SyncLog.h"

#include "Turnvale/platform/DiagnosticSwitch.h"

namespace turnvale {

namespace {

constexpr const char* variableName = "TURNVALE_SYNC_LOG";

} // namespace

bool isSyncLogEnabled(const std::map<std::string, std::string>& environment)
{
    return isDiagnosticSwitchOn(environment, variableName);
}

bool isSyncLogEnabled()
{
    return isDiagnosticSwitchOn(variableName);
}

} // namespace turnvale
