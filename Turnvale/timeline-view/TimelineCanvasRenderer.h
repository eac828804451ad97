#pragma once

#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineLookupIndex.h"
#include "Turnvale/timeline-model/TrackMonitorState.h"
#include "Turnvale/timeline-model/WaveformClipGain.h"
#include "Turnvale/timeline-view/TimelineLayout.h"
#include "Turnvale/timeline-view/TimelineSelection.h"
#include "Turnvale/timeline-view/TimelineViewport.h"
#include "Turnvale/staging/WaveformPeakStore.h"

#include <QColor>
#include <QRectF>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QFontMetricsF;
class QPainter;

namespace turnvale {

// Per-phase durations of one canvas draw, in nanoseconds.
struct DrawPhaseTimings {
    std::uint64_t totalNanos = 0;
    std::uint64_t bgNanos = 0;
    std::uint64_t rulerNanos = 0; // the canvas draws no ruler: always 0
    std::uint64_t tracksNanos = 0;
    std::uint64_t waveformsNanos = 0;
    std::uint64_t gridNanos = 0;
    std::uint64_t lanesNanos = 0;
    std::uint64_t clipBodiesNanos = 0;
    std::uint64_t clipLabelsNanos = 0;
    std::uint64_t clipBodyFillNanos = 0;
    std::uint64_t clipHeaderFillNanos = 0;
    std::uint64_t clipStrokeNanos = 0;
    bool operator==(const DrawPhaseTimings&) const = default;
};

// The track header's hint: what a click, with each modifier, and a drag do.
const std::string& trackHeaderHint();

struct CanvasTooltip {
    QRectF rect;
    std::string label;
};
struct CanvasBreakpointTooltip {
    QRectF rect;
    std::string label;
    TimelineBreakpointSelection breakpoint;
};

// Everything the main window pushes into the canvas. Plain values; the
// document and index are shared, never changed by the canvas.
struct TimelineCanvasInputs {
    std::shared_ptr<const TimelineDocument> document;
    std::shared_ptr<const TimelineLookupIndex> lookupIndex;
    std::optional<TimelineViewport> viewport;
    ClipSelectionSet selectedClips;
    std::vector<TrackMonitorState> trackMonitorStates;
    std::shared_ptr<WaveformPeakStore> waveformStore;
    std::optional<TimelineTimeSelection> timeSelection;
    double trackHeightScale = 1;
    std::optional<TimelineVideoLane> videoLane;
    bool videoHidden = false;
    bool videoSelected = false;
    bool overlayPopoverOpen = false;
    bool showAutomationLanes = false;
    bool showClipGainInfo = true;
    bool playRenderedEffects = true;
    double waveformAmplitudeScale = 1;
    bool waveformsFollowClipGain = true;
    std::optional<TimelineBreakpointSelection> selectedBreakpoint;
    bool darkAppearance = false;
    // The rate the engine plays the session at, which places every clip's
    // frames whatever its media's own rate; 0 when not given (then the rate
    // the engine would choose for the document's staged media).
    std::int64_t sessionSampleRateHz = 0;
};

// The fixed colours of the canvas, light or dark.
namespace CanvasColors {
QColor canvasBackground(bool dark);
QColor alternateLaneBackground(bool dark);
QColor videoLaneHeaderBackground(bool dark);
QColor trackNumberGutterBackground(bool dark);
QColor separator(bool dark);
QColor text(bool dark);
QColor secondaryText(bool dark);
QColor tertiaryText(bool dark);
QColor accent();
QColor highlight();
// `color` moved `fraction` of the way toward `target`, keeping its alpha.
QColor blend(const QColor& color, double fraction, const QColor& target);
QColor withAlpha(QColor color, double alpha);
} // namespace CanvasColors

// A clip's colours in the lane pass.
struct ClipColors {
    QColor bodyFill;
    QColor headerFill;
    std::optional<QColor> renderedOverlay;
    std::optional<QColor> waveformTint;
};
// Palette entry of a track: its source index, else its index, mod 5.
std::int64_t clipPaletteIndex(const TimelineTrack& track);
ClipColors clipColors(const TimelineTrack& track, bool selected, bool playedAsRendered, bool dark);

// The header's mute and solo buttons of lane `lane`.
std::pair<QRectF, QRectF> muteSoloButtonRects(const TimelineLayout& layout, const QRectF& lane);
// Header text of a track: its name, else "Track " and its number.
std::string trackHeaderName(const TimelineTrack& track);

// 1-based channel of a row reading `reference` of `essence`.
std::int64_t waveformRowChannel(const std::optional<std::uint32_t>& essenceChannel,
                                const std::optional<std::uint16_t>& essenceChannelCount);

// The 512-column chunks (start, length) that reach visible columns
// [first, first + count) of a row of `columns` columns.
std::vector<std::pair<std::int64_t, std::int64_t>> waveformChunks(std::int64_t first, std::int64_t count,
                                                                 std::int64_t columns);

// Gain of a varying clip gain at `ratio` of the clip's length.
double clipGainAtRatio(const WaveformClipGain& gain, double ratio);

// Sprocket holes of a video block, as rectangles (both rows).
std::vector<QRectF> sprocketHoles(const QRectF& block, const QRectF& content);

// Draws the canvas from its inputs into a painter. Holds the per-draw state:
// timings, tooltips, memo of waveform gains. Main thread.
class TimelineCanvasRenderer {
public:
    TimelineCanvasInputs inputs;

