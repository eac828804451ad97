/*
 * Works out the geometry of the timeline and reads it back: where the ruler, marker strip, video
 * lane, track lanes and clips lie, and which time, lane or clip a point falls on. Positions are
 * computed afresh on each call from the layout's own fields, nearly all of them starting from
 * contentRect(). Going down, the track lanes follow the header and the optional video block, with
 * verticalTrackOffset subtracted when a lane is placed and added back when a y is read, so the two
 * directions must change together. The second half chooses tick steps for the ruler and formats
 * their labels; a few free helpers on time ranges and rectangles close it.
 */
#include "Turnvale/timeline-view/TimelineLayout.h"

#include "Turnvale/timeline-view/TimeFormatters.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace turnvale {

namespace {

double seconds(const RationalTime& t) { return t.seconds(); }

// Half away from zero, as the layout's sizes are rounded.
double roundHalfAway(double value) { return std::round(value); }

// A lane number or gap from a double that may be huge or not a number:
// anything beyond the 64-bit range is taken as far past either end.
std::int64_t saturatingFloor(double value)
{
    // Converting NaN to an integer is undefined, so it is caught first. The -1 makes
    // visibleTrackRange come out empty, because its last lane then lies below its first.
    if (std::isnan(value))
        return -1;
    const double f = std::floor(value);
    // 9.0e18 lies just inside the signed 64-bit limit of about 9.22e18, so the conversion stays
    // defined.
    if (f >= 9.0e18)
        return static_cast<std::int64_t>(9.0e18);
    if (f <= -9.0e18)
        return static_cast<std::int64_t>(-9.0e18);
    return static_cast<std::int64_t>(f);
}

// Rounds up by negating the floor of the negated value: 2.3 becomes -2.3, floors to -3 and returns
// 3. NaN needs its own test here, since negating the floor's -1 would give 1.
std::int64_t saturatingCeil(double value) { return std::isnan(value) ? -1 : -saturatingFloor(-value); }

// Ranges are half-open, so touching is not overlapping: a clip over 2-4 s against a window of 4-8
// s gives start 4 and end 4, which is false.
bool overlapsWindow(const TimelineTimeRange& range, const RationalTime& visStart, const RationalTime& visEnd)
{
    const RationalTime start = std::max(range.start, visStart);
    const RationalTime end = std::min(range.end(), visEnd);
    return start < end;
}

// The clip must have a timeline range, as it is dereferenced unchecked. The result points at the
// clip rather than copying it, so it must not outlive the track's clip list.
TimelineIndexedClip indexedClip(const TimelineTrack& track, const TimelineClip& clip)
{
    TimelineIndexedClip indexed;
    indexed.trackID = track.id;
    indexed.trackIndex = track.index;
    indexed.trackNumber = track.trackNumber;
    indexed.clipID = clip.id;
    indexed.clipIndex = clip.index;
    indexed.clip = &clip;
    indexed.timelineRange = *clip.timelineRange;
    indexed.isCurrentPlaybackCandidate = false;
    return indexed;
}

} // namespace

TimelineLayoutConfiguration TimelineLayoutConfiguration::standard(double trackHeightScale)
{
    // std::max would hand a NaN first argument straight back, hence the separate test.
    const double s = std::isnan(trackHeightScale) ? 0.01 : std::max(trackHeightScale, 0.01);
    TimelineLayoutConfiguration configuration;
    // Scale 1 gives lanes of 60 with an inset of 2. At scale 0.1 the height of 6 is raised to 8,
    // and at scale 3 the inset of 6 is held at 5.
    configuration.laneHeight = std::max(roundHalfAway(60 * s), 8.0);
    configuration.clipVerticalInset = std::min(roundHalfAway(2 * s), 5.0);
    return configuration;
}

double TimelineLayout::videoLaneHeight() const
{
    // The video lane shrinks along with the track lanes but stops growing at its own maximum.
    return std::min(configuration.videoLaneMaximumHeight, configuration.laneHeight);
}

double TimelineLayout::videoBlock() const
{
    // The height by which the video lane pushes the tracks down, including the gap beneath it.
    // Whatever converts between y and a track must include it.
    return videoLanePresent ? configuration.laneSpacing + videoLaneHeight() : 0;
}

