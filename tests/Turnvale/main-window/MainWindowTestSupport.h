/*
 * Test doubles that let the window model run without a real event loop, audio output or dialogs.
 * Time stands still until a test advances it, and then delays, ticks, display frames and posted
 * work run on the calling thread in a fixed order. The fake engine and coordinator keep plain
 * fields that the test sets to steer the model and reads to see what it asked for; a published
 * change is stored before its callback fires. The rig at the end wires these into one model, and
 * opening a document through it publishes the session, then the outcome, then runs the posted
 * work.
 */
#pragma once

#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/MainWindowServices.h"
#include "Turnvale/platform/FrameTicker.h"
#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/playback/VideoSyncController.h"
#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/timeline-model/TimelineLookupIndex.h"
#include "tests/Turnvale/playback/VideoTestSupport.h"
#include "tests/Turnvale/timeline-view/ViewTestSupport.h"
#include "tests/support/ScratchFolder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace turnvale::testing_window {

using testing_views::clipAt;
using testing_views::documentWithTracks;
using testing_views::secs;

// Timers that run only when the test advances them; posted work runs on pump().
// The display frames are a frame ticker paced by the test's clock: one every
// 16 ms while anything is subscribed, the window's reading stage first, then
// the views the test subscribes to frames() (painting stage by default).
class ManualWindowTimers final : public MainWindowTimers {
public:
    // One delay or tick, shared between the timer list and its handle. A one-shot that has fired
    // is marked cancelled too, so that flag means no further firing, whatever the reason.
    struct Entry {
        double due = 0;
        double interval = 0; // repeating when above 0
        bool bootClock = false;
        bool cancelled = false;
        std::function<void()> work;
    };
    // Dropping the handle cancels the work, so a caller has to keep it for as long as the work is
    // wanted. The entry itself stays in the timer list, which is why a handle may be destroyed
    // from inside its own work without destroying the function being run.
    class Handle final : public MainWindowTimerHandle {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~Handle() override { entry_->cancelled = true; }
        void cancel() override { entry_->cancelled = true; }

    private:
        std::shared_ptr<Entry> entry_;
    };

    void post(std::function<void()> work) override { posted_.push_back(std::move(work)); }
    std::unique_ptr<MainWindowTimerHandle> repeating(std::chrono::nanoseconds interval, std::function<void()> tick) override
    {
        // The first tick comes one whole interval from now, not at once. The interval has to be
        // above zero, since an entry with interval 0 counts as a one-shot.
        const double seconds = std::chrono::duration<double>(interval).count();
        return add(seconds, seconds, false, std::move(tick));
    }
    std::unique_ptr<MainWindowTimerHandle> everyFrame(std::function<void()> tick) override
    {
        // The read stage puts the window's tick ahead of painting subscribers, so views draw from
        // the position read in the same frame.
        return std::make_unique<FrameHandle>(frames_, frames_.subscribe(std::move(tick), FrameTicker::Stage::read));
    }
    std::unique_ptr<MainWindowTimerHandle> after(std::chrono::nanoseconds delay, std::function<void()> work) override
    {
        return add(std::chrono::duration<double>(delay).count(), 0, false, std::move(work));
    }
    std::unique_ptr<MainWindowTimerHandle> afterOnBootClock(std::chrono::nanoseconds delay,
                                                            std::function<void()> work) override
    {
        // Due on the same manual clock as after(); the flag does not change when it fires.
        return add(std::chrono::duration<double>(delay).count(), 0, true, std::move(work));
    }
    double nowSeconds() const override { return now_; }

