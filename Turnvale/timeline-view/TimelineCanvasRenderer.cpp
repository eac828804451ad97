/*
 * Paints the timeline canvas: track lanes with their headers, clips with waveforms, fades and
 * labels, the video lane, the grid and the drag overlays. draw sets the state shared by one pass
 * (the document, the played rate, the selection states, the visible rectangle and the timing
 * counters), and the other drawing methods read it, so they rely on draw having run first. Control
 * goes from draw through drawTracks and drawTrack to drawClip, which stacks a clip's layers from
 * the body up. For a waveform, the clip's timeline range becomes media frames, the frames become
 * pixel columns, and the waveform store supplies peaks or images for them. Methods that paint
 * something with a tooltip also record its rectangle, which tooltipAt searches later.
 */
#include "Turnvale/timeline-view/TimelineCanvasRenderer.h"

#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/shell/ShortcutKeys.h"
#include "Turnvale/timeline-model/ClipFrameSpan.h"
#include "Turnvale/timeline-model/ClipSoundShortfall.h"
#include "Turnvale/timeline-view/AutomationLaneGeometry.h"
#include "Turnvale/timeline-view/CanvasDrawingHelpers.h"
#include "Turnvale/timeline-view/TimelineViewColours.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace turnvale {

namespace {

// Nanoseconds since a steadyNanos() reading; the clock never runs back.
std::uint64_t nanosSince(std::int64_t start) { return static_cast<std::uint64_t>(steadyNanos() - start); }

// Adds the time from construction to destruction to an accumulator.
struct PhaseTimer {
    // Held by reference, so the counter must outlive the timer. Timers nest: a fill timed inside
    // drawClipBody counts towards both its own counter and the clip body's, so the counters
    // overlap and must not be summed.
    std::uint64_t& accumulator;
    std::int64_t start = steadyNanos();
    // Adding in the destructor counts early returns too, which drawClipWaveforms relies on with
    // its many exits.
    ~PhaseTimer() { accumulator += nanosSince(start); }
};

// Runs one drawing step, its time added to `accumulator`; answers what the step does.
template <typename Step>
decltype(auto) timedPhase(std::uint64_t& accumulator, Step&& step)
{
    // The timer is destroyed after the step's result has been built, so the whole step is counted.
    // decltype(auto) lets the same helper wrap steps that return nothing and ones that return a
    // value, such as the body rectangle from drawClipBody.
    PhaseTimer timer{accumulator};
    return step();
}

QColor gray(double white, double alpha = 1)
{
    return QColor::fromRgbF(static_cast<float>(white), static_cast<float>(white), static_cast<float>(white),
                            static_cast<float>(alpha));
}

QColor rgb(int r, int g, int b, double alpha = 1)
{
    QColor color(r, g, b);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// These colours may be set up at program start, in the order written here, so another file's
// static initialiser can't count on them. The table in clipColors is a function static and is
// built on the first call instead.
const QColor paletteBlue = rgb(0, 122, 255);
const QColor paletteTeal = rgb(48, 176, 199);
const QColor paletteIndigo = rgb(88, 86, 214);
const QColor paletteGreen = rgb(52, 199, 89);
const QColor palettePurple = rgb(175, 82, 222);
const QColor paletteYellow = rgb(255, 204, 0);

QColor renderedEffectBody() { return CanvasColors::withAlpha(paletteYellow, 0.82); }
// Used for more than the header strip: the waveform tint of a rendered clip, its fade outlines and
// its gain pill all derive from this colour, so a change here shows in all of them.
QColor renderedEffectHeader() { return QColor::fromHsvF(43.0f / 360.0f, 1.0f, 0.58f, 1.0f); }

QFont uiFont(double pointSize, QFont::Weight weight)
{
    QFont font;
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

// One line of text in `rect`, elided in the middle, left-aligned or centred;
// `textFlags` may add Qt::TextDontClip for a line taller than `rect`.
void drawLine(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font, const QColor& color,
    Qt::Alignment alignment = Qt::AlignLeft, int textFlags = 0)
{
    if (rect.width() <= 0)
        return;
    painter.setFont(font);
    painter.setPen(color);
    // Measured with the same font the painter was just given, so the elided text is cut to the
    // width it will really take. Eliding in the middle keeps the end of a name readable, where
    // take numbers and channel suffixes tend to be.
    const QFontMetricsF metrics(font);
    painter.drawText(rect, static_cast<int>(alignment | Qt::AlignVCenter) | Qt::TextSingleLine | textFlags,
        metrics.elidedText(text, Qt::ElideMiddle, rect.width()));
}

// Cosmetic pens stroke without the path stroker, which matters at draw rate.
QPen cosmeticPen(const QColor& color, double width)
{
    // A cosmetic pen keeps its width in device units whatever scale the painter has, so outlines
    // don't thicken under a scaled painter.
    QPen pen(color, width);
    pen.setCosmetic(true);
    return pen;
}

double lineHeight(const QFont& font) { return QFontMetricsF(font).height(); }

// std::round takes halves away from zero: 4.5 becomes 5 and -4.5 becomes -5. sprocketHoles depends
// on this for its sizes.
double roundHalfAway(double value) { return std::round(value); }

bool interpolates(const std::optional<TimelineInterpolation>& interpolation)
{
    // A missing interpolation counts as sloping between points. Only the kinds none and constant
    // hold the earlier point's value; the other kinds, power among them, are treated as straight
    // lines by clipGainAtRatio.
    if (!interpolation)
        return true;
    return interpolation->kind != TimelineInterpolation::Case::none
        && interpolation->kind != TimelineInterpolation::Case::constant;
}

bool overlapsVisible(const TimelineClip& clip, const TimelineLayout& layout)
{
    // Also the guard for clipRectIn, which reads timelineRange without testing it: callers ask
    // here first and skip the clip on false. Clips without a range or of zero length count as not
    // visible.
    if (!clip.timelineRange || !(clip.timelineRange->duration > RationalTime::zero))
        return false;
    // Intersects the two ranges and asks whether anything is left. Touching ends don't count: with
    // 10 s to 20 s visible, a clip from 5 s to 10 s gives start 10 and end 10, so it is skipped.
    const RationalTime start = std::max(clip.timelineRange->start, layout.visibleRange.start);
    const RationalTime end = std::min(clip.timelineRange->end(), layout.visibleRange.end());
    return start < end;
}

QRectF clipRectIn(const TimelineClip& clip, const QRectF& lane, const TimelineLayout& layout)
{
    // Needs a clip with a timelineRange. The minimum width keeps very short clips visible, so the
    // rectangle can reach past the clip's real end and over its neighbour. The inset is taken off
    // above and below, and the height never falls under 1 even in a very low lane.
    const auto& config = layout.configuration;
    const double x0 = layout.xPosition(clip.timelineRange->start);
    const double x1 = layout.xPosition(clip.timelineRange->end());
    return {x0, lane.top() + config.clipVerticalInset, std::max(x1 - x0, config.minClipWidth),
            std::max(lane.height() - 2 * config.clipVerticalInset, 1.0)};
}

// Fills `area` with `color`, kept within `bounds`.
void fillWithin(QPainter& painter, const QRectF& bounds, const QRectF& area, const QColor& color)
{
    // The clip is intersected with the one already set and then undone by restore, so the caller's
    // own clipping still holds afterwards.
    painter.save();
    painter.setClipRect(bounds, Qt::IntersectClip);
    painter.fillRect(area, color);
    painter.restore();
}

// Lines between the channel rows of a multichannel clip's body.
void drawChannelSeparators(QPainter& painter, const QRectF& body, std::int64_t channels)
{
    if (channels <= 1 || body.height() <= 4)
        return;
    painter.setPen(cosmeticPen(gray(0, 0.18), 1));
    for (std::int64_t k = 1; k < channels; ++k) {
        // The row edge is rounded to a whole point and moved by a half, so the 1-wide line covers
        // one pixel row instead of being smeared over two. A body at top 10, 60 high, with 2
        // channels puts the line at 10 + 30 + 0.5 = 40.5.
        const double y =
            std::round(body.top() + body.height() / static_cast<double>(channels) * static_cast<double>(k)) + 0.5;
        painter.drawLine(QPointF(body.left(), y), QPointF(body.right(), y));
    }
}

// Names are left out of a lane showing more than 200 clips, and of a clip
// narrower than 20 points.
bool showsClipName(const QRectF& rect, std::size_t clipCount) { return clipCount <= 200 && rect.width() >= 20; }

// A clip's name, on the line clipLabelPlaces gave it: the header strip's when
// the clip has one, else across its middle. The line is cut by the clip's
// edges only, never by a box one strip high, which would take underscores and
// descenders off below the baseline.
void drawClipName(QPainter& painter, const QString& name, const QRectF& rect, const QRectF& line,
    const QFont& headerFont, const QFont& bodyFont)
{
    if (line.width() <= 0)
        return;
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    drawLine(painter, name, line, hasClipHeaderStrip(rect) ? headerFont : bodyFont, Qt::white, Qt::AlignLeft,
        Qt::TextDontClip);
    painter.restore();
}

// The clip's static gain in dB; 0 when it has none, or none that is positive and finite.
double staticGainDecibels(const TimelineClip& clip)
{
    // The zero denominator is tested before the division below. clipLabelPlaces and
    // drawClipGainPill both take their text from this value, so the width measured for the pill is
    // that of the text drawn in it.
    if (!clip.staticGain || !clip.staticGain->constantMultiplier
        || clip.staticGain->constantMultiplier->denominator == 0)
        return 0;
    const double m = static_cast<double>(clip.staticGain->constantMultiplier->numerator)
        / static_cast<double>(clip.staticGain->constantMultiplier->denominator);
    // A multiplier of 1/2 gives 20 * log10(0.5), about -6.02 dB, and 2/1 about +6.02 dB. The test
    // for m > 0 keeps log10 away from zero and negative values.
    if (m > 0)
        return std::isfinite(m) ? 20 * std::log10(m) : 0;
    return 0;
}

QColor waveformStroke(const std::optional<QColor>& tint, bool selected)
{
    // A valid tint wins over the selection shade. The untinted opacities 0.85 and 0.55 are the
    // ones drawWaveformImage applies to an untinted image; keep the two places in step, because
    // zooming switches a clip between lines and images.
    if (tint && tint->isValid())
        return CanvasColors::withAlpha(*tint, 0.9);
    return gray(1, selected ? 0.85 : 0.55);
}

void addColumn(QVector<QLineF>& lines, const QRectF& rect, std::int64_t k, const WaveformPeakBin& bin, float amplitude)
{
    lines.append(waveformColumnLine(rect, k, bin, amplitude));
}

void strokeLines(QPainter& painter, const QVector<QLineF>& lines, const QColor& color)
{
    // All columns of a row go to the painter in one call with one pen. With no lines the painter
    // is left untouched, its pen included.
    if (lines.isEmpty())
        return;
    painter.setPen(waveformColumnPen(color));
    painter.drawLines(lines);
}

// The frame, from the span's first, where column k of `columns` dividing a
// span of `frameCount` frames starts.
std::int64_t columnStartFrame(std::int64_t k, std::int64_t frameCount, std::int64_t columns)
{
    // Computed from column 0 each time rather than by adding rounded steps, so the error doesn't
    // build up along a long clip. 1,000 frames in 300 columns are 3.33 frames each: column 1
    // starts at frame 3 and column 2 at frame 6. Peak lookups and firstHeldColumn must both use
    // this function, or they would disagree on which column a frame belongs to.
    const double framesPerColumn = static_cast<double>(frameCount) / static_cast<double>(columns);
    return static_cast<std::int64_t>(std::floor(framesPerColumn * static_cast<double>(k)));
}

// The first of `columns` columns dividing the span of `frameCount` frames
// from `firstFrame` that starts on a frame the media holds; `columns` when
// none does. Those before it start before the media's frame 0, where the clip
// plays silence, and stay empty. Where the media ends, the peak store cuts.
std::int64_t firstHeldColumn(std::int64_t firstFrame, std::int64_t frameCount, std::int64_t columns)
{
    // The media length is passed as the largest integer, so only the part before frame 0 is cut
    // here. If 100 of 1,000 frames lie before the media and there are 10 columns, the estimate is
    // ceil(100 * 10 / 1000) = 1; column 1 starts at frame 100 and column 0 at frame 0, so the
    // loops leave the answer at 1.
    const HeldSoundSpan held = heldSoundSpan(firstFrame, frameCount, std::numeric_limits<std::int64_t>::max());
    if (columns < 1 || held.frames < 1)
        return std::max<std::int64_t>(columns, 0);
    if (held.offset == 0)
        return 0;
    // The estimate is within a column of the answer; the loops settle it on
    // the same grid every drawing path uses.
    auto k = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(static_cast<double>(held.offset)
                                          * static_cast<double>(columns) / static_cast<double>(frameCount))),
        0, columns);
    while (k < columns && columnStartFrame(k, frameCount, columns) < held.offset) ++k;
    while (k > 0 && columnStartFrame(k - 1, frameCount, columns) >= held.offset) --k;
    return k;
}

} // namespace