double TimelineLayout::lanePitch() const { return configuration.laneHeight + configuration.laneSpacing; }

double TimelineLayout::markerStripHeight() const
{
    // Without markers the strip takes no height, so the content moves up to the ruler.
    return document != nullptr && !document->markers.empty() ? configuration.markerStripHeight : 0;
}

double TimelineLayout::headerHeight() const { return configuration.topRulerHeight + markerStripHeight(); }

QRectF TimelineLayout::contentRect() const
{
    const double header = headerHeight();
    // Width and height are kept at 1 or more even when the widget is smaller than its margins;
    // timeAtX divides by this width.
    return QRectF(bounds.x() + configuration.leftColumnWidth, bounds.y() + header,
        std::max(bounds.width() - configuration.leftColumnWidth - configuration.rightInset, 1.0),
        std::max(bounds.height() - header - configuration.bottomInset, 1.0));
}

QRectF TimelineLayout::rulerRect() const
{
    // Shares the content's x and width, so that xPosition holds for ticks and clips alike.
    const QRectF content = contentRect();
    return QRectF(content.x(), bounds.y(), content.width(), configuration.topRulerHeight);
}

QRectF TimelineLayout::markerStripRect() const
{
    const QRectF content = contentRect();
    return QRectF(content.x(), bounds.y() + configuration.topRulerHeight, content.width(), markerStripHeight());
}

std::optional<QRectF> TimelineLayout::videoLaneRect() const
{
    if (!videoLanePresent)
        return std::nullopt;
    const QRectF content = contentRect();
    // Subtracting the offset makes the video lane scroll away together with the tracks.
    return QRectF(content.x(), content.y() - verticalTrackOffset, content.width(), videoLaneHeight());
}

std::optional<QRectF> TimelineLayout::videoLaneHeaderRect() const
{
    if (!videoLanePresent)
        return std::nullopt;
    const QRectF content = contentRect();
    return QRectF(bounds.x(), content.y() - verticalTrackOffset, configuration.leftColumnWidth, videoLaneHeight());
}

std::optional<QRectF> TimelineLayout::videoLaneButtonRect() const
{
    const auto header = videoLaneHeaderRect();
    if (!header)
        return std::nullopt;
    // A 24 by 18 button, 8 in from the header's right edge and centred vertically: in a header 40
    // high it starts 11 below the top.
    return QRectF(header->x() + header->width() - 24 - 8, header->y() + (header->height() - 18) * 0.5, 24, 18);
}

QRectF TimelineLayout::laneRect(std::int64_t trackIndex) const
{
    // The index is not checked against the document, and the rectangle may lie outside the content
    // when scrolled.
    const QRectF content = contentRect();
    return QRectF(content.x(),
        content.y() + videoBlock() + lanePitch() * static_cast<double>(trackIndex) - verticalTrackOffset,
        content.width(), configuration.laneHeight);
}

double TimelineLayout::contentHeight() const
{
    if (document == nullptr)
        return bounds.height();
    // An empty document still gets the height of one lane. Gaps lie only between lanes, so three
    // tracks count three heights and two spacings.
    const double n = static_cast<double>(std::max<std::size_t>(document->tracks.size(), 1));
    return configuration.bottomInset + headerHeight() + videoBlock() + configuration.laneHeight * n
        + configuration.laneSpacing * (n - 1);
}

double TimelineLayout::xPosition(const RationalTime& time) const
{
    const QRectF content = contentRect();
    // An empty window has no scale to divide by, so each time lands on the left edge.
    if (visibleRange.duration <= RationalTime::zero)
        return content.x();
    // Not clamped: times outside the window give an x outside the content. With a window of 10-20
    // s and content at x 100, 500 wide, 12 s falls at 200 and 8 s at 0.
    return content.x() + seconds(time - visibleRange.start) / seconds(visibleRange.duration) * content.width();
}