    // Gesture feedback drawn over the lanes.
    std::optional<QRectF> marqueeRect;
    std::optional<std::pair<std::vector<std::int64_t>, std::int64_t>> reorderIndicator; // moving ids, gap
    // The part of the canvas on screen (the scroll view's viewport); bounds when absent.
    std::optional<QRectF> visibleRect;

    std::unordered_map<std::int64_t, ClipSelectionResolver::TrackSelectionState> trackSelectionStates;
    std::vector<CanvasBreakpointTooltip> automationTooltipEntries;
    std::vector<CanvasTooltip> generalTooltipEntries;
    std::map<std::int64_t, std::vector<CanvasTooltip>> headerTooltipEntries;
    DrawPhaseTimings lastDrawTimings;

    TimelineLayout makeLayout(const QRectF& bounds, const std::optional<TimelineViewport>& override = std::nullopt) const;

    // Paints the dirty rectangle of a canvas of `bounds`.
    void draw(QPainter& painter, const QRectF& bounds, const QRectF& dirty);

    // Forgets per-document memos (header tooltips and waveform gains).
    void documentChanged();

    WaveformClipGain waveformClipGain(const TimelineClip& clip);
    std::int64_t trackChannelCount(std::int64_t trackIndex) const;
    std::optional<std::pair<double, double>> timeSelectionSpan(const TimelineLayout& layout) const;
    // The tooltip of the rectangle under a point, if any.
    std::optional<std::string> tooltipAt(double x, double y) const;

