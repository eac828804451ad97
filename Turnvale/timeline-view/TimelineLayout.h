#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineLookupIndex.h"
#include "Turnvale/timeline-model/TimelineTimeRange.h"
#include "Turnvale/timeline-model/TimelineTimecode.h"
#include "Turnvale/timeline-view/TimelineSelection.h"

#include <QRectF>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace turnvale {

// The timeline's layout constants; `standard` is their only source.
struct TimelineLayoutConfiguration {
    double leftColumnWidth = 224;
    double trackMeterLaneWidth = 8;
    double trackMeterGap = 6;
    double trackNumberGutterWidth = 30;
    double rightInset = 12;
    double topRulerHeight = 23;
    double markerStripHeight = 18;
    double laneHeight = 60;
    double laneSpacing = 2;
    double clipVerticalInset = 2;
    double clipVerticalInsetMaximum = 5;
    double videoLaneMaximumHeight = 150;
    double bottomInset = 10;
    double minClipWidth = 2;
    double playheadHandleWidth = 15;
    double playheadHandleHeight = 12;
    double playheadHandleHitOutset = 5;
    double selectionBracketWidth = 12;
    double selectionBracketHeight = 8;
    double dragAutoPanEdgeWidth = 44;
    double dragAutoPanVisibleFraction = 0.035;
    double clipGainLabelInset = 6;
    double clipGainLabelMinClipWidth = 50;

    // Lane height and clip inset follow the track-height scale.
    static TimelineLayoutConfiguration standard(double trackHeightScale);

    bool operator==(const TimelineLayoutConfiguration&) const = default;
};

struct TimelineRulerMark {
    enum class Style { major, minor, micro };

    double timeSeconds = 0; // timeline seconds
    std::optional<std::string> label; // major ticks only
    Style style = Style::micro;

    bool operator==(const TimelineRulerMark&) const = default;
};

// A half-open range of track positions.
struct TrackIndexRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;

    bool isEmpty() const { return upper <= lower; }
    bool operator==(const TrackIndexRange&) const = default;
};

// Where everything of the timeline lies for one view size and visible window.
// Built for one draw, hit test or drag step and dropped; y grows downward.
// The document and lookup index are borrowed and must outlive the layout.
struct TimelineLayout {
    const TimelineDocument* document = nullptr;
    QRectF bounds;
    TimelineTimeRange visibleRange;
    double verticalTrackOffset = 0;
    TimelineLayoutConfiguration configuration;
    const TimelineLookupIndex* lookupIndex = nullptr;
    bool videoLanePresent = false;

    double videoLaneHeight() const;
    double videoBlock() const;
    double lanePitch() const;
    double markerStripHeight() const;
    double headerHeight() const;
    QRectF contentRect() const;

    QRectF rulerRect() const;
    QRectF markerStripRect() const;
    std::optional<QRectF> videoLaneRect() const;
    std::optional<QRectF> videoLaneHeaderRect() const;
    std::optional<QRectF> videoLaneButtonRect() const;
    QRectF laneRect(std::int64_t trackIndex) const;
    double contentHeight() const;

    double xPosition(const RationalTime& time) const;
    RationalTime timeAtX(double x) const;
    std::optional<std::int64_t> trackIndexAtY(double y) const;
    // Tracks touching `rect` (the content rectangle when none is given).
    TrackIndexRange visibleTrackRange(const std::optional<QRectF>& rect = std::nullopt) const;

    std::vector<TimelineIndexedClip> visibleIndexedClips(const TimelineTrack& track) const;
    // Views into the track's clips (or the index's document): valid while it lives.
    std::vector<const TimelineClip*> visibleClips(const TimelineTrack& track) const;
    // The clip ending last at or before the window and the one starting first
    // at or after it.
    std::pair<std::optional<TimelineClip>, std::optional<TimelineClip>> neighbouringClips(const TimelineTrack& track) const;
    std::optional<QRectF> clipRect(const TimelineTrack& track, const TimelineClip& clip) const;
    std::optional<TimelineClipSelection> hitTestClip(double x, double y) const;
    std::int64_t reorderInsertionIndex(double y) const;

    // Ticks and labels of the ruler; `marginSeconds` widens the window on
    // both sides so that labels partly off screen are produced too.
    std::vector<TimelineRulerMark> rulerMarks(double marginSeconds) const;
};

// The document's full range: from zero to the later of its duration and its
// last clip end; one second when empty.
TimelineTimeRange timelineFullRange(const TimelineDocument* document);

// The label of a ruler tick at `seconds` (timecode when there is one).
std::string rulerLabelText(bool showFraction, const std::optional<TimelineTimecode>& timecode, double seconds);

// Touching ranges do not intersect.
std::optional<TimelineTimeRange> intersectTimeRanges(const TimelineTimeRange& a, const TimelineTimeRange& b);

// The largest element, the earliest of equal maxima; none when empty.
std::optional<RationalTime> maxRationalTime(const std::vector<RationalTime>& times);

// Containment with the left and top edges inside and the right and bottom
// edges outside.
bool rectContainsPoint(const QRectF& rect, double x, double y);

} // namespace turnvale
