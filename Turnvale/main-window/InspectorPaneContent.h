#pragma once

#include "Turnvale/timeline-view/TimelineSelection.h"

#include <optional>

namespace turnvale {

// What the inspector pane is given for the open session's selection (none
// without a session view state).
struct InspectorPaneContent {
    std::optional<InspectedItem> inspectedItem;
    InspectorPlaceholder placeholderKind = InspectorPlaceholder::nothingSelected;

    static InspectorPaneContent forSelection(const std::optional<TimelineSelection>& selection);

    bool operator==(const InspectorPaneContent&) const = default;
};

} // namespace turnvale
