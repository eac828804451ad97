/*
 * Draws pieces of a timeline canvas with QPainter: grid lines, mute and solo buttons, breakpoint
 * handles, a dashed marquee and crossfades, and also finds the tooltip text under a point.
 * Crossfades pass through two stages: crossfadeRegions turns a track's model data into rectangles
 * with a fill choice, then drawCrossfadeRegion paints each one as background, waveforms, border
 * and curves, in that order. Vertical lines and translucent fills have quicker routes that apply
 * only under certain painter transforms and otherwise fall back to ordinary Qt calls. The only
 * state kept between calls is a small per-thread cache of measured line coverage.
 */
#include "Turnvale/timeline-view/CanvasDrawingHelpers.h"

#include "Turnvale/timeline-view/TimelineViewColours.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <optional>

namespace turnvale {

std::unordered_map<std::int64_t, TimelineClip> clipsByIndex(
    const std::vector<std::pair<std::int64_t, TimelineClip>>& clips)
{
    // try_emplace leaves an existing entry alone, so (3, A) followed by (3, B) maps 3 to A. The
    // map holds its own copies of the clips.
    std::unordered_map<std::int64_t, TimelineClip> map;
    for (const auto& [index, clip] : clips)
        map.try_emplace(index, clip);
    return map;
}

namespace {

// The pixels `pen` covers stroking the line at x = 0.5 from `top` to
// `bottom` without antialiasing: a rectangle, or none when it is not one.
std::optional<QRect> probeVerticalLineCoverage(double top, double bottom, const QPen& pen)
{
    // The margin leaves room around the line for the pen's width and caps. A pen 1 wide gives 3,
    // so the probe is 7 pixels wide; for a line from 0 to 10 it spans rows -3 to 13.
    const int margin = static_cast<int>(std::ceil(pen.widthF())) + 2;
    const int y0 = static_cast<int>(std::floor(top)) - margin;
    const int y1 = static_cast<int>(std::ceil(bottom)) + margin;
    // A bottom far enough above the top would give an image without rows, so there is nothing to
    // measure.
    if (y1 <= y0)
        return std::nullopt;
    QImage probe(2 * margin + 1, y1 - y0, QImage::Format_ARGB32_Premultiplied);
    probe.fill(Qt::transparent);
    QPainter painter(&probe);
    painter.translate(margin, -y0);
    // Coverage is read from alpha, so the pen is made opaque: a translucent or fully clear colour
    // must not change which pixels count as touched.
    QPen opaque = pen;
    opaque.setColor(Qt::black);
    painter.setPen(opaque);
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(0.5, top);
    path.lineTo(0.5, bottom);
    painter.drawPath(path);
    painter.end();
    QRect covered;
    std::int64_t pixels = 0;
    for (int y = 0; y < probe.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(probe.constScanLine(y));
        for (int x = 0; x < probe.width(); ++x)
            if (qAlpha(line[x]) != 0) {
                covered |= QRect(x, y, 1, 1);
                ++pixels;
            }
    }
    // `covered` is the bounding box of the touched pixels. Only when their count equals the box's
    // area is the shape a full rectangle that a single fill can reproduce; a gap or a ragged end
    // makes the counts differ.
    if (covered.isEmpty() || pixels != static_cast<std::int64_t>(covered.width()) * covered.height())
        return std::nullopt;
    // Undoes the painter's translation, so the rectangle is relative to a line at x = 0.5 with the
    // caller's own y values.
    return covered.translated(-margin, y0);
}

// The same, remembered for the few pens and spans a view strokes with.
std::optional<QRect> verticalLineCoverage(double top, double bottom, const QPen& pen)
{
    // One measurement and the exact inputs it belongs to. A result of "not a rectangle" is kept
    // too, so such a pen is not probed again on each call.
    struct Known {
        double top;
        double bottom;
        QPen pen;
        std::optional<QRect> covered;
    };
    // One list per thread, so no lock is needed. Lookups compare the doubles exactly, and a
    // slightly different span is a separate entry.
    thread_local std::vector<Known> known;
    for (const Known& entry : known)
        if (entry.top == top && entry.bottom == bottom && entry.pen == pen)
            return entry.covered;
    // At 16 entries the oldest one is dropped, which bounds both the memory and the linear search
    // above.
    if (known.size() >= 16)
        known.erase(known.begin());
    known.push_back({top, bottom, pen, probeVerticalLineCoverage(top, bottom, pen)});
    return known.back().covered;
}

} // namespace

void strokeVerticalLines(QPainter& painter, const std::vector<double>& xs, double top, double bottom, const QPen& pen)
{
    if (xs.empty())
        return;
    // The device transform includes the device pixel ratio, so a scaled display is not a plain
    // translation and takes the path route. A fractional offset does too, because the pixels
    // measured in the probe would no longer match.
    const QTransform device = painter.deviceTransform();
    const bool wholeOffset = device.type() <= QTransform::TxTranslate && device.dx() == std::round(device.dx())
        && device.dy() == std::round(device.dy());
    // The probe is measured at x = 0.5, and its result can be moved by whole pixels only. One x
    // with another fraction therefore sends the whole set to the path.
    const bool halves = std::all_of(xs.begin(), xs.end(), [](double x) { return x - std::floor(x) == 0.5; });
    const std::optional<QRect> covered = wholeOffset && halves && !painter.testRenderHint(QPainter::Antialiasing)
            && pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern
        ? verticalLineCoverage(top, bottom, pen)
        : std::nullopt;
    // Fallback for whatever the measured rectangle can't stand for: antialiasing, dashed or
    // patterned pens, other transforms, or coverage that is not a rectangle.
    if (!covered) {
        QPainterPath path;
        for (const double x : xs) {
            path.moveTo(x, top);
            path.lineTo(x, bottom);
        }
        painter.setPen(pen);
        painter.drawPath(path);
        return;
    }
    // Each line blends on its own, as the path's do where they overlap.
    for (const double x : xs)
        fillRectOnThisThread(painter, covered->translated(static_cast<int>(std::floor(x)), 0), pen.color());
}

void fillRectOnThisThread(QPainter& painter, const QRectF& rect, const QColor& colour)
{
    // Bands must start on whole device rows to cover exactly the rows of
    // the one fill.
    const QTransform device = painter.deviceTransform();
    // Bands need one whole scale factor on both axes and a whole vertical offset. The horizontal
    // offset is not checked, since the bands share the same left and right edges and are split
    // only between rows.
    const double scale = device.m22();
    const bool wholeRows = device.type() <= QTransform::TxScale && device.m11() == scale && scale >= 1
        && scale == std::round(scale) && device.dy() == std::round(device.dy());
    constexpr double kDeviceBand = 64;
    // A rectangle with negative height would fail both the height test and the loop condition, so
    // its edges are put in order first.
    const QRectF area = rect.normalized();
    if (colour.alpha() == 255 || !wholeRows || area.height() * scale <= 95) {
        painter.fillRect(area, colour);
        return;
    }
    // The band height is converted from device rows to logical units: at scale 2, 64 rows are 32
    // units.
    const double band = kDeviceBand / scale;
    double top = area.top();
    // The first boundary is the next multiple of the band above `top`, so the first band may be
    // shorter. At scale 2, a fill from 10 to 110 is split at 32, 64 and 96. Each band starts
    // exactly where the last one ended: an overlap would blend the translucent colour twice, and a
    // gap would leave a visible line.
    double next = std::floor(top / band) * band + band;
    while (top < area.bottom()) {
        const double bottom = std::min(next, area.bottom());
        painter.fillRect(QRectF(area.left(), top, area.width(), bottom - top), colour);
        top = bottom;
        next += band;
    }
}

void strokePolyline(QPainter& painter, const std::vector<QPointF>& points, double lineWidth)
{
    if (points.size() < 2)
        return;
    QPainterPath path(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    // Only the colour comes from the painter's current pen, so callers choose it with setPen
    // beforehand. Width is the argument, and the other pen properties are Qt's defaults.
    QPen pen(painter.pen().color(), lineWidth);
    painter.save();
    // drawPath also fills with the current brush and treats an open path as closed for that, so
    // without this the area under a curve would be painted.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen);
    painter.drawPath(path);
    painter.restore();
}

QColor adjustColor(const QColor& colour)
{
    if (!colour.isValid()) {
        QColor black(0, 0, 0);
        black.setAlphaF(0.51f);
        return black;
    }
    // Only the value is scaled, for example 0.8 becomes 0.6, and the input's alpha is dropped. A
    // grey reports hue -1, which setHsvF accepts as having no hue.
    const QColor hsv = colour.toHsv();
    QColor out;
    out.setHsvF(hsv.hsvHueF(), hsv.hsvSaturationF(), hsv.valueF() * 0.75f, 1.0f);
    return out;
}

// Starts from the colours of the "on" state and replaces all three when the button is off, so
// `onColour` has no effect on an off button. The painter's state is restored at the end.
void drawMuteSoloButton(
    QPainter& painter, const QString& label, bool isOn, const QColor& onColour, const QRectF& rect, bool dark)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = onColour;
    QColor border = roleColour(ColourRole::separator, dark);
    QColor text = Qt::white;
    if (isOn) {
        fill.setAlphaF(0.85f);
    } else {
        fill = toggleButtonOffFill(dark);
        border = toggleButtonOffBorder(dark);
        text = toggleButtonOffText(dark);
    }
    QPainterPath path;
    path.addRoundedRect(rect, 5, 5);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);

    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(text);
    // The inset is vertical only, so the label may use the button's full width before its middle
    // is elided. The metrics come from the same font that draws the text, or the cut would not
    // fit.
    const QRectF textRect = rect.adjusted(0, 3, 0, -3);
    const QString shown = QFontMetricsF(font).elidedText(label, Qt::ElideMiddle, textRect.width());
    painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop, shown);
    painter.restore();
}