    // Runs posted work, including work posted meanwhile.
    void pump()
    {
        // The bound ends the loop when work keeps posting itself; whatever is left after 10000
        // runs stays queued for the next pump.
        for (int i = 0; i < 10000 && !posted_.empty(); ++i) {
            auto work = std::move(posted_.front());
            // Taken off the queue before it runs, so the work may post more or pump again without
            // meeting itself at the front.
            posted_.pop_front();
            work();
        }
    }
    // Moves time forward, firing due timers and frames in order; posted work
    // runs after each.
    void advance(double seconds)
    {
        // The comparisons with the end allow 1e-12 for rounding in summed steps. Ten advances of
        // 0.1 s reach 0.9999999999999999, and a timer due at 1.0 still fires in the tenth.
        const double end = now_ + seconds;
        for (;;) {
            pump();
            // Picks the earliest live entry; the strict comparison leaves a tie to the one added
            // first. The search starts afresh on every round because the work just run may have
            // added or cancelled timers.
            std::shared_ptr<Entry> next;
            for (const auto& entry : entries_)
                if (!entry->cancelled && entry->due <= end + 1e-12 && (!next || entry->due < next->due))
                    next = entry;
            // Frames fall on whole multiples of the interval, the next one after now.
            const double frame = std::chrono::duration<double>(FrameTicker::interval).count();
            // With frames of 16 ms, a clock at 0.020 s gives 1.25, rounded down to 1, so the next
            // frame is the second, at 0.032 s. The 1e-9 is for a clock standing on a frame: if the
            // division came out a hair under 2, the frame at 0.032 s would be found due again and
            // again without time moving on.
            const double frameDue = (std::floor(now_ / frame + 1e-9) + 1) * frame;
            // A frame that falls together with a timer runs first. With nothing subscribed the
            // ticker is not running, and time passes without frames.
            if (frames_.isRunning() && frameDue <= end + 1e-12 && (!next || frameDue <= next->due)) {
                now_ = std::max(now_, frameDue);
                frames_.runFrame();
                continue;
            }
            if (!next)
                break;
            // The larger of the two keeps the clock from stepping back to an entry that is already
            // overdue, which then runs at the present time.
            now_ = std::max(now_, next->due);
            // The next tick is counted from the due time, not from the clock, so ticks don't
            // drift: a 30 ms tick advanced by 100 ms runs at 30, 60 and 90 ms. Both branches come
            // before the work, so the work sees its entry already rescheduled or spent, and a
            // cancel from inside it holds.
            if (next->interval > 0)
                next->due += next->interval;
            else
                next->cancelled = true;
            // The scan of the list is over by now, so the work is free to add timers even if the
            // list has to reallocate.
            next->work();
        }
        // Time ends where the caller asked even when nothing was due; the last pump runs what the
        // final timer or frame posted.
        now_ = end;
        pump();
    }
    std::size_t activeCount(bool repeatingOnly = false) const
    {
        // Counts delays and ticks that can still fire. Frame subscriptions and posted work are
        // kept elsewhere and are not included.
        return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const auto& entry) {
            return !entry->cancelled && (!repeatingOnly || entry->interval > 0);
        }));
    }

    FrameTicker& frames() { return frames_; }

private:
    // Ties a frame subscription to a handle's lifetime. It refers to the ticker without owning it,
    // so the handle must go before the timers do.
    class FrameHandle final : public MainWindowTimerHandle {
    public:
        FrameHandle(FrameTicker& frames, FrameTicker::Token token) : frames_(frames), token_(token) {}
        ~FrameHandle() override { cancel(); }
        void cancel() override
        {
            if (token_)
                frames_.unsubscribe(*token_);
            // Clearing the token makes a second cancel harmless, which matters because the
            // destructor cancels as well.
            token_.reset();
        }

    private:
        FrameTicker& frames_;
        std::optional<FrameTicker::Token> token_;
    };

    std::unique_ptr<MainWindowTimerHandle> add(double delay, double interval, bool boot, std::function<void()> work)
    {
        auto entry = std::make_shared<Entry>(Entry{now_ + delay, interval, boot, false, std::move(work)});
        entries_.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    double now_ = 0;
    std::deque<std::function<void()>> posted_;
    std::vector<std::shared_ptr<Entry>> entries_;
    FrameTicker frames_{FrameTicker::Pace::byHand};
};

