/*
 * Computes the next viewport or track-height step for a zoom command and hands it to the host. The
 * rules work on copies and touch no state; the commands read the host, apply a rule and push the
 * result, with a status text for factor and preset zooms. The host holds the viewport and both
 * vertical zooms, so each command starts from what it reports at that moment.
 */
#include "Turnvale/main-window/ZoomCommands.h"

#include "Turnvale/timeline-model/TimelineTimeRange.h"

#include <algorithm>
#include <array>

namespace turnvale {

namespace ZoomRules {

std::optional<double> presetLevel(int n)
{
    static constexpr std::array<double, 5> levels{1, 4, 16, 64, 256};
    // Keeps n - 1 within the array: 1 reads the first level and 5 the last.
    if (n < 1 || n > 5)
        return std::nullopt;
    return levels[static_cast<std::size_t>(n - 1)];
}

RationalTime zoomAnchor(const TimelineViewport& viewport, const RationalTime& playhead)
{
    const TimelineTimeRange visible{viewport.visibleStart, viewport.visibleDuration};
    if (visible.contains(playhead))
        return playhead;
    // The centre is the start plus half the length: a window of 20 s from 10 s, with the playhead
    // at 40 s, is anchored at 20 s.
    return viewport.visibleStart + RationalTime::fromSeconds(viewport.visibleDuration.seconds() * 0.5);
}

TimelineViewport zoomed(const TimelineViewport& viewport, double factor, const RationalTime& playhead)
{
    TimelineViewport copy = viewport;
    // The anchor comes from the viewport as it was, before the copy changes.
    copy.zoom(factor, zoomAnchor(viewport, playhead));
    return copy;
}

std::optional<TimelineViewport> zoomedToPreset(const TimelineViewport& viewport, int n, const RationalTime& playhead)
{
    const auto level = presetLevel(n);
    if (!level)
        return std::nullopt;
    TimelineViewport copy = viewport;
    copy.setZoomLevel(*level, zoomAnchor(viewport, playhead));
    return copy;
}

TimelineViewport fitted(const TimelineViewport& viewport)
{
    TimelineViewport copy = viewport;
    copy.visibleStart = viewport.fullRange.start;
    copy.visibleDuration = viewport.fullRange.duration;
    // Run last, once both the start and the duration have been replaced.
    copy.normalize();
    return copy;
}

std::string zoomStatusText(double factor, const TimelineViewport& result)
{
    // A factor below 1 shortens the visible time and so reads as "in"; exactly 1 reads as "out".
    // The duration is taken from the resulting viewport, not worked out from the factor.
    return std::string("Timeline zoom ") + (factor < 1 ? "in" : "out") + ": visible "
        + result.visibleDuration.secondsText(3) + "s.";
}

std::string presetStatusText(int n, const TimelineViewport& result)
{
    return "Zoom " + std::to_string(n) + ": visible " + result.visibleDuration.secondsText(3) + "s.";
}

int trackHeightIndexIn(int index)
{
    const int top = static_cast<int>(TrackHeightZoom::ladder.size()) - 1;
    // An index below the ladder comes back to 0, so -3 gives 0 and not -2. One at or past the top
    // gives the top.
    if (index < top)
        return std::max(index + 1, 0);
    return top;
}

int trackHeightIndexOut(int index)
{
    const int top = static_cast<int>(TrackHeightZoom::ladder.size()) - 1;
    if (index < 1)
        return std::max(index, 0);
    // An index past the top first returns to the top instead of stepping down from where it was:
    // with five steps, 4 gives 3 but 9 gives 4.
    if (index <= top)
        return index - 1;
    return top;
}

} // namespace ZoomRules

void ZoomCommands::zoomTimeline(double factor)
{
    const auto viewport = host_.effectiveViewport();
    if (!viewport)
        return;
    const TimelineViewport next = ZoomRules::zoomed(*viewport, factor, host_.currentPlayheadPosition());
    host_.pushViewport(next);
    host_.showStatus(ZoomRules::zoomStatusText(factor, next));
}

void ZoomCommands::zoomToPreset(int n)
{
    // Refused before the host is asked for anything. It also ensures that zoomedToPreset returns a
    // value below, where it is dereferenced unchecked.
    if (!ZoomRules::presetLevel(n))
        return;
    const auto viewport = host_.effectiveViewport();
    if (!viewport)
        return;
    const auto next = ZoomRules::zoomedToPreset(*viewport, n, host_.currentPlayheadPosition());
    host_.pushViewport(*next);
    host_.showStatus(ZoomRules::presetStatusText(n, *next));
}

void ZoomCommands::zoomToFit()
{
    const auto viewport = host_.effectiveViewport();
    if (!viewport)
        return;
    host_.pushViewport(ZoomRules::fitted(*viewport));
}

void ZoomCommands::setTrackHeightIndex(int index)
{
    // Skips the host when the step stays the same, as at either end of the ladder.
    if (host_.trackHeightZoom().index != index)
        host_.setTrackHeightZoom(TrackHeightZoom::at(index));
}

void ZoomCommands::trackHeightZoomIn()
{
    setTrackHeightIndex(ZoomRules::trackHeightIndexIn(host_.trackHeightZoom().index));
}

void ZoomCommands::trackHeightZoomOut()
{
    setTrackHeightIndex(ZoomRules::trackHeightIndexOut(host_.trackHeightZoom().index));
}

void ZoomCommands::resetTrackHeightZoom()
{
    setTrackHeightIndex(TrackHeightZoom::defaultIndex());
}

void ZoomCommands::resetWaveformZoom()
{
    const WaveformZoom reset = WaveformZoom::at(WaveformZoom::defaultIndex());
    if (!(host_.waveformZoom() == reset))
        host_.setWaveformZoom(reset);
}

} // namespace turnvale