// Built once and returned by reference, since each header that is drawn copies it into its name
// and gutter tooltips.
const std::string& trackHeaderHint()
{
    // The modifiers are those clipSelectionIntent reads.
    static const std::string hint = "Click selects every clip on this track \u00B7 Shift-click extends across tracks "
                                    "\u00B7 Ctrl-click toggles this track \u00B7 Alt-click selects or deselects every "
                                    "track \u00B7 Drag to reorder tracks";
    return hint;
}

namespace CanvasColors {
QColor canvasBackground(bool dark) { return gray(dark ? 0.13 : 0.87); }
QColor alternateLaneBackground(bool dark) { return gray(dark ? 0.155 : 0.845); }
QColor videoLaneHeaderBackground(bool dark) { return gray(dark ? 0.17 : 0.81); }
QColor trackNumberGutterBackground(bool dark) { return gray(dark ? 0.2 : 0.76); }
QColor separator(bool dark) { return dark ? gray(1, 0.12) : gray(0, 0.12); }
QColor text(bool dark) { return dark ? gray(1, 0.85) : gray(0, 0.85); }
QColor secondaryText(bool dark) { return dark ? gray(1, 0.55) : gray(0, 0.5); }
QColor tertiaryText(bool dark) { return dark ? gray(1, 0.25) : gray(0, 0.26); }
QColor accent() { return paletteBlue; }
QColor highlight() { return rgb(0, 99, 225); }
// Moves red, green and blue the given fraction of the way to the target but keeps the first
// colour's alpha. Blending 0.18 towards black takes a channel from 1.0 to 0.82, and a fill at
// alpha 0.82 stays at alpha 0.82.
QColor blend(const QColor& color, double fraction, const QColor& target)
{
    const auto mix = [fraction](float a, float b) { return static_cast<float>(a + (b - a) * fraction); };
    QColor out = QColor::fromRgbF(mix(color.redF(), target.redF()), mix(color.greenF(), target.greenF()),
                                  mix(color.blueF(), target.blueF()));
    out.setAlphaF(color.alphaF());
    return out;
}
// Replaces the alpha rather than multiplying it. The colour is taken by value, so the palette
// constants passed in don't change.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}
} // namespace CanvasColors

std::int64_t clipPaletteIndex(const TimelineTrack& track)
{
    // The source index wins over the row index when it is set, so the colour then doesn't depend
    // on where the track stands.
    const std::int64_t source = track.sourceIndex.value_or(track.index);
    // The remainder of a negative number is negative in C++, so 5 is added and the remainder taken
    // again: -1 gives -1, then 4, and 4 stays 4. The result is always a valid place in the
    // five-colour table of clipColors.
    return ((source % 5) + 5) % 5;
}

// Selection is tested first, then rendered playback, then the track's own colour. The optional
// fields are left unset where the ordinary drawing applies: renderedOverlay is set just for a clip
// that is both selected and played as rendered, and waveformTint for any clip played as rendered.
ClipColors clipColors(const TimelineTrack& track, bool selected, bool playedAsRendered, bool dark)
{
    using namespace CanvasColors;
    static const QColor palette[5] = {withAlpha(paletteBlue, 0.82), withAlpha(paletteTeal, 0.82),
        withAlpha(paletteIndigo, 0.82), withAlpha(paletteGreen, 0.82), withAlpha(palettePurple, 0.82)};
    const QColor black(0, 0, 0);
    const QColor base = palette[clipPaletteIndex(track)];
    const QColor darker = blend(base, 0.18, black);
    ClipColors colors;
    if (selected) {
        const QColor s = highlight();
        const QColor sDark = blend(s, 0.18, black);
        // Body and header take the plain and the darker shade, swapped between the two
        // appearances, so the header strip stands out from the body in both.
        colors.bodyFill = dark ? sDark : s;
        colors.headerFill = dark ? s : sDark;
        if (playedAsRendered) {
            // The selected body is covered by a lighter wash to show that the rendered version
            // plays. The waveform is therefore tinted darker than the body, since the usual white
            // columns would be lost on it.
            colors.renderedOverlay = blend(colors.bodyFill, 0.58, QColor(255, 255, 255));
            colors.waveformTint = blend(colors.bodyFill, 0.3, black);
        }
    } else if (playedAsRendered) {
        colors.bodyFill = renderedEffectBody();
        colors.headerFill = renderedEffectHeader();
        colors.waveformTint = withAlpha(renderedEffectHeader(), 0.92);
    } else {
        colors.bodyFill = dark ? darker : base;
        colors.headerFill = dark ? base : darker;
    }
    return colors;
}

std::pair<QRectF, QRectF> muteSoloButtonRects(const TimelineLayout& layout, const QRectF& lane)
{
    const auto& config = layout.configuration;
    // r is the right edge of the solo button, left of the track meter. The rectangles are built
    // leftwards from it, mute first in the pair: with r = 200, solo covers 176 to 200 and mute 147
    // to 171, with 5 points between them. drawTrackHeader reserves name space by these sizes.
    const double r = layout.bounds.left() + config.leftColumnWidth - 8 - (config.trackMeterLaneWidth + config.trackMeterGap);
    // Half of the button height of 22, which centres the buttons in the lane.
    const double y = lane.center().y() - 11;
    return {QRectF(r - 24 - 5 - 24, y, 24, 22), QRectF(r - 24, y, 24, 22)};
}

std::string trackHeaderName(const TimelineTrack& track)
{
    // Only a missing name falls back to the number; a name that is present is used as it is, even
    // when empty.
    return track.name ? *track.name : "Track " + std::to_string(track.trackNumber);
}

std::int64_t waveformRowChannel(const std::optional<std::uint32_t>& essenceChannel,
                                const std::optional<std::uint16_t>& essenceChannelCount)
{
    // Channels count from 1 here. A missing channel or channel count gives 1, and the rest is
    // clamped into 1 to count: channel 0 of 2 gives 1, and channel 5 of 2 gives 2.
    if (!essenceChannel || !essenceChannelCount || *essenceChannelCount == 0)
        return 1;
    return std::min<std::int64_t>(std::max<std::int64_t>(*essenceChannel, 1), *essenceChannelCount);
}

std::vector<std::pair<std::int64_t, std::int64_t>> waveformChunks(std::int64_t first, std::int64_t count,
                                                                 std::int64_t columns)
{
    // Splits the wanted columns into pieces that start at multiples of 512, so that scrolling asks
    // for the same pieces again and the store's cached bins can match. The pieces cover more than
    // was asked, and visibleColumns drops the surplus.
    std::vector<std::pair<std::int64_t, std::int64_t>> chunks;
    if (count < 1 || first < 0 || first >= columns)
        return chunks;
    // With first 600, count 500 and 1,300 columns, last is 1099. The pieces start at 512 with 512
    // columns and at 1024 with the remaining 276.
    const std::int64_t last = std::min(first + count, columns) - 1;
    for (std::int64_t start = first / 512 * 512; start <= last; start += 512)
        chunks.emplace_back(start, std::min<std::int64_t>(columns - start, 512));
    return chunks;
}

// ratio is the place within the clip, 0 at its start and 1 at its end. The envelope's points must
// be in rising order of ratio, because the walk stops at the first one beyond it. Before the first
// point the first value holds, and after the last point the last value does. The static gain
// multiplies the result in each case.
double clipGainAtRatio(const WaveformClipGain& gain, double ratio)
{
    if (const auto* constant = std::get_if<WaveformClipGain::Constant>(&gain.value))
        return constant->multiplier;
    const auto& envelope = std::get<WaveformClipGain::Varying>(gain.value).envelope;
    double m = 1;
    if (envelope.automation && !envelope.automation->points.empty()) {
        const auto& points = envelope.automation->points;
        const bool lerp = interpolates(envelope.automation->interpolation);
        m = points.front().multiplier;
        if (ratio > points.front().ratio) {
            double previousRatio = points.front().ratio;
            for (std::size_t i = 1; i < points.size(); ++i) {
                // A point exactly at ratio has already been taken over by m, so where two points
                // share a ratio the later one applies from there on.
                if (points[i].ratio > ratio) {
                    // With points (0.2, 1.0) and (0.6, 0.5), ratio 0.4 gives 1.0 + 0.2 / 0.4 *
                    // -0.5 = 0.75; a static gain of 2 then makes it 1.5. The comparison also keeps
                    // the divisor above zero. Without interpolation m keeps the earlier point's
                    // 1.0.
                    if (previousRatio < points[i].ratio && lerp)
                        m = m + (ratio - previousRatio) / (points[i].ratio - previousRatio) * (points[i].multiplier - m);
                    break;
                }
                m = points[i].multiplier;
                previousRatio = points[i].ratio;
            }
        }
    }
    return m * envelope.staticGain;
}

std::vector<QRectF> sprocketHoles(const QRectF& block, const QRectF& content)
{
    std::vector<QRectF> holes;
    // Blocks of height 10 or less get no holes. Above that the hole height is at least 2, so the
    // width is at least 3 and the pitch at least 6.6, which guarantees that the loop below moves
    // on.
    if (block.height() * 0.2 <= 2)
        return holes;
    // The band along each edge takes a fifth of the height, 8 at most. A block 40 high has a band
    // of 8, holes 3 high (8 * 0.42 = 3.36) and 5 wide (4.5 rounded up), and a pitch of 11.
    const double band = std::min(block.height() * 0.2, 8.0);
    const double holeHeight = std::max(roundHalfAway(band * 0.42), 2.0);
    const double holeWidth = roundHalfAway(holeHeight * 1.5);
    const double pitch = holeWidth * 2.2;
    const QRectF visible = block.intersected(content);
    if (!(holeWidth < visible.width()))
        return holes;
    double x = block.left() + holeWidth;
    // Skips whole pitches left of the visible part, so the holes stay fixed to the block while it
    // scrolls and a long block costs no more than its visible piece. With x at 5, pitch 11 and the
    // visible part from 100, 8 pitches are skipped and x becomes 93.
    if (visible.left() > x)
        x += pitch * std::floor((visible.left() - x) / pitch);
    for (; x < visible.right() - holeWidth; x += pitch) {
        holes.emplace_back(x, roundHalfAway(block.bottom() - (band + holeHeight) * 0.5), holeWidth, holeHeight);
        holes.emplace_back(x, roundHalfAway(block.top() + (band - holeHeight) * 0.5), holeWidth, holeHeight);
    }
    return holes;
}

// The layout borrows the document and the lookup index as raw pointers, so it must not outlive the
// inputs it was made from. It is made afresh for each draw.
TimelineLayout TimelineCanvasRenderer::makeLayout(const QRectF& bounds,
                                                  const std::optional<TimelineViewport>& override) const
{
    TimelineLayout layout;
    layout.document = inputs.document.get();
    layout.bounds = bounds;
    layout.lookupIndex = inputs.lookupIndex.get();
    layout.videoLanePresent = inputs.videoLane.has_value();
    layout.configuration = TimelineLayoutConfiguration::standard(inputs.trackHeightScale);
    // An override wins over the input viewport, and without either the whole timeline is shown. Of
    // the three cases, just the override sets the vertical track offset here; the other two leave
    // the layout's own value.
    if (override) {
        layout.visibleRange = {override->visibleStart, override->visibleDuration};
        layout.verticalTrackOffset = override->verticalTrackOffset;
    } else if (inputs.viewport) {
        layout.visibleRange = {inputs.viewport->visibleStart, inputs.viewport->visibleDuration};
    } else {
        layout.visibleRange = timelineFullRange(inputs.document.get());
    }
    return layout;
}

// Must run when the document is replaced. The gain cache is keyed by clip id alone, so a clip in
// the new document with a reused id would otherwise be drawn with the old clip's gain, and header
// tooltips are likewise kept by track id. The other tooltip lists are pruned by draw itself.
void TimelineCanvasRenderer::documentChanged()
{
    headerTooltipEntries.clear();
    waveformClipGainCache_.clear();
    narrowedImages_.removeAll(false);
}