void drawBreakpointHandle(QPainter& painter, double x, double y, bool dark)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor ring = breakpointHandleColour(dark);
    // Painted from largest to smallest, each disc covering the middle of the one before. What
    // stays visible is a ring 1 wide, a white ring 1 wide, a ring 1.75 wide and a white centre 3.5
    // across. Another order would hide the smaller discs.
    const std::pair<double, QColor> discs[] = {{11, ring}, {9, Qt::white}, {7, ring}, {3.5, Qt::white}};
    for (const auto& [diameter, colour] : discs) {
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(x, y), diameter / 2, diameter / 2);
    }
    painter.restore();
}

void drawMarquee(QPainter& painter, const QRectF& rect, bool dark)
{
    QColor fill = roleColour(ColourRole::accent, dark);
    fill.setAlphaF(0.1f);
    QColor stroke = roleColour(ColourRole::accent, dark);
    stroke.setAlphaF(0.85f);
    painter.save();
    // The fill goes first so that the dashed outline lies on top of it; the brush is then cleared
    // so that drawRect adds no second fill.
    painter.fillRect(rect, fill);
    QPen pen(stroke, 1);
    pen.setDashPattern({4, 3}); // in units of the 1-point width
    pen.setDashOffset(0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
    painter.restore();
}

double quantileOfSorted(const std::vector<double>& sorted, double q)
{
    if (sorted.empty())
        return 0;
    const double n = static_cast<double>(sorted.size());
    // With four elements, q = 0.5 gives ceil(2) - 1 = 1, the second element, and q = 1 gives 3,
    // the last. The input must already be in ascending order.
    double rank = std::ceil(q * n) - 1;
    // Written as a negation so that a NaN rank also becomes 0; `rank < 0` would let it through to
    // the index conversion. q = 0 gives -1 and lands here as well.
    if (!(rank >= 0))
        rank = 0;
    rank = std::min(rank, n - 1);
    return sorted[static_cast<std::size_t>(rank)];
}

std::vector<RulerGridLine> rulerGridLines(const TimelineLayout& layout)
{
    std::vector<RulerGridLine> lines;
    const auto marks = layout.rulerMarks(0);
    if (marks.empty())
        return lines;
    const QRectF content = layout.contentRect();
    // Pixels per second. The floor of 0.001 s keeps an empty visible range from dividing by zero.
    const double k = content.width() / std::max(layout.visibleRange.duration.seconds(), 0.001);
    const double start = layout.visibleRange.start.seconds();
    for (const TimelineRulerMark& mark : marks) {
        const double x = k * (mark.timeSeconds - start) + content.left();
        // One pixel of slack on each side keeps marks that fall on the edges despite rounding.
        if (x < content.left() - 1 || x > content.right() + 1)
            continue;
        lines.push_back({std::round(x) + 0.5, mark.style});
    }
    return lines;
}

void drawRulerGridLines(QPainter& painter, const TimelineLayout& layout, bool dark)
{
    const auto lines = rulerGridLines(layout);
    if (lines.empty())
        return;
    const QRectF content = layout.contentRect();
    // One path for each style, so the pen changes three times rather than once per line. The
    // style's integer value is the index here and into `alphas`, so it must stay within 0 to 2,
    // and both arrays must grow if a style is added.
    QPainterPath paths[3];
    for (const RulerGridLine& line : lines) {
        auto& path = paths[static_cast<int>(line.style)];
        path.moveTo(line.x, content.top());
        path.lineTo(line.x, content.bottom());
    }
    const double alphas[3] = {0.18, 0.09, 0.04};
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        QColor colour = roleColour(ColourRole::text, dark);
        colour.setAlphaF(static_cast<float>(alphas[i]));
        painter.setPen(QPen(colour, 1));
        painter.drawPath(paths[i]);
    }
    painter.restore();
}