// Posted work goes to a queue that other threads post to as well (the
// coordinator's); delays and ticks wait for the test, as ManualWindowTimers.
class QueueWindowTimers final : public MainWindowTimers {
public:
    explicit QueueWindowTimers(MainQueue& queue) : queue_(queue) {}
    // Bypasses the manual timers' own list, so advance() does not run this work; a test has to run
    // the queue as well to see its effect.
    void post(std::function<void()> work) override { queue_.post(std::move(work)); }
    std::unique_ptr<MainWindowTimerHandle> repeating(std::chrono::nanoseconds interval, std::function<void()> tick) override
    {
        return manual_.repeating(interval, std::move(tick));
    }
    std::unique_ptr<MainWindowTimerHandle> everyFrame(std::function<void()> tick) override
    {
        return manual_.everyFrame(std::move(tick));
    }
    std::unique_ptr<MainWindowTimerHandle> after(std::chrono::nanoseconds delay, std::function<void()> work) override
    {
        return manual_.after(delay, std::move(work));
    }
    std::unique_ptr<MainWindowTimerHandle> afterOnBootClock(std::chrono::nanoseconds delay,
                                                            std::function<void()> work) override
    {
        return manual_.afterOnBootClock(delay, std::move(work));
    }
    double nowSeconds() const override { return manual_.nowSeconds(); }
    // Moves the delays and frames on; posted work is the queue's to run.
    void advance(double seconds) { manual_.advance(seconds); }

private:
    MainQueue& queue_;
    ManualWindowTimers manual_;
};

// An engine that keeps the flags the real one keeps, without audio.
class FakeEngine final : public MainWindowEngine {
public:
    // Says that the transport runs. isSounding() is true while this is set or while the flag below
    // is, so a test can stop the transport and still leave a tail to be heard.
    bool running = false;
    // The audio of the last play is still heard after the transport stopped.
    bool sounding = false;
    bool timelineLoaded = true;
    bool outputWorks = true;
    // The sound server has not answered yet (with outputWorks false: a start fails).
    bool comingUp = false;
    double lastRate = 0;
    std::int64_t direction = 1;
    RationalTime position;
    std::vector<double> rates;
    std::vector<RationalTime> seeks;
    int plays = 0;
    int pauses = 0;
    int varispeedResets = 0;
    std::vector<std::pair<double, double>> grains;
    std::vector<bool> renderedEffects;
    bool renderedEffectsWork = true;
    std::function<void(const OutputChange&)> outputChange;
    // The heard clock, when the test runs one: each advance takes the
    // position and whether the audio still sounds from it.
    std::function<std::pair<RationalTime, bool>()> heardClock;