WaveformClipGain TimelineCanvasRenderer::waveformClipGain(const TimelineClip& clip)
{
    // With the option off the answer is exactly 1.0 and the cache is left alone, so switching back
    // finds the earlier entries. That exact 1.0 is also what lets drawClipWaveform use the
    // whole-essence image.
    if (!inputs.waveformsFollowClipGain)
        return WaveformClipGain {WaveformClipGain::Constant {1.0f}};
    // Making the envelope reads the clip's automation, and a clip asks for it once for its
    // waveform and again for each fade outline, so the first result is kept by clip id.
    if (const auto found = waveformClipGainCache_.find(clip.id); found != waveformClipGainCache_.end())
        return found->second;
    WaveformClipGain gain = WaveformClipGain::make(clip.staticGain.get(), clip.gainAutomation.get());
    waveformClipGainCache_.emplace(clip.id, gain);
    return gain;
}

std::int64_t TimelineCanvasRenderer::trackChannelCount(std::int64_t trackIndex) const
{
    // The result is at least 1, for a missing document, an index out of range or a count below 2
    // as well. A clip thus has one waveform row and no separators in those cases.
    const TimelineDocument* document = inputs.document.get();
    if (document == nullptr || trackIndex < 0 || trackIndex >= static_cast<std::int64_t>(document->tracks.size()))
        return 1;
    const std::int64_t count = document->tracks[static_cast<std::size_t>(trackIndex)].channelCount;
    return count < 2 ? 1 : count;
}

std::optional<std::pair<double, double>> TimelineCanvasRenderer::timeSelectionSpan(const TimelineLayout& layout) const
{
    if (!inputs.timeSelection)
        return std::nullopt;
    // The selection is cut to the content area so that its tint can't run into the track headers.
    // A selection that lies wholly outside the view ends up with start at or past end and gives
    // nothing.
    const QRectF content = layout.contentRect();
    const double start = std::max(layout.xPosition(inputs.timeSelection->start), content.left());
    const double end = std::min(layout.xPosition(inputs.timeSelection->end), content.right());
    if (start < end)
        return std::make_pair(start, end);
    return std::nullopt;
}

std::optional<std::string> TimelineCanvasRenderer::tooltipAt(double x, double y) const
{
    // The order of the three searches is the priority: automation breakpoints, then labels, badges
    // and video buttons, then track headers. Within a list the entry recorded first wins where
    // rectangles overlap.
    for (const auto& entry : automationTooltipEntries)
        if (rectContainsPoint(entry.rect, x, y))
            return entry.label;
    for (const auto& entry : generalTooltipEntries)
        if (rectContainsPoint(entry.rect, x, y))
            return entry.label;
    for (const auto& [id, entries] : headerTooltipEntries)
        for (const auto& entry : entries)
            if (rectContainsPoint(entry.rect, x, y))
                return entry.label;
    return std::nullopt;
}

void TimelineCanvasRenderer::forgetTooltipsDrawnAgain(const TimelineLayout& layout, const QRectF& dirty)
{
    // A draw registers the tooltips of every lane it visits, across the whole
    // lane, and of the video lane; those of lanes it does not visit stay.
    // One under the dirty rectangle outside every lane is left from lanes
    // that have moved (taller tracks, another document): it goes too.
    std::vector<QRectF> redrawn{dirty};
    const TrackIndexRange lanes = layout.visibleTrackRange(dirty);
    // The range is half-open: upper is one past the last lane, hence the upper - 1. The strip from
    // the first lane's top to the last one's bottom spans the full width of the bounds, not just
    // the dirty part.
    if (!lanes.isEmpty()) {
        const double top = layout.laneRect(lanes.lower).top();
        redrawn.emplace_back(
            layout.bounds.left(), top, layout.bounds.width(), layout.laneRect(lanes.upper - 1).bottom() - top);
    }
    if (const auto video = layout.videoLaneRect())
        redrawn.push_back(*video);
    if (const auto header = layout.videoLaneHeaderRect())
        redrawn.push_back(*header);
    const auto drawnAgain = [&](const QRectF& rect) {
        return std::any_of(redrawn.begin(), redrawn.end(), [&](const QRectF& area) { return area.intersects(rect); });
    };
    // Header tooltips are not touched here, because drawTrackHeader replaces its own track's list
    // whenever it draws.
    std::erase_if(
        automationTooltipEntries, [&](const CanvasBreakpointTooltip& entry) { return drawnAgain(entry.rect); });
    std::erase_if(generalTooltipEntries, [&](const CanvasTooltip& entry) { return drawnAgain(entry.rect); });
}

void TimelineCanvasRenderer::draw(QPainter& painter, const QRectF& bounds, const QRectF& dirty)
{
    const TimelineDocument* document = inputs.document.get();
    // Nothing below records tooltips in these two cases, so those of the earlier content are
    // dropped here; otherwise they would still answer over an empty canvas.
    if (document == nullptr || document->tracks.empty()) {
        automationTooltipEntries.clear();
        generalTooltipEntries.clear();
    }
    // Set at the start of each draw and read by the waveform and highlight code. The pointer is
    // borrowed from inputs, which must keep the document alive for the whole draw.
    drawDocument_ = document;
    // Forces playedRateHz to work the rate out anew, once per draw at most, because the document
    // or its staged media may have changed since the last one.
    drawRateHz_.reset();
    // Worked out once here for the whole document, so that lanes and headers just look their track
    // up by id.
    trackSelectionStates = document ? ClipSelectionResolver::trackSelectionStates(inputs.selectedClips, *document)
                                    : decltype(trackSelectionStates) {};
    const std::int64_t start = steadyNanos();
    accumulators = {};

    painter.fillRect(dirty, CanvasColors::canvasBackground(inputs.darkAppearance));
    const std::uint64_t bg = nanosSince(start);

    if (document == nullptr || document->tracks.empty()) {
        const QString text = document == nullptr ? QStringLiteral("Open an AAF to view the timeline.")
                                                 : QStringLiteral("No audio tracks reported.");
        const QFont font = uiFont(13, QFont::Normal);
        const QFontMetricsF metrics(font);
        const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
        painter.setFont(font);
        painter.setPen(CanvasColors::secondaryText(inputs.darkAppearance));
        painter.drawText(QRectF(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2,
                                size.width() + 1, size.height()),
                         Qt::AlignCenter, text);
        // Clears the phase figures of the earlier draw, so that just the total and the background
        // time are reported for the message screen.
        lastDrawTimings = {};
        lastDrawTimings.totalNanos = nanosSince(start);
        lastDrawTimings.bgNanos = bg;
        return;
    }

    const TimelineLayout layout = makeLayout(bounds);
    // Has to come before the drawing: run afterwards, it would erase the tooltips just recorded
    // for the same lanes.
    forgetTooltipsDrawnAgain(layout, dirty);
    // Limits the column lookups in visibleColumns to what this draw can show. It is reset to a
    // null rectangle at the end, which visibleColumns takes to mean the whole row.
    clipDrawVisibleRect_ = dirty.intersected(layout.contentRect());
    const std::int64_t t0 = steadyNanos();
    drawTracks(painter, layout, dirty);
    if (inputs.videoLane)
        drawVideoLane(painter, *inputs.videoLane, layout);
    const std::uint64_t tracksElapsed = nanosSince(t0);
    // drawClipWaveforms runs inside drawTracks, so its time is taken out: 9 ms in all with 6 ms of
    // waveforms reports 3 ms for the tracks. The values are unsigned, and the comparison stops the
    // difference from wrapping to a huge number.
    const std::uint64_t tracks = tracksElapsed > accumulators.waveform ? tracksElapsed - accumulators.waveform : 0;
    const std::int64_t g0 = steadyNanos();
    // Drawn after the tracks and the video lane, so the faint lines lie over the clips. The
    // marquee and the reorder marks follow and end up on top of everything.
    drawGridLines(painter, layout);
    const std::uint64_t grid = nanosSince(g0);
    if (marqueeRect && marqueeRect->width() > 0 && marqueeRect->height() > 0) {
        drawMarquee(painter, *marqueeRect, inputs.darkAppearance);
    }
    if (reorderIndicator)
        drawTrackHighlights(painter, reorderIndicator->first, reorderIndicator->second, layout, bounds);

    // The lane, clip body, label, fill and stroke figures are parts of the track time, not
    // additions to it.
    DrawPhaseTimings& t = lastDrawTimings;
    t.totalNanos = nanosSince(start);
    t.bgNanos = bg;
    t.rulerNanos = 0;
    t.tracksNanos = tracks;
    t.waveformsNanos = accumulators.waveform;
    t.gridNanos = grid;
    t.lanesNanos = accumulators.lane;
    t.clipBodiesNanos = accumulators.clipBody;
    t.clipLabelsNanos = accumulators.clipLabel;
    t.clipBodyFillNanos = accumulators.clipBodyFill;
    t.clipHeaderFillNanos = accumulators.clipHeaderFill;
    t.clipStrokeNanos = accumulators.clipStroke;
    clipDrawVisibleRect_ = QRectF();
}

// What the lanes of one draw share: the fonts and pens are made once per draw,
// not once per clip.
struct TimelineCanvasRenderer::TrackPass {
    // The references point at locals and arguments of the running draw, so a pass must not be kept
    // beyond drawTracks.
    const TimelineDocument& document;
    const TimelineLayout& layout;
    const QRectF& dirty;
    bool dark;
    std::optional<std::pair<double, double>> span; // the time selection's x range
    QRectF content;
    // Declared after content because its initialiser reads content, and members are initialised in
    // the order they are declared. A visible range under a millisecond counts as one, which keeps
    // the divisor above zero. 1,000 points showing 50 seconds give 20 points per second.
    double pointsPerSecond;
    QFont headerLabelFont = uiFont(10, QFont::DemiBold);
    QFont bodyLabelFont = uiFont(11, QFont::Medium);
    QFont gainLabelFont = uiFont(9, QFont::Normal);
    QColor strokeColor = gray(0, 0.3);
    QColor selectedStrokeColor = CanvasColors::withAlpha(paletteBlue, 0.85);

    TrackPass(const TimelineDocument& document, const TimelineLayout& layout, const QRectF& dirty, bool dark,
        std::optional<std::pair<double, double>> span)
        : document(document),
          layout(layout),
          dirty(dirty),
          dark(dark),
          span(span),
          content(layout.contentRect()),
          pointsPerSecond(content.width() / std::max(layout.visibleRange.duration.seconds(), 0.001))
    {
    }
};

void TimelineCanvasRenderer::drawTracks(QPainter& painter, const TimelineLayout& layout, const QRectF& dirty)
{
    // Only the lanes that meet the dirty rectangle are drawn. The row number picks the track from
    // the list, while drawTrack places the lane by track.index, so a track's index has to equal
    // its position in the document.
    const TrackIndexRange lanes = layout.visibleTrackRange(dirty);
    if (lanes.isEmpty())
        return;
    const TrackPass pass(*drawDocument_, layout, dirty, inputs.darkAppearance, timeSelectionSpan(layout));
    for (std::int64_t i = lanes.lower; i < lanes.upper; ++i)
        drawTrack(painter, pass, pass.document.tracks[static_cast<std::size_t>(i)]);
}

// Works from the bottom up: lane and header, all clips, crossfades, then either the automation
// line or the gain pills. Crossfades wait until all clips are down because each one touches two of
// them, and a later clip would paint over its half.
void TimelineCanvasRenderer::drawTrack(QPainter& painter, const TrackPass& pass, const TimelineTrack& track)
{
    const QRectF lane = pass.layout.laneRect(track.index);
    timedPhase(accumulators.lane, [&] { drawLane(painter, pass, track, lane); });
    const std::vector<const TimelineClip*> clips = pass.layout.visibleClips(track);
    // The track's plain colour in this appearance. Crossfades and the pills of ordinary clips use
    // it as their base, so it is found once per track.
    const QColor unselectedFill = clipColors(track, false, false, pass.dark).bodyFill;

    painter.save();
    // Keeps clips that begin before the visible range from painting over the track header, which
    // drawLane has already drawn.
    painter.setClipRect(pass.content, Qt::IntersectClip);
    for (const TimelineClip* clip : clips) drawClip(painter, pass, track, *clip, lane, clips.size());
    painter.restore();

    if (!track.crossfades.empty())
        timedPhase(accumulators.crossfades, [&] { drawTrackCrossfades(painter, pass, track, unselectedFill); });
    // The two are exclusive, automation first. clipLabelPlaces applies the same rule when it
    // decides whether a clip's name must make room for a pill.
    if (inputs.showAutomationLanes)
        drawAutomationLane(painter, track, clips, pass.layout);
    else if (inputs.showClipGainInfo)
        drawClipGainPills(painter, pass, track, clips, lane, unselectedFill);
}

void TimelineCanvasRenderer::drawLane(
    QPainter& painter, const TrackPass& pass, const TimelineTrack& track, const QRectF& lane)
{
    drawLaneBackground(painter, pass.layout, track.index % 2 != 0, track.id, lane);
    // The header's right separator straddles the content's left edge.
    if (pass.dirty.left() < pass.content.left() + 1)
        drawTrackHeader(painter, track, pass.layout);
    // Painted before the clips, so the time selection tints the bare lane and the clips stay in
    // their own colours.
    if (pass.span)
        painter.fillRect(QRectF(pass.span->first, lane.top(), pass.span->second - pass.span->first, lane.height()),
            CanvasColors::withAlpha(paletteBlue, 0.22));
}