    // Phase accumulators of the current draw.
    struct Accumulators {
        std::uint64_t waveform = 0, lane = 0, clipBody = 0, clipLabel = 0, clipBodyFill = 0, clipHeaderFill = 0,
                      clipStroke = 0, clipFades = 0, crossfades = 0, gainPill = 0;
    } accumulators;

private:
    void forgetTooltipsDrawnAgain(const TimelineLayout& layout, const QRectF& dirty);
    struct TrackPass;
    void drawTracks(QPainter& painter, const TimelineLayout& layout, const QRectF& dirty);
    void drawTrack(QPainter& painter, const TrackPass& pass, const TimelineTrack& track);
    void drawLane(QPainter& painter, const TrackPass& pass, const TimelineTrack& track, const QRectF& lane);
    void drawClip(QPainter& painter, const TrackPass& pass, const TimelineTrack& track, const TimelineClip& clip,
        const QRectF& lane, std::size_t clipCount);
    // Fill, header strip and outline; answers the body below the strip.
    QRectF drawClipBody(
        QPainter& painter, const TrackPass& pass, const QRectF& rect, const ClipColors& colors, bool selected);
    void drawTrackCrossfades(
        QPainter& painter, const TrackPass& pass, const TimelineTrack& track, const QColor& unselectedFill);
    void drawClipGainPills(QPainter& painter, const TrackPass& pass, const TimelineTrack& track,
        const std::vector<const TimelineClip*>& clips, const QRectF& lane, const QColor& unselectedFill);
    void drawClipGainPill(QPainter& painter, const TrackPass& pass, const TimelineTrack& track,
        const TimelineClip& clip, const QRectF& pillRect, const QColor& unselectedFill);
    // Where a clip's name and gain pill go; either is absent when not drawn.
    struct ClipLabelPlaces {
        std::optional<QRectF> nameLine;
        std::optional<QRectF> gainPill;
    };
    // The one place that shares a clip's room between its name and its gain
    // pill. `name` is the clip's display name when the caller has it already.
    ClipLabelPlaces clipLabelPlaces(const TrackPass& pass, const TimelineClip& clip, const QRectF& rect,
        std::size_t clipCount, const QString* name = nullptr) const;
    void drawLaneBackground(QPainter& painter, const TimelineLayout& layout, bool odd, std::int64_t trackID,
                            const QRectF& lane);
    void drawTrackHeader(QPainter& painter, const TimelineTrack& track, const TimelineLayout& layout);
    void drawAutomationLane(QPainter& painter, const TimelineTrack& track,
        const std::vector<const TimelineClip*>& clips, const TimelineLayout& layout);
    void drawRenderedEffectBadge(QPainter& painter, bool played, const QRectF& rect);
    void drawClipWaveforms(QPainter& painter, const TimelineClip& clip, std::int64_t channels, bool selected,
                           const std::optional<QColor>& tint, const QRectF& body, double pointsPerSecond);
    void drawClipWaveform(QPainter& painter, std::int64_t essenceIndex, std::int64_t channel,
                          std::uint64_t essenceFrames, std::int64_t firstFrame, std::int64_t frameCount,
                          bool selected, const std::optional<QColor>& tint, double sampleRate, const QRectF& row,
                          double pointsPerSecond, const WaveformClipGain& gain);
    void strokeWaveformColumns(QPainter& painter, std::int64_t essenceIndex, std::int64_t channel,
                               std::int64_t firstFrame, std::int64_t frameCount, bool selected, const QRectF& rect,
                               const std::optional<QColor>& tint, const WaveformClipGain& gain, float amplitude);
    void drawClipFades(QPainter& painter, const TimelineClip& clip, const std::vector<TimelineFade>& crossfades,
                       const QColor& fill, bool selected, const QRectF& body, double pointsPerSecond);
    void drawWaveformOutline(QPainter& painter, const TimelineClip& clip, const TimelineFade& fade, bool fadeOut,
                             bool power, bool selected, const QRectF& rect);
    void drawVideoLane(QPainter& painter, const TimelineVideoLane& lane, const TimelineLayout& layout);
    void drawGridLines(QPainter& painter, const TimelineLayout& layout);
    void drawTrackHighlights(QPainter& painter, const std::vector<std::int64_t>& moving, std::int64_t gap,
                             const TimelineLayout& layout, const QRectF& bounds);

    // Bins of a column run through the store's aggregate cache.
    std::optional<std::vector<WaveformPeakBin>> columnBins(std::int64_t essenceIndex, std::int64_t channel,
                                                           std::uint64_t frameOffset, std::uint64_t frameCount,
                                                           std::int64_t columns);
    // The visible columns of `rect`, looked up in 512-column chunks; calls
    // `onColumn(column, bin)` for each.
    template <typename Emit>
    void visibleColumns(const QRectF& rect, std::int64_t columns, std::int64_t firstFrame, std::int64_t frameCount,
                        std::int64_t essenceIndex, std::int64_t channel, Emit&& onColumn);
    // Chooses the references and start of a clip's waveform.
    std::pair<const std::vector<TimelineSourceReference>*, RationalTime> waveformSources(const TimelineClip& clip);
    // The rate a clip's media frames are played at, and so drawn at; 0 when
    // none is known.
    double playedRateHz();

    // An image's columns [x, x + width) narrowed to `columns`, by the
    // image's cache key: a steady view narrows each only once.
    struct NarrowedImageKey {
        qint64 image = 0;
        std::int64_t x = 0;
        std::int64_t width = 0;
        std::int64_t columns = 0;
        bool operator==(const NarrowedImageKey&) const = default;
    };
    struct NarrowedImageKeyHash {
        std::size_t operator()(const NarrowedImageKey& key) const noexcept;
    };
    // `source` of `image` drawn into `target` (a waveform image): where
    // the target covers fewer device columns than the source has, the
    // source narrowed so that every column keeps its ink.
    void drawWaveformImage(QPainter& painter, const QImage& image, QRectF source, QRectF target,
        const std::optional<QColor>& tint, bool selected);

    std::unordered_map<std::int64_t, WaveformClipGain> waveformClipGainCache_;
    WaveformPeakStore::LRUCache<NarrowedImageKey, QImage, NarrowedImageKeyHash> narrowedImages_{2048};
    QRectF clipDrawVisibleRect_;
    const TimelineDocument* drawDocument_ = nullptr;
    std::optional<double> drawRateHz_; // playedRateHz's choice in this draw
};

} // namespace turnvale