// The threshold leaves a usable body: a clip 22 tall keeps 6 below the strip, while one 21 tall
// has no strip and keeps its whole height.
bool hasClipHeaderStrip(const QRectF& clip) { return clip.height() >= 22; }

QRectF clipBodyBelowHeader(const QRectF& clip)
{
    return hasClipHeaderStrip(clip)
        ? QRectF(clip.left(), clip.top() + clipHeaderStripHeight, clip.width(), clip.height() - clipHeaderStripHeight)
        : clip;
}

namespace {

// Must hold before clipBody is called, which dereferences the optional range without checking it.
bool hasPositiveRange(const TimelineClip& clip)
{
    return clip.timelineRange && clip.timelineRange->duration > RationalTime::zero;
}

QRectF clipBody(const TimelineLayout& layout, const TimelineTrack& track, const TimelineClip& clip)
{
    const auto& config = layout.configuration;
    const QRectF lane = layout.laneRect(track.index);
    const RationalTime start = clip.timelineRange->start;
    const RationalTime end = start + clip.timelineRange->duration;
    const double x0 = layout.xPosition(start);
    const double x1 = layout.xPosition(end);
    // A very short clip is widened to the minimum width, so its right edge can lie past the clip's
    // end time. The height is held to at least 1 when the insets would use up the whole lane.
    QRectF body(x0, lane.top() + config.clipVerticalInset, std::max(config.minClipWidth, x1 - x0),
        std::max(lane.height() - 2 * config.clipVerticalInset, 1.0));
    return clipBodyBelowHeader(body);
}

// Makes a one-sided fade from a crossfade. The outgoing side takes the crossfade's A points and
// the incoming side its B points, but either set is stored in `curvePointsA` of the result.
TimelineFade fadeFromCrossfade(const TimelineFade& crossfade, bool fadingOut)
{
    TimelineFade fade;
    fade.kind = fadingOut ? TimelineFadeKind::fadeOut() : TimelineFadeKind::fadeIn();
    fade.rawFlags = crossfade.rawFlags;
    fade.interpolation = crossfade.interpolation;
    fade.durationEditUnits = crossfade.durationEditUnits;
    fade.duration = crossfade.duration;
    fade.curvePointsA = fadingOut ? crossfade.curvePointsA : crossfade.curvePointsB;
    return fade;
}

} // namespace