// Stacks one clip's layers, and the order matters. The rendered overlay must lie under the
// waveform, and the fades must follow the waveform because they repaint their part of the body and
// draw it again scaled. The name and the badge come last, or a fade would cover them.
void TimelineCanvasRenderer::drawClip(QPainter& painter, const TrackPass& pass, const TimelineTrack& track,
    const TimelineClip& clip, const QRectF& lane, std::size_t clipCount)
{
    if (!overlapsVisible(clip, pass.layout))
        return;
    const QRectF rect = clipRectIn(clip, lane, pass.layout);
    // Nothing of a clip reaches further out than its outline.
    if (rect.right() + 2 < pass.dirty.left() || rect.left() - 2 > pass.dirty.right())
        return;
    // Selection is looked up by track and clip id together, so a clip is highlighted just on the
    // track it was selected on.
    const bool selected = inputs.selectedClips.contains(TimelineClipSelection{track.id, clip.id});
    const bool rendered = inputs.playRenderedEffects && clip.renderedEffect.has_value();
    // The overlay and tint in these colours decide how the steps below draw, so the rendered state
    // must be known before the body is painted.
    const ClipColors colors = clipColors(track, selected, rendered, pass.dark);

    const QRectF body =
        timedPhase(accumulators.clipBody, [&] { return drawClipBody(painter, pass, rect, colors, selected); });
    if (colors.renderedOverlay)
        fillWithin(painter, rect, body, *colors.renderedOverlay);
    const std::int64_t channels = trackChannelCount(track.index);
    drawClipWaveforms(painter, clip, channels, selected, colors.waveformTint, body, pass.pointsPerSecond);
    drawChannelSeparators(painter, body, channels);
    timedPhase(accumulators.clipFades,
        [&] { drawClipFades(painter, clip, track.crossfades, colors.bodyFill, selected, body, pass.pointsPerSecond); });
    if (showsClipName(rect, clipCount))
        timedPhase(accumulators.clipLabel, [&] {
            const QString name = QString::fromStdString(clip.displayName(clip.resolvePrimaryEssence(pass.document)));
            // The place comes from clipLabelPlaces, which drawClipGainPills asks as well. Name and
            // pill are drawn in separate passes, and this shared answer is what keeps them off
            // each other. The name is handed in so that it isn't resolved twice.
            if (const auto line = clipLabelPlaces(pass, clip, rect, clipCount, &name).nameLine)
                drawClipName(painter, name, rect, *line, pass.headerLabelFont, pass.bodyLabelFont);
        });
    if (clip.renderedEffect)
        drawRenderedEffectBadge(painter, inputs.playRenderedEffects, rect);
}

