#include "Turnvale/main-window/CanvasBinding.h"

#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/playback/MeterTaps.h"
#include "Turnvale/timeline-view/DelayScheduler.h"
#include "Turnvale/transport/ZoomSteps.h"

#include <array>

namespace turnvale {

double canvasTrackHeightScale(int trackHeightIndex)
{
    return TrackHeightZoom::at(trackHeightIndex).scale();
}

double canvasWaveformAmplitudeScale(int waveformIndex)
{
    return WaveformZoom::at(waveformIndex).scale();
}

CanvasBinding::CanvasBinding(MainWindowModel& model, DelayScheduler& scheduler, std::shared_ptr<ReorderUndoStack> undoStack)
    : model_(model)
    , scheduler_(scheduler)
    , undoStack_(undoStack ? std::move(undoStack) : std::make_shared<ReorderUndoStack>())
    , self_(std::make_shared<CanvasBinding*>(this))
{
}

void CanvasBinding::armSettling(const TimelineViewport& viewport, std::function<void(const TimelineViewport&)> commit)
{
    const auto state = model_.editableSessionViewState();
    if (!state)
        return;
    const Uuid sessionID = state->sessionID;
    std::weak_ptr<CanvasBinding*> weak = self_;
    // The commit reads the stored viewport of the session that armed it, so a
    // commit that outlives its session finds nothing and is dropped.
    SettlingViewportBox::CurrentViewport current = [weak, sessionID]() -> std::optional<TimelineViewport> {
        const auto self = weak.lock();
        if (!self)
            return std::nullopt;
        return (*self)->model_.sessionViewport(sessionID);
    };
    SettlingViewportBox::arm(state->scrollGestureViewport, viewport, state->viewport, scheduler_, std::move(current),
        [weak, commit = std::move(commit)](const TimelineViewport& settled) {
            if (const auto self = weak.lock())
                commit(settled);
        });
}

void CanvasBinding::applyCanvasViewport(const TimelineViewport& viewport)
{
    armSettling(viewport, [this](const TimelineViewport& settled) {
        std::optional<SessionViewState> fresh;
        const SessionViewState* state = model_.viewStateInPlace(fresh);
        if (!state)
            return;
        model_.setSessionViewport(state->followViewport->effectiveViewport(state->viewport, settled));
    });
}

void CanvasBinding::handleCanvasViewportChange(const TimelineViewport& viewport)
{
    const bool endsFollowing =
        model_.centerPlayheadDuringPlayback() && model_.transportClock.state == TransportClock::State::playing;
    std::optional<SessionViewState> fresh;
    const SessionViewState* before = model_.viewStateInPlace(fresh);
    const bool suppress = endsFollowing && before && !before->followSuppressedThisPlaySpan;
    if (suppress)
        before->followViewport->clear();
    armSettling(viewport, [this](const TimelineViewport& settled) { model_.setSessionViewport(settled); });
    // Suppressing ends following, whose watcher stores what is on screen:
    // the gesture is armed first so that the panned viewport is what it stores.
    if (suppress)
        model_.setFollowSuppressedThisPlaySpan(true);
}

void CanvasBinding::followCanvasViewport(const TimelineViewport& viewport, const RationalTime& playhead)
{
    const auto state = model_.editableSessionViewState();
    if (!state)
        return;
    state->followViewport->follow(viewport, playhead, state->viewport);
}

void CanvasBinding::commitFollowViewport()
{
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = model_.viewStateInPlace(fresh);
    if (!state)
        return;
    const std::optional<TimelineViewport> displayed = model_.effectiveViewport();
    state->followViewport->clear();
    state->scrollGestureViewport->reset();
    if (!(displayed == state->viewport))
        model_.setSessionViewport(displayed);
}

std::vector<std::int64_t> CanvasBinding::currentOrder() const
{
    const DocumentSession* session = model_.session();
    if (session == nullptr)
        return {};
    if (auto stored = model_.storedTrackOrder(session))
        return *stored;
    return TimelineTrackOrder::documentTrackIDs(*session->document);
}

void CanvasBinding::reorderTracks(const std::set<std::int64_t>& trackIDs, std::int64_t destination)
{
    const DocumentSession* session = model_.session();
    if (session == nullptr)
        return;
    const Uuid sessionID = session->id;
    applyTrackOrder(TimelineTrackOrder::moving(trackIDs, destination, currentOrder()), sessionID, reorderActionName);
}

void CanvasBinding::resetTrackOrder()
{
    const DocumentSession* session = model_.session();
    if (session == nullptr)
        return;
    const Uuid sessionID = session->id;
    if (!applyTrackOrder(TimelineTrackOrder::documentTrackIDs(*session->document), sessionID, resetOrderActionName))
        model_.dialogs().beep();
}

bool CanvasBinding::applyTrackOrder(
    const std::vector<std::int64_t>& order, const Uuid& sessionID, const std::string& actionName)
{
    const DocumentSession* session = model_.session();
    if (session == nullptr || session->id != sessionID)
        return false;
    const std::vector<std::int64_t> previous = currentOrder();
    if (order == previous)
        return false;
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = model_.viewStateInPlace(fresh);
    if (!state || state->sessionID != sessionID)
        return false;
    model_.setSessionTrackOrder(TimelineTrackOrder{order});

    // Each step re-applies an order only while its session is still open.
    std::weak_ptr<CanvasBinding*> weak = self_;
    const auto step = [weak, sessionID](std::vector<std::int64_t> target) {
        return [weak, sessionID, target = std::move(target)]() {
            const auto self = weak.lock();
            if (!self)
                return false;
            CanvasBinding& binding = **self;
            const DocumentSession* current = binding.model_.session();
            if (current == nullptr || current->id != sessionID || binding.currentOrder() == target)
                return false;
            binding.model_.setSessionTrackOrder(TimelineTrackOrder{target});
            return true;
        };
    };
    undoStack_->push(actionName, step(previous), step(order));
    return true;
}

std::vector<float> CanvasBinding::drainTrackMeters()
{
    RingBufferPlaybackEngine* engine = model_.engine().realEngine();
    if (engine == nullptr)
        return {};
    // Every meter tick: the count is the same in any track order, so the
    // displayed document is not resolved for it.
    const DocumentSession* session = model_.session();
    const auto trackCount = session ? static_cast<std::int64_t>(session->document->tracks.size()) : 0;
    return engine->meterTaps->drainPerTrack(trackCount);
}

double CanvasBinding::playbackRate()
{
    // Once the transport is off the heard position only runs out what is
    // already on its way: the playhead shows it and predicts nothing past it.
    return model_.engine().playbackRate();
}

std::uint64_t CanvasBinding::transportEpoch()
{
    // The arm the heard position counts in: after a loop's restart the pass
    // before it is still read until the restart is heard, and the playhead
    // goes back with the reading, not with the re-arm.
    RingBufferPlaybackEngine* engine = model_.engine().realEngine();
    return engine == nullptr ? 0 : engine->heardArmGeneration();
}

} // namespace turnvale
