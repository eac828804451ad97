#include "Turnvale/main-window/MainWindowModel.h"

#include "Turnvale/main-window/MainWindowModelScope.h"
#include "Turnvale/playback/VideoSyncController.h"

namespace turnvale {

using window_model::clipSelection;

namespace {

constexpr double kRevealLead = 0.08;

// Stops a timer whose handle may be running its own tick: the handle goes
// after this event.
void retireTimer(MainWindowTimers& timers, std::unique_ptr<MainWindowTimerHandle>& handle)
{
    if (!handle)
        return;
    handle->cancel();
    auto retired = std::shared_ptr<MainWindowTimerHandle>(std::move(handle));
    timers.post([retired] {});
}

} // namespace

// --- Transport

bool MainWindowModel::engineRunning() const
{
    return env_.coordinator.engine().isRunning();
}

bool MainWindowModel::isPreparing() const
{
    return env_.coordinator.preparingPhase() != PreparingPlaybackState::Phase::idle;
}

RationalTime MainWindowModel::currentPlayheadPosition() const
{
    if (session() && (engineRunning() || isFollowingStoppedAudio()))
        return env_.coordinator.engine().currentPosition();
    return transportClock.position();
}

RationalTime MainWindowModel::canvasPlayhead(
    bool documentPresent, MainWindowEngine& engine, const TransportClock& clock, bool followsStoppedAudio)
{
    if (documentPresent && (engine.isRunning() || followsStoppedAudio))
        return engine.currentPosition();
    return clock.position();
}

bool MainWindowModel::isFollowingStoppedAudio() const { return stoppedAudio_ == StoppedAudio::following && session(); }

void MainWindowModel::followStoppedAudio()
{
    stoppedAudio_ = StoppedAudio::settled;
    if (!session() || engineRunning() || !engine().isSounding())
        return;
    stoppedAudio_ = StoppedAudio::following;
    syncVideoStoppedPosition(transportClock.position());
}

bool MainWindowModel::frameNeeded() const
{
    return engineRunning() || isFollowingStoppedAudio() || checksPlayRegionEnd();
}

void MainWindowModel::updateDisplayFrame()
{
    if (!session() || !frameNeeded()) {
        retireTimer(env_.timers, displayFrame_);
        return;
    }
    if (displayFrame_)
        return;
    std::weak_ptr<MainWindowModel*> weak = self_;
    displayFrame_ = env_.timers.everyFrame([weak] {
        if (const auto self = weak.lock(); self && *self)
            (*self)->displayFrame();
    });
}

void MainWindowModel::displayFrame()
{
    // The one reading of the frame: the play region's end is checked against
    // it at once, so that a loop re-arms or a selection stops in the frame
    // that reached the end, and the views, which paint after this, show it.
    // Inside the region nothing is settled: one reading and one comparison.
    if (engineRunning() || isFollowingStoppedAudio())
        engine().advanceHeardClock();
    if (checksPlayRegionEnd())
        handlePlaybackBoundary();
    if (isFollowingStoppedAudio() && !engineRunning() && !engine().isSounding()) {
        // Heard to its end: the clock parks where the audio stopped, which is
        // where the engine goes on from.
        SettleScope scope(*this);
        stoppedAudio_ = StoppedAudio::settled;
        const RationalTime position = engine().currentPosition();
        transportClock = stoppedTransportClock(position);
        syncVideoStoppedPosition(position);
    }
    if (!frameNeeded())
        retireTimer(env_.timers, displayFrame_);
}

bool MainWindowModel::isTransportActive() const
{
    return transportClock.state == TransportClock::State::playing || isPreparing();
}

bool MainWindowModel::shouldFollowPlayhead() const
{
    if (!centerPlayheadDuringPlayback() || transportClock.state != TransportClock::State::playing)
        return false;
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = viewStateInPlace(fresh);
    return !state || !state->followSuppressedThisPlaySpan;
}

double MainWindowModel::frameDurationSeconds() const
{
    const auto displayed = displayedDocument();
    return turnvale::frameDurationSeconds(displayed ? &displayed->document() : nullptr);
}

void MainWindowModel::togglePlayback()
{
    SettleScope scope(*this);
    if (!session())
        return;
    if (isPreparing()) {
        stopAudioPlayback();
        return;
    }
    // Without a compiled timeline the engine accepts a rate but never runs,
    // so whether we are playing is the clock's to say.
    const bool playing = engine().hasTimeline() ? engineRunning()
                                                : transportClock.state == TransportClock::State::playing;
    if (playing) {
        pausePlayback();
        return;
    }
    const RationalTime start = currentPlayheadPosition();
    if (engine().setRate(1)) {
        dismissAudioOutputNotice();
        shuttleRate = 1;
        startTransportClock(transportClock, start);
    } else {
        presentOutputNotStartedNotice();
    }
}

RationalTime MainWindowModel::pausePlayback()
{
    SettleScope scope(*this);
    // The engine's position is zero without a timeline; the clock then holds it.
    const RationalTime position = engine().hasTimeline() ? engine().advanceHeardClock() : transportClock.position();
    shuttleRate = 0;
    engine().setRate(0);
    transportClock = stoppedTransportClock(position);
    syncVideoStoppedPosition(position);
    followStoppedAudio();
    return position;
}

void MainWindowModel::silenceEngine()
{
    engine().pause();
    shuttleRate = 0;
    engine().resetVarispeedRate();
    stoppedAudio_ = StoppedAudio::settled;
}

void MainWindowModel::stopAudioPlayback()
{
    SettleScope scope(*this);
    silenceEngine();
    if (cancelPlayheadAnimation)
        cancelPlayheadAnimation("stop-audio-playback");
}

void MainWindowModel::stopTransport()
{
    SettleScope scope(*this);
    // Where the audio is heard, like pause: the playhead then follows what is
    // still on its way and parks where the sound ends, which is where the next
    // Play starts. Its animation goes on meanwhile, so that it never steps back.
    const RationalTime position = engineRunning() ? engine().advanceHeardClock() : currentPlayheadPosition();
    silenceEngine();
    transportClock = stoppedTransportClock(position);
    followStoppedAudio();
    if (!isFollowingStoppedAudio() && cancelPlayheadAnimation)
        cancelPlayheadAnimation("stop-audio-playback");
}

void MainWindowModel::returnToStart()
{
    SettleScope scope(*this);
    stopAudioPlayback();
    transportClock = stoppedTransportClock(RationalTime::zero);
    seekEngine(RationalTime::zero);
}

void MainWindowModel::rewind(double seconds)
{
    SettleScope scope(*this);
    const double x = std::max(0.0, currentPlayheadPosition().seconds() - seconds);
    moveTransport(microsecondTime(x), PlayheadReveal::withMargin);
}

void MainWindowModel::fastForward(double seconds)
{
    SettleScope scope(*this);
    double x = currentPlayheadPosition().seconds() + seconds;
    if (const auto displayed = displayedDocument(); displayed && displayed->document().timelineDuration)
        x = std::min(x, displayed->document().timelineDuration->seconds());
    moveTransport(microsecondTime(x), PlayheadReveal::withMargin);
}

void MainWindowModel::goToEnd()
{
    SettleScope scope(*this);
    const auto displayed = displayedDocument();
    if (!displayed || !displayed->document().timelineDuration)
        return;
    moveTransport(*displayed->document().timelineDuration, PlayheadReveal::withMargin);
}

void MainWindowModel::stepFrame(int direction)
{
    SettleScope scope(*this);
    const auto displayed = displayedDocument();
    if (!displayed)
        return;
    if (engineRunning())
        togglePlayback();
    const double frame = frameDurationSeconds();
    const double position = currentPlayheadPosition().seconds();
    std::optional<double> duration;
    if (const auto& d = displayed->document().timelineDuration)
        duration = d->seconds();
    const double x = frameStepSeconds(position, direction, frame, duration);
    moveTransport(RationalTime::fromSeconds(x), PlayheadReveal::withMargin);
    if (!engineRunning() && engine().hasTimeline() && x >= 0)
        engine().playScrubGrain(x, 45);
}

void MainWindowModel::applyShuttleRate(double rate)
{
    SettleScope scope(*this);
    const bool wasRunning = engineRunning();
    const RationalTime start = currentPlayheadPosition();
    if (engine().setRate(rate)) {
        dismissAudioOutputNotice();
        shuttleRate = rate;
        if (!wasRunning)
            startTransportClock(transportClock, start);
    } else {
        presentOutputNotStartedNotice();
    }
}

void MainWindowModel::shuttle(double direction)
{
    SettleScope scope(*this);
    if (!session() || isPreparing())
        return;
    const double current = engineRunning() ? shuttleRate : 0;
    applyShuttleRate(nextShuttleRate(current, direction, shuttleLadder));
}

void MainWindowModel::shuttleSlow(double direction)
{
    SettleScope scope(*this);
    if (!session() || isPreparing())
        return;
    applyShuttleRate(direction * 0.5);
}

void MainWindowModel::stopShuttle()
{
    SettleScope scope(*this);
    if (!session())
        return;
    const RationalTime position = engineRunning() ? engine().advanceHeardClock() : currentPlayheadPosition();
    shuttleRate = 0;
    engine().setRate(0);
    transportClock = stoppedTransportClock(position);
    syncVideoStoppedPosition(position);
    followStoppedAudio();
}

void MainWindowModel::reapplyShuttleRate()
{
    if (shuttleRate != 0 && shuttleRate != 1)
        engine().setRate(shuttleRate);
}

void MainWindowModel::seekEngine(const RationalTime& time)
{
    if (session())
        engine().seek(time);
}

void MainWindowModel::moveTransport(const RationalTime& time, PlayheadReveal reveal)
{
    SettleScope scope(*this);
    stopAudioPlayback();
    transportClock = stoppedTransportClock(time);
    revealPlayhead(time, reveal);
    seekEngine(time);
}

void MainWindowModel::seekTimeline(const RationalTime& time, PlayheadReveal reveal)
{
    SettleScope scope(*this);
    if (!engineRunning()) {
        moveTransport(time, reveal);
        return;
    }
    engine().seek(time);
    transportClock = stoppedTransportClock(time);
    revealPlayhead(time, reveal);
    engine().play();
    reapplyShuttleRate();
    startTransportClock(transportClock, time);
}

void MainWindowModel::seekToSelectionStart()
{
    SettleScope scope(*this);
    const auto displayed = displayedDocument();
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = viewStateInPlace(fresh);
    if (!displayed || !state)
        return;
    if (clipSelection(state->selection) != nullptr) {
        if (const auto span = selectedClipsSpan())
            seekTimeline(span->start, PlayheadReveal::none);
    } else if (const auto* range = std::get_if<TimelineTimeSelection>(&state->selection.value)) {
        seekTimeline(range->start, PlayheadReveal::none);
    }
}

void MainWindowModel::beginPlayheadDrag(const RationalTime& time)
{
    SettleScope scope(*this);
    if (!isDraggingTimelinePlayhead) {
        wasPlayingAtDragStart = engineRunning();
        stopAudioPlayback();
        isDraggingTimelinePlayhead = true;
    }
    transportClock = stoppedTransportClock(time);
}

void MainWindowModel::dragPlayhead(const RationalTime& time)
{
    SettleScope scope(*this);
    transportClock = stoppedTransportClock(time);
}

void MainWindowModel::endPlayheadDrag(const RationalTime& time)
{
    SettleScope scope(*this);
    seekAfterDrag(time);
    isDraggingTimelinePlayhead = false;
    if (wasPlayingAtDragStart) {
        wasPlayingAtDragStart = false;
        engine().play();
        startTransportClock(transportClock, time);
    }
}

void MainWindowModel::seekAfterDrag(const RationalTime& time)
{
    SettleScope scope(*this);
    transportClock = stoppedTransportClock(time);
    seekEngine(time);
}

std::optional<TimelineViewport> MainWindowModel::effectiveViewport() const
{
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = viewStateInPlace(fresh);
    const std::optional<TimelineViewport> stored = state ? state->viewport : std::nullopt;
    const auto settling = settlingViewportBox();
    const auto follow = followViewportBox();
    const auto settled = settling->effectiveViewport(stored);
    return follow->effectiveViewport(stored, settled);
}

void MainWindowModel::pushViewport(const TimelineViewport& viewport)
{
    SettleScope scope(*this);
    settlingViewportBox()->reset();
    ++viewportPushSerial;
    setSessionViewport(viewport);
}

void MainWindowModel::revealPlayhead(const RationalTime& time, PlayheadReveal reveal)
{
    if (reveal == PlayheadReveal::none)
        return;
    const auto current = effectiveViewport();
    if (!current)
        return;
    auto moved = *current;
    if (reveal == PlayheadReveal::withMargin)
        moved.reveal(time, kRevealLead);
    else
        moved.revealIfOutside(time, kRevealLead);
    if (!(moved == *current))
        pushViewport(moved);
}

std::optional<TimelineTimeSelection> MainWindowModel::selectedClipsSpan() const
{
    const auto displayed = displayedDocument();
    if (!displayed)
        return std::nullopt;
    // A fresh state selects nothing.
    const SessionViewState* state = storedViewStateOfOpenSession();
    const ClipSelectionSet* clips = state ? clipSelection(state->selection) : nullptr;
    if (clips == nullptr || clips->empty())
        return std::nullopt;
    if (!selectionSpan_ || selectionSpan_->selectionSerial != selectionSerial_
        || selectionSpan_->clipCount != clips->size() || selectionSpan_->document.lock() != displayed->documentPointer)
        selectionSpan_ = SelectionSpan{selectionSerial_, clips->size(), displayed->documentPointer,
            timeSpanOfClips(*clips, displayed->document())};
    return selectionSpan_->span;
}

void MainWindowModel::updatePlayRegion()
{
    playRegion_ = currentPlayRegion();
    engine().setPlaybackEnd(playRegion_ ? std::optional(playRegion_->range.end) : std::nullopt);
}

bool MainWindowModel::checksPlayRegionEnd() const
{
    return transportClock.state == TransportClock::State::playing && playRegion_;
}

std::optional<MainWindowModel::PlayRegion> MainWindowModel::currentPlayRegion() const
{
    const auto displayed = displayedDocument();
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = viewStateInPlace(fresh);
    const bool loops = loopPlaybackEnabled();
    if (state)
        if (const auto* range = std::get_if<TimelineTimeSelection>(&state->selection.value);
            range && !(range->start == range->end))
            return PlayRegion{*range, loops};
    if (const auto span = selectedClipsSpan(); span && span->start < span->end)
        return PlayRegion{*span, loops};
    if (loops && displayed)
        if (const auto& duration = displayed->document().timelineDuration; duration && *duration > RationalTime::zero)
            return PlayRegion{TimelineTimeSelection{RationalTime::zero, *duration}, true};
    return std::nullopt;
}

bool MainWindowModel::playRegionCrossed() const
{
    // Without an engine that renders (no timeline), only the clock plays.
    if (!session() || !engineRunning())
        return transportClock.position() >= playRegion_->range.end;
    // The engine decides on the end's own sample, the one its render stops
    // on. A loop goes back as soon as the render has reached it, while the
    // end is still on its way to the listener: the seam is then only the
    // output's periods that fall due until this check and the new pass's
    // first fill have come round. A stop waits until the end has been heard.
    using EndReach = MainWindowEngine::EndReach;
    const EndReach reach = env_.coordinator.engine().playbackEndReach();
    return reach == EndReach::heard || (playRegion_->loops && reach == EndReach::rendered);
}

void MainWindowModel::handlePlaybackBoundary()
{
    // Once a display frame while playing: one comparison, and nothing
    // settled until the end is crossed.
    if (!playRegion_ || !playRegionCrossed())
        return;
    SettleScope scope(*this);
    const PlayRegion region = *playRegion_;
    if (!region.loops) {
        stopTransport();
        seekToSelectionStart();
        return;
    }
    const RationalTime start = region.range.start;
    engine().seek(start);
    engine().play();
    reapplyShuttleRate();
    transportClock = stoppedTransportClock(start);
    startTransportClock(transportClock, start);
    if (const auto current = effectiveViewport()) {
        auto moved = *current;
        moved.revealIfOutside(start, kRevealLead);
        if (!(moved == *current))
            pushViewport(moved);
    }
}

void MainWindowModel::syncVideoStoppedPosition(const RationalTime& position)
{
    // While the engine plays, or its stopped audio is still heard, the feed
    // follows the engine: a position given now would hold the picture short
    // of where the sound ends, or away from where a start holds (the engine
    // gives no rate until the start's audio is heard).
    if (engineRunning() || isFollowingStoppedAudio())
        env_.video.stoppedPositionBox->set(std::nullopt);
    else
        env_.video.stoppedPositionBox->set(position.seconds());
}

} // namespace turnvale
