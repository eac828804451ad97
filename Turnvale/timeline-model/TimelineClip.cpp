/*
 * Finds the essence behind a clip's first source reference and picks a name to show for the clip.
 * The copying lookup and the optional-taking displayName both forward to pointer versions, so each
 * rule is written once.
 */
#include "Turnvale/timeline-model/TimelineClip.h"

#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineIndices.h"

#include <fmt/format.h>

namespace turnvale {

std::optional<TimelineEssence> TimelineClip::resolvePrimaryEssence(const TimelineDocument& document) const
{
    const TimelineEssence* essence = primaryEssenceIn(document);
    return essence != nullptr ? std::optional(*essence) : std::nullopt;
}

const TimelineEssence* TimelineClip::primaryEssenceIn(const TimelineDocument& document) const
{
    if (sourceReferences.empty())
        return nullptr;
    // The stored index is unchecked, so it is tested against the list size before use.
    const auto position = essencePosition(sourceReferences.front().essenceIndex, document.essences.size());
    if (!position)
        return nullptr;
    // This points into the document's own list, so it must not outlive that list or a change that
    // moves its elements.
    return &document.essences[*position];
}

std::string TimelineClip::displayName(const std::optional<TimelineEssence>& primaryEssence) const
{
    // An empty optional becomes a null pointer, which skips the essence names.
    return displayName(primaryEssence ? &*primaryEssence : nullptr);
}

std::string TimelineClip::displayName(const TimelineEssence* primaryEssence) const
{
    if (name && !name->empty())
        return *name;
    if (primaryEssence != nullptr) {
        if (primaryEssence->uniqueName && !primaryEssence->uniqueName->empty())
            return *primaryEssence->uniqueName;
        if (primaryEssence->name && !primaryEssence->name->empty())
            return *primaryEssence->name;
    }
    return fmt::format("Clip {}", index);
}

} // namespace turnvale
