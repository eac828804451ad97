/*
 * Turns the timeline selection into the inspector's content: more than one selected clip switches
 * the placeholder to multipleItems, while no selection at all keeps the defaults.
 */
#include "Turnvale/main-window/InspectorPaneContent.h"

#include <variant>

namespace turnvale {

InspectorPaneContent InspectorPaneContent::forSelection(const std::optional<TimelineSelection>& selection)
{
    InspectorPaneContent content;
    if (!selection)
        return content;
    content.inspectedItem = selection->inspectedItem();
    if (const auto* clips = std::get_if<ClipSelectionSet>(&selection->value); clips != nullptr && clips->size() > 1)
        content.placeholderKind = InspectorPlaceholder::multipleItems;
    return content;
}

} // namespace turnvale
