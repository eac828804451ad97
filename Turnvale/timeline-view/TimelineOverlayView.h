#pragma once

#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-view/TimelineLayout.h"
#include "Turnvale/timeline-view/TimelineViewport.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace turnvale {

// What every overlay above the canvas draws from: the document, the viewport,
// the track-height scale and the appearance, pushed in by the canvas host.
// A setter that changes its input calls inputsChanged(). Main thread.
class TimelineOverlayView : public QWidget {
public:
    void setDocument(std::shared_ptr<const TimelineDocument> document);
    void setViewport(const std::optional<TimelineViewport>& viewport);
    void setTrackHeightScale(double scale);
    void setDarkAppearance(bool dark);

    const std::optional<TimelineViewport>& viewport() const { return viewport_; }

    // The layout of the overlay's own rect over the shown range.
    virtual TimelineLayout makeLayout() const;

protected:
    explicit TimelineOverlayView(QWidget* parent);

    // Repaints; overlays that keep a drawing drop it first.
    virtual void inputsChanged() { update(); }

    std::shared_ptr<const TimelineDocument> document_;
    std::optional<TimelineViewport> viewport_;
    double trackHeightScale_ = 1;
    bool dark_ = true;
};

} // namespace turnvale