std::vector<CrossfadeRegion> crossfadeRegions(const TimelineTrack& track, const TimelineLayout& layout,
    const ClipSelectionSet& selectedClips, bool playRenderedEffects)
{
    std::vector<CrossfadeRegion> regions;
    std::vector<std::pair<std::int64_t, TimelineClip>> pairs;
    pairs.reserve(track.clips.size());
    for (const TimelineClip& clip : track.clips)
        pairs.emplace_back(clip.index, clip);
    const auto byIndex = clipsByIndex(pairs);
    const TimelineTimeRange visible = layout.visibleRange;
    const RationalTime visibleEnd = visible.start + visible.duration;

    for (const TimelineFade& crossfade : track.crossfades) {
        // A crossfade is skipped when either neighbour is not named, is not in the track or has no
        // positive duration, since no overlap could be computed.
        if (!crossfade.previousClipIndex || !crossfade.nextClipIndex)
            continue;
        const auto prev = byIndex.find(*crossfade.previousClipIndex);
        const auto next = byIndex.find(*crossfade.nextClipIndex);
        if (prev == byIndex.end() || next == byIndex.end())
            continue;
        const TimelineClip& a = prev->second;
        const TimelineClip& b = next->second;
        if (!hasPositiveRange(a) || !hasPositiveRange(b))
            continue;
        const RationalTime aEnd = a.timelineRange->start + a.timelineRange->duration;
        const RationalTime laterStart = std::max(a.timelineRange->start, visible.start);
        const RationalTime earlierEnd = std::min(aEnd, visibleEnd);
        // The comparison is strict, so an outgoing clip that merely touches the edge of the view
        // is skipped. The incoming clip is tested against the view separately below.
        if (!(laterStart < earlierEnd))
            continue;
        if (!intersectTimeRanges(*b.timelineRange, visible))
            continue;

        // The overlap is taken from the clip bodies in pixels, not from the crossfade's stored
        // duration, so the region matches the clips as laid out. Overlaps narrower than 3 are
        // dropped.
        const QRectF region = clipBody(layout, track, a).intersected(clipBody(layout, track, b));
        if (region.isEmpty() || region.width() < 3 || region.height() <= 0)
            continue;

        CrossfadeRegion out;
        // The region keeps copies because `a` and `b` refer into the local map, which is gone once
        // the function returns.
        out.rect = region;
        out.previousClip = a;
        out.nextClip = b;
        out.crossfade = crossfade;
        out.previousSelected = selectedClips.count({track.id, a.id}) > 0;
        out.nextSelected = selectedClips.count({track.id, b.id}) > 0;
        // Selection of the incoming clip wins over its rendered effect. A selected outgoing clip
        // is recorded for its waveform but doesn't change the fill.
        if (out.nextSelected)
            out.fill = CrossfadeFill::selected;
        else if (playRenderedEffects && b.renderedEffect)
            out.fill = CrossfadeFill::renderedEffect;
        regions.push_back(std::move(out));
    }
    return regions;
}