RationalTime TimelineLayout::timeAtX(double x) const
{
    if (visibleRange.duration <= RationalTime::zero)
        return visibleRange.start;
    const QRectF content = contentRect();
    // Unlike xPosition this clamps, so a pointer beyond either side reads as the window's start or
    // end.
    const double clamped = std::clamp(x, content.x(), content.x() + content.width());
    return rationalFromSeconds(seconds(visibleRange.start)
        + seconds(visibleRange.duration) * (clamped - content.x()) / content.width());
}

std::optional<std::int64_t> TimelineLayout::trackIndexAtY(double y) const
{
    if (document == nullptr || document->tracks.empty())
        return std::nullopt;
    // The inverse of laneRect: the distance below the top of the first track lane, with scrolling
    // undone.
    const double d = y - contentRect().y() - videoBlock() + verticalTrackOffset;
    // Written as a negation so that NaN is rejected along with points above the first lane.
    if (!(d >= 0))
        return std::nullopt;
    const double pitch = lanePitch();
    const double lanes = std::trunc(d / pitch);
    // Compared while still a double, so a huge or NaN quotient never reaches the integer
    // conversion.
    if (!(lanes < static_cast<double>(document->tracks.size())))
        return std::nullopt;
    const auto i = static_cast<std::int64_t>(lanes);
    // What remains is the depth into the lane and the gap below it. With lanes of 60 and gaps of
    // 4, a distance of 130 is 2 into lane 2, while 62 falls in the gap after lane 0 and gives
    // nothing. The lane's bottom edge itself still counts as the lane.
    const double r = d - pitch * static_cast<double>(i);
    if (r <= configuration.laneHeight)
        return i;
    return std::nullopt;
}

TrackIndexRange TimelineLayout::visibleTrackRange(const std::optional<QRectF>& rect) const
{
    if (document == nullptr || document->tracks.empty())
        return {};
    const QRectF content = contentRect();
    // Without a rectangle the whole content is used; a given one is cut to the content's top and
    // bottom.
    const QRectF target = rect.value_or(content);
    const double top = std::max(content.y(), target.y());
    const double bottom = std::min(content.y() + content.height(), target.y() + target.height());
    if (top > bottom)
        return {};
    const double pitch = lanePitch();
    std::int64_t first = saturatingFloor((top - content.y() - videoBlock() + verticalTrackOffset) / pitch);
    // Rounding up can include a lane just past the bottom edge. With a pitch of 64, no offset and
    // no video lane, a content 200 high gives 3.125, so lane 4 is included if it exists although
    // it starts at 256.
    std::int64_t last = saturatingCeil((verticalTrackOffset + bottom - content.y() - videoBlock()) / pitch);
    last = std::min(static_cast<std::int64_t>(document->tracks.size()) - 1, last);
    // The start is negative when the rectangle begins over the video lane, so it is raised to the
    // first track.
    first = std::max<std::int64_t>(first, 0);
    if (last < first)
        return {};
    // The end is exclusive, hence the 1 added to the last lane.
    return {first, last + 1};
}

std::vector<TimelineIndexedClip> TimelineLayout::visibleIndexedClips(const TimelineTrack& track) const
{
    std::vector<TimelineIndexedClip> result;
    // With a lookup index the clips come from it in its order; without one the track is scanned
    // and keeps its own order.
    if (lookupIndex != nullptr) {
        for (const TimelineIndexedClip* clip : lookupIndex->clipsIntersecting(track.index, visibleRange))
            result.push_back(*clip);
        return result;
    }
    const RationalTime visEnd = visibleRange.end();
    for (const TimelineClip& clip : track.clips) {
        if (!clip.timelineRange || clip.timelineRange->duration <= RationalTime::zero)
            continue;
        if (overlapsWindow(*clip.timelineRange, visibleRange.start, visEnd))
            result.push_back(indexedClip(track, clip));
    }
    return result;
}

std::vector<const TimelineClip*> TimelineLayout::visibleClips(const TimelineTrack& track) const
{
    // The pointers refer to clips held elsewhere and must not be kept beyond them.
    std::vector<const TimelineClip*> result;
    for (const TimelineIndexedClip& indexed : visibleIndexedClips(track)) result.push_back(indexed.clip);
    return result;
}

