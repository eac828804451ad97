/*
 * Maps progress phases to their raw text and back, with the spellings held in one switch that both
 * directions use.
 */
#include "KeelsonWrite/AAFSubsetProgress.h"

namespace keelsonwrite {

std::string_view AAFSubsetProgress::rawValue(Phase phase)
{
    switch (phase) {
    case Phase::planning: return "planning";
    case Phase::copying: return "copying";
    case Phase::finishing: return "finishing";
    }
    return "";
}

std::optional<AAFSubsetProgress::Phase> AAFSubsetProgress::phaseFromRaw(std::string_view raw)
{
    // A phase missing from this list is never found by its text.
    for (Phase phase : {Phase::planning, Phase::copying, Phase::finishing}) {
        if (rawValue(phase) == raw)
            return phase;
    }
    return std::nullopt;
}

} // namespace keelsonwrite