std::pair<std::vector<QPointF>, std::vector<QPointF>> crossfadeCurves(const QRectF& inner)
{
    const double width = inner.width();
    // One segment for about every 4 units of width: 100 wide gives 25 segments, 10 wide is raised
    // to 8, and anything above 256 stays at 64.
    const int n = static_cast<int>(std::min(std::max(std::ceil(width / 4), 8.0), 64.0));
    std::vector<QPointF> out;
    std::vector<QPointF> in;
    out.reserve(static_cast<std::size_t>(n) + 1);
    in.reserve(static_cast<std::size_t>(n) + 1);
    const double minY = inner.top();
    const double maxY = inner.bottom();
    for (int j = 0; j <= n; ++j) {
        const double t = static_cast<double>(j) / n;
        const double x = inner.left() + width * t;
        // The two gains are a cosine and a sine, so their squares add up to 1 along the fade.
        // Halfway both are about 0.707: with a top of 0 and a bottom of 40, both curves cross at
        // about 11.7. The last point uses constants, which put the fade-out on the bottom edge and
        // the fade-in on the top edge.
        const double c = j == n ? 6.123233995736766e-17 : std::cos(t * M_PI / 2);
        const double s = j == n ? 1.0 : std::sin(t * M_PI / 2);
        out.emplace_back(x, maxY - (maxY - minY) * c);
        in.emplace_back(x, maxY - (maxY - minY) * s);
    }
    return {std::move(out), std::move(in)};
}

