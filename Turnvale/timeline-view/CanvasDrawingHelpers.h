#pragma once

#include "Turnvale/timeline-model/TimelineClip.h"
#include "Turnvale/timeline-model/TimelineFade.h"
#include "Turnvale/timeline-model/TimelineTrack.h"
#include "Turnvale/timeline-view/TimelineLayout.h"
#include "Turnvale/timeline-view/TimelineSelection.h"

#include <QColor>
#include <QPen>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QPainter;

namespace turnvale {

// The timeline canvas's self-contained drawing pieces. Geometry functions are
// pure; the draw functions paint with the painter's current state. Main thread.

// Clip index -> clip; the first clip keeps a repeated index.
std::unordered_map<std::int64_t, TimelineClip> clipsByIndex(
    const std::vector<std::pair<std::int64_t, TimelineClip>>& clips);

// Strokes one open path through the points with the painter's pen colour;
// fewer than two points draw nothing.
void strokePolyline(QPainter& painter, const std::vector<QPointF>& points, double lineWidth);

// Fills `rect` with `colour` pixel for pixel as one fill would, but a
// translucent fill taller than the raster engine's threshold (95 rows, which
// it splits over its thread pool, at a cost far above the fill's for one clip
// or line) goes in bands of 64 rows on this thread.
void fillRectOnThisThread(QPainter& painter, const QRectF& rect, const QColor& colour);

// Strokes with `pen` the vertical lines from `top` to `bottom` at each of
// `xs` (each a whole number and a half), as one path of them would be
// stroked: without antialiasing and at a whole-pixel offset this is a fill of
// the pixels each covers, not the stroking of hundreds of lines as tall as
// the window.
void strokeVerticalLines(QPainter& painter, const std::vector<double>& xs, double top, double bottom, const QPen& pen);

// The border colour of a fill: the same hue and saturation, three quarters of
// the brightness, opaque; an invalid colour gives black at alpha 0.51.
QColor adjustColor(const QColor& colour);

// A track header's mute ("M") or solo ("S") button.
void drawMuteSoloButton(
    QPainter& painter, const QString& label, bool isOn, const QColor& onColour, const QRectF& rect, bool dark);

// The rings of the selected gain breakpoint, centred on (x, y).
void drawBreakpointHandle(QPainter& painter, double x, double y, bool dark);

void drawMarquee(QPainter& painter, const QRectF& rect, bool dark);

// Nearest rank: the element at ceil(q x n) - 1 held to the array; 0 when empty.
double quantileOfSorted(const std::vector<double>& sorted, double q);

// One vertical grid line under the ruler: x on a half point.
struct RulerGridLine {
    double x = 0;
    TimelineRulerMark::Style style = TimelineRulerMark::Style::micro;
    bool operator==(const RulerGridLine&) const = default;
};

// The grid lines of the ruler's marks across the content area.
std::vector<RulerGridLine> rulerGridLines(const TimelineLayout& layout);
void drawRulerGridLines(QPainter& painter, const TimelineLayout& layout, bool dark);

// How a crossfade region is filled, decided by its incoming clip.
enum class CrossfadeFill { selected, renderedEffect, defaultFill };

// A clip 22 points tall or more shows its name in a strip across its top; its
// body (waveform, fades, gain pill) is what lies below the strip.
inline constexpr double clipHeaderStripHeight = 16;
bool hasClipHeaderStrip(const QRectF& clip);
QRectF clipBodyBelowHeader(const QRectF& clip);

// A crossfade to draw: the overlap of the two clip bodies (header band
// removed on lanes tall enough to have one).
struct CrossfadeRegion {
    QRectF rect;
    TimelineClip previousClip;
    TimelineClip nextClip;
    TimelineFade crossfade;
    CrossfadeFill fill = CrossfadeFill::defaultFill;
    bool previousSelected = false;
    bool nextSelected = false;
};

std::vector<CrossfadeRegion> crossfadeRegions(const TimelineTrack& track, const TimelineLayout& layout,
    const ClipSelectionSet& selectedClips, bool playRenderedEffects);

// The fade-out and fade-in curves drawn inside a region's inner rectangle:
// n + 1 points each, n = min(max(ceil(width / 4), 8), 64).
std::pair<std::vector<QPointF>, std::vector<QPointF>> crossfadeCurves(const QRectF& inner);

// The fill colour of a region.
QColor crossfadeFillColour(CrossfadeFill fill, const QColor& defaultFill, bool dark);

// Draws one crossfade region. `drawWaveform` (clip, fade, fading out,
// selected, region) paints the clips' waveforms, when the canvas has them.
using CrossfadeWaveformDrawer
    = std::function<void(QPainter&, const TimelineClip&, const TimelineFade&, bool fadingOut, bool selected, const QRectF&)>;
void drawCrossfadeRegion(QPainter& painter, const CrossfadeRegion& region, const QColor& defaultFill, bool dark,
    const CrossfadeWaveformDrawer& drawWaveform);

// Every crossfade of a track.
void drawCrossfades(QPainter& painter, const TimelineTrack& track, const TimelineLayout& layout,
    const ClipSelectionSet& selectedClips, bool playRenderedEffects, const QColor& defaultFill, bool dark,
    const CrossfadeWaveformDrawer& drawWaveform);

// The canvas's tooltip areas, rebuilt by every draw.
struct CanvasTooltipEntries {
    struct Automation {
        QRectF rect;
        std::string label;
        TimelineBreakpointSelection breakpoint;
    };
    struct General {
        QRectF rect;
        std::string label;
    };
    std::vector<Automation> automation;
    std::vector<General> general;
    std::map<std::int64_t, std::vector<General>> header; // by track index

    // Automation first, then general, then the headers; empty text otherwise.
    std::string tooltipText(const QPointF& point) const;
};

} // namespace turnvale