    bool isRunning() const override { return running; }
    bool isSounding() const override { return running || sounding; }
    bool hasTimeline() const override { return timelineLoaded; }
    RationalTime advanceHeardClock() override
    {
        // Overwrites both the position and the sounding flag, so values a test set by hand last
        // only until the next advance once a clock is installed.
        if (heardClock)
            std::tie(position, sounding) = heardClock();
        return currentPosition();
    }
    // Without a timeline the stored position is hidden, not cleared; it shows again when
    // timelineLoaded is set back.
    RationalTime currentPosition() const override { return timelineLoaded ? position : RationalTime::zero; }
    double playbackRate() const override { return running ? lastRate : 0; }
    bool setRate(double rate) override
    {
        // Recorded before any check, so the list also holds rates that were ignored or failed.
        rates.push_back(rate);
        if (!timelineLoaded)
            return true;
        // Rate 0 is a stop and succeeds even when the output does not work. Direction and lastRate
        // keep their values: after -2 and then 0, direction is still -1 while playbackRate() gives
        // 0.
        if (rate == 0) {
            running = false;
            return true;
        }
        // A failed start leaves running, direction and lastRate as they were.
        if (!outputWorks)
            return false;
        direction = rate < 0 ? -1 : 1;
        running = true;
        lastRate = rate;
        return true;
    }
    void seek(const RationalTime& time) override
    {
        seeks.push_back(time);
        if (!timelineLoaded)
            return;
        // A seek stops the transport, turns it forward again and withdraws the rendered end, since
        // that belonged to the play before it. The sounding flag is left to the test.
        renderedToEnd = false;
        running = false;
        direction = 1;
        position = time;
    }
    bool play() override
    {
        ++plays;
        // Without a timeline nothing starts, yet the result still reports the output alone. The
        // rate is left as the last setRate() put it.
        if (timelineLoaded && outputWorks)
            running = true;
        return outputWorks;
    }
    void pause() override
    {
        ++pauses;
        running = false;
    }
    // Every end the model gave; the render has reached the last one when the
    // test says so, and it is heard once the position stands on it, unless the
    // position is still the pass before a loop's restart (the test says so).
    std::vector<std::optional<RationalTime>> playbackEnds;
    bool renderedToEnd = false;
    bool readingLastPass = false;
    void setPlaybackEnd(const std::optional<RationalTime>& end) override { playbackEnds.push_back(end); }
    EndReach playbackEndReach() const override
    {
        // The latest end is the one in force; an empty one means play has no end, whatever the
        // flags say.
        if (playbackEnds.empty() || !playbackEnds.back())
            return EndReach::none;
        // Heard wins over rendered. With the end at 2 s and the position at 2 s this gives heard;
        // with readingLastPass set, the same position gives rendered if renderedToEnd is set and
        // none otherwise.
        if (!readingLastPass && currentPosition() >= *playbackEnds.back())
            return EndReach::heard;
        return renderedToEnd ? EndReach::rendered : EndReach::none;
    }
    void resetVarispeedRate() override { ++varispeedResets; }
    void playScrubGrain(double seconds, double milliseconds) override { grains.emplace_back(seconds, milliseconds); }
    bool setPlayRenderedEffects(bool value) override
    {
        renderedEffects.push_back(value);
        return renderedEffectsWork;
    }
    bool outputComingUp() const override { return comingUp; }
    void setOnOutputChange(std::function<void(const OutputChange&)> callback) override
    {
        outputChange = std::move(callback);
    }
};

// A coordinator whose session and outcomes the test publishes.
class FakeCoordinator final : public MainWindowCoordinator {
public:
    FakeEngine fakeEngine;
    std::optional<DocumentSession> currentSession;
    std::optional<OpenOutcome> outcome;
    std::int64_t serial = 0;
    std::vector<TrackMonitorState> monitors;
    PreparingPlaybackState::Phase phase = PreparingPlaybackState::Phase::idle;
    struct Open {
        std::filesystem::path url;
        std::shared_ptr<InputGrant> grant;
        bool playRenderedEffects = false;
    };
    std::vector<Open> opens;
    int closes = 0;
    int cancels = 0;

    // Counts the model's looks at the open session, the start of every state query.
    mutable int sessionReads = 0;
    // The counter is mutable because this getter is const. Tests that set or read currentSession
    // directly don't disturb the count.
    const std::optional<DocumentSession>& session() const override
    {
        ++sessionReads;
        return currentSession;
    }
    const std::optional<OpenOutcome>& lastOutcome() const override { return outcome; }
    std::int64_t outcomeSerial() const override { return serial; }
    const std::vector<TrackMonitorState>& monitorStates() const override { return monitors; }
    PreparingPlaybackState::Phase preparingPhase() const override { return phase; }
    // A real engine's port in place of the fake, when a test gives one.
    MainWindowEngine* engineInUse = nullptr;
    // The port is borrowed, so the test must keep it alive while the model may use it. Looked up
    // on each call, it can be put in place after the model was built.
    MainWindowEngine& engine() override { return engineInUse != nullptr ? *engineInUse : fakeEngine; }
    bool open(const std::filesystem::path& url, std::shared_ptr<InputGrant> grant, bool rendered) override
    {
        // Refused files are recorded too, and the record keeps a share of the grant.
        opens.push_back({url, std::move(grant), rendered});
        if (url.extension() != ".aaf" && url.extension() != ".AAF") {
            // The refusal is published before this returns, so the outcome callback runs inside
            // the model's own call to open().
            publish(OpenOutcome::unsupportedExtension());
            return false;
        }
        // Accepting a file opens nothing by itself: the test decides when to publish a session and
        // an outcome.
        return true;
    }
    void cancelOpen() override { ++cancels; }
    void close() override
    {
        // The callback fires even when no session was open; the session is already gone when it
        // runs.
        ++closes;
        currentSession.reset();
        if (onSessionChanged)
            onSessionChanged();
    }
    // The mute and solo requests change nothing here; a test that needs other monitor states sets
    // monitors itself.
    void toggleMute(std::int64_t) override {}
    void toggleSolo(std::int64_t) override {}
    std::optional<bool> toggleMonitorFlag(bool, const std::set<std::int64_t>&) override { return std::nullopt; }

