#pragma once

#include "Turnvale/timeline-view/CachedLayer.h"
#include "Turnvale/timeline-view/CanvasDrawingHelpers.h"
#include "Turnvale/timeline-view/TimelineCanvasRenderer.h"

#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

class QLabel;
class QTimer;

namespace turnvale {

// Display settings the main window passes through unchanged.
struct TimelineCanvasDisplaySettings {
    bool showAutomationLanes = false;
    bool showClipGainInfo = true;
    bool playRenderedEffects = true;
    double waveformAmplitudeScale = 1;
    bool waveformsFollowClipGain = true;
    bool operator==(const TimelineCanvasDisplaySettings&) const = default;
};

// A running stress-scroll measurement.
struct StressScrollSession {
    std::int64_t startNanos = 0; // steadyNanos() at the start
    double durationSeconds = 0;
    std::vector<DrawPhaseTimings> samples;
    std::int64_t frameIndex = 0;
};

// The two summary lines of a finished stress scroll (one when it has no samples).
std::vector<std::string> stressScrollSummaryLines(const std::vector<DrawPhaseTimings>& samples);
// The intent of the modifier keys held at a press.
ClipSelectionIntent clipSelectionIntent(Qt::KeyboardModifiers modifiers);

// The timeline canvas: paints the document's lanes and clips from the values
// the main window pushes in, and reports every user decision through the
// callbacks; it never changes the selection, document or transport itself.
// Lives in the timeline's scroll area; main thread.
class TimelineCanvasView : public QWidget {
    Q_OBJECT
public:
    struct Undetermined {
        QPointF grabPoint;
        std::optional<TimelineClipSelection> clipHit;
        ClipSelectionIntent intent = ClipSelectionIntent::replace;
    };
    struct Marquee {
        QPointF grabPoint;
        ClipSelectionSet preDrag;
        ClipSelectionIntent intent = ClipSelectionIntent::replace;
    };
    struct HeaderPending {
        QPointF grabPoint;
        std::int64_t trackID = 0;
        ClipSelectionIntent intent = ClipSelectionIntent::replace;
    };
    struct TrackReorder {
        std::set<std::int64_t> moving;
        std::int64_t gap = 0;
    };
    struct Idle {};
    using CanvasDragMode = std::variant<Undetermined, Marquee, HeaderPending, TrackReorder, Idle>;

    explicit TimelineCanvasView(QWidget* parent = nullptr);
    ~TimelineCanvasView() override;

    // Inputs. Each asks for the redraw it needs.
    void setDocument(std::shared_ptr<const TimelineDocument> document,
                     std::shared_ptr<const TimelineLookupIndex> lookupIndex);
    void setViewport(const std::optional<TimelineViewport>& viewport);
    void setSelectedClips(const ClipSelectionSet& clips);
    // The same shared set as last time is neither compared nor copied.
    void setSelectedClips(std::shared_ptr<const ClipSelectionSet> clips);
    void setTrackMonitorStates(const std::vector<TrackMonitorState>& states);
    void setWaveformStore(std::shared_ptr<WaveformPeakStore> store);
    // The rate the session plays at; clips' waveforms are placed at it.
    void setSessionSampleRate(std::int64_t rateHz);
    void waveformsDidChange();
    void setTimeSelection(const std::optional<TimelineTimeSelection>& selection);
    void setSelectedBreakpoint(const std::optional<TimelineBreakpointSelection>& breakpoint);
    void setTrackHeightScale(double scale);
    void setVideoLane(const std::optional<TimelineVideoLane>& lane);
    void setVideoState(bool hidden, bool selected, bool overlayPopoverOpen);
    void setDisplaySettings(const TimelineCanvasDisplaySettings& settings);
    void setDarkAppearance(bool dark);

    const TimelineCanvasInputs& inputs() const { return renderer_.inputs; }
    TimelineCanvasRenderer& renderer() { return renderer_; }
    const CanvasDragMode& dragMode() const { return dragMode_; }
    std::optional<QRectF> marqueeRect() const { return renderer_.marqueeRect; }
    const DrawPhaseTimings& lastDrawTimings() const { return renderer_.lastDrawTimings; }
    const std::optional<StressScrollSession>& stressScroll() const { return stressScroll_; }