std::pair<std::optional<TimelineClip>, std::optional<TimelineClip>> TimelineLayout::neighbouringClips(
    const TimelineTrack& track) const
{
    // An empty window has no before or after, so both sides stay empty.
    if (visibleRange.duration <= RationalTime::zero)
        return {};
    if (lookupIndex != nullptr) {
        const auto neighbours = lookupIndex->neighbouringClips(track.index, visibleRange);
        std::pair<std::optional<TimelineClip>, std::optional<TimelineClip>> result;
        if (neighbours.previous != nullptr)
            result.first = *neighbours.previous->clip;
        if (neighbours.next != nullptr)
            result.second = *neighbours.next->clip;
        return result;
    }
    const RationalTime visEnd = visibleRange.end();
    const TimelineClip* previous = nullptr;
    const TimelineClip* next = nullptr;
    for (const TimelineClip& clip : track.clips) {
        if (!clip.timelineRange || clip.timelineRange->duration <= RationalTime::zero)
            continue;
        const RationalTime start = clip.timelineRange->start;
        const RationalTime end = clip.timelineRange->end();
        // Keeps the latest end at or before the window: for a window starting at 10 s, a clip
        // ending at 9 s wins over one ending at 4 s. Of equal ends the first in the track is kept.
        if (end <= visibleRange.start && (previous == nullptr || previous->timelineRange->end() < end))
            previous = &clip;
        // The mirror case: the earliest start at or after the window's end.
        if (start >= visEnd && (next == nullptr || start < next->timelineRange->start))
            next = &clip;
    }
    std::pair<std::optional<TimelineClip>, std::optional<TimelineClip>> result;
    if (previous != nullptr)
        result.first = *previous;
    if (next != nullptr)
        result.second = *next;
    // The neighbours are returned as copies, so they do not depend on the document staying alive.
    return result;
}

std::optional<QRectF> TimelineLayout::clipRect(const TimelineTrack& track, const TimelineClip& clip) const
{
    if (!clip.timelineRange || clip.timelineRange->duration <= RationalTime::zero)
        return std::nullopt;
    const QRectF lane = laneRect(track.index);
    const double x0 = xPosition(clip.timelineRange->start);
    const double x1 = xPosition(clip.timelineRange->end());
    const double inset = configuration.clipVerticalInset;
    // Very short clips are widened to the right up to the minimum width and may cover the start of
    // the next clip. The rectangle is not cut to the visible window.
    return QRectF(x0, lane.y() + inset, std::max(x1 - x0, configuration.minClipWidth),
        std::max(lane.height() - 2 * inset, 1.0));
}

std::optional<TimelineClipSelection> TimelineLayout::hitTestClip(double x, double y) const
{
    const QRectF content = contentRect();
    // The content's own middle height stands in for y, so this tests x alone; the lane is found
    // from y below.
    if (!rectContainsPoint(content, x, content.y() + content.height() * 0.5))
        return std::nullopt;
    const auto i = trackIndexAtY(y);
    if (!i || *i >= static_cast<std::int64_t>(document->tracks.size()))
        return std::nullopt;
    // The track is taken by position, while clipRect places it by its index field. The two must
    // agree, or the rectangle lies in another lane and nothing is hit.
    const TimelineTrack& track = document->tracks[static_cast<std::size_t>(*i)];
    const std::vector<TimelineIndexedClip> clips = visibleIndexedClips(track);
    const RationalTime visEnd = visibleRange.end();
    // Goes backwards so that the later clip wins where rectangles overlap.
    for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
        const auto& range = it->clip->timelineRange;
        if (!range || range->duration <= RationalTime::zero || !overlapsWindow(*range, visibleRange.start, visEnd))
            continue;
        const auto rect = clipRect(track, *it->clip);
        if (rect && rectContainsPoint(*rect, x, y))
            return TimelineClipSelection{track.id, it->clip->id};
    }
    return std::nullopt;
}