    void publishSession(DocumentSession session)
    {
        currentSession = std::move(session);
        if (onSessionChanged)
            onSessionChanged();
    }
    void publish(OpenOutcome next)
    {
        outcome = std::move(next);
        // The serial goes up for every outcome, so two equal ones in a row can be told apart. Both
        // fields are set before the callback, which may read them at once.
        ++serial;
        if (onOutcomeSerialChanged)
            onOutcomeSerialChanged();
    }
    void setPhase(PreparingPlaybackState::Phase next)
    {
        phase = next;
        if (onPreparingPhaseChanged)
            onPreparingPhaseChanged();
    }
};

// Answers the open dialog at once from a preset path and records what was shown, sounded or
// printed. An empty choice is returned as no path.
class RecordingDialogs final : public MainWindowDialogs {
public:
    std::optional<std::filesystem::path> chosen;
    std::vector<std::optional<std::filesystem::path>> dialogStarts;
    int beeps = 0;
    std::vector<std::string> lines;
    std::function<void()> duringDialog;

    std::optional<std::filesystem::path> runOpenAAFDialog(const std::optional<std::filesystem::path>& start) override
    {
        dialogStarts.push_back(start);
        // Runs while the dialog counts as open, for things that happen behind it. The choice is
        // read afterwards, so this hook may still set it.
        if (duringDialog)
            duringDialog();
        return chosen;
    }
    void beep() override { ++beeps; }
    void printLine(std::string_view line) override { lines.emplace_back(line); }
};

// Holds the termination state a test sets and logs the mounting and unmounting of the shutdown
// participant in order.
class FakeTermination final : public MainWindowTermination {
public:
    bool terminating = false;
    int modalDepth = 0;
    int maxModalDepth = 0;
    std::optional<Uuid> mounted;
    Shutdown shutdown;
    std::vector<std::string> log;

    bool isTerminating() const override { return terminating; }
    void runModal(const std::function<void()>& dialog) override
    {
        // The dialog runs to its end inside this call. A dialog that opens another raises the
        // depth to 2, and maxModalDepth keeps that after both have closed.
        ++modalDepth;
        maxModalDepth = std::max(maxModalDepth, modalDepth);
        dialog();
        --modalDepth;
    }
    Uuid mountParticipant(Shutdown action) override
    {
        // A new mount replaces the token and action of the one before, so the earlier token no
        // longer unmounts anything.
        mounted = Uuid::random();
        shutdown = std::move(action);
        log.emplace_back("shutdown participant mounted");
        return *mounted;
    }
    void unmountParticipant(const Uuid& token) override
    {
        // A stale or repeated token is ignored and leaves no line in the log. The action stays in
        // shutdown after unmounting.
        if (mounted && *mounted == token) {
            mounted.reset();
            log.emplace_back("shutdown participant unmounted");
        }
    }
};

