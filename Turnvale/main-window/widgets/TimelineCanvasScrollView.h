#pragma once

#include "Turnvale/main-window/TimelineCanvasState.h"

#include <QPointer>
#include <QScrollArea>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWheelEvent;

namespace turnvale {

class TimelineCanvasView;
class TimelineMarkerOverlayView;
class TimelineOverlayView;
class TimelinePlayheadOverlayView;
class TimelineRulerOverlayView;
class TimelineTrackMeterView;
class TCOverlayPrefsPopover;

// One scroll-wheel or trackpad event as the canvas host reads it. `momentum`
// is set for the coasting events after a flick; `hasPhase` is false for a
// plain mouse wheel.
struct CanvasScrollInput {
    bool alt = false;
    bool shift = false;
    bool meta = false;
    bool ctrl = false;
    bool hasPhase = false;
    bool starting = false;
    bool momentum = false;
    bool momentumEnding = false;
    double deltaX = 0;
    double deltaY = 0;
    bool inverted = false;
};

// What the host does with it: leave it to the scroll area (vertical scrolling
// of the lanes), swallow it, zoom by `delta` or pan by `delta`.
struct CanvasScrollDecision {
    enum class Kind { notHandled, swallowed, zoom, pan };
    Kind kind = Kind::notHandled;
    double delta = 0;
    bool operator==(const CanvasScrollDecision&) const = default;
};

// Alt-scroll zooms; a zoom's coasting momentum is swallowed until the next
// gesture starts. `gestureZoomed` is the host's memory between events.
CanvasScrollDecision decideCanvasScroll(const CanvasScrollInput& input, bool& gestureZoomed);

// The timeline canvas in its scroll area with the ruler, marker and playhead
// overlays floating above it (they stay put while the lanes scroll
// vertically) and the track meters over the header column. bind() wires the
// callbacks once; configure() pushes the canvas state in at every update,
// redrawing only what changed; the viewport
// comes down only when the document, the value or its push serial changed,
// so a newer local zoom or pan is never undone. Main thread.
class TimelineCanvasScrollView final : public QScrollArea {
public:
    explicit TimelineCanvasScrollView(QWidget* parent = nullptr);
    ~TimelineCanvasScrollView() override;

    void bind(const TimelineCanvasCallbacks& callbacks);
    void configure(const TimelineCanvasState& value);

    TimelineCanvasView* canvas() const { return canvas_; }
    TimelineRulerOverlayView* rulerOverlay() const { return ruler_; }
    TimelineMarkerOverlayView* markerOverlay() const { return markers_; }
    TimelinePlayheadOverlayView* playheadOverlay() const { return playhead_; }
    TimelineTrackMeterView* trackMeters() const { return meters_; }

    // The canvas and the three overlays take `viewport` at once.
    void applyViewport(const TimelineViewport& viewport);
    void sizeCanvasToFit();
    void layoutOverlays();
    // True when the event zoomed, panned or was swallowed.
    bool handleScrollWheel(QWheelEvent* event);
    bool handleScroll(const CanvasScrollInput& input, bool preciseDeltas, double pointerX);

    // After an Alt-scroll zoom / a horizontal pan, with the applied viewport.
    std::function<void(const TimelineViewport&)> onScrollZoom;
    std::function<void(const TimelineViewport&)> onScrollPan;

    bool gestureZoomed() const { return gestureZoomed_; }
    // The window-burn form beside the video lane's overlay button, while open.
    TCOverlayPrefsPopover* overlayPrefs() const;
    void showOverlayPrefs(const QRectF& buttonRect);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<TimelineOverlayView*, 3> overlays() const;
    void setCanvasViewport(const std::optional<TimelineViewport>& viewport);

    TimelineCanvasView* canvas_ = nullptr;
    TimelineRulerOverlayView* ruler_ = nullptr;
    TimelineMarkerOverlayView* markers_ = nullptr;
    TimelinePlayheadOverlayView* playhead_ = nullptr;
    TimelineTrackMeterView* meters_ = nullptr;
    bool gestureZoomed_ = false;
    bool lastEventWasMomentum_ = false;

    // What the host has pushed so far.
    std::optional<DisplayedDocumentIdentity> displayIdentity_;
    std::int64_t lastObservedWaveformCount_ = 0;
    bool hasPushedViewport_ = false;
    std::optional<TimelineViewport> lastPushedViewport_;
    std::int64_t lastViewportPushSerial_ = 0;
    std::shared_ptr<TimelinePlaybackStartArmer> armer_;
    std::function<void(const TimelineViewport&, const RationalTime&)> onFollowViewport_;
    std::optional<TimelineTimeSelection> timeSelection_;
    TCOverlayConfig tcOverlayConfig_;
    std::function<void(const TCOverlayConfig&)> onTCOverlayChange_;
    QPointer<TCOverlayPrefsPopover> overlayPrefs_;
    bool snapToClipBoundary_ = false;
    bool videoLanePresent_ = false;
};

} // namespace turnvale