std::int64_t TimelineLayout::reorderInsertionIndex(double y) const
{
    if (document == nullptr || document->tracks.empty())
        return 0;
    // Returns a gap, not a lane: 0 is above the first track and the track count is below the last.
    // Adding a half switches gaps midway through the pitch: at a pitch of 64, a point 20 into lane
    // 1 gives 1.81 and so gap 1, while 40 into it gives 2.125 and gap 2.
    const double g = std::floor((y - contentRect().y() - videoBlock() + verticalTrackOffset) / lanePitch() + 0.5);
    const auto count = static_cast<std::int64_t>(document->tracks.size());
    if (std::isnan(g) || g <= 0)
        return 0;
    if (g >= static_cast<double>(count))
        return count;
    return static_cast<std::int64_t>(g);
}

namespace {

// The ruler's steps in whole units: frames of the document's timecode, or
// hundredths of a second without one. A timecode's seconds are counted as
// its nominal frames (30 frames, 1.001 s, at 29.97), so every step is a whole
// number of frames and the labelled ticks read whole timecode seconds.
struct RulerSteps {
    // Kept as a fraction so that a rate such as 30000/1001 is not rounded before the
    // multiplication in seconds().
    double unitNumerator = 1; // one unit lasts numerator / denominator seconds
    double unitDenominator = 100;
    std::array<std::int64_t, 13> steps{1, 5, 10, 50, 100, 500, 1000, 3000, 6000, 30000, 60000, 180000, 360000};

    double seconds(std::int64_t units) const { return static_cast<double>(units) * unitNumerator / unitDenominator; }
};

RulerSteps rulerSteps(const TimelineDocument* document)
{
    if (document == nullptr || !document->timecode)
        return {};
    const TimelineTimecode& tc = *document->timecode;
    TimelineRational rate{tc.fps, 1};
    // A usable edit rate sets the true length of a frame; otherwise the nominal fps does. With
    // neither, the steps fall back to hundredths.
    if (tc.editRate && tc.editRate->numerator >= 1 && tc.editRate->denominator >= 1)
        rate = *tc.editRate;
    else if (tc.fps == 0)
        return {};
    const double perSecond = static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator);
    // At 29.97 with fps 30 a second step is 30 units of 1001/30000 s each. Without an fps the edit
    // rate is rounded, so 24000/1001 gives 24. The lower bound keeps steps above zero, as they are
    // used as divisors, and the upper one keeps the hour step within 64 bits.
    const std::int64_t second =
        tc.fps != 0 ? tc.fps : std::max<std::int64_t>(std::llround(std::min(perSecond, 1.0e6)), 1);
    return {static_cast<double>(rate.denominator), static_cast<double>(rate.numerator),
        {1, 2, 5, 10, second, 5 * second, 10 * second, 30 * second, 60 * second, 300 * second, 600 * second,
            1800 * second, 3600 * second}};
}

} // namespace