// Fills the body, lays the header strip over its top and strokes the outline last so that neither
// fill covers it. It returns the area below the strip, which the waveforms, separators and fades
// of the clip then share.
QRectF TimelineCanvasRenderer::drawClipBody(
    QPainter& painter, const TrackPass& pass, const QRectF& rect, const ClipColors& colors, bool selected)
{
    timedPhase(accumulators.clipBodyFill, [&] { painter.fillRect(rect, colors.bodyFill); });
    if (hasClipHeaderStrip(rect))
        timedPhase(accumulators.clipHeaderFill, [&] {
            painter.fillRect(QRectF(rect.left(), rect.top(), rect.width(), clipHeaderStripHeight), colors.headerFill);
        });
    timedPhase(accumulators.clipStroke, [&] {
        const double width = selected ? 2 : 1;
        painter.setPen(cosmeticPen(selected ? pass.selectedStrokeColor : pass.strokeColor, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect);
    });
    return clipBodyBelowHeader(rect);
}

void TimelineCanvasRenderer::drawTrackCrossfades(
    QPainter& painter, const TrackPass& pass, const TimelineTrack& track, const QColor& unselectedFill)
{
    painter.save();
    painter.setClipRect(pass.content, Qt::IntersectClip);
    // drawCrossfades gets the waveform drawing as a callback. The callback works out whether the
    // fade follows the power curve and passes the rest to drawWaveformOutline, so crossfades and
    // the plain fades of drawClipFades scale their waveforms by the same code.
    turnvale::drawCrossfades(painter, track, pass.layout, inputs.selectedClips, inputs.playRenderedEffects,
        unselectedFill, pass.dark,
        [this](QPainter& target, const TimelineClip& clip, const TimelineFade& fade, bool fadingOut, bool selected,
            const QRectF& region) {
            const bool power = fade.interpolation && fade.interpolation->kind == TimelineInterpolation::Case::power;
            drawWaveformOutline(target, clip, fade, fadingOut, power, selected, region);
        });
    painter.restore();
}

// A pass of its own after the clips and crossfades, so that neither can cover a pill. It passes
// the same rectangle and clip count as drawClip did, which makes clipLabelPlaces give the same
// answer both times.
void TimelineCanvasRenderer::drawClipGainPills(QPainter& painter, const TrackPass& pass, const TimelineTrack& track,
    const std::vector<const TimelineClip*>& clips, const QRectF& lane, const QColor& unselectedFill)
{
    painter.save();
    painter.setClipRect(pass.content, Qt::IntersectClip);
    for (const TimelineClip* clipView : clips) {
        const TimelineClip& clip = *clipView;
        if (!overlapsVisible(clip, pass.layout))
            continue;
        const auto pill = clipLabelPlaces(pass, clip, clipRectIn(clip, lane, pass.layout), clips.size()).gainPill;
        if (!pill)
            continue;
        timedPhase(accumulators.gainPill, [&] { drawClipGainPill(painter, pass, track, clip, *pill, unselectedFill); });
    }
    painter.restore();
}

// Decides where a clip's name and gain pill go, without drawing. Either may be absent: the name by
// the showsClipName rule, the pill when the option is off, automation is shown, the clip is too
// narrow or the name needs the room. The name is resolved here only when it isn't passed in and
// the two really meet.
TimelineCanvasRenderer::ClipLabelPlaces TimelineCanvasRenderer::clipLabelPlaces(const TrackPass& pass,
    const TimelineClip& clip, const QRectF& rect, std::size_t clipCount, const QString* name) const
{
    ClipLabelPlaces places;
    const bool strip = hasClipHeaderStrip(rect);
    if (showsClipName(rect, clipCount))
        places.nameLine = strip ? QRectF(rect.left() + 6, rect.top(), rect.width() - 12, clipHeaderStripHeight)
                                : rect.adjusted(6, 0, -6, 0);
    const auto& config = pass.layout.configuration;
    if (inputs.showAutomationLanes || !inputs.showClipGainInfo || rect.width() < config.clipGainLabelMinClipWidth)
        return places;
    // A pill shows its whole text or is not drawn: "0…B" tells nothing.
    const QFontMetricsF metrics(pass.gainLabelFont);
    // The extra 6 are the 3 points of padding on each side that drawClipGainPill takes off again,
    // and the extra 1 in the height below is its half point above and below. Change them together
    // or the label will be elided.
    const double width = metrics.horizontalAdvance(QString::fromStdString(signedDBLabel(staticGainDecibels(clip)))) + 6;
    const QRectF body = clipBodyBelowHeader(rect);
    const double inset = config.clipGainLabelInset;
    if (width > body.width() - 2 * inset)
        return places;
    const double height = metrics.height() + 1;
    const QRectF pill(body.left() + inset, body.bottom() - inset - height, width, height);
    // In a low clip the pill reaches the name's line, and the name starts
    // beside it. The name comes first: the pill stays only where it leaves the
    // name room for the whole of it, or at least as much as the pill takes.
    if (places.nameLine && pill.top() < places.nameLine->bottom() && pill.bottom() > places.nameLine->top()) {
        // With a name line from 10 to 110 and a pill from 14 to 54, the name would start at 58 and
        // have 52 points. A name 80 wide needs min(80, 40) = 40, so the pill stays. If the line
        // ended at 90, just 32 would be left and the pill would be dropped.
        const double nameLeft = std::max(places.nameLine->left(), pill.right() + 4);
        const QString shown =
            name ? *name : QString::fromStdString(clip.displayName(clip.resolvePrimaryEssence(pass.document)));
        const double nameWidth =
            QFontMetricsF(strip ? pass.headerLabelFont : pass.bodyLabelFont).horizontalAdvance(shown);
        if (places.nameLine->right() - nameLeft < std::min(nameWidth, pill.width()))
            return places;
        // Reached only when the pill stays; the return above leaves the name its full line.
        places.nameLine->setLeft(nameLeft);
    }
    places.gainPill = pill;
    return places;
}

void TimelineCanvasRenderer::drawClipGainPill(QPainter& painter, const TrackPass& pass, const TimelineTrack& track,
    const TimelineClip& clip, const QRectF& pillRect, const QColor& unselectedFill)
{
    const QString text = QString::fromStdString(signedDBLabel(staticGainDecibels(clip)));
    const bool selected = inputs.selectedClips.contains(TimelineClipSelection{track.id, clip.id});
    const bool rendered = inputs.playRenderedEffects && clip.renderedEffect.has_value();
    const QColor black(0, 0, 0);
    // The pill is a darkened form of whatever the clip is painted with: the selection colour, the
    // rendered-effect header or the track colour. Selection is tested first, as in clipColors.
    QColor pill;
    if (selected)
        pill = CanvasColors::withAlpha(
            CanvasColors::blend(clipColors(track, true, rendered, pass.dark).bodyFill, 0.45, black), 0.75);
    else if (rendered)
        pill = CanvasColors::withAlpha(CanvasColors::blend(renderedEffectHeader(), 0.62, black), 0.92);
    else
        pill = CanvasColors::withAlpha(CanvasColors::blend(unselectedFill, 0.45, black), 0.75);
    // Its tooltip stays with the lane's, drawn here or not.
    if (pillRect.right() + 1 >= pass.dirty.left() && pillRect.left() - 1 <= pass.dirty.right()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(pill);
        painter.drawRoundedRect(pillRect, 2.5, 2.5);
        painter.setBrush(Qt::NoBrush);
        drawLine(painter, text, pillRect.adjusted(3, 0.5, -3, -0.5), pass.gainLabelFont, gray(1, 0.85));
    }
    generalTooltipEntries.push_back({pillRect, "Clip gain (static) \u2014 fades and automation apply on top"});
}

void TimelineCanvasRenderer::drawLaneBackground(QPainter& painter, const TimelineLayout& layout, bool odd,
                                                std::int64_t trackID, const QRectF& lane)
{
    const bool dark = inputs.darkAppearance;
    painter.fillRect(lane, odd ? CanvasColors::canvasBackground(dark) : CanvasColors::alternateLaneBackground(dark));
    const auto state = trackSelectionStates.find(trackID);
    // Only a fully selected track tints its lane. A partly selected one shows in the header alone,
    // in the weaker tint of drawTrackHeader.
    if (state != trackSelectionStates.end() && state->second == ClipSelectionResolver::TrackSelectionState::full)
        painter.fillRect(lane, CanvasColors::withAlpha(CanvasColors::accent(), 0.25));
    painter.fillRect(QRectF(layout.bounds.left(), lane.bottom() - 0.5, layout.bounds.width(), 1),
                     CanvasColors::separator(dark));
}

void TimelineCanvasRenderer::drawTrackHeader(QPainter& painter, const TimelineTrack& track,
                                             const TimelineLayout& layout)
{
    const bool dark = inputs.darkAppearance;
    const auto& config = layout.configuration;
    const QRectF lane = layout.laneRect(track.index);
    const QRectF header(layout.bounds.left(), lane.top(), config.leftColumnWidth, lane.height());
    const QRectF gutter(header.left(), header.top(), config.trackNumberGutterWidth, header.height());
    using State = ClipSelectionResolver::TrackSelectionState;
    const auto found = trackSelectionStates.find(track.id);
    // A track without an entry counts as unselected.
    const State state = found == trackSelectionStates.end() ? State::none : found->second;

    painter.fillRect(header, CanvasColors::videoLaneHeaderBackground(dark));
    if (state != State::none)
        painter.fillRect(header, CanvasColors::withAlpha(CanvasColors::accent(), state == State::full ? 0.48 : 0.18));
    // The gutter is a part of the header and is filled over it, so it needs a selection tint of
    // its own, stronger than the header's.
    painter.fillRect(gutter, CanvasColors::trackNumberGutterBackground(dark));
    if (state != State::none)
        painter.fillRect(gutter, CanvasColors::withAlpha(CanvasColors::accent(), state == State::full ? 0.72 : 0.28));
    painter.fillRect(QRectF(gutter.right() - 1, header.top(), 1, header.height()), CanvasColors::separator(dark));
    painter.fillRect(QRectF(header.right() - 0.5, header.top(), 1, header.height()), CanvasColors::separator(dark));

    QFont numberFont = uiFont(13, QFont::DemiBold);
    numberFont.setStyleHint(QFont::Monospace);
    const double numberHeight = lineHeight(numberFont);
    drawLine(painter, QString::number(track.trackNumber),
        QRectF(gutter.left(), gutter.center().y() - numberHeight / 2, gutter.width(), numberHeight), numberFont,
        CanvasColors::text(dark), Qt::AlignHCenter);

    const QFont nameFont = uiFont(12, QFont::Medium);
    const std::string name = trackHeaderName(track);
    const double nameX = layout.bounds.left() + config.trackNumberGutterWidth + 10;
    // The 64 leaves room for the two buttons: 8 at the edge, 24, 5 and 24 make 61, so the name
    // ends 3 points before the mute button. If the sizes in muteSoloButtonRects change, this
    // number must follow. At least 1 remains, since drawLine draws nothing at width zero.
    const double nameWidth = std::max(config.leftColumnWidth - (config.trackNumberGutterWidth + 10) - 64
                                          - config.trackMeterLaneWidth - config.trackMeterGap,
                                      1.0);
    const double nameHeight = lineHeight(nameFont);
    const QRectF nameRect(nameX, lane.center().y() - nameHeight / 2, nameWidth, nameHeight);
    drawLine(painter, QString::fromStdString(name), nameRect, nameFont, CanvasColors::text(dark));

    const auto [muteRect, soloRect] = muteSoloButtonRects(layout, lane);
    // A track with no monitor state is shown neither muted nor soloed.
    const TrackMonitorState* monitor = nullptr;
    for (const TrackMonitorState& candidate : inputs.trackMonitorStates)
        if (candidate.id == track.id) {
            monitor = &candidate;
            break;
        }
    const bool muted = monitor != nullptr && monitor->isMuted;
    const bool soloed = monitor != nullptr && monitor->isSoloed;
    drawMuteSoloButton(painter, QStringLiteral("M"), muted, roleColour(ColourRole::red, dark), muteRect, dark);
    drawMuteSoloButton(painter, QStringLiteral("S"), soloed, roleColour(ColourRole::yellow, dark), soloRect, dark);

    const std::string& hint = trackHeaderHint();
    // A name that was elided is put in front of the hint, so the tooltip shows it whole.
    const bool fits = QFontMetricsF(nameFont).horizontalAdvance(QString::fromStdString(name)) <= nameWidth;
    // The list is emptied before it is filled again. forgetTooltipsDrawnAgain leaves header
    // tooltips alone, so without the clear each redraw would add four more entries and the old
    // mute text would still be found first.
    auto& entries = headerTooltipEntries[track.id];
    entries.clear();
    entries.push_back({muteRect,
        std::string(muted ? "Muted \u2014 click to unmute" : "Mute track") + "\n"
            + shortcutText(ShortcutKey::muteSelectedTracks) + " mutes every track that has a selected clip"});
    entries.push_back({soloRect,
        std::string(soloed ? "Soloed \u2014 click to unsolo" : "Solo track") + "\n"
            + shortcutText(ShortcutKey::soloSelectedTracks) + " solos every track that has a selected clip"});
    entries.push_back({nameRect, fits ? hint : name + "\n" + hint});
    entries.push_back({gutter, hint});
}

// Draws one gain line across the track. It gathers the clips left to right as plain x ranges with
// their points, has AutomationLaneGeometry turn them into anchors, then strokes the line and puts
// a handle on each anchor that is a breakpoint.
void TimelineCanvasRenderer::drawAutomationLane(QPainter& painter, const TimelineTrack& track,
    const std::vector<const TimelineClip*>& clips, const TimelineLayout& layout)
{
    const bool dark = inputs.darkAppearance;
    const auto& config = layout.configuration;
    const QRectF lane = layout.laneRect(track.index).adjusted(0, config.clipVerticalInset, 0, -config.clipVerticalInset);
    if (lane.height() < 4)
        return;
    // The neighbours just outside the view go in first and last, so the line runs on to the edges
    // of the view instead of stopping at the outermost visible clip.
    std::vector<std::pair<TimelineClip, QRectF>> gathered;
    const auto [previous, next] = layout.neighbouringClips(track);
    if (previous)
        if (auto rect = layout.clipRect(track, *previous))
            gathered.emplace_back(*previous, *rect);
    // clipRectIn takes the inset off itself, so it needs the full lane here and not the reduced
    // one above; otherwise the inset would be applied twice.
    const QRectF full = layout.laneRect(track.index);
    for (const TimelineClip* clip : clips)
        if (overlapsVisible(*clip, layout))
            gathered.emplace_back(*clip, clipRectIn(*clip, full, layout));
    if (next)
        if (auto rect = layout.clipRect(track, *next))
            gathered.emplace_back(*next, *rect);

    const auto toDouble = [](const std::optional<TimelineRational>& value) -> std::optional<double> {
        if (!value || value->denominator == 0)
            return std::nullopt;
        return static_cast<double>(value->numerator) / static_cast<double>(value->denominator);
    };
    std::vector<AutomationLaneGeometry::ClipInput> inputsList;
    for (const auto& [clip, rect] : gathered) {
        AutomationLaneGeometry::ClipInput input;
        input.leftX = rect.left();
        input.rightX = rect.right();
        if (clip.gainAutomation) {
            for (const TimelineGainPoint& point : clip.gainAutomation->automationPoints) {
                // Points without a usable multiplier, or with a negative one, are left out of the
                // line. A usable point whose time is missing is kept and placed at time 0.
                const auto m = toDouble(point.valueMultiplier);
                if (!m || !std::isfinite(*m) || *m < 0)
                    continue;
                input.breakpoints.push_back({toDouble(point.rawTime).value_or(0), *m});
            }
            if (clip.gainAutomation->curveSamples)
                for (const TimelineCurveSample& sample : *clip.gainAutomation->curveSamples)
                    if (std::isfinite(sample.time) && std::isfinite(sample.value) && sample.value >= 0)
                        input.curveLine.push_back({sample.time, sample.value});
        }
        inputsList.push_back(std::move(input));
    }
    const QRectF content = layout.contentRect();
    const auto anchors = AutomationLaneGeometry::anchors(inputsList, content.left(), content.right(), lane,
                                                         AutomationLaneGeometry::standardTopMultiplier);
    // A line needs two ends; with fewer anchors there is nothing to draw and no tooltip is
    // recorded.
    if (anchors.size() < 2)
        return;
    painter.save();
    painter.setClipRect(content, Qt::IntersectClip);
    QPolygonF line;
    for (const auto& anchor : anchors)
        line << QPointF(anchor.x, anchor.y);
    // A wider stroke in a contrasting shade goes under the thin coloured line, so the line stays
    // readable over waveforms and over clips of a similar colour.
    painter.setPen(cosmeticPen(dark ? gray(0, 0.5) : gray(1, 0.6), 3));
    painter.drawPolyline(line);
    painter.setPen(cosmeticPen(dark ? rgb(255, 214, 10) : rgb(230, 120, 0), 1));
    painter.drawPolyline(line);
    for (const auto& anchor : anchors) {
        if (!anchor.isBreakpoint)
            continue;
        // The time is read back from the drawn x, so it is as exact as the zoom allows. That is
        // why the selection test below compares with tolerances: a selected point at 12.50 s
        // matches a handle at 12.51 s but not one at 12.53 s.
        const RationalTime t = layout.timeAtX(anchor.x);
        const bool isSelected = inputs.selectedBreakpoint && inputs.selectedBreakpoint->trackID == track.id
            && std::abs(inputs.selectedBreakpoint->multiplier - anchor.multiplier) <= 1e-6
            && std::abs((inputs.selectedBreakpoint->position - t).seconds()) <= 0.02;
        painter.setPen(Qt::NoPen);
        if (isSelected) {
            drawBreakpointHandle(painter, anchor.x, anchor.y, dark);
        } else {
            painter.setBrush(dark ? rgb(255, 214, 10) : rgb(230, 120, 0));
            painter.drawEllipse(QPointF(anchor.x, anchor.y), 3.5, 3.5);
            painter.setBrush(Qt::white);
            painter.drawEllipse(QPointF(anchor.x, anchor.y), 1.75, 1.75);
        }
        painter.setBrush(Qt::NoBrush);
        // The hover area is 16 points square, well beyond the dot's radius of 3.5, which makes a
        // small handle easy to hit. Squares wholly outside the content are not recorded.
        const QRectF square(anchor.x - 8, anchor.y - 8, 16, 16);
        if (square.intersects(content)) {
            // The logarithm of a zero multiplier is minus infinity, so that case gets a fixed
            // text.
            const std::string label = anchor.multiplier > 0 && std::isfinite(anchor.multiplier)
                ? signedDBLabel(20 * std::log10(anchor.multiplier))
                : "\u2212inf dB";
            // Besides its text the entry carries track, time and multiplier, the same three values
            // the selection test above compares.
            automationTooltipEntries.push_back({square, label, {track.id, t, anchor.multiplier}});
        }
    }
    painter.restore();
}

void TimelineCanvasRenderer::drawRenderedEffectBadge(QPainter& painter, bool played, const QRectF& rect)
{
    if (rect.width() < 16 || rect.height() < 11)
        return;
    // The size is 0.45 of the clip's height, held between 8 and 10 points: a clip 20 high gets 9,
    // and one 60 high gets 10.
    QFont font = uiFont(std::min(std::max(0.45 * rect.height(), 8.0), 10.0), QFont::Bold);
    // Upright means the rendered version plays, italic that the dry original does. The tooltip
    // below says the same in words and names the shortcut that switches.
    font.setItalic(!played);
    const QFontMetricsF metrics(font);
    const QString text = QStringLiteral("fx");
    const QRectF textRect(rect.right() - metrics.horizontalAdvance(text) - 3, rect.top() + 3,
                          metrics.horizontalAdvance(text), metrics.height());
    painter.setFont(font);
    // A dark copy half a point lower serves as a shadow, so the light text can be read on the
    // yellow body too.
    painter.setPen(gray(0, 0.45));
    painter.drawText(textRect.translated(0, 0.5), Qt::AlignLeft | Qt::AlignTop, text);
    painter.setPen(gray(1, 0.6));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, text);
    generalTooltipEntries.push_back({textRect.adjusted(-3, -3, 3, 3),
        std::string(played ? "Rendered effect \u2014 playing the rendered version ("
                           : "Rendered effect \u2014 playing the dry original (")
            + shortcutText(ShortcutKey::playRenderedEffects)
            + (played ? " plays the dry original)" : " plays the rendered version)")});
}

// Chooses between the rendered effect's media and the clip's own. The rendered one needs the
// playback option, a start, a first reference with an essence and an existing peak file; if any is
// missing the clip's own sources are shown. Callers must have checked waveformStore and
// clip.sourceStart, which are used here untested. The pointer returned leads into the clip and is
// good as long as the clip is.
std::pair<const std::vector<TimelineSourceReference>*, RationalTime>
TimelineCanvasRenderer::waveformSources(const TimelineClip& clip)
{
    if (inputs.playRenderedEffects && clip.renderedEffect && clip.renderedEffect->sourceStart
        && !clip.renderedEffect->sourceReferences.empty()
        && clip.renderedEffect->sourceReferences.front().essenceIndex
        && inputs.waveformStore->hasPeakFile(*clip.renderedEffect->sourceReferences.front().essenceIndex, 1))
        return {&clip.renderedEffect->sourceReferences, *clip.renderedEffect->sourceStart};
    return {&clip.sourceReferences, *clip.sourceStart};
}

double TimelineCanvasRenderer::playedRateHz()
{
    if (inputs.sessionSampleRateHz > 0)
        return static_cast<double>(inputs.sessionSampleRateHz);
    // Kept for the rest of the draw, so the document is searched once and not for each clip.
    if (!drawRateHz_) {
        // Without a session's rate, the one the engine would choose.
        drawRateHz_ = 0.0;
        // The rate was set to 0 just above, so without a store or a predominant rate the answer is
        // 0 and the dereference at the end still has a value. An essence that isn't staged reports
        // 0 as its rate.
        if (WaveformPeakStore* store = inputs.waveformStore.get(); store != nullptr && drawDocument_ != nullptr) {
            const auto mediaRate = [store](std::int64_t index) {
                const std::optional<StagedSoundLength> staged = store->stagedSoundLength(index);
                return staged ? staged->sampleRateHz : std::int64_t{0};
            };
            drawRateHz_ = static_cast<double>(drawDocument_->predominantSampleRate(mediaRate).value_or(0));
        }
    }
    return *drawRateHz_;
}

