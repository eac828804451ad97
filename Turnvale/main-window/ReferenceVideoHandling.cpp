/*
 * Takes a reference video from choice to playback in two stages. A file is probed through the host
 * and the answer kept as a pending spot; the sheet built from that spot then either cancels it or
 * commits it with an offset, which sets up and opens the controller. The loaded video, the hidden
 * flag and the selection live in the host, the pending spot here. The port class forwards the
 * controller interface to VideoSyncController.
 */
#include "Turnvale/main-window/ReferenceVideoHandling.h"

#include "Turnvale/main-window/DeckBinding.h"
#include "Turnvale/playback/VideoSyncController.h"

#include <variant>

namespace turnvale {

void VideoSyncControllerPort::applyOverlayConfig(const TCOverlayConfig& config)
{
    controller_.applyOverlayConfig(config);
}

void VideoSyncControllerPort::setBaseOffset(double seconds)
{
    // A new base offset starts without a nudge, so frames nudged for an earlier spot don't carry
    // over.
    controller_.baseOffsetSeconds = seconds;
    controller_.nudgeFrames = 0;
}

void VideoSyncControllerPort::close() { controller_.close(); }

void VideoSyncControllerPort::prepare(std::function<std::optional<HeardPosition>()> renderedClock,
    std::function<std::string(double)> timecodeFormatter, const std::filesystem::path& url)
{
    // Only fills in fields and opens nothing; commitVideoSpot calls this before open(), so that
    // they are in place by then.
    controller_.renderedClock = std::move(renderedClock);
    controller_.timecodeFormatter = std::move(timecodeFormatter);
    controller_.currentURL = url.string();
}

void VideoSyncControllerPort::installEscMonitor() { controller_.installEscMonitor(); }

void VideoSyncControllerPort::open() { controller_.open(); }

void VideoSyncControllerPort::setHidden(bool hidden) { controller_.setHidden(hidden); }

void VideoSyncControllerPort::setSize(const std::string& name) { controller_.setSize(name); }

void VideoSyncControllerPort::setOnPictureClosed(std::function<void()> handler)
{
    controller_.onPictureClosed = std::move(handler);
}

ReferenceVideoHandling::ReferenceVideoHandling(ReferenceVideoHost& host, ReferenceVideoController& controller)
    : host_(host), controller_(controller), self_(std::make_shared<ReferenceVideoHandling*>(this))
{
    // The handler stays with the controller, so it holds self_ weakly: a shared copy would keep
    // the cell alive and leave its raw pointer dangling once this object is gone.
    std::weak_ptr<ReferenceVideoHandling*> weak = self_;
    controller_.setOnPictureClosed([weak] {
        if (const auto self = weak.lock())
            (*self)->pictureClosed();
    });
}

void ReferenceVideoHandling::importReferenceVideo()
{
    if (host_.displayedDocument() == nullptr) {
        host_.presentDocumentFailure(noDocumentTitle, noDocumentImportMessage);
        return;
    }
    if (host_.isTerminating())
        return;
    const auto chosen = host_.runOpenVideoDialog(host_.rememberedVideoFolder());
    if (!chosen)
        return;
    // Remembered before the probe, so the next dialog starts here even if the probe fails or the
    // spot is cancelled.
    host_.rememberVideoFolder(chosen->parent_path());
    beginVideoSpot(*chosen);
}

void ReferenceVideoHandling::beginVideoSpot(const std::filesystem::path& url)
{
    if (host_.displayedDocument() == nullptr) {
        host_.presentDocumentFailure(noDocumentTitle, noDocumentDropMessage);
        return;
    }
    std::weak_ptr<ReferenceVideoHandling*> weak = self_;
    host_.probe(url, [weak, url](std::optional<VideoProbe> probe, bool timedOut) {
        const auto self = weak.lock();
        if (!self)
            return;
        ReferenceVideoHandling& handling = **self;
        // A document closed while probing: the result is dropped.
        if (handling.host_.displayedDocument() == nullptr)
            return;
        // A failed or timed-out probe is kept too: the sheet then starts from the document's own
        // start and commits a duration of 0. If several probes are under way, the last to answer
        // replaces the earlier spot.
        handling.pendingVideoSpot_ = PendingVideoSpot{url, std::move(probe), timedOut};
        handling.host_.changed();
    });
}

void ReferenceVideoHandling::respotReferenceVideo()
{
    // The file is probed again, while the loaded video stays as it is until the new spot is
    // committed.
    if (const auto& loaded = host_.loadedVideo())
        beginVideoSpot(loaded->url);
}

void ReferenceVideoHandling::cancelPendingSpot()
{
    pendingVideoSpot_.reset();
    host_.changed();
}

std::optional<VideoSpotSheetModel> ReferenceVideoHandling::videoSpotSheet()
{
    if (!pendingVideoSpot_)
        return std::nullopt;
    // Copied, because cancelPendingSpot resets the member while the sheet's commit callback still
    // needs the URL and the probe.
    const PendingVideoSpot spot = *pendingVideoSpot_;
    const TimelineDocument* document = host_.displayedDocument();
    std::optional<TimelineTimecode> timecode;
    RationalTime start = RationalTime::zero;
    std::optional<double> duration;
    if (document != nullptr) {
        timecode = document->timecode;
        start = document->compositionStart.value_or(RationalTime::zero);
        if (document->timelineDuration)
            duration = document->timelineDuration->seconds();
    }
    // The file's own start timecode goes before the document's start: with 3600 s in the probe and
    // a composition start of 0, the sheet's text begins at 3600 s.
    const double initialSeconds =
        spot.probe && spot.probe->startTimecodeSeconds ? *spot.probe->startTimecodeSeconds : start.seconds();
    std::weak_ptr<ReferenceVideoHandling*> weak = self_;
    return VideoSpotSheetModel(spot, timecode, start, duration, DeckTexts::timecodeOrSecondsText(timecode, initialSeconds),
        [weak] {
            if (const auto self = weak.lock())
                (*self)->cancelPendingSpot();
        },
        [weak, spot](double offset) {
            // The pending spot is cleared even when commitVideoSpot returns early because the
            // document has closed, so the sheet goes away either way.
            const auto self = weak.lock();
            if (!self)
                return;
            (*self)->commitVideoSpot(spot.url, spot.probe, offset, spot.probe ? spot.probe->durationSeconds : 0);
            (*self)->cancelPendingSpot();
        });
}

std::function<std::string(double)> ReferenceVideoHandling::overlayTimecodeFormatter()
{
    const TimelineDocument* document = host_.displayedDocument();
    // An empty function stands for "no timecode", so whoever calls the formatter has to test it
    // first.
    if (document == nullptr || !document->timecode)
        return {};
    // Origin and timecode are captured by value: the formatter is handed to the controller and
    // must not refer to a document that may close before it is called.
    const RationalTime origin = document->compositionStart.value_or(RationalTime::zero);
    const TimelineTimecode timecode = *document->timecode;
    return [origin, timecode](double seconds) { return DeckTexts::spotTimecodeText(origin, timecode, seconds); };
}

// Replaces any loaded video. The offset is kept with opposite signs: -5 s goes to the controller
// as -5 and into the lane as 5.
void ReferenceVideoHandling::commitVideoSpot(const std::filesystem::path& url, const std::optional<VideoProbe>& probe,
    double offsetSeconds, double durationSeconds)
{
    if (host_.displayedDocument() == nullptr)
        return;
    auto formatter = overlayTimecodeFormatter();
    controller_.applyOverlayConfig(host_.tcOverlayConfig());
    controller_.setBaseOffset(offsetSeconds);
    controller_.close();
    controller_.prepare(host_.renderedClock(), std::move(formatter), url);
    controller_.installEscMonitor();
    // The lane first: an open that fails at once reports to it.
    host_.loadedVideo() = VideoLoadedState{url, TimelineVideoLane{url.filename().string(), -offsetSeconds, durationSeconds}, probe};
    // Reset after close(), so that a hidden flag from the earlier video, or one set by
    // pictureClosed, doesn't carry over, and before open(), so that a failure reported from there
    // can still set it.
    host_.videoHidden() = false;
    controller_.open();
    host_.changed();
}

void ReferenceVideoHandling::requestRemoveVideo()
{
    host_.confirmRemoveVideo() = true;
    host_.changed();
}

void ReferenceVideoHandling::removeReferenceVideo()
{
    // Closed before the state is cleared: should this call pictureClosed, the flag it sets is
    // reset below.
    controller_.close();
    host_.loadedVideo().reset();
    pendingVideoSpot_.reset();
    host_.videoHidden() = false;
    // Only a selection of the video itself is dropped, since its subject is gone; a clip or time
    // selection stays.
    const auto selection = host_.currentSelection();
    if (selection && std::holds_alternative<VideoInspectorInfo>(selection->value))
        host_.setSelection(TimelineSelection::none());
    host_.changed();
}

void ReferenceVideoHandling::toggleVideoHidden()
{
    // A reference into the host's state, so the flip is stored there before the controller hears
    // of it.
    bool& hidden = host_.videoHidden();
    hidden = !hidden;
    controller_.setHidden(hidden);
    host_.changed();
}

void ReferenceVideoHandling::pictureClosed()
{
    if (!host_.loadedVideo())
        return;
    // The video stays loaded and only counts as hidden, so the next toggleVideoHidden sends
    // setHidden(false) to the controller.
    host_.videoHidden() = true;
    host_.changed();
}

void ReferenceVideoHandling::selectVideoLane()
{
    const auto& loaded = host_.loadedVideo();
    if (!loaded)
        return;
    // The file size is asked of the host at each selection, not kept with the loaded video.
    host_.setSelection(TimelineSelection::ofVideo(loaded->inspectorInfo(host_.fileSize(loaded->url))));
}

void ReferenceVideoHandling::applyTCOverlayConfig(const TCOverlayConfig& config)
{
    // Stored in the host as well as applied, because commitVideoSpot reads it from there for the
    // next video.
    host_.tcOverlayConfig() = config;
    host_.saveOverlayConfig(config);
    controller_.applyOverlayConfig(config);
    host_.changed();
}

void ReferenceVideoHandling::setVideoSize(const std::string& name)
{
    if (host_.loadedVideo())
        controller_.setSize(name);
}

// Unlike removeReferenceVideo, this touches only the controller: the loaded video, the pending
// spot and the selection are left alone, and the host is not told of a change.
void ReferenceVideoHandling::closeForSessionChange()
{
    controller_.close();
}

} // namespace turnvale