std::vector<TimelineRulerMark> TimelineLayout::rulerMarks(double marginSeconds) const
{
    std::vector<TimelineRulerMark> marks;
    const double V = seconds(visibleRange.duration);
    const double width = contentRect().width();
    // The negated tests also turn away NaN.
    if (!(V > 0) || !(width > 0))
        return marks;

    const RulerSteps table = rulerSteps(document);
    const double p = width / V;
    // Gives the first step in the table drawn at least this many points wide, or the last step
    // when none is.
    auto firstReaching = [&](double points) {
        for (const std::int64_t s : table.steps) {
            if (p * table.seconds(s) >= points)
                return s;
        }
        return table.steps.back();
    };
    // A 10 s window 1000 wide has 100 points per second. Without a timecode, 10 points choose 0.1
    // s for micro, 40 choose 0.5 s for minor and 80 choose 1 s for major.
    std::int64_t micro = firstReaching(10);
    std::int64_t minor = std::max(firstReaching(40), micro);
    std::int64_t halfCap = table.steps.front();
    for (auto it = table.steps.rbegin(); it != table.steps.rend(); ++it) {
        if (table.seconds(*it) <= V * 0.5) {
            halfCap = *it;
            break;
        }
    }
    // Major is held to a step of at most half the window where the table has one, so that labels
    // do not become too sparse, but it may not drop below minor.
    const std::int64_t major = std::max(std::min(firstReaching(80), halfCap), minor);
    // The walk goes over the finest ticks, so each coarser step must be a
    // whole number of finer ones: a whole second is not (at 24 fps, five
    // frames; at 29.97, any number of frames) and would never be reached,
    // taking the labels with it. A level lacking a step that divides the one
    // above, at half its spacing or more, joins the one above.
    auto dividing = [&](std::int64_t step, std::int64_t above, double points) {
        if (above % step == 0)
            return step;
        // Starts from the step above, which is the answer if no finer one fits. At 24 fps and 60
        // points per second, micro starts as 5 frames, which does not divide a minor of 24; 2
        // frames does and is 5 points wide, so it is taken.
        std::int64_t best = above;
        for (const std::int64_t s : table.steps) {
            if (s <= step && above % s == 0 && p * table.seconds(s) >= points && (best == above || s > best))
                best = s;
        }
        return best;
    };
    // Minor must be settled before micro, because micro has to divide the final minor.
    minor = dividing(minor, major, 20);
    micro = dividing(micro, minor, 5);

    const double microSeconds = table.seconds(micro);
    // A negative or NaN margin counts as none.
    const double m = marginSeconds >= 0 ? marginSeconds : 0;
    const double start = seconds(visibleRange.start);
    const double end = seconds(visibleRange.end());
    // A thousandth of a step of tolerance, so that rounding does not drop a tick lying right on
    // the lower edge.
    const double eps = microSeconds * 0.001;
    const double lower = start - m - eps;
    const double upper = end + m + microSeconds;
    // A tick count or position that cannot be represented (absurd margins or
    // windows) gives no marks rather than an endless walk.
    const double first = std::floor((start - m) / microSeconds);
    const double expected = (upper - (start - m)) / microSeconds;
    if (!std::isfinite(expected) || expected > 1.0e6 || !std::isfinite(first)
        || std::fabs(first) * static_cast<double>(micro) > 1.0e15)
        return marks;
    // Only an estimate for the window itself; marks in the margins may make the vector grow.
    marks.reserve(static_cast<std::size_t>(std::trunc(V / microSeconds)) + 8);

    // Moves the label texts only, not the ticks: with a composition start of 3600 s, the mark at 5
    // s reads as one hour and five seconds.
    const double labelOrigin = document != nullptr && document->compositionStart ? seconds(*document->compositionStart) : 0;
    const std::optional<TimelineTimecode> timecode = document != nullptr ? document->timecode : std::nullopt;
    const bool showFraction = microSeconds < 1;
    // Ticks are whole multiples of micro counted from time zero, not from the window's edge, so
    // they keep their times while scrolling. Stepping in integers avoids accumulated error and
    // makes the remainder tests exact.
    auto units = static_cast<std::int64_t>(first) * micro;
    for (std::size_t guard = 0; guard < 2'000'000; ++guard, units += micro) {
        const double t = table.seconds(units);
        if (t > upper)
            break;
        if (t < lower)
            continue;
        // Major is tested first because its ticks are multiples of minor too.
        if (units % major == 0)
            marks.push_back({t, rulerLabelText(showFraction, timecode, labelOrigin + t), TimelineRulerMark::Style::major});
        else
            marks.push_back({t, std::nullopt,
                units % minor == 0 ? TimelineRulerMark::Style::minor : TimelineRulerMark::Style::micro});
    }
    return marks;
}

TimelineTimeRange timelineFullRange(const TimelineDocument* document)
{
    const TimelineTimeRange oneSecond{RationalTime::zero, RationalTime(1, 1)};
    if (document == nullptr)
        return oneSecond;
    std::vector<RationalTime> ends;
    for (const TimelineTrack& track : document->tracks) {
        for (const TimelineClip& clip : track.clips) {
            if (clip.timelineRange)
                ends.push_back(clip.timelineRange->end());
        }
    }
    const RationalTime maxEnd = maxRationalTime(ends).value_or(RationalTime::zero);
    RationalTime duration = document->timelineDuration.value_or(RationalTime::zero);
    // A clip reaching past the stated duration extends the range: 10 s stated with a clip ending
    // at 12 s gives 12 s.
    if (duration < maxEnd)
        duration = maxEnd;
    if (duration > RationalTime::zero)
        return {RationalTime::zero, duration};
    // The result has a positive length even for an empty document, so it can serve as a divisor
    // for a time scale.
    return oneSecond;
}

