#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-view/TimelineViewport.h"
#include "Turnvale/transport/ZoomSteps.h"

#include <optional>
#include <string>

namespace turnvale {

// The zoom commands as pure functions of the displayed viewport.
namespace ZoomRules {

// Level of preset n (1 to 5): 1, 4, 16, 64, 256; none outside.
std::optional<double> presetLevel(int n);

// The playhead when the visible window holds it, else the window's centre.
RationalTime zoomAnchor(const TimelineViewport& viewport, const RationalTime& playhead);

TimelineViewport zoomed(const TimelineViewport& viewport, double factor, const RationalTime& playhead);
std::optional<TimelineViewport> zoomedToPreset(const TimelineViewport& viewport, int n, const RationalTime& playhead);
TimelineViewport fitted(const TimelineViewport& viewport);

// "Timeline zoom out: visible 20.000s." and "Zoom 3: visible 10.000s.".
std::string zoomStatusText(double factor, const TimelineViewport& result);
std::string presetStatusText(int n, const TimelineViewport& result);

// Track-height steps; the index is never outside the ladder.
int trackHeightIndexIn(int index);
int trackHeightIndexOut(int index);

} // namespace ZoomRules

// What the zoom commands need of the main window. Main thread.
class ZoomHost {
public:
    virtual ~ZoomHost() = default;
    // The viewport on screen (settling, then following, then stored); none
    // without a session.
    virtual std::optional<TimelineViewport> effectiveViewport() = 0;
    virtual RationalTime currentPlayheadPosition() = 0;
    // Stores the viewport for the session and has the canvas take it.
    virtual void pushViewport(const TimelineViewport& viewport) = 0;
    virtual TrackHeightZoom trackHeightZoom() = 0;
    virtual void setTrackHeightZoom(const TrackHeightZoom& zoom) = 0;
    virtual WaveformZoom waveformZoom() = 0;
    virtual void setWaveformZoom(const WaveformZoom& zoom) = 0;
    virtual void showStatus(const std::string& text) = 0;
};

// The horizontal and vertical zoom commands. Main thread.
class ZoomCommands {
public:
    explicit ZoomCommands(ZoomHost& host) : host_(host) {}

    void zoomTimeline(double factor);
    void zoomToPreset(int n);
    void zoomToFit();
    void trackHeightZoomIn();
    void trackHeightZoomOut();
    void resetTrackHeightZoom();
    void resetWaveformZoom();

private:
    void setTrackHeightIndex(int index);
    ZoomHost& host_;
};

} // namespace turnvale
