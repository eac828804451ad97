#include "Turnvale/timeline-model/TimelineSourceDescription.h"

#include "Turnvale/timeline-model/TimelineDocument.h"

namespace turnvale {

namespace {

std::optional<TimelineSourceDescription> describedSource(
    const std::optional<std::string>& sourceMobID, const TimelineDocument& document)
{
    if (!sourceMobID)
        return std::nullopt;
    const auto found = document.unplayableSources.find(TimelineDocument::sourceKey(*sourceMobID));
    if (found == document.unplayableSources.end())
        return std::nullopt;
    return found->second;
}

} // namespace

std::string skippedClipReason(TimelineSourceDescription description)
{
    switch (description) {
    case TimelineSourceDescription::insideMultipleDescriptor:
        return "media described inside a multiple descriptor";
    case TimelineSourceDescription::notSoundDescriptor:
        return "media described by a descriptor that is not a sound descriptor";
    case TimelineSourceDescription::descriptionMissing:
        return "audio format record missing from the file";
    case TimelineSourceDescription::descriptionUnreadable:
        return "media whose description does not read";
    case TimelineSourceDescription::noMedia:
        return "no media for it in the file";
    }
    return {};
}

std::optional<TimelineSourceDescription> unplayableDescription(
    const std::vector<TimelineSourceReference>& references, const TimelineDocument& document)
{
    if (!references.empty() && references.front().essenceIndex)
        return std::nullopt;
    if (references.empty())
        return TimelineSourceDescription::noMedia;
    const TimelineSourceReference& first = references.front();
    if (const auto described = describedSource(first.sourceMobID, document))
        return described;
    // A source mob that does not read leaves the reference only its master.
    if (!first.sourceMobID)
        return describedSource(first.masterMobID, document).value_or(TimelineSourceDescription::noMedia);
    return TimelineSourceDescription::noMedia;
}

std::optional<ClipSkip> clipSkip(const std::vector<TimelineSourceReference>& references,
    const TimelineDocument& document, const UnstagedEssenceReason& unstagedReason)
{
    if (const auto description = unplayableDescription(references, document))
        return ClipSkip{skippedClipReason(*description), description};
    const std::int64_t index = *references.front().essenceIndex;
    std::optional<std::string> reason = unstagedReason ? unstagedReason(index) : std::nullopt;
    if (!reason)
        return std::nullopt;
    // The essence's own source first: a reference may not spell it.
    std::optional<std::string> source = references.front().sourceMobID;
    if (index >= 0 && static_cast<std::size_t>(index) < document.essences.size()
        && document.essences[static_cast<std::size_t>(index)].sourceMobID)
        source = document.essences[static_cast<std::size_t>(index)].sourceMobID;
    if (describedSource(source, document) == TimelineSourceDescription::descriptionUnreadable)
        return ClipSkip{skippedClipReason(TimelineSourceDescription::descriptionUnreadable),
            TimelineSourceDescription::descriptionUnreadable};
    return ClipSkip{std::move(*reason), std::nullopt};
}

} // namespace turnvale