// Finds the media frames a clip plays and draws one waveform row per channel, stacked from the top
// of the body. Row i shows source reference i. The frame range and the gain are the same for all
// rows; the essence, its channel and its length are looked up for each.
void TimelineCanvasRenderer::drawClipWaveforms(QPainter& painter, const TimelineClip& clip, std::int64_t channels,
                                               bool selected, const std::optional<QColor>& tint, const QRectF& body,
                                               double pointsPerSecond)
{
    PhaseTimer timer {accumulators.waveform};
    const TimelineDocument* document = drawDocument_;
    if (!inputs.waveformStore || document == nullptr || clip.sourceReferences.empty() || !clip.sourceStart
        || !clip.sourceDuration)
        return;
    const auto [references, start] = waveformSources(clip);
    // The media's frames as the engine plays them: the clip placed at the
    // session's rate and read frame for frame, whatever the media's own rate,
    // so each column shows the frames heard at its time.
    const double rate = playedRateHz();
    // The limit tested next is 2 to the 53rd. Beyond it a double can no longer hold each whole
    // number, and the column arithmetic further down computes frames in double.
    const ClipFrameSpan span = clipFrameSpan(clip.timelineRange, start, rate);
    // The span may start before the media's frame 0 (drawn empty there).
    if (!(span.frames > 0
            && std::abs(static_cast<double>(span.sourceStart)) + static_cast<double>(span.frames) < 9007199254740992.0))
        return;
    const WaveformClipGain gain = waveformClipGain(clip);
    const std::int64_t rows = std::max<std::int64_t>(channels, 1);
    const double rowHeight = body.height() / static_cast<double>(rows);
    for (std::int64_t i = 0; i < rows; ++i) {
        // A track may have more channels than the clip has references; the rows left over stay
        // empty.
        if (i >= static_cast<std::int64_t>(references->size()))
            break;
        const TimelineSourceReference& reference = (*references)[static_cast<std::size_t>(i)];
        // The index comes from the document's data, so it is checked against the essence list. A
        // bad reference skips its own row and the others are still drawn.
        if (!reference.essenceIndex || *reference.essenceIndex < 0
            || *reference.essenceIndex >= static_cast<std::int64_t>(document->essences.size()))
            continue;
        const TimelineEssence& essence = document->essences[static_cast<std::size_t>(*reference.essenceIndex)];
        // The whole-essence image spans the media's whole length: what it
        // holds, or more where its header or the AAF says it should hold
        // more. So a file cut short is drawn the way it would be whole (the
        // store leaves the columns past what it holds empty), never from an
        // image only because what it holds fits one.
        const std::optional<StagedSoundLength> staged = inputs.waveformStore->stagedSoundLength(*reference.essenceIndex);
        std::uint64_t essenceFrames = 0;
        // With 900 frames staged, 1,000 in the header and 950 in the AAF, the length is 1,000. An
        // essence that isn't staged keeps 0, which makes drawClipWaveform pass over the
        // whole-essence image.
        if (staged)
            essenceFrames = static_cast<std::uint64_t>(std::max(
                {staged->frames, staged->headerFrames, essence.lengthSamplesPerChannel.value_or(0), std::int64_t{0}}));
        drawClipWaveform(painter, *reference.essenceIndex,
            waveformRowChannel(reference.essenceChannel, essence.channelCount), essenceFrames, span.sourceStart,
            span.frames, selected, tint, rate,
            QRectF(body.left(), body.top() + static_cast<double>(i) * rowHeight, body.width(), rowHeight),
            pointsPerSecond, gain);
    }
}

// Looks peaks up in the store's cache under its lock. The bins come back by value and the lock is
// held until they are built, so the caller can draw from them unlocked. No value means the cache
// has none for this exact key, and the caller then leaves those columns blank for this draw.
std::optional<std::vector<WaveformPeakBin>> TimelineCanvasRenderer::columnBins(std::int64_t essenceIndex,
                                                                              std::int64_t channel,
                                                                              std::uint64_t frameOffset,
                                                                              std::uint64_t frameCount,
                                                                              std::int64_t columns)
{
    WaveformPeakStore& store = *inputs.waveformStore;
    std::lock_guard guard(store.lock);
    return store.cachedBins(
        WaveformPeakStore::LookupKey {WaveformPeakStore::LookupSource::automatic, essenceIndex, channel, frameOffset,
                                      frameCount, columns});
}

// Calls onColumn for the columns of a row that are visible and have cached peaks. columns divides
// the whole span of frameCount frames, not just the visible part, so a column's number and its
// frames don't change while the view scrolls.
template <typename Emit>
void TimelineCanvasRenderer::visibleColumns(const QRectF& rect, std::int64_t columns, std::int64_t firstFrame,
                                            std::int64_t frameCount, std::int64_t essenceIndex, std::int64_t channel,
                                            Emit&& onColumn)
{
    const QRectF visible = clipDrawVisibleRect_.isNull() ? rect : clipDrawVisibleRect_;
    const auto range = pixelColumnRange(rect, visible.left(), visible.right());
    if (!range)
        return;
    const auto [first, count] = *range;
    const double framesPerColumn = static_cast<double>(frameCount) / static_cast<double>(columns);
    const std::int64_t held = firstHeldColumn(firstFrame, frameCount, columns);
    for (const auto& [chunk, chunkColumns] : waveformChunks(first, count, columns)) {
        // A chunk that starts before the media does from its first held column.
        const std::int64_t s = std::max(chunk, held);
        // A piece wholly before the media has no columns left and is skipped, while later pieces
        // may still hold some, so the loop goes on.
        const std::int64_t l = chunk + chunkColumns - s;
        if (l < 1)
            continue;
        const std::int64_t offset = columnStartFrame(s, frameCount, columns);
        if (offset >= frameCount)
            break;
        const std::int64_t remaining = frameCount - offset;
        // The last piece takes all frames that remain, so rounding can't lose the tail. With
        // 100,000 frames in 1,300 columns, the piece at column 512 starts at frame 39384 and takes
        // 39385 frames; the one at 1024 starts at 78769 and takes the remaining 21231.
        std::int64_t frames = remaining;
        if (s + l < columns) {
            frames = static_cast<std::int64_t>(std::round(framesPerColumn * static_cast<double>(l)));
            frames = frames == 0 ? 1 : std::min(frames, remaining);
        }
        // The sum can't be negative here: s is at or after the first held column, which starts on
        // frame 0 of the media or later. The conversion to unsigned depends on that.
        const auto bins = columnBins(essenceIndex, channel, static_cast<std::uint64_t>(firstFrame + offset),
                                     static_cast<std::uint64_t>(frames), l);
        // One piece missing from the cache leaves a gap, and the others are still drawn.
        if (!bins)
            continue;
        // Pieces reach past the visible part because they are aligned to 512, so the columns
        // outside it are dropped here. j counts within the piece and s + j within the row.
        for (std::int64_t j = 0; j < static_cast<std::int64_t>(bins->size()); ++j)
            if (first <= s + j && s + j < first + count)
                onColumn(s + j, (*bins)[static_cast<std::size_t>(j)]);
    }
}

// Draws one channel row by one of several paths. A varying gain needs a height per column and goes
// to strokeWaveformColumns. With a constant gain, rows of up to 31 columns are stroked from a
// single lookup; wider ones use the whole-essence image if they can, then an image made for the
// clip up to 4,096 columns, and beyond that just the visible columns are stroked.
void TimelineCanvasRenderer::drawClipWaveform(QPainter& painter, std::int64_t essenceIndex, std::int64_t channel,
                                              std::uint64_t essenceFrames, std::int64_t firstFrame,
                                              std::int64_t frameCount, bool selected,
                                              const std::optional<QColor>& tint, double sampleRate,
                                              const QRectF& row, double pointsPerSecond,
                                              const WaveformClipGain& gain)
{
    const QRectF inset = row.adjusted(1, 1, -1, -1);
    if (inset.width() < 2 || inset.height() < 4)
        return;
    const std::int64_t columns = static_cast<std::int64_t>(inset.width());
    const std::int64_t c = std::max<std::int64_t>(columns, 1);
    const float amplitude = static_cast<float>(inputs.waveformAmplitudeScale);
    if (std::holds_alternative<WaveformClipGain::Varying>(gain.value)) {
        strokeWaveformColumns(painter, essenceIndex, channel, firstFrame, frameCount, selected, inset, tint, gain,
                              amplitude);
        return;
    }
    const float g = std::get<WaveformClipGain::Constant>(gain.value).multiplier;
    const float effective = amplitude * g;
    // Columns before the media's frame 0 stay empty: the held columns, from
    // `held` on, are those of the frames from `skipped` on.
    const std::int64_t held = frameCount > 0 ? firstHeldColumn(firstFrame, frameCount, c) : c;
    // Reached with held equal to c when the span is empty or lies wholly before the media.
    if (held >= c)
        return;
    const std::int64_t skipped = columnStartFrame(held, frameCount, c);
    // Starts the rectangle where the held columns start: with 50 of 200 columns before the media,
    // a row 200 wide begins 50 points further right. The clip image further down covers just those
    // held columns and would be stretched over the silent part otherwise.
    const QRectF heldInset =
        inset.adjusted(inset.width() * static_cast<double>(held) / static_cast<double>(c), 0, 0, 0);
    // The bins cover the held columns alone, so their numbers are moved on by held to land at the
    // right place in the full row.
    if (columns <= 31) {
        const auto bins = columnBins(essenceIndex, channel, static_cast<std::uint64_t>(firstFrame + skipped),
            static_cast<std::uint64_t>(frameCount - skipped), c - held);
        if (!bins)
            return;
        QVector<QLineF> lines;
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(bins->size()); ++k)
            addColumn(lines, inset, held + k, (*bins)[static_cast<std::size_t>(k)], effective);
        strokeLines(painter, lines, waveformStroke(tint, selected));
        return;
    }
    const std::int64_t heightPx = std::max<std::int64_t>(static_cast<std::int64_t>(std::round(inset.height())), 1);
    // Media frames per point at this zoom, at least 1: 48,000 Hz at 20 points per second gives
    // 2,400. The essence image is requested at this scale, so clips of one essence at the same
    // zoom ask for the same image.
    const std::int64_t spp =
        std::max<std::int64_t>(static_cast<std::int64_t>(std::round(sampleRate / pointsPerSecond)), 1);
    // Limited to unity gain, where the height scale is the common amplitude alone and the same
    // image serves all such clips of an essence.
    if (essenceFrames != 0 && g == 1.0f) {
        const QImage image = inputs.waveformStore->essenceBitmap(essenceIndex, channel, spp, heightPx, essenceFrames,
                                                                 effective);
        // The length is capped before the cast, since a larger unsigned value would turn negative.
        const HeldSoundSpan span = heldSoundSpan(firstFrame, frameCount,
            static_cast<std::int64_t>(
                std::min<std::uint64_t>(essenceFrames, std::numeric_limits<std::int64_t>::max())));
        const auto imageColumn = [spp](std::int64_t frame) {
            return static_cast<std::int64_t>(std::round(static_cast<double>(frame) / static_cast<double>(spp)));
        };
        // The image's column of the first frame held, and the clip's: later
        // than its first when the span starts before the media.
        const std::int64_t x0 = imageColumn(firstFrame + span.offset);
        const std::int64_t lead = imageColumn(span.offset);
        if (!image.isNull() && span.frames > 0 && image.width() - x0 > 0) {
            const std::int64_t w = image.width();
            // The clip's columns, of which the image holds those the media
            // reaches: they keep their places and the rest of the row stays
            // empty.
            const std::int64_t width = std::max<std::int64_t>(imageColumn(frameCount), 1);
            // At 2,400 frames per column, a clip of 480,000 frames starting at frame 240,000 has
            // width 200 and x0 100. If the image is 250 wide, 150 columns are shown and fill the
            // first three quarters of the row. When nothing can be shown, control goes on to the
            // clip's own image.
            const std::int64_t shown = std::min<std::int64_t>(w - x0, width - lead);
            if (shown > 0) {
                const QRectF target(
                    inset.left() + inset.width() * static_cast<double>(lead) / static_cast<double>(width), inset.top(),
                    inset.width() * static_cast<double>(shown) / static_cast<double>(width), inset.height());
                drawWaveformImage(painter, image,
                    QRectF(static_cast<double>(x0), 0, static_cast<double>(shown), static_cast<double>(heightPx)),
                    target, tint, selected);
                return;
            }
        }
    }
    if (columns <= 4096) {
        // The frames and columns before the media are left out of the request, matching heldInset.
        // An image that comes back null draws nothing, and the row stays empty for this draw.
        const QImage image =
            inputs.waveformStore->clipBitmap(essenceIndex, channel, static_cast<std::uint64_t>(firstFrame + skipped),
                static_cast<std::uint64_t>(frameCount - skipped), c - held, heightPx, effective);
        if (!image.isNull())
            drawWaveformImage(painter, image, QRectF(0, 0, image.width(), image.height()), heldInset, tint, selected);
        return;
    }
    // Wider rows go through visibleColumns, so the cost follows the visible part and not the
    // clip's full width. The reserve below is capped for the same reason.
    const std::int64_t wide = std::max<std::int64_t>(static_cast<std::int64_t>(std::round(inset.width())), 1);
    QVector<QLineF> lines;
    lines.reserve(static_cast<qsizetype>(std::min<std::int64_t>(wide, 8192)));
    visibleColumns(inset, wide, firstFrame, frameCount, essenceIndex, channel,
                   [&](std::int64_t k, const WaveformPeakBin& bin) { addColumn(lines, inset, k, bin, effective); });
    strokeLines(painter, lines, waveformStroke(tint, selected));
}

