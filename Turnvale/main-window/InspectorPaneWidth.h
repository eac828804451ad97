#pragma once

#include <optional>

namespace turnvale {

// The inspector pane's width and its resize drag. The remembered width is
// the persisted "TurnvaleInspectorWidth"; the drag keeps a live width until
// the mouse goes up. Main thread.
class InspectorPaneWidth {
public:
    static constexpr double minimumWidth = 240;
    static constexpr double maximumWidth = 480;
    static constexpr double defaultWidth = 280;
    static constexpr const char* settingsKey = "TurnvaleInspectorWidth";

    // Within [240, 480]; NaN gives 240.
    static double clamp(double width);

    explicit InspectorPaneWidth(double remembered = defaultWidth) : inspectorWidth_(remembered) {}

    double effectiveWidth() const;
    void beginResize();
    // dx: window points from where the drag began, positive to the right;
    // the pane sits on the trailing side, so moving left widens it.
    void updateResize(double dx);
    // The width to remember when the drag moved, else none.
    std::optional<double> endResize();

    double inspectorWidth() const { return inspectorWidth_; }
    void setInspectorWidth(double width) { inspectorWidth_ = width; }
    const std::optional<double>& liveWidth() const { return liveInspectorWidth_; }
    const std::optional<double>& dragStartWidth() const { return inspectorDragStartWidth_; }

private:
    double inspectorWidth_;
    std::optional<double> inspectorDragStartWidth_;
    std::optional<double> liveInspectorWidth_;
};

} // namespace turnvale
