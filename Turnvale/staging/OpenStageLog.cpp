/*
 * Builds the stage's timing text separately from writing it, so the same line can be had as a
 * string without printing anything.
 */
#include "Turnvale/staging/OpenStageLog.h"

#include "Turnvale/platform/StandardOutput.h"

#include <fmt/format.h>

namespace turnvale {

std::string openStageLine(std::string_view stage, double durationMilliseconds)
{
    return fmt::format("[TurnvaleOpen] {} duration={:.2f}ms", stage, durationMilliseconds);
}

void logOpenStage(std::string_view stage, double durationMilliseconds)
{
    writeStandardOutputLine(openStageLine(stage, durationMilliseconds));
}

} // namespace turnvale