    // What is drawn (everywhere, or in `area`) no longer matches the inputs:
    // drawn again at the next paint. Anything else repaints from the cache.
    void invalidateDrawing();
    void invalidateDrawing(const QRect& area);
    // The visible window moved from `from` to the canvas's current viewport
    // (same span and range): what is already drawn right of the header column
    // moves with it when the move is a whole number of pixels, and only what
    // comes into view is drawn; otherwise that whole part is drawn again.
    void windowMoved(const TimelineViewport& from);
    // Draws of the renderer so far (tests: a repaint from the cache draws nothing).
    std::uint64_t drawCount() const { return drawCount_; }
    // Whether `area` would be copied from the cache at the next paint.
    bool isDrawn(const QRect& area) const { return cache_.isValid(area); }

    TimelineLayout makeLayout(const std::optional<TimelineViewport>& override = std::nullopt) const;
    // The height the canvas needs at `width`.
    double contentHeight(double width) const;
    void resetDragMode();

    void startStressScroll(double durationSeconds);
    void stressScrollTick();
    void finishStressScroll();

    // Callbacks; an absent one is not called.
    std::function<void(RationalTime)> onSeek;
    std::function<void(TimelineBreakpointSelection)> onBreakpointSelect;
    std::function<void(std::optional<TimelineClipSelection>, ClipSelectionIntent)> onClipSelection;
    std::function<void(std::int64_t, ClipSelectionIntent)> onTrackHeaderSelection;
    std::function<void()> onSelectAll;
    std::function<void(ClipSelectionSet)> onMarqueeSelection;
    std::function<void()> onMarqueeCommit;
    std::function<void(std::optional<TimelineTimeSelection>)> onTimeSelectionChange;
    std::function<void(std::int64_t)> onToggleMute;
    std::function<void(std::int64_t)> onToggleSolo;
    std::function<void(std::set<std::int64_t>, std::int64_t)> onReorderTracks;
    std::function<void()> onVideoRespot;
    std::function<void()> onRemoveVideo;
    std::function<void()> onToggleVideoHidden;
    std::function<void()> onSelectVideo;
    // The overlay-settings button, with its rectangle to show the settings under.
    std::function<void(QRectF)> onShowOverlaySettings;
    // Esc: the main window clears the time selection.
    std::function<void()> onClearTimeSelection;
    // The canvas needs another height (new document, scale or video lane).
    std::function<void()> onContentHeightChanged;
    // A stress-scroll tick moved the view.
    std::function<void(TimelineViewport)> onStressScrollViewport;

    // Lines the performance log would print go here too (tests).
    std::function<void(const std::string&)> perfLogSink;
    // The clock that spaces the draw lines of the performance log, in
    // nanoseconds; absent: steadyNanos. Tests set their own.
    std::function<std::uint64_t()> perfLogClock;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void contentHeightChanged();
    void updateMarquee(const ClipSelectionSet& preDrag, ClipSelectionIntent intent, QPointF grab, QPointF point);
    ClipSelectionSet marqueeSelection(const TimelineLayout& layout, const QRectF& rect) const;
    void makeReorderGhost(const std::set<std::int64_t>& moving, std::int64_t pressedTrackID,
                          const TimelineLayout& layout, double grabY);
    void placeGhost(double pointerY);
    QRectF visibleArea() const;
    void logDrawTimings(const WaveformPeakStore::Counters& before, std::uint64_t drawStart);
    void perfLine(const std::string& line);
    void pressAt(QPointF point, Qt::KeyboardModifiers modifiers, bool doubleClick);
    void drawArea(QPainter& painter, const QRect& area);
    QRect cachedArea() const;
    static QRect marqueeArea(const QRectF& marquee);

    TimelineCanvasRenderer renderer_;
    // The shared set the selected clips were last taken from.
    std::shared_ptr<const ClipSelectionSet> selectedClipsSource_;
    CachedLayer cache_;
    std::uint64_t drawCount_ = 0;
    CanvasDragMode dragMode_ = Idle {};
    QLabel* reorderGhost_ = nullptr;
    double reorderGhostOriginY_ = 0;
    double reorderGhostGrabY_ = 0;
    std::optional<StressScrollSession> stressScroll_;
    QTimer* stressScrollTimer_ = nullptr;
    std::uint64_t lastCanvasDrawLogTime_ = 0;
    std::optional<WaveformPeakStore::Counters> lastWaveformCounters_;
};

} // namespace turnvale
