#include "Turnvale/timeline-model/TimelineSourceDescription.h"

#include "Turnvale/timeline-model/TimelineDocument.h"

namespace turnvale {

std::string skippedClipReason(TimelineSourceDescription description)
{
    switch (description) {
    case TimelineSourceDescription::insideMultipleDescriptor:
        return "media described inside a multiple descriptor";
    case TimelineSourceDescription::notSoundDescriptor:
        return "media described by a descriptor that is not a sound descriptor";
    }
    return {};
}

std::optional<TimelineSourceDescription> unplayableDescription(
    const std::vector<TimelineSourceReference>& references, const TimelineDocument& document)
{
    if (references.empty() || references.front().essenceIndex || !references.front().sourceMobID)
        return std::nullopt;
    const auto found = document.unplayableSources.find(*references.front().sourceMobID);
    if (found == document.unplayableSources.end())
        return std::nullopt;
    return found->second;
}

} // namespace turnvale