std::string rulerLabelText(bool showFraction, const std::optional<TimelineTimecode>& timecode, double x)
{
    // Far beyond any timeline; keeps the integer fields representable.
    x = x >= 0 ? std::min(x, 1.0e12) : 0;
    if (timecode && timecode->fps != 0) {
        const std::int64_t fps = timecode->fps;
        const RationalTime time = RationalTime::fromSeconds(x);
        // Only these two rates get drop-frame numbering; other rates with the flag are counted
        // plainly and differ just in the separator.
        if (timecode->isDropFrame && (fps == 30 || fps == 60))
            return formatDropFrameTimecode(time, fps, timecode->editRate);
        const char* separator = timecode->isDropFrame ? ";" : ":";
        const TimelineRational rate = timecode->editRate && timecode->editRate->numerator >= 1
                && timecode->editRate->denominator >= 1
            ? *timecode->editRate
            : TimelineRational{fps, 1};
        // Frames are counted at the edit rate but split below by the nominal fps, the usual way of
        // non-drop timecode.
        std::int64_t frames = std::max(time, RationalTime::zero).editUnits(rate);
        // Wraps after 24 hours of nominal frames, so at 25 fps frame 2,160,000 reads as zero
        // again.
        frames = std::max<std::int64_t>(frames, 0) % (fps * 86400);
        // At 25 fps, 93,784 frames split into 1 hour, 2 minutes, 31 seconds and 9 frames:
        // 01:02:31:09.
        const std::int64_t hours = frames / (fps * 3600);
        const std::int64_t minutes = (frames - hours * fps * 3600) / (fps * 60);
        const std::int64_t secs = (frames % (fps * 60)) / fps;
        const std::int64_t frame = frames % fps;
        return fmt::format("{:02d}:{:02d}:{:02d}{}{:02d}", hours, minutes, secs, separator, frame);
    }
    const auto h = static_cast<std::int64_t>(std::trunc(x / 3600));
    const auto m = static_cast<std::int64_t>(std::trunc(std::fmod(x / 60, 60)));
    const double s = std::fmod(x, 60);
    const auto wholeS = static_cast<std::int64_t>(std::round(s));
    // Hours appear only once there are some: 3725.5 s with fractions reads 1:02:05.50, and 65.25 s
    // reads 1:05.25.
    if (h > 0) {
        return showFraction ? fmt::format("{}:{:02d}:{:05.2f}", h, m, s) : fmt::format("{}:{:02d}:{:02d}", h, m, wholeS);
    }
    return showFraction ? fmt::format("{}:{:05.2f}", m, s) : fmt::format("{}:{:02d}", m, wholeS);
}

std::optional<TimelineTimeRange> intersectTimeRanges(const TimelineTimeRange& a, const TimelineTimeRange& b)
{
    const RationalTime start = b.start > a.start ? b.start : a.start;
    const RationalTime aEnd = a.end();
    const RationalTime bEnd = b.end();
    const RationalTime end = bEnd < aEnd ? bEnd : aEnd;
    // Ranges that merely touch share nothing: 0-4 s and 4-6 s give no result, while 0-5 s and 4-6
    // s give a range of 1 s starting at 4 s.
    if (start < end)
        return TimelineTimeRange{start, end - start};
    return std::nullopt;
}

std::optional<RationalTime> maxRationalTime(const std::vector<RationalTime>& times)
{
    // No times is kept apart from a maximum of zero; timelineFullRange chooses zero for that case
    // itself.
    if (times.empty())
        return std::nullopt;
    RationalTime best = times.front();
    for (const RationalTime& t : times) {
        if (best < t)
            best = t;
    }
    return best;
}

bool rectContainsPoint(const QRectF& rect, double x, double y)
{
    // The right and bottom edges are excluded, so of two rectangles sharing an edge only one
    // contains a point on it.
    return x >= rect.x() && x < rect.x() + rect.width() && y >= rect.y() && y < rect.y() + rect.height();
}

} // namespace turnvale
