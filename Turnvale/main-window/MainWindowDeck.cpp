/*
 * Turns the model's state into what the transport deck shows. transportDeckValues builds the whole
 * snapshot and fills its counters from liveReadoutTexts, which a running LiveReadoutDriver also
 * calls through its provider, so both routes give the same texts. The callbacks handed out hold
 * weak references to self_, so one called after the handlers are gone does nothing or answers with
 * empty texts or zero levels.
 */
#include "Turnvale/main-window/MainWindowHandlers.h"

#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/StatusTexts.h"

namespace turnvale {

// --- Deck

MainCounterDescriptor MainWindowHandlers::mainCounterDescriptor()
{
    return DeckTexts::mainCounterDescriptor(displayedDocument());
}

TransportCounterTexts MainWindowHandlers::liveReadoutTexts()
{
    // Every display frame while playing: the displayed document is resolved once.
    const TimelineDocument* document = displayedDocument();
    const MainCounterDescriptor descriptor = DeckTexts::mainCounterDescriptor(document);
    const RationalTime p = model_.currentPlayheadPosition();
    // The selection is read in place and the clips' span is the model's,
    // worked out once per selection: no frame walks a big selection.
    const SessionViewState* state = model_.storedViewStateOfOpenSession();
    const auto selectionTexts =
        DeckTexts::counterTexts(p, model_.timelineTimeSelectionPreview, state != nullptr ? &state->selection : nullptr,
            document, [this](const ClipSelectionSet&) { return model_.selectedClipsSpan(); });
    // The result is filled by position: main counter, sub counter, then the three selection texts
    // in the order counterTexts returns them.
    return {DeckTexts::mainCounterText(p, descriptor, document),
        DeckTexts::subCounterText(p, model_.subCounterMode, model_.displaySampleRate()), selectionTexts[0],
        selectionTexts[1], selectionTexts[2]};
}

TransportDeckValues MainWindowHandlers::transportDeckValues()
{
    TransportDeckValues deck;
    const bool hasDocument = displayedDocument() != nullptr;
    const bool idle = model_.coordinator().preparingPhase() == PreparingPlaybackState::Phase::idle;
    // Keep this in scope for as long as state is read, since the pointer may refer to it.
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = model_.viewStateInPlace(fresh);
    deck.isPlaying = model_.isTransportActive();
    // While playback is being prepared, play and seek are both off even with a document open, and
    // the counter commits below stay unset.
    deck.canPlay = hasDocument && idle;
    deck.canSeek = deck.canPlay;
    deck.canZoom = state && state->viewport;
    // The zoom index runs from 0 to 6 here: at 6 tracks can only shrink, at 0 only grow, and at 3
    // both are possible.
    deck.canGrowTracks = model_.trackHeightZoom.index < 6;
    deck.canShrinkTracks = model_.trackHeightZoom.index > 0;
    deck.waveformZoom = model_.waveformZoom;
    deck.zoomStackTargetsWaveform = model_.zoomStackTargetsWaveform;
    deck.hasRenderedEffects = model_.hasRenderedEffects();
    deck.loopEnabled = model_.loopPlaybackEnabled();
    deck.counterTexts = liveReadoutTexts();
    deck.mainCounterDescriptor = mainCounterDescriptor();
    deck.shuttleRate = model_.shuttleRate;
    deck.subCounterMode = model_.subCounterMode;

    std::weak_ptr<MainWindowHandlers*> weak = self_;
    if (hasDocument)
        deck.masterMeterDrain = [weak]() -> std::pair<float, float> {
            const auto self = weak.lock();
            return self ? (*self)->masterMeterDrain() : std::pair<float, float>{0, 0};
        };
    if (deck.canSeek) {
        // Wraps a CounterCommits member function as a text callback. The handlers are looked up
        // when the text is committed, not now, so a deck may keep the callback longer than they
        // live.
        const auto commit = [weak](void (CounterCommits::*entry)(const std::string&)) {
            return [weak, entry](const std::string& text) {
                if (const auto self = weak.lock())
                    ((*self)->counters_.*entry)(text);
            };
        };
        deck.onMainCounterCommit = commit(&CounterCommits::commitMainCounter);
        deck.onSelectionStartCommit = commit(&CounterCommits::commitSelectionStart);
        deck.onSelectionEndCommit = commit(&CounterCommits::commitSelectionEnd);
        deck.onSelectionLengthCommit = commit(&CounterCommits::commitSelectionLength);
    }
    return deck;
}

std::pair<float, float> MainWindowHandlers::masterMeterDrain()
{
    RingBufferPlaybackEngine* engine = model_.engine().realEngine();
    // Without a real engine there are no meter taps to drain, so both levels read zero.
    if (engine == nullptr)
        return {0, 0};
    return drainMasterMeter(*engine->meterTaps);
}

void MainWindowHandlers::updateLiveReadouts(LiveReadoutDriver& driver)
{
    std::weak_ptr<MainWindowHandlers*> weak = self_;
    // The provider is set before setRunning, so a driver that starts at once already has something
    // to ask.
    driver.provider = [weak]() -> TransportCounterTexts {
        const auto self = weak.lock();
        return self ? (*self)->liveReadoutTexts() : TransportCounterTexts{};
    };
    // The counters also follow the audio still heard after a stop.
    driver.setRunning(model_.isTransportActive() || model_.isFollowingStoppedAudio());
}

std::optional<std::string> MainWindowHandlers::displayedFileName()
{
    const auto source = model_.sessionSourcePath();
    return DeckTexts::displayedFileName(
        displayedDocument(), source ? std::optional<std::filesystem::path>(*source) : std::nullopt);
}

} // namespace turnvale
