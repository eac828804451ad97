/*
 * Tracks the inspector's width through a resize drag, called as beginResize, updateResize for each
 * move, then endResize, which turns the live width into the remembered one.
 */
#include "Turnvale/main-window/InspectorPaneWidth.h"

#include <algorithm>
#include <cmath>

namespace turnvale {

double InspectorPaneWidth::clamp(double width)
{
    if (std::isnan(width))
        return minimumWidth;
    return std::min(std::max(width, minimumWidth), maximumWidth);
}

double InspectorPaneWidth::effectiveWidth() const
{
    return clamp(liveInspectorWidth_.value_or(inspectorWidth_));
}

void InspectorPaneWidth::beginResize()
{
    inspectorDragStartWidth_ = liveInspectorWidth_.value_or(inspectorWidth_);
}

void InspectorPaneWidth::updateResize(double dx)
{
    const double base = inspectorDragStartWidth_.value_or(inspectorWidth_);
    // dx counts from the drag's start, so the base stays fixed: from 280, -50 gives 330, and 100
    // gives 180, clamped to 240.
    liveInspectorWidth_ = clamp(base - dx);
}

std::optional<double> InspectorPaneWidth::endResize()
{
    std::optional<double> stored;
    if (liveInspectorWidth_) {
        inspectorWidth_ = *liveInspectorWidth_;
        stored = inspectorWidth_;
    }
    liveInspectorWidth_.reset();
    inspectorDragStartWidth_.reset();
    return stored;
}

} // namespace turnvale