// Mixes the image key with the three numbers in turn, so that swapping two of them normally gives
// another hash. A field added to the key should be mixed in here too, or keys that differ in it
// alone will collide.
std::size_t TimelineCanvasRenderer::NarrowedImageKeyHash::operator()(const NarrowedImageKey& key) const noexcept
{
    std::size_t seed = std::hash<qint64>()(key.image);
    for (const std::int64_t part : {key.x, key.width, key.columns})
        seed ^= std::hash<std::int64_t>()(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

// source and target are taken by value because both may be replaced below, when the image is
// narrowed first.
void TimelineCanvasRenderer::drawWaveformImage(QPainter& painter, const QImage& image, QRectF source, QRectF target,
    const std::optional<QColor>& tint, bool selected)
{
    // Scaled without smoothing, a target narrower than the source would skip
    // whole columns, and a transient drawn in one would not show: the source
    // is narrowed to the device columns the target covers, each the union of
    // the columns it takes, and drawn into exactly those.
    const QTransform& device = painter.deviceTransform();
    const auto x = static_cast<std::int64_t>(source.left());
    const auto width = static_cast<std::int64_t>(source.width());
    QImage narrowed;
    // Narrowing works on whole image columns at full height, under a transform that does no more
    // than move and scale. Anything else is drawn with the painter's ordinary scaling.
    if (device.type() <= QTransform::TxScale && static_cast<double>(x) == source.left()
        && static_cast<double>(width) == source.width() && source.top() == 0 && source.height() == image.height()) {
        // Both edges are rounded to whole device columns: a target from 10.4 to 60.2 becomes 10 to
        // 60, which is 50 columns, so a source 120 wide is narrowed to 50. A target at least as
        // wide as the source needs no narrowing.
        const double left = std::floor(device.map(target.topLeft()).x() + 0.5);
        const double right = std::floor(device.map(target.topRight()).x() + 0.5);
        const auto columns = static_cast<std::int64_t>(right - left);
        if (columns >= 1 && columns < width) {
            // An image's cacheKey changes when its contents do, so a rebuilt waveform can't be
            // served a narrowed copy of the old one.
            const NarrowedImageKey key{image.cacheKey(), x, width, columns};
            if (std::optional<QImage> cached = narrowedImages_.value(key)) {
                narrowed = std::move(*cached);
            } else {
                narrowed = narrowWaveformBitmap(image, x, width, columns);
                narrowedImages_.setValue(narrowed, key);
            }
            if (!narrowed.isNull()) {
                // The target is set to the rounded device edges, converted back to the painter's
                // coordinates. Each narrowed column then falls on exactly one device column and
                // isn't resampled again.
                const QTransform back = device.inverted();
                target.setLeft(back.map(QPointF(left, 0)).x());
                target.setRight(back.map(QPointF(right, 0)).x());
                source = QRectF(0, 0, narrowed.width(), narrowed.height());
            }
        }
    }
    const QImage& drawn = narrowed.isNull() ? image : narrowed;
    painter.save();
    // The image serves as a mask for the tint: a layer is filled with the colour, and
    // DestinationIn keeps it only as far as the image is opaque. The layer painter has to end
    // before the layer is drawn.
    if (tint && tint->isValid()) {
        QImage layer(drawn.size().boundedTo(source.size().toSize()).expandedTo(QSize(1, 1)),
            QImage::Format_ARGB32_Premultiplied);
        layer.fill(*tint);
        QPainter layerPainter(&layer);
        layerPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        layerPainter.drawImage(QRectF(QPointF(0, 0), QSizeF(layer.size())), drawn, source);
        layerPainter.end();
        painter.drawImage(target, layer);
    } else {
        // The image's own colour is used, faded by opacity; the restore below puts the painter's
        // opacity back.
        painter.setOpacity(selected ? 0.85 : 0.55);
        painter.drawImage(target, drawn, source);
    }
    painter.restore();
}

// The path for a gain that changes along the clip, where one scale for a whole image won't do.
// Each visible column gets its own height from the envelope.
void TimelineCanvasRenderer::strokeWaveformColumns(QPainter& painter, std::int64_t essenceIndex,
                                                   std::int64_t channel, std::int64_t firstFrame,
                                                   std::int64_t frameCount, bool selected, const QRectF& rect,
                                                   const std::optional<QColor>& tint, const WaveformClipGain& gain,
                                                   float amplitude)
{
    const std::int64_t columns = std::max<std::int64_t>(static_cast<std::int64_t>(std::round(rect.width())), 1);
    QVector<QLineF> lines;
    lines.reserve(static_cast<qsizetype>(std::min<std::int64_t>(columns, 8192)));
    visibleColumns(rect, columns, firstFrame, frameCount, essenceIndex, channel,
                   [&](std::int64_t k, const WaveformPeakBin& bin) {
                       // The gain is read at the middle of the column: with 4 columns, column 0
                       // reads at 0.125 and column 3 at 0.875. columns spans the whole clip, so
                       // this is the clip ratio clipGainAtRatio expects.
                       const double ratio = (static_cast<double>(k) + 0.5) / static_cast<double>(columns);
                       addColumn(lines, rect, k, bin, amplitude * static_cast<float>(clipGainAtRatio(gain, ratio)));
                   });
    strokeLines(painter, lines, waveformStroke(tint, selected));
}

// Draws the fade-in and the fade-out over a finished body. Each fade covers its part with the
// plain fill, draws the waveform again scaled by the fade, then adds a frame and the gain curve.
// Run before drawClipWaveforms, the full-height waveform would show through.
void TimelineCanvasRenderer::drawClipFades(QPainter& painter, const TimelineClip& clip,
                                           const std::vector<TimelineFade>& crossfades, const QColor& fill,
                                           bool selected, const QRectF& body, double pointsPerSecond)
{
    if (!(body.width() > 0) || !(body.height() > 0))
        return;
    const QColor edge = adjustColor(fill);
    // A fade that belongs to a crossfade is left to drawTrackCrossfades. The clip's fade-out is
    // covered when it is the crossfade's previous clip, and its fade-in when it is the next one.
    const auto covered = [&](bool fadeOut) {
        for (const TimelineFade& crossfade : crossfades) {
            const auto& index = fadeOut ? crossfade.previousClipIndex : crossfade.nextClipIndex;
            if (index && *index == clip.index)
                return true;
        }
        return false;
    };
    for (const bool fadeOut : {false, true}) {
        const OutOfLine<TimelineFade>& fade = fadeOut ? clip.fadeOut : clip.fadeIn;
        if (covered(fadeOut) || !fade || !fade->duration)
            continue;
        const double d = fade->duration->seconds();
        // Fades narrower than 3 points are left out: at 20 points per second, that is anything
        // shorter than 0.15 s.
        if (!(d > 0) || !(pointsPerSecond > 0) || pointsPerSecond * d < 3)
            continue;
        const double width = std::min(body.width(), pointsPerSecond * d);
        const QRectF rect(fadeOut ? body.right() - width : body.left(), body.top(), width, body.height());
        const bool power = fade->interpolation && fade->interpolation->kind == TimelineInterpolation::Case::power;
        painter.fillRect(rect, fill);
        drawWaveformOutline(painter, clip, *fade, fadeOut, power, selected, rect);
        painter.setPen(cosmeticPen(edge, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect);
        // Half of the 1.5-wide frame lies inside the rectangle, so the curve is kept that far in
        // and doesn't run over the frame.
        const QRectF inner = rect.adjusted(0.75, 0.75, -0.75, -0.75);
        if (inner.width() < 3 || !(inner.height() > 0))
            continue;
        // About one segment per 4 points, from 8 to 64: an inner width of 100 gives 25, and 400
        // gives 64.
        const int segments = std::min(std::max(static_cast<int>(std::ceil(inner.width() / 4)), 8), 64);
        QPolygonF curve;
        for (int k = 0; k <= segments; ++k) {
            const double t = static_cast<double>(k) / segments;
            // A power fade follows a quarter of a sine, a plain one a straight line: halfway
            // through, the gain is 0.71 against 0.5. drawWaveformOutline scales the peaks by the
            // same formula, so a change here must be made there as well or the curve won't match
            // the waveform.
            const double fraction = fadeOut ? (power ? std::cos(t * std::numbers::pi / 2) : 1 - t)
                                            : (power ? std::sin(t * std::numbers::pi / 2) : t);
            const double x = fadeOut ? inner.right() - inner.width() + inner.width() * t : inner.left() + inner.width() * t;
            curve << QPointF(x, inner.bottom() - inner.height() * fraction);
        }
        painter.save();
        painter.setClipRect(inner, Qt::IntersectClip);
        painter.drawPolyline(curve);
        painter.restore();
    }
}

// Draws just the faded stretch of a clip's waveform into rect, each column scaled by the fade, the
// clip's gain and the display amplitude. Called for plain fades by drawClipFades and for
// crossfades through the callback in drawTrackCrossfades, so it repeats the checks that
// drawClipWaveforms makes.
void TimelineCanvasRenderer::drawWaveformOutline(QPainter& painter, const TimelineClip& clip,
                                                 const TimelineFade& fade, bool fadeOut, bool power, bool selected,
                                                 const QRectF& rect)
{
    const TimelineDocument* document = drawDocument_;
    if (rect.width() < 1 || rect.height() < 4 || !inputs.waveformStore || document == nullptr
        || clip.sourceReferences.empty() || !clip.sourceStart || !clip.sourceDuration || !fade.duration)
        return;
    const auto [references, start] = waveformSources(clip);
    // The channel count is read from the clip's track, as the callers don't pass it, and gives the
    // same row layout as in the body.
    std::int64_t rows = 1;
    if (clip.trackIndex >= 0 && clip.trackIndex < static_cast<std::int64_t>(document->tracks.size()))
        rows = std::max<std::int64_t>(document->tracks[static_cast<std::size_t>(clip.trackIndex)].channelCount, 1);
    const double rowHeight = rect.height() / static_cast<double>(rows);
    const std::int64_t columns = std::max<std::int64_t>(static_cast<std::int64_t>(std::round(rect.width())), 1);
    // The fade's share of the clip's length, needed to read the clip gain at the right place. A
    // fade of 2 s in a clip of 10 s gives 0.2, so a fade-out runs over the ratios 0.8 to 1 and a
    // fade-in over 0 to 0.2.
    double f = 0;
    if (clip.timelineRange && clip.timelineRange->duration > RationalTime::zero)
        f = std::clamp(fade.duration->seconds() / clip.timelineRange->duration.seconds(), 0.0, 1.0);
    // Selection wins over the rendered-effect colour here, so a selected clip's outline stays
    // white.
    const QColor color = inputs.playRenderedEffects && clip.renderedEffect && !selected
        ? CanvasColors::withAlpha(renderedEffectHeader(), 0.85)
        : gray(1, selected ? 0.85 : 0.55);
    const WaveformClipGain gain = waveformClipGain(clip);
    // The media's frames as the engine plays them (as drawClipWaveforms).
    const double rate = playedRateHz();
    const ClipFrameSpan span = clipFrameSpan(clip.timelineRange, start, rate);
    // The fade is counted at the played rate, like the span it is compared with. A fade of less
    // than one frame, or one longer than the clip, is not drawn.
    const auto fadeFrames = static_cast<std::uint64_t>(std::max(fade.duration->seconds() * rate, 0.0));
    const auto sourceFrames = static_cast<std::uint64_t>(std::max<std::int64_t>(span.frames, 0));
    // The span may start before the media's frame 0 (drawn empty there).
    if (fadeFrames < 1 || fadeFrames > sourceFrames
        || !(std::abs(static_cast<double>(span.sourceStart)) + static_cast<double>(sourceFrames) < 9007199254740992.0))
        return;
    // A fade-out takes the last frames of the span: a start of 1,000 with 480,000 frames and a
    // fade of 96,000 begins at 385,000.
    const std::int64_t first = span.sourceStart + static_cast<std::int64_t>(fadeOut ? sourceFrames - fadeFrames : 0);
    for (std::int64_t i = 0; i < rows && i < static_cast<std::int64_t>(references->size()); ++i) {
        const TimelineSourceReference& reference = (*references)[static_cast<std::size_t>(i)];
        if (!reference.essenceIndex || *reference.essenceIndex < 0
            || *reference.essenceIndex >= static_cast<std::int64_t>(document->essences.size()))
            continue;
        const TimelineEssence& essence = document->essences[static_cast<std::size_t>(*reference.essenceIndex)];
        const QRectF row(rect.left(), rect.top() + rowHeight * static_cast<double>(i), rect.width(), rowHeight);
        QVector<QLineF> lines;
        visibleColumns(row, columns, first, static_cast<std::int64_t>(fadeFrames),
                       *reference.essenceIndex, waveformRowChannel(reference.essenceChannel, essence.channelCount),
                       [&](std::int64_t k, const WaveformPeakBin& bin) {
                           // Runs from exactly 0 in the first column to exactly 1 in the last, so
                           // a fade really reaches silence and full level at its ends. A single
                           // column is handled apart, as columns - 1 would be a division by zero.
                           const double t = std::clamp(
                               columns < 2 ? static_cast<double>(k) : static_cast<double>(k) / static_cast<double>(columns - 1),
                               0.0, 1.0);
                           const double fadeGain = fadeOut ? (power ? std::cos(t * std::numbers::pi / 2) : 1 - t)
                                                           : (power ? std::sin(t * std::numbers::pi / 2) : t);
                           const double ratio = fadeOut ? (1 - f) + f * t : f * t;
                           const float scale = static_cast<float>(inputs.waveformAmplitudeScale * fadeGain
                                                                  * clipGainAtRatio(gain, ratio));
                           addColumn(lines, row, k, bin, scale);
                       });
        strokeLines(painter, lines, color);
    }
}

// Draws the video lane from the back forward: the lane, then the block with its sprocket holes and
// name, then the header with three buttons over it. It runs after the tracks, and all three
// rectangles must be present or nothing is drawn.
void TimelineCanvasRenderer::drawVideoLane(QPainter& painter, const TimelineVideoLane& video,
                                           const TimelineLayout& layout)
{
    if (!layout.videoLanePresent)
        return;
    const auto laneRect = layout.videoLaneRect();
    const auto headerRect = layout.videoLaneHeaderRect();
    const auto buttonRect = layout.videoLaneButtonRect();
    if (!laneRect || !headerRect || !buttonRect)
        return;
    const bool dark = inputs.darkAppearance;
    const auto& config = layout.configuration;
    const QRectF lane = *laneRect;
    painter.fillRect(lane, CanvasColors::canvasBackground(dark));
    painter.setPen(cosmeticPen(CanvasColors::separator(dark), 1));
    painter.drawLine(QPointF(layout.bounds.left(), lane.bottom()), QPointF(layout.bounds.right(), lane.bottom()));

    const double x0 = layout.xPosition(RationalTime::fromSeconds(video.startSeconds));
    const double x1 = layout.xPosition(RationalTime::fromSeconds(video.startSeconds + video.durationSeconds));
    // Placed like a clip in clipRectIn, with the same inset and minimum width, so the block lines
    // up with the audio clips below it.
    const QRectF block(x0, lane.top() + config.clipVerticalInset, std::max(x1 - x0, config.minClipWidth),
                       std::max(lane.height() - 2 * config.clipVerticalInset, 1.0));
    const QRectF content = layout.contentRect();
    painter.save();
    painter.setClipRect(content, Qt::IntersectClip);
    painter.fillRect(block, QColor::fromRgbF(0.22f, 0.28f, 0.36f));
    painter.setPen(cosmeticPen(gray(1, 0.2), 1));
    painter.drawRect(block.adjusted(0.5, 0.5, -0.5, -0.5));
    if (inputs.videoSelected) {
        painter.setPen(cosmeticPen(CanvasColors::accent(), 2));
        painter.drawRect(block.adjusted(1, 1, -1, -1));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(gray(0.6, 0.22));
    for (const QRectF& hole : sprocketHoles(block, content))
        painter.drawRoundedRect(hole, hole.height() * 0.3, hole.height() * 0.3);
    painter.setBrush(Qt::NoBrush);
    if (block.width() > 40) {
        const QFont font = uiFont(11, QFont::Medium);
        const double h = lineHeight(font);
        drawLine(painter, QString::fromStdString(video.name),
                 QRectF(block.left() + 6, block.center().y() - h / 2, std::max(block.width() - 12, 1.0), h), font,
                 Qt::white);
    }
    // Ends the clipping to the content area. The header drawn next lies outside that area and
    // would not show.
    painter.restore();

    const QRectF header = *headerRect;
    painter.fillRect(header, CanvasColors::videoLaneHeaderBackground(dark));
    painter.setPen(cosmeticPen(CanvasColors::separator(dark), 1));
    painter.drawLine(QPointF(header.right(), header.top()), QPointF(header.right(), header.bottom()));
    painter.drawLine(QPointF(layout.bounds.left(), header.bottom()), QPointF(layout.bounds.right(), header.bottom()));
    const QFont titleFont = uiFont(12, QFont::DemiBold);
    const double titleHeight = lineHeight(titleFont);
    drawLine(painter, QStringLiteral("VIDEO"),
        QRectF(header.left() + 12, header.center().y() - titleHeight / 2, header.width() - 24, titleHeight), titleFont,
        CanvasColors::secondaryText(dark));

    const QRectF gear = *buttonRect;
    // The layout gives the gear's place and the others follow to its left at its width plus 6. A
    // gear at 200 that is 24 wide puts the trash at 170 and the eye at 140.
    const QRectF trash = gear.translated(-(gear.width() + 6), 0);
    const QRectF eye = trash.translated(-(gear.width() + 6), 0);
    struct Button {
        QRectF rect;
        std::string tooltip;
    };
    // The order matters: the loop below picks colours, sizes and icons by the index, 0 for the
    // gear, 1 for the trash and 2 for the eye.
    const Button buttons[3] = {{gear, "Timecode overlay settings"},
                               {trash, "Remove reference video"},
                               {eye, inputs.videoHidden ? "Show the video window" : "Hide the video window"}};
    for (int b = 0; b < 3; ++b) {
        const QRectF rect = buttons[b].rect;
        // Recorded on each draw without looking for an older entry. That works because
        // forgetTooltipsDrawnAgain has removed the ones under the video lane and its header at the
        // start of this draw.
        generalTooltipEntries.push_back({rect, buttons[b].tooltip});
        const bool active = b == 0 && inputs.overlayPopoverOpen;
        painter.setPen(cosmeticPen(CanvasColors::separator(dark), 1));
        painter.setBrush(active ? CanvasColors::withAlpha(CanvasColors::accent(), 0.9) : gray(dark ? 0.2 : 0.93));
        painter.drawRoundedRect(rect, 4, 4);
        painter.setBrush(Qt::NoBrush);
        const QColor tint = b == 0 ? (active ? QColor(Qt::white) : CanvasColors::secondaryText(dark))
            : b == 1               ? CanvasColors::secondaryText(dark)
                                   : (inputs.videoHidden ? CanvasColors::tertiaryText(dark) : CanvasColors::text(dark));
        const double size = rect.height() * (b == 0 ? 0.66 : b == 1 ? 0.62 : 0.58);
        const QRectF icon(rect.center().x() - size / 2, rect.center().y() - size / 2, size, size);
        painter.setPen(cosmeticPen(tint, 1.4));
        painter.setBrush(b == 0 ? QBrush(tint) : QBrush(Qt::NoBrush));
        if (b == 0) { // gear: a toothed disc with a hole
            painter.setPen(QPen(tint, 2.2, Qt::SolidLine, Qt::RoundCap));
            // Eight spokes 45 degrees apart, whose round ends show past the disc as teeth.
            for (int k = 0; k < 8; ++k) {
                const double a = k * std::numbers::pi / 4;
                painter.drawLine(icon.center(), icon.center() + QPointF(std::cos(a), std::sin(a)) * size * 0.5);
            }
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(icon.center(), size * 0.34, size * 0.34);
            // The hole isn't cut out but painted over in the button's own fill, so this colour
            // must stay the same as the one used for the button above.
            painter.setBrush(active ? CanvasColors::withAlpha(CanvasColors::accent(), 0.9) : gray(dark ? 0.2 : 0.93));
            painter.drawEllipse(icon.center(), size * 0.14, size * 0.14);
        } else if (b == 1) { // trash can
            painter.drawLine(QPointF(icon.left(), icon.top() + size * 0.15), QPointF(icon.right(), icon.top() + size * 0.15));
            painter.drawRect(QRectF(icon.left() + size * 0.15, icon.top() + size * 0.25, size * 0.7, size * 0.75));
        } else { // eye
            QPainterPath path;
            path.moveTo(icon.left(), icon.center().y());
            path.quadTo(icon.center().x(), icon.top() - size * 0.1, icon.right(), icon.center().y());
            path.quadTo(icon.center().x(), icon.bottom() + size * 0.1, icon.left(), icon.center().y());
            painter.drawPath(path);
            painter.setBrush(tint);
            painter.drawEllipse(icon.center(), size * 0.16, size * 0.16);
        }
        painter.setBrush(Qt::NoBrush);
    }
    // Strikes the eye through while the video is hidden. Drawn after the loop so that it lies over
    // the icon.
    if (inputs.videoHidden) {
        const double h = eye.height();
        painter.setPen(QPen(CanvasColors::text(dark), 2.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(eye.center().x() - 0.36 * h, eye.center().y() - 0.36 * h),
                         QPointF(eye.center().x() + 0.36 * h, eye.center().y() + 0.36 * h));
    }
}

void TimelineCanvasRenderer::drawGridLines(QPainter& painter, const TimelineLayout& layout)
{
    const QRectF content = layout.contentRect();
    std::vector<double> xs;
    for (const TimelineRulerMark& mark : layout.rulerMarks(0)) {
        if (mark.style != TimelineRulerMark::Style::major)
            continue;
        // Rounded to a whole point so that the 1-wide line falls on one pixel column. Both limits
        // are then tested on the rounded value, and a line at the right edge itself is left out.
        const double x = std::round(layout.xPosition(RationalTime::fromSeconds(mark.timeSeconds)));
        if (x >= content.left() && x < content.right())
            xs.push_back(x);
    }
    if (xs.empty())
        return;
    // One short fill per lane and mark: tall single fills go through the
    // raster engine's thread pool, which costs more than it saves here.
    const QColor color = inputs.darkAppearance ? gray(1, 0.06) : gray(0, 0.06);
    // The bands are fixed strips counted from the top of the content and don't depend on lane
    // heights. An area 200 high is filled in pieces of 64, 64, 64 and 8.
    const double band = 64;
    for (double y = content.top(); y < content.bottom(); y += band) {
        const double height = std::min(band, content.bottom() - y);
        for (const double x : xs)
            painter.fillRect(QRectF(x, y, 1, height), color);
    }
}

void TimelineCanvasRenderer::drawTrackHighlights(QPainter& painter, const std::vector<std::int64_t>& moving,
                                                 std::int64_t gap, const TimelineLayout& layout, const QRectF& bounds)
{
    const TimelineDocument* document = drawDocument_;
    if (document == nullptr)
        return;
    // The marks span the part of the canvas on screen when it is known, and the full bounds
    // otherwise.
    const QRectF visible = visibleRect.value_or(bounds);
    // The moving tracks are named by id, while the lane is found by position, so this goes through
    // all tracks and doesn't need moving to be in any order.
    for (std::size_t i = 0; i < document->tracks.size(); ++i) {
        if (std::find(moving.begin(), moving.end(), document->tracks[i].id) == moving.end())
            continue;
        const QRectF lane = layout.laneRect(static_cast<std::int64_t>(i));
        painter.fillRect(QRectF(visible.left(), lane.top(), visible.width(), lane.height()),
            CanvasColors::withAlpha(paletteBlue, 0.14));
    }
    // The line marks the drop place above row gap, centred in the spacing between lanes. With that
    // row's top at 100 and a spacing of 4, y is 96 and the line covers 97 to 99, around 98.
    const double y = layout.laneRect(gap).top() - layout.configuration.laneSpacing * 0.5 - 2;
    painter.fillRect(QRectF(visible.left(), y + 1, visible.width(), 2), paletteBlue);
}

} // namespace turnvale