// The reference-video controller over a recording helper link.
struct VideoRig {
    testing::FakeHelperLink link;
    ManualMainQueue mainQueue;
    testing::ManualTimerFactory feedTimers;
    std::vector<std::string> alerts;
    // Declared after the link, queue, timers and alerts it is built with, so they exist before it
    // and outlive it. The alert callback captures this rig's address, so the rig has to stay where
    // it was built.
    VideoSyncController controller{VideoSyncController::Environment{
        link, mainQueue, feedTimers, [this](const std::string& text) { alerts.push_back(text); }, {},
        [](std::string_view) {}}};
};

// A session over a hand-made document.
inline DocumentSession sessionFor(TimelineDocument document, std::filesystem::path url = "/media/reel1.aaf")
{
    DocumentSession session;
    session.url = std::move(url);
    auto shared = std::make_shared<const TimelineDocument>(std::move(document));
    // The index is built while the local pointer still holds the document; the next line moves
    // that pointer into the session.
    session.lookupIndex = std::make_shared<const TimelineLookupIndex>(buildLookupIndex(*shared));
    session.document = std::move(shared);
    session.sampleRateHz = 48000;
    // A fresh id on each call makes two sessions over equal documents count as different ones.
    session.id = Uuid::random();
    return session;
}

// The model over fakes; settings in a scratch file.
struct ModelRig {
    testsupport::ScratchFolder scratch;
    AppSettings settings{QString::fromStdString((scratch.path() / "settings.ini").string())};
    FakeCoordinator coordinator;
    VideoRig video;
    ManualWindowTimers timers;
    RecordingDialogs dialogs;
    FakeTermination termination;
    MenuCommandState menu;
    std::vector<AppCommand> posted;
    int undoClears = 0;
    // Declared last, so it is destroyed first, while the timers, settings and fakes it was given
    // still exist; its frame handles need the ticker to unsubscribe from.
    std::unique_ptr<MainWindowModel> model;

    ModelRig()
    {
        // The callbacks set below capture this rig, so it must not be moved or copied after
        // construction.
        MainWindowModel::Environment environment{coordinator, video.controller, timers, settings, dialogs, termination};
        environment.menuState = &menu;
        environment.postCommand = [this](const AppCommand& command) { posted.push_back(command); };
        environment.clearReorderUndo = [this] { ++undoClears; };
        model = std::make_unique<MainWindowModel>(std::move(environment));
    }
    // Gives the fake even when the coordinator has been handed another engine, so its records say
    // nothing about that one.
    FakeEngine& engine() { return coordinator.fakeEngine; }

    // Opens a session on the model as the coordinator would publish it.
    void open(const DocumentSession& session, std::int64_t activeTracks = 1)
    {
        // The session goes first so that the outcome's callback already finds it open. Pumping
        // last runs what either callback posted, so the model has settled when this returns.
        coordinator.publishSession(session);
        coordinator.publish(OpenOutcome::opened(activeTracks));
        timers.pump();
    }
    void open(TimelineDocument document, std::int64_t activeTracks = 1)
    {
        open(sessionFor(std::move(document)), activeTracks);
    }
};

// A document of one track, `seconds` long, with a 24 fps timecode.
inline TimelineDocument timedDocument(std::int64_t seconds = 60, std::int64_t fps = 24)
{
    // The clip and the timeline duration are given the same length, so the document ends with its
    // clip. With the defaults, 60 s at 24 fps, that is 1440 frames.
    auto document = documentWithTracks({{clipAt(1, secs(0), secs(seconds))}});
    document.timelineDuration = secs(seconds);
    TimelineTimecode timecode;
    // The rate is narrowed to 16 bits here but kept whole in the edit rate, so fps must be from 1
    // to 65535 for the two to agree.
    timecode.fps = static_cast<std::uint16_t>(fps);
    timecode.editRate = TimelineRational{fps, 1};
    document.timecode = timecode;
    document.compositionStart = RationalTime::zero;
    return document;
}

} // namespace turnvale::testing_window
