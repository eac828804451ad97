#pragma once

#include "Turnvale/main-window/TimelineTrackOrder.h"
#include "Turnvale/playback/TCOverlayConfig.h"
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineLookupIndex.h"
#include "Turnvale/timeline-model/TimelineMarker.h"
#include "Turnvale/timeline-model/TrackMonitorState.h"
#include "Turnvale/timeline-model/TransportClock.h"
#include "Turnvale/timeline-view/TimelineSelection.h"
#include "Turnvale/timeline-view/TimelineViewport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace turnvale {

class WaveformPeakStore;

// Lets the main window stop the playhead overlay's playback animation when
// audio stops, without knowing the widget: the canvas host attaches the
// overlay's cancel on every update and detaches it when it goes. Main thread.
class TimelinePlaybackStartArmer final {
public:
    using Cancel = std::function<void(const std::string& reason)>;

    void attach(Cancel cancel) { cancel_ = std::move(cancel); }
    void detach() { cancel_ = nullptr; }
    bool hasPlayheadOverlay() const { return static_cast<bool>(cancel_); }
    // Nothing when no overlay is attached.
    void cancelPlaybackAnimation(const std::string& reason) const
    {
        if (cancel_)
            cancel_(reason);
    }

private:
    Cancel cancel_;
};

// What the canvas, its overlays and its scroll view call back or poll. The
// main window binds these once; they read the live model when they run, so a
// refresh never has to replace them. Absent callbacks are not called. Main thread.
struct TimelineCanvasCallbacks {
    // Providers, polled at display rate.
    std::function<std::vector<float>()> meterDrain;
    std::function<RationalTime()> playheadProvider;
    std::function<double()> playbackRateProvider;
    std::function<std::uint64_t()> transportEpochProvider;

    std::function<void(const TimelineViewport&)> onViewportApplied;
    std::function<void(const TimelineViewport&, const RationalTime&)> onFollowViewport;
    std::function<void(const TimelineViewport&)> onViewportChange;
    std::function<void()> onVideoRespot;
    std::function<void()> onRemoveVideo;
    std::function<void()> onToggleVideoHidden;
    std::function<void()> onSelectVideo;
    std::function<void(const TCOverlayConfig&)> onTCOverlayChange;
    std::function<void(const RationalTime&)> onSeek;
    std::function<void(const std::optional<TimelineMarker>&)> onMarkerSelect;
    std::function<void(const TimelineBreakpointSelection&)> onBreakpointSelect;
    std::function<void(const RationalTime&)> onPlayheadDragStart;
    std::function<void(const RationalTime&)> onPlayheadDrag;
    std::function<void(const RationalTime&)> onPlayheadDragEnd;
    std::function<void(const std::optional<TimelineClipSelection>&, ClipSelectionIntent)> onClipSelection;
    std::function<void(std::int64_t, ClipSelectionIntent)> onTrackHeaderSelection;
    std::function<void()> onSelectAll;
    std::function<void(const ClipSelectionSet&)> onMarqueeSelection;
    std::function<void()> onMarqueeCommit;
    std::function<void(const std::optional<TimelineTimeSelection>&)> onTimeSelectionChange;
    std::function<void(const std::optional<TimelineTimeSelection>&)> onTimeSelectionPreview;
    std::function<void()> onRulerClickResetSelection;
    std::function<void(std::int64_t)> onToggleMute;
    std::function<void(std::int64_t)> onToggleSolo;
    std::function<void(const std::set<std::int64_t>&, std::int64_t)> onReorderTracks;
    // Esc on the canvas (the main window clears the time selection).
    std::function<void()> onClearTimeSelection;
};

// The whole timeline as one value, built by the main window at every update
// and pushed into the canvas, its overlays and its scroll view by the canvas
// host, which compares each field before it redraws. The document and index
// are the session's (or the displayed order's), shared, never copied: the host
// takes new ones when the displayed identity changes. Main thread.
struct TimelineCanvasState {
    std::shared_ptr<const TimelineDocument> document;
    std::shared_ptr<const TimelineLookupIndex> lookupIndex;
    std::optional<DisplayedDocumentIdentity> displayIdentity;
    std::optional<TimelineViewport> viewport;
    std::int64_t viewportPushSerial = 0;
    RationalTime playhead;
    std::optional<PlaybackStartTiming> playbackStartTiming;
    bool isPlaybackAnimating = false;
    std::shared_ptr<TimelinePlaybackStartArmer> playbackArmer;
    bool followsPlayheadWhilePlaying = false;
    // Shared while the selection stands, so that a refresh copies no big
    // selection; null selects nothing.
    std::shared_ptr<const ClipSelectionSet> selectedClips;
    std::vector<TrackMonitorState> trackMonitorStates;
    std::shared_ptr<WaveformPeakStore> waveformStore;
    std::int64_t sessionSampleRateHz = 0; // the rate the session plays at; 0 without one
    std::int64_t waveformCompletedEssenceCount = 0;
    double trackHeightScale = 1;
    std::optional<TimelineVideoLane> videoLane;
    bool videoHidden = false;
    bool videoSelected = false;
    TCOverlayConfig tcOverlayConfig;
    bool showAutomationLanes = false;
    bool snapToClipBoundary = false;
    bool showClipGainInfo = true;
    bool playRenderedEffects = true;
    double waveformAmplitudeScale = 1;
    bool waveformsFollowClipGain = true;
    std::optional<TimelineTimeSelection> timeSelection;
    std::optional<std::int64_t> selectedMarkerID;
    std::optional<TimelineBreakpointSelection> selectedBreakpoint;
};

} // namespace turnvale
