#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TransportClock.h"
#include "Turnvale/timeline-view/OverlayTicker.h"
#include "Turnvale/timeline-view/PlayheadMotionClock.h"
#include "Turnvale/timeline-view/TimelineLayout.h"
#include "Turnvale/timeline-view/TimelineOverlayView.h"
#include "Turnvale/timeline-view/TimelineSelection.h"
#include "Turnvale/timeline-view/TimelineViewport.h"

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace turnvale {

// The transparent overlay above the canvas that draws the playhead, the time
// selection's brackets and the shade of a selection being dragged, animates
// the playhead while the transport plays, and turns presses in the ruler band
// into seeks, scrubs, range selections and trims. It changes nothing itself:
// everything goes out through the callbacks. Main thread only.
class TimelinePlayheadOverlayView : public TimelineOverlayView {
public:
    enum class DragHitTarget { rulerBand, playheadHandle, selectionStartBracket, selectionEndBracket };
    enum class TrimEdge { start, end };

    struct DragMode {
        enum class Kind { undetermined, rangeSelect, selectionTrim, idle, playheadScrub };
        Kind kind = Kind::idle;
        QPointF grabPoint;         // undetermined
        RationalTime grabTime;     // undetermined, rangeSelect
        DragHitTarget target = DragHitTarget::rulerBand; // undetermined
        RationalTime anchor;       // selectionTrim
        TrimEdge edge = TrimEdge::start; // selectionTrim
    };

    // `ticker` drives the animation (a 16 ms Qt timer when none is given);
    // `hostSeconds` reads the monotonic clock (steadySeconds when none).
    explicit TimelinePlayheadOverlayView(QWidget* parent = nullptr, std::unique_ptr<OverlayTicker> ticker = nullptr,
        std::function<double()> hostSeconds = nullptr);
    ~TimelinePlayheadOverlayView() override;

    // Inputs pushed by the host.
    void setPlayhead(const RationalTime& playhead);
    void setVideoLanePresent(bool present);
    void setPlaybackStartTiming(const std::optional<PlaybackStartTiming>& timing);
    void setFollowsPlayheadWhilePlaying(bool follows);
    void setPlaybackAnimating(bool animating);
    void setTimeSelection(const std::optional<TimelineTimeSelection>& selection);
    void setSnapToClipBoundary(bool snap);

    std::function<RationalTime()> playheadProvider;
    std::function<double()> playbackRateProvider;
    std::function<std::uint64_t()> transportEpochProvider;
    std::function<void(const TimelineViewport&, const RationalTime&)> liveScrollSink;
    std::function<void(const RationalTime&)> onPlayheadDragStart;
    std::function<void(const RationalTime&)> onPlayheadDrag;
    std::function<void(const RationalTime&)> onPlayheadDragEnd;
    std::function<void(const RationalTime&)> onSeek;
    std::function<void(const std::optional<TimelineTimeSelection>&)> onTimeSelectionChange;
    std::function<void(const std::optional<TimelineTimeSelection>&)> onTimeSelectionPreview;
    std::function<void()> onRulerClickResetSelection;

    const RationalTime& playhead() const { return playhead_; }
    bool isPlaybackAnimating() const { return isPlaybackAnimating_; }
    const std::optional<RationalTime>& animatedPosition() const { return animatedPosition_; }
    const std::optional<RationalTime>& dragImmediateTime() const { return dragImmediateTime_; }
    const std::optional<TimelineTimeSelection>& pendingTimeSelection() const { return pendingTimeSelection_; }
    const DragMode& dragMode() const { return dragMode_; }
    const std::optional<PlaybackStartTiming>& playbackStartTiming() const { return playbackStartTiming_; }

    // Freezes the playhead where the transport is now and stops animating.
    void cancelPlaybackAnimation(const std::string& reason);
    // One animation step at `hostTime` (now when none).
    void animationTick(std::optional<double> hostTime = std::nullopt);
    RationalTime currentPlayheadTime() const;
    // The x at which the playhead is drawn.
    double displayedPlayhead(const TimelineLayout& layout) const;
    TimelineLayout makeLayout() const override;

    // The ruler band between the content's left and right edges; `point` in
    // this view's coordinates.
    bool acceptsPoint(const QPointF& point) const;
    void pressAt(const QPointF& point);
    void dragTo(const QPointF& point, bool control);
    void releaseAt(const QPointF& point, bool control);

    std::optional<QRectF> selectionStartBracketRect(const TimelineLayout& layout) const;
    std::optional<QRectF> selectionEndBracketRect(const TimelineLayout& layout) const;
    // Centred where the handle is drawn (the animated position while playing).
    QRectF playheadHandleHitRect(const TimelineLayout& layout) const;

    // `time` on a whole frame of the document's timecode: toward the
    // reference when there is one, else the nearest.
    RationalTime frameDuration(const RationalTime& time, const std::optional<RationalTime>& reference) const;
    // The clip boundary to snap to, or none.
    std::optional<RationalTime> snappedTime(const RationalTime& time, const std::optional<RationalTime>& reference) const;

    // Paints the overlay (as paintEvent does) into `painter`.
    void paintOverlay(QPainter& painter) const;
    // What a playhead at x covers (handle and line), to repaint when it moves.
    static QRect playheadStrip(const TimelineLayout& layout, double x);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void setPendingTimeSelection(const std::optional<TimelineTimeSelection>& selection);
    RationalTime place(const RationalTime& time, const std::optional<RationalTime>& reference, bool control) const;
    void startAnimationLink();
    void stopAnimationLink();
    void scheduleTick();
    void movePlayheadStrip();

    RationalTime playhead_;
    bool videoLanePresent_ = false;
    std::optional<PlaybackStartTiming> playbackStartTiming_;
    bool followsPlayheadWhilePlaying_ = false;
    bool isPlaybackAnimating_ = false;
    std::optional<TimelineTimeSelection> timeSelection_;
    bool snapToClipBoundary_ = false;
    std::optional<RationalTime> dragImmediateTime_;
    std::optional<TimelineTimeSelection> pendingTimeSelection_;
    std::optional<RationalTime> animatedPosition_;
    std::optional<double> stripX_; // where animation last asked the playhead to be painted
    PlayheadMotionClock motionClock_;
    std::optional<std::uint64_t> lastTransportEpoch_;
    bool isTickScheduled_ = false;
    DragMode dragMode_;
    bool takingMouse_ = false;
    std::unique_ptr<OverlayTicker> ticker_;
    std::function<double()> hostSeconds_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace turnvale