QColor crossfadeFillColour(CrossfadeFill fill, const QColor& defaultFill, bool dark)
{
    switch (fill) {
    case CrossfadeFill::selected: {
        const QColor base = roleColour(ColourRole::highlight, dark);
        // Dark mode blends the highlight with black; light mode uses it unchanged.
        return dark ? blendedColour(base, 0.18, Qt::black) : base;
    }
    case CrossfadeFill::renderedEffect:
        return renderedEffectClipColour(dark);
    case CrossfadeFill::defaultFill:
        break;
    }
    return defaultFill;
}

void drawCrossfadeRegion(QPainter& painter, const CrossfadeRegion& region, const QColor& defaultFill, bool dark,
    const CrossfadeWaveformDrawer& drawWaveform)
{
    const QColor fill = crossfadeFillColour(region.fill, defaultFill, dark);
    painter.fillRect(region.rect, fill);
    // An empty std::function throws when called, so without a drawer the region shows just its
    // fill, border and curves.
    if (drawWaveform) {
        drawWaveform(painter, region.previousClip, fadeFromCrossfade(region.crossfade, true), true,
            region.previousSelected, region.rect);
        drawWaveform(painter, region.nextClip, fadeFromCrossfade(region.crossfade, false), false,
            region.nextSelected, region.rect);
    }
    const QColor border = adjustColor(fill);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, 1.5));
    painter.drawRect(region.rect);
    // The inset is half the 1.5 border width, so the curves are clipped to the inside of the
    // border. A region 4 wide leaves 2.5 inside and gets no curves; they need at least 4.5.
    const QRectF inner = region.rect.adjusted(0.75, 0.75, -0.75, -0.75);
    if (!inner.isEmpty()) {
        painter.setClipRect(inner, Qt::IntersectClip);
        if (inner.width() >= 3) {
            const auto [out, in] = crossfadeCurves(inner);
            painter.setRenderHint(QPainter::Antialiasing);
            // strokePolyline takes its colour from the current pen, so the curves match the border
            // set above.
            strokePolyline(painter, out, 1.5);
            strokePolyline(painter, in, 1.5);
        }
    }
    painter.restore();
}

void drawCrossfades(QPainter& painter, const TimelineTrack& track, const TimelineLayout& layout,
    const ClipSelectionSet& selectedClips, bool playRenderedEffects, const QColor& defaultFill, bool dark,
    const CrossfadeWaveformDrawer& drawWaveform)
{
    // Regions are painted in the order of the track's crossfades, so a later one covers an earlier
    // one where they overlap.
    for (const CrossfadeRegion& region : crossfadeRegions(track, layout, selectedClips, playRenderedEffects))
        drawCrossfadeRegion(painter, region, defaultFill, dark, drawWaveform);
}

std::string CanvasTooltipEntries::tooltipText(const QPointF& point) const
{
    // The first hit ends the search, even if its label is empty. Within a group, the entry added
    // first wins, and headers are searched by ascending track index.
    for (const Automation& entry : automation)
        if (rectContainsPoint(entry.rect, point.x(), point.y()))
            return entry.label;
    for (const General& entry : general)
        if (rectContainsPoint(entry.rect, point.x(), point.y()))
            return entry.label;
    for (const auto& [track, entries] : header)
        for (const General& entry : entries)
            if (rectContainsPoint(entry.rect, point.x(), point.y()))
                return entry.label;
    return {};
}

} // namespace turnvale
