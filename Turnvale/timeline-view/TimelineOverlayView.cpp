/*
 * Keeps the inputs the overlays share and turns them into a layout on demand. The setters return
 * early on an equal value, so pushing the same state again costs no repaint.
 */
#include "Turnvale/timeline-view/TimelineOverlayView.h"

#include "Turnvale/timeline-view/TimelineViewColours.h"

namespace turnvale {

TimelineOverlayView::TimelineOverlayView(QWidget* parent) : QWidget(parent) { dark_ = isDarkAppearance(); }

void TimelineOverlayView::setDocument(std::shared_ptr<const TimelineDocument> document)
{
    // Compares pointers, not contents: a changed document has to arrive as a new object to be
    // noticed.
    if (document == document_)
        return;
    document_ = std::move(document);
    inputsChanged();
}

void TimelineOverlayView::setViewport(const std::optional<TimelineViewport>& viewport)
{
    if (viewport == viewport_)
        return;
    viewport_ = viewport;
    inputsChanged();
}

void TimelineOverlayView::setTrackHeightScale(double scale)
{
    if (scale == trackHeightScale_)
        return;
    trackHeightScale_ = scale;
    inputsChanged();
}

void TimelineOverlayView::setDarkAppearance(bool dark)
{
    if (dark == dark_)
        return;
    dark_ = dark;
    inputsChanged();
}

// The layout borrows document_, so it must be dropped before the document is replaced. Without a
// viewport it covers the document's full range, unscrolled.
TimelineLayout TimelineOverlayView::makeLayout() const
{
    TimelineLayout layout;
    layout.document = document_.get();
    layout.bounds = QRectF(0, 0, width(), height());
    layout.visibleRange = viewport_ ? TimelineTimeRange{viewport_->visibleStart, viewport_->visibleDuration}
                                    : timelineFullRange(document_.get());
    layout.verticalTrackOffset = viewport_ ? viewport_->verticalTrackOffset : 0;
    layout.configuration = TimelineLayoutConfiguration::standard(trackHeightScale_);
    return layout;
}

} // namespace turnvale
