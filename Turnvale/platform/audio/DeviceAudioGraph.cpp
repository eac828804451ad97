#include "Turnvale/platform/BoundedThread.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/platform/WorkerPool.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/platform/audio/AudioRenderChain.h"
#include "Turnvale/platform/audio/FreshPlayLength.h"
#include "Turnvale/platform/audio/KeptBlocks.h"
#include "Turnvale/platform/audio/OutputTestSeam.h"
#include "Turnvale/platform/audio/PulsePlayback.h"
#include "Turnvale/platform/audio/QueuedCut.h"
#include "Turnvale/platform/audio/ServerPresence.h"
#include "Turnvale/platform/audio/StreamLatencyReader.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>
#include <rtaudio/RtAudio.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace turnvale {

namespace {

constexpr const char* kNoDeviceText = "no audio output device";
// Round-robin priority of the callback thread: above every normal thread, below the
// sound server's own.
constexpr int kCallbackPriority = 10;
unsigned int periodFrames(unsigned int sampleRateHz)
{
    return std::clamp(std::bit_ceil(sampleRateHz / 100), 128u, 4096u);
}
// Without a PulseAudio server there is nothing to tell us of device changes: the
// default device is probed this often instead (and the server looked for again).
constexpr pa_usec_t kProbeIntervalUsec = 1'000'000;
// Events come in bursts (a sink appears, the default moves to it); one probe serves a burst.
constexpr pa_usec_t kBurstUsec = 50'000;
// The server's buffer is full a while after a stream starts; its latency is read then.
constexpr pa_usec_t kFirstLatencyUsec = 200'000;
// While the stream plays its latency is read again this often, as it settles and drifts.
constexpr pa_usec_t kLatencyIntervalUsec = 1'000'000;
// After the output wakes from idle (its buffer ran dry, and may have another length
// now) or underflows (the server stalled, or its sink caught up on time it stood), the
// sound is heard anew from where the stream went on, which refills within a few
// periods: its latency is read then, and often for a while after.
constexpr pa_usec_t kSettlingFirstLatencyUsec = 50'000;
constexpr pa_usec_t kSettlingLatencyIntervalUsec = 100'000;
constexpr pa_usec_t kSettlingUsec = 500'000;
// A reading put off (old, or the stream refilling) is tried again this soon.
constexpr pa_usec_t kPutOffReadingRetryUsec = 20'000;
// A stream whose source has been silent this long stops writing until there is sound again.
constexpr double kIdleAfterSeconds = 1.0;
// PulseAudio shows it as the application name of our playback streams.
constexpr const char* kStreamName = "Turnvale";
// A cut of the queue fades out over the mix's own slew.
constexpr double kCutFadeSeconds = 0.02;

// The default output as one back end reports it. The index is RtAudio's device id, or
// the PulseAudio server's index of the sink.
struct OutputDevice {
    RtAudio::Api api = RtAudio::UNSPECIFIED;
    unsigned int id = 0;
    std::string name;
    unsigned int sampleRateHz = 0;
    bool operator==(const OutputDevice&) const = default;
};

// Back ends in the order we prefer them, as far as this RtAudio was built with them.
std::vector<RtAudio::Api> preferredApis()
{
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    std::vector<RtAudio::Api> ordered;
    for (const RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA, RtAudio::UNIX_JACK}) {
        if (std::find(compiled.begin(), compiled.end(), api) != compiled.end())
            ordered.push_back(api);
    }
    return ordered;
}

unsigned int chooseRate(const RtAudio::DeviceInfo& info)
{
    if (info.preferredSampleRate > 0)
        return info.preferredSampleRate;
    unsigned int best = 0;
    for (const unsigned int rate : info.sampleRates) {
        if (rate <= 48000 && rate > best)
            best = rate;
    }
    return best > 0 ? best : 48000;
}

void releasePulseConnection(pa_context* context, pa_mainloop* loop)
{
    if (context != nullptr) {
        // Disconnecting runs the state callback, which must not start looking again.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    if (loop != nullptr)
        pa_mainloop_free(loop);
}

// The default stereo output of one back end, or none. Probed = false answers
// "unknown" (a device busy elsewhere), which the poll must not take for a change.
struct Probe {
    std::optional<OutputDevice> device;
    bool known = true;
};

// A short-lived connection to the PulseAudio server (never spawning one); every wait
// is bounded, so a hung server cannot hang the caller.
class PulseQuery {
public:
    // A stop asked of `stop` ends the waits at once, as a server that did not answer.
    explicit PulseQuery(std::stop_token stop = {}) : stop_(std::move(stop))
    {
        loop_ = pa_mainloop_new();
        if (loop_ == nullptr)
            return;
        stopWake_.emplace(stop_, [this] { pa_mainloop_wakeup(loop_); });
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Turnvale output probe");
        if (context_ == nullptr)
            return;
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            connection_ = connectionFailure(pa_context_errno(context_));
            return;
        }
        ready_ = runUntil([this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        }) && pa_context_get_state(context_) == PA_CONTEXT_READY;
        if (!ready_)
            connection_ = timedOut_ ? ServerConnection::timedOut : connectionFailure(pa_context_errno(context_));
    }

    ~PulseQuery()
    {
        stopWake_.reset(); // waits for a wake-up running now
        releasePulseConnection(context_, loop_);
    }
    PulseQuery(const PulseQuery&) = delete;
    PulseQuery& operator=(const PulseQuery&) = delete;

    bool ready() const { return ready_; }

    // The server's default sink, read here rather than through RtAudio's listing, which
    // takes every string a server sends as present (a sink without a description,
    // such as a PipeWire null sink made without one, crashed it). A field the server
    // leaves out is read as absent. Unknown when the server does not answer in time.
    Probe defaultSink()
    {
        Probe probe;
        if (!ready_) {
            // A server that is there and did not answer in time (stopped) may still have
            // a device: that is not known. A refusal is asked of its sockets, as a full
            // queue refuses too.
            std::vector<SocketKnock> knocks;
            if (connection_ == ServerConnection::refused)
                for (const std::string& socket : serverSockets()) knocks.push_back(knockOn(socket));
            probe.known = presenceOf(connection_, knocks) == ServerPresence::absent;
            return probe;
        }
        std::optional<std::string> defaultName;
        bool answered = false;
        struct ServerReply {
            std::optional<std::string>* name;
            bool* answered;
        } serverReply{&defaultName, &answered};
        const auto onServer = [](pa_context*, const pa_server_info* info, void* user) {
            auto& reply = *static_cast<ServerReply*>(user);
            if (info != nullptr && info->default_sink_name != nullptr && *info->default_sink_name != '\0')
                *reply.name = info->default_sink_name;
            *reply.answered = true;
        };
        if (!await(pa_context_get_server_info(context_, onServer, &serverReply), answered)) {
            probe.known = false;
            return probe;
        }
        if (!defaultName)
            return probe;

        struct SinkReply {
            std::optional<OutputDevice>* device;
            bool* answered;
        };
        std::optional<OutputDevice> device;
        answered = false;
        SinkReply sinkReply{&device, &answered};
        const auto onSink = [](pa_context*, const pa_sink_info* info, int last, void* user) {
            auto& reply = *static_cast<SinkReply*>(user);
            if (last != 0) {
                *reply.answered = true;
                return;
            }
            if (info == nullptr || info->sample_spec.channels < 2)
                return;
            OutputDevice found;
            found.api = RtAudio::LINUX_PULSE;
            found.id = info->index;
            if (info->description != nullptr && *info->description != '\0')
                found.name = info->description;
            else if (info->name != nullptr)
                found.name = info->name;
            found.sampleRateHz = info->sample_spec.rate > 0 ? info->sample_spec.rate : 48000;
            *reply.device = std::move(found);
        };
        if (!await(pa_context_get_sink_info_by_name(context_, defaultName->c_str(), onSink, &sinkReply), answered)) {
            probe.known = false;
            return probe;
        }
        probe.device = std::move(device);
        return probe;
    }

private:
    static ServerConnection connectionFailure(int error)
    {
        switch (error) {
        case PA_ERR_CONNECTIONREFUSED:
            return ServerConnection::refused;
        case PA_ERR_TIMEOUT:
            return ServerConnection::timedOut;
        case PA_ERR_CONNECTIONTERMINATED:
            return ServerConnection::lost;
        default:
            return ServerConnection::turnedAway;
        }
    }

    // Runs the loop until the operation's callback has answered; false when it could
    // not be sent or the server did not answer in time.
    bool await(pa_operation* operation, const bool& answered)
    {
        if (operation == nullptr)
            return false;
        const bool done =
            runUntil([&] { return answered || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        pa_operation_unref(operation);
        return done && answered;
    }

    template <typename Done>
    bool runUntil(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline || stop_.stop_requested()) {
                timedOut_ = true;
                return false;
            }
            if (pa_mainloop_prepare(loop_, 100000) < 0 || pa_mainloop_poll(loop_) < 0 ||
                pa_mainloop_dispatch(loop_) < 0)
                return false;
        }
        return true;
    }

    std::stop_token stop_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    bool timedOut_ = false;
    // How the connection ended when it never got ready.
    ServerConnection connection_ = ServerConnection::turnedAway;
    std::optional<std::stop_callback<std::function<void()>>> stopWake_;
};

// RtAudio's back ends keep their device lists in shared state, which opening a stream
// reads: probes and stream opens take turns, across all graphs and threads.
std::mutex& deviceListMutex()
{
    static std::mutex mutex;
    return mutex;
}

Probe probeApi(RtAudio& audio, RtAudio::Api api)
{
    Probe probe;
    try {
        const unsigned int count = audio.getDeviceCount();
        if (count == 0)
            return probe;
        const unsigned int id = audio.getDefaultOutputDevice();
        if (id >= count)
            return probe;
        const RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
        if (!info.probed) {
            probe.known = false;
            return probe;
        }
        if (info.outputChannels < 2)
            return probe;
        probe.device = OutputDevice{api, id, info.name, chooseRate(info)};
    } catch (const RtAudioError&) {
        probe.known = false;
    }
    return probe;
}

// libasound prints every failed open to stderr; probing once a second on a machine
// without a card would fill the terminal.
void quietAlsaMessages(const char*, int, const char*, int, const char*, ...) {}

// Keeps one RtAudio per back end for repeated probes (creating them is not free).
class OutputProber {
public:
    // The first back end, in preferred order, with a default stereo output. A stop asked
    // of `stop` ends it at once, unknown.
    Probe probe(const std::stop_token& stop = {})
    {
        static std::once_flag quietAlsa;
        std::call_once(quietAlsa, [] { snd_lib_error_set_handler(&quietAlsaMessages); });
        Probe result;
        for (const RtAudio::Api api : preferredApis()) {
            Probe probe;
            if (api == RtAudio::LINUX_PULSE) {
                // Our own stream plays to the server's default sink: ask the server itself,
                // on a connection of its own, which no back end's device list is part of.
                probe = PulseQuery(stop).defaultSink();
                // A server that is there and did not answer is not asked again through
                // ALSA: its default device goes to the same server by the pulse plugin,
                // which waits for it without a bound.
                if (!probe.known)
                    return probe;
            } else {
                const std::lock_guard listing(deviceListMutex());
                if (stop.stop_requested()) {
                    result.known = false;
                    break;
                }
                RtAudio* audio = instance(api);
                if (audio == nullptr)
                    continue;
                probe = probeApi(*audio, api);
            }
            if (probe.device)
                return probe;
            result.known = result.known && probe.known;
        }
        return result;
    }

private:
    RtAudio* instance(RtAudio::Api api)
    {
        auto found = instances_.find(api);
        if (found == instances_.end()) {
            std::unique_ptr<RtAudio> audio;
            try {
                audio = std::make_unique<RtAudio>(api);
                audio->showWarnings(false);
            } catch (const RtAudioError&) {
                audio.reset();
            }
            found = instances_.emplace(api, std::move(audio)).first;
        }
        return found->second.get();
    }

    std::map<RtAudio::Api, std::unique_ptr<RtAudio>> instances_;
};

// Watches the PulseAudio server for changes of its sinks and of the default sink, on a
// thread of its own (run) with its own main loop. Without a server it looks for one, and
// reports, once a second (ALSA and JACK have no such notification for us). onChange runs
// on the watch thread after each burst of changes, after the connection came or went and
// after wakeup(); onLatency after requestLatencyAfter()'s delay. The watch thread shares
// the watch, so its owner need not wait for the thread to end (BoundedThread): it cuts
// the callbacks off instead.
class DeviceWatch {
public:
    DeviceWatch(std::function<void()> onChange, std::function<void()> onLatency, std::function<void()> onUnderflow)
        : onChange_(std::move(onChange)),
          onLatency_(std::move(onLatency)),
          onUnderflow_(std::move(onUnderflow)),
          loop_(pa_mainloop_new())
    {
    }

    // On whichever thread lets it go last: the watch thread has left its loop.
    ~DeviceWatch() { releasePulseConnection(context_, loop_); }

    bool canRun() const { return loop_ != nullptr; }

    // Any thread: returns once no callback runs, and none runs any more.
    void cut()
    {
        std::lock_guard guard(callsMutex_);
        cut_ = true;
    }
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Any thread: report soon.
    void wakeup()
    {
        pending_.store(true);
        if (loop_ != nullptr)
            pa_mainloop_wakeup(loop_);
    }

    // Any thread, the audio thread too (no allocation, no lock): run onUnderflow soon.
    void noticeUnderflow()
    {
        underflowPending_.store(true);
        if (loop_ != nullptr)
            pa_mainloop_wakeup(loop_);
    }

    // Any thread: run onLatency once `usec` from now.
    void requestLatencyAfter(pa_usec_t usec)
    {
        latencyRequested_.store(usec, std::memory_order_relaxed);
        latencyPending_.store(true);
        if (loop_ != nullptr)
            pa_mainloop_wakeup(loop_);
    }

    // The watch thread's body, until a stop is asked.
    void run(std::stop_token stop)
    {
        // Fifteen characters at most, or the name is refused and the thread shows as the program.
        pthread_setname_np(pthread_self(), "tv-devices");
        const std::stop_callback wake(stop, [this] { pa_mainloop_wakeup(loop_); });
        api_ = pa_mainloop_get_api(loop_);
        connect();
        while (!stop.stop_requested()) {
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0)
                return;
            if (pending_.exchange(false))
                scheduleReport(0);
            if (underflowPending_.exchange(false))
                call(onUnderflow_);
            if (latencyPending_.exchange(false)) {
                if (latency_ == nullptr)
                    latency_ = api_->time_new(api_, nullptr, &DeviceWatch::onLatencyDue, this);
                restart(latency_, latencyRequested_.load(std::memory_order_relaxed));
            }
        }
    }

private:
    // Watch thread: the owner's callbacks run only while it has not cut them off.
    void call(const std::function<void()>& callback)
    {
        std::lock_guard guard(callsMutex_);
        if (!cut_)
            callback();
    }

    void connect()
    {
        context_ = pa_context_new(api_, "Turnvale device watch");
        if (context_ == nullptr) {
            lostServer();
            return;
        }
        pa_context_set_state_callback(context_, &DeviceWatch::onState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lostServer();
    }

    // No server (or it went away): report what the other back ends have, and look again later.
    void lostServer()
    {
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        scheduleReport(0);
        if (retry_ == nullptr)
            retry_ = api_->time_new(api_, nullptr, &DeviceWatch::onRetry, this);
        restart(retry_, kProbeIntervalUsec);
    }

    void scheduleReport(pa_usec_t usec)
    {
        if (report_ == nullptr)
            report_ = api_->time_new(api_, nullptr, &DeviceWatch::onReport, this);
        // A report already due sooner stays as it is.
        const pa_usec_t due = pa_rtclock_now() + usec;
        if (reportDue_ != 0 && reportDue_ <= due)
            return;
        reportDue_ = due;
        restart(report_, usec);
    }

    void restart(pa_time_event* event, pa_usec_t usec)
    {
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, usec);
        api_->time_restart(event, &when);
    }

    static void onState(pa_context* context, void* user)
    {
        auto& self = *static_cast<DeviceWatch*>(user);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            pa_context_set_subscribe_callback(context, &DeviceWatch::onEvent, &self);
            if (pa_operation* operation = pa_context_subscribe(context,
                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
                    nullptr, nullptr))
                pa_operation_unref(operation);
            self.scheduleReport(0);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self.lostServer();
            break;
        default:
            break;
        }
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* user)
    {
        static_cast<DeviceWatch*>(user)->scheduleReport(kBurstUsec);
    }

    static void onReport(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* user)
    {
        auto& self = *static_cast<DeviceWatch*>(user);
        api->time_restart(event, nullptr);
        self.reportDue_ = 0;
        self.call(self.onChange_);
    }

    static void onLatencyDue(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* user)
    {
        api->time_restart(event, nullptr);
        auto& self = *static_cast<DeviceWatch*>(user);
        self.call(self.onLatency_);
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* user)
    {
        auto& self = *static_cast<DeviceWatch*>(user);
        api->time_restart(event, nullptr);
        self.connect();
    }

    std::function<void()> onChange_;
    std::function<void()> onLatency_;
    std::function<void()> onUnderflow_;
    pa_mainloop* loop_ = nullptr;
    // Watch thread only.
    pa_mainloop_api* api_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* report_ = nullptr;
    pa_usec_t reportDue_ = 0;
    pa_time_event* retry_ = nullptr;
    pa_time_event* latency_ = nullptr;
    // Requests from other threads, taken by the watch thread when the loop wakes.
    std::atomic<bool> pending_{false};
    std::atomic<bool> latencyPending_{false};
    std::atomic<bool> underflowPending_{false};
    std::atomic<pa_usec_t> latencyRequested_{0};
    std::mutex callsMutex_;
    bool cut_ = false;
};

// What the audio thread shares with the rest: the chain, the failure signal and the
// idle output's wait.
struct StreamShared {
    explicit StreamShared(double rate) : chain(rate) {}
    AudioRenderChain chain;
    std::atomic<bool> failed{false};
    // Steady-clock nanoseconds when the stream stopped playing out: it failed, or was
    // closed; 0 while one plays. What it still held is never heard.
    std::atomic<std::int64_t> stoppedNanos{0};
    // Told of a stream failure; none while the graph is being destroyed.
    std::atomic<DeviceWatch*> watch{nullptr};
    // 1 while the callback waits for sound instead of writing silence.
    std::atomic<std::uint32_t> idle{0};
    std::atomic<bool> closing{false};
    // Steady-clock nanoseconds at the end of the latest callback (0: none yet).
    std::atomic<std::int64_t> lastCallbackNanos{0};
    // Audio thread only: device frames of silence in a row, and how many make it idle.
    std::uint64_t quietFrames = 0;
    std::uint64_t idleAfterFrames = 48000;
    // Audio thread only: frames of silence, the lead-in's too, gone out to the stream now
    // playing since its last sound; kNoSound while it has been given none.
    static constexpr std::uint64_t kNoSound = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t framesSinceSound = kNoSound;
    // After the stream starts or wakes from idle, this much silence goes out before the
    // source is rendered: when a starved stream has data again, PulseAudio rewinds the
    // sink and the head of what the stream then gave is lost to the sink's monitor (up to
    // the sink's latency): that head must be silence. The render fills the rest of the
    // buffer at once, so the clock's latency holds from the first frame on.
    // Set for each stream as it opens.
    std::atomic<double> leadInSeconds{0};
    // Audio thread only: lead-in frames still to write.
    std::uint64_t leadInFrames = 0;
    // Audio thread only: a fresh play's first render has yet to go out; the stream is
    // lengthened with it.
    bool firstSoundDue = false;
    // Audio thread only: the callback thread has yet to ask for real-time scheduling.
    bool raisePriority = false;
    // Underflows counted by the audio thread (its only writer), and of them those while
    // the stream may still have held sound: holes heard.
    std::atomic<std::uint64_t> underflows{0};
    std::atomic<std::uint64_t> holesHeard{0};
    // Of those, the ones the server made: it ran dry while it had been given all it asked.
    std::atomic<std::uint64_t> holesTheServerMade{0};
    // Times the server's timing showed the sink ran ahead of its pace.
    std::atomic<std::uint64_t> ranAhead{0};
    // Periods the stream keeps queued now; written by the audio thread and, before the
    // stream starts, by the main thread.
    std::atomic<unsigned int> bufferPeriods{kBufferCount};
    // The stream whose buffer can grow; none for RtAudio's. Set before the stream starts.
    PulsePlayback* growable = nullptr;
    // Measures how long the output has played.
    ClockNanosFunction clock = &steadyNanos;
    // Audio thread only, kept from stream to stream: how far the buffer grows and the
    // length fresh plays start with.
    FreshPlayLength freshPlayLength;

    // Cuts of the queue: the latest asked, its kind and where it stands (a CutWord),
    // the serials asked, and the latest one made.
    CutSlot cutSlot;
    // A device test's, told on the audio thread of each cut it took, before it is made.
    std::atomic<void (*)(void*)> cutTakenTap{nullptr};
    std::atomic<void*> cutTakenContext{nullptr};
    std::atomic<std::uint64_t> cutsAsked{0};
    std::atomic<std::uint64_t> cutMade{0};
    std::atomic<std::uint64_t> cutUnheard{0};
    std::atomic<std::int64_t> cutHeardEnd{0};
    // Audio thread only: after a stop's cut, the source's fade-out is rendered and
    // dropped until the source and every stage after it are quiet.
    bool droppingFadeOut = false;
    // Audio thread only: a cut that re-renders, planned before the render and offered
    // to the source in it; made after it once the source went back.
    struct Rerender {
        std::uint64_t serial = 0;
        PulsePlayback::PlannedCut plan;
        bool taken = false;
    };
    std::optional<Rerender> rerender;
    // Audio thread only: the blocks given to the stream lately.
    KeptBlocks blocks;

    void publishCut(std::uint64_t serial, std::uint64_t unheard, std::int64_t heardEnd)
    {
        cutUnheard.store(unheard);
        cutHeardEnd.store(heardEnd);
        cutMade.store(serial);
    }

    // Audio thread, before a render: what the transport did since the last run, in the
    // order it did it. The cut wanted, if any, is made (or, one that re-renders, offered
    // to the source); then a play after it renders a play, never a fade-out to drop.
    void takeTransportNews(std::uint32_t fadeFrames, unsigned int periodFrames)
    {
        const TransportNews news = cutSlot.take();
        if (news.cut) {
            if (const auto tap = cutTakenTap.load())
                tap(cutTakenContext.load());
            makeCut(*news.cut, fadeFrames);
        }
        if (news.freshPlay) {
            endFadeOutDrop();
            startFreshPlay(periodFrames);
        }
    }

    // Audio thread: the cut taken is made (or, one that re-renders, offered to the source).
    void makeCut(const CutWord& cutAsked, std::uint32_t fadeFrames)
    {
        const std::uint64_t serial = cutAsked.serial;
        const QueuedSoundCut kind = cutAsked.kind;
        if (kind == QueuedSoundCut::rerender) {
            bool exact = false;
            std::optional<PulsePlayback::PlannedCut> plan;
            if (growable != nullptr)
                plan = growable->planCut(kBufferCount, 0);
            if (plan)
                blocks.soundingOfLast(plan->droppedFrames, &exact);
            if (plan && exact)
                rerender = Rerender{serial, *plan, false};
            else
                publishCut(serial, 0, 0);
            return;
        }
        PulsePlayback::QueuedCut cut;
        if (growable != nullptr)
            cut = growable->cutQueued(kBufferCount, fadeFrames);
        // Unheard: the count of what was put out and dropped, and what the varispeed still
        // holds, which now follows the frames dropped.
        publishCut(serial,
            cut.droppedFrames > 0 ? blocks.soundingOfLast(cut.droppedFrames) + chain.heldSourceFrames() : 0,
            cut.heardEndNanos);
        if (cut.droppedFrames > 0) {
            blocks.forgetLast(cut.droppedFrames);
            // The fade is the stream's last sound now.
            framesSinceSound = 0;
            if (DeviceWatch* notice = watch.load())
                notice->requestLatencyAfter(0);
        }
        if (dropsRenderFadeOut(kind, cut.droppedFrames)) {
            droppingFadeOut = true;
            chain.dropSourceSound();
        }
        if (kind == QueuedSoundCut::stop && growable != nullptr) {
            // Stopped, the stream goes back to the length a fresh play starts with, so
            // that a grain or the next play is not heard after the longer one.
            takeFreshPlay(freshPlayLength.afterStop(clock(), bufferPeriods.load(std::memory_order_relaxed)));
        }
    }

    // Audio thread, after the render: a cut offered to the source is made if it went
    // back; this render then follows what was kept.
    void finishRerender()
    {
        if (!rerender)
            return;
        const Rerender offered = *std::exchange(rerender, std::nullopt);
        if (offered.taken && growable != nullptr && growable->makeCut(offered.plan).droppedFrames > 0) {
            blocks.forgetLast(offered.plan.droppedFrames);
            if (DeviceWatch* notice = watch.load())
                notice->requestLatencyAfter(0);
        }
        publishCut(offered.serial, 0, 0);
    }

    // Audio thread: the source's fade-out is no longer dropped.
    void endFadeOutDrop()
    {
        droppingFadeOut = false;
        chain.endSourceSoundDrop();
    }

    // Audio thread: the device played a hole; `stalledFrames` is how long this thread
    // waited for the server before it.
    void noteUnderflow(std::uint64_t stalledFrames, unsigned int periodFrames)
    {
        underflows.store(underflows.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        const unsigned int periods = bufferPeriods.load(std::memory_order_relaxed);
        // A stream that holds only silence (the sound has ended, or not yet begun) ran dry
        // in a stall: no hole heard. Where the server told where it ran dry, what it had
        // played last there tells.
        const std::optional<bool> afterSound =
            growable != nullptr ? growable->passedUnderflowAfterSound() : std::nullopt;
        if (afterSound ? *afterSound : FreshPlayLength::mayHoldSound(periods, framesSinceSound, periodFrames)) {
            holesHeard.store(holesHeard.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            // After the holes heard, which a reader reads after it: never more than they.
            if (growable != nullptr && growable->passedUnderflowTheServers())
                holesTheServerMade.store(
                    holesTheServerMade.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        }
        const unsigned int grown =
            freshPlayLength.underflow(clock(), periods, stalledFrames, periodFrames, growable != nullptr);
        if (growable != nullptr && grown != periods) {
            bufferPeriods.store(grown);
            growable->requestBufferPeriods(grown);
        }
        if (DeviceWatch* notice = watch.load())
            notice->noticeUnderflow();
    }

    // Audio thread: `frames` of silence went out.
    void noteQuiet(std::uint64_t frames)
    {
        if (framesSinceSound != kNoSound)
            framesSinceSound =
                frames < kNoSound - 1 - framesSinceSound ? framesSinceSound + frames : kNoSound - 1;
    }

    // Audio thread, or the main thread while no callback runs: the output waits for
    // sound from now on, or plays again.
    void stopPlaying() { freshPlayLength.stopPlaying(clock()); }
    void startPlaying() { freshPlayLength.startPlaying(clock()); }

    // Audio thread: a fresh play after idling.
    void wakeHeld(unsigned int periodFrames)
    {
        if (growable != nullptr) {
            // What the server told of the stream running dry while we waited is no hole.
            growable->forgetPendingUnderflows();
            framesSinceSound = kNoSound;
            takeFreshPlay(freshPlayLength.afterIdle(clock(), bufferPeriods.load(std::memory_order_relaxed)));
        }
        startLeadIn(periodFrames);
    }

    // Audio thread: a fresh play's first render is on its way (a grain that wakes the
    // output is none: a scrub stays on the short buffer). The stream is lengthened now,
    // off the writer's wait, as the writer hands this render over: the sound before it
    // is heard when it was due.
    void lengthenForPlay()
    {
        firstSoundDue = false;
        if (growable == nullptr)
            return;
        const FreshPlay play = freshPlayLength.firstSound(bufferPeriods.load(std::memory_order_relaxed));
        if (play.stream == FreshPlay::Stream::resized) {
            bufferPeriods.store(play.periods);
            growable->requestLongerBufferPeriods(play.periods);
        }
    }

    // Audio thread: a fresh play while the buffer may still play silence.
    void startFreshPlay(unsigned int periodFrames)
    {
        firstSoundDue = true;
        if (growable == nullptr)
            return;
        const FreshPlay play = freshPlayLength.whilePlaying(
            clock(), bufferPeriods.load(std::memory_order_relaxed), quietFrames, periodFrames);
        if (!takeFreshPlay(play))
            return;
        quietFrames = 0;
        startLeadIn(periodFrames);
    }

    // Audio thread, with a growable stream: the stream as a fresh play has it; false when
    // it stays as it is.
    bool takeFreshPlay(const FreshPlay& play)
    {
        switch (play.stream) {
        case FreshPlay::Stream::unchanged:
            return false;
        case FreshPlay::Stream::newStream:
            bufferPeriods.store(play.periods);
            growable->requestRestart(play.periods);
            framesSinceSound = kNoSound;
            return true;
        case FreshPlay::Stream::resized:
            bufferPeriods.store(play.periods);
            growable->requestBufferPeriods(play.periods);
            return true;
        }
        return false;
    }

    // Audio thread, or the main thread before the stream starts: the lead-in for the
    // length the stream keeps queued. The server asks the sink of a longer stream to hold
    // up to half of it, whatever the sink's share was measured at before.
    void startLeadIn(unsigned int periodFrames)
    {
        const unsigned int periods = bufferPeriods.load(std::memory_order_relaxed);
        leadInFrames = periods == kBufferCount
            ? static_cast<std::uint64_t>(leadInSeconds.load(std::memory_order_relaxed) * chain.deviceRate())
            : static_cast<std::uint64_t>(periods / 2) * periodFrames;
    }

    // Any thread: the stream failed (the server ended it, or its writes fail).
    void fail()
    {
        markStopped();
        if (!failed.exchange(true))
            if (DeviceWatch* notice = watch.load())
                notice->wakeup();
    }

    // Any thread: the stream plays out nothing more from now on, unless it stopped before.
    void markStopped()
    {
        std::int64_t playing = 0;
        stoppedNanos.compare_exchange_strong(playing, steadyNanos());
    }

    // Any thread: lets a waiting callback go on.
    void wake()
    {
        if (idle.exchange(0) != 0)
            idle.notify_one();
    }
};

// RtAudio 5's error callback carries no context. Errors raised on the main thread
// during our own calls go to the text slot set around those calls; errors raised on a
// stream's audio thread go to the stream the callback last served on that thread.
struct ErrorRoute {
    std::string* mainThreadText = nullptr;
    StreamShared* stream = nullptr;
};
thread_local ErrorRoute tlErrorRoute;

void onRtAudioError(RtAudioError::Type type, const std::string& text)
{
    ErrorRoute& route = tlErrorRoute;
    if (route.mainThreadText != nullptr) {
        if (type != RtAudioError::WARNING || route.mainThreadText->empty())
            *route.mainThreadText = text;
        return;
    }
    if (route.stream != nullptr) {
        // A write error on the stream's own thread: the device is gone or broken.
        route.stream->fail();
    }
}

// Sets the main-thread error slot for the duration of one call into RtAudio.
class MainThreadErrorScope {
public:
    explicit MainThreadErrorScope(std::string& text) : previous_(tlErrorRoute.mainThreadText)
    {
        text.clear();
        tlErrorRoute.mainThreadText = &text;
    }
    ~MainThreadErrorScope() { tlErrorRoute.mainThreadText = previous_; }
    MainThreadErrorScope(const MainThreadErrorScope&) = delete;
    MainThreadErrorScope& operator=(const MainThreadErrorScope&) = delete;

private:
    std::string* previous_;
};

int deviceCallback(void* output, void* /*input*/, unsigned int frameCount, double /*streamTime*/,
    RtAudioStreamStatus status, void* user)
{
    auto& shared = *static_cast<StreamShared*>(user);
    tlErrorRoute.stream = &shared;
    if (shared.raisePriority) {
        // A buffer this short needs its writer on time under load. Asked here rather
        // than of RtAudio, which reports the outcome on standard error; refused, the
        // thread stays as it is. Our own stream's connection thread takes what this
        // thread has.
        shared.raisePriority = false;
        sched_param priority{};
        priority.sched_priority = kCallbackPriority;
        pthread_setschedparam(pthread_self(), SCHED_RR, &priority);
    }
    auto* left = static_cast<float*>(output);
    float* right = left + frameCount; // non-interleaved: one channel after the other
    if (shared.failed.load(std::memory_order_relaxed)) {
        // The back end keeps calling while its writes fail; abort rather than spin.
        std::memset(left, 0, sizeof(float) * 2 * frameCount);
        return 2;
    }
    shared.startPlaying();
    shared.takeTransportNews(static_cast<std::uint32_t>(kCutFadeSeconds * shared.chain.deviceRate()), frameCount);
    // During the lead-in the stream refills after a start or an idle wait, whose
    // drain the server reports as an underflow: no hole in what was played.
    if ((status & RTAUDIO_OUTPUT_UNDERFLOW) != 0 && shared.leadInFrames == 0 && !shared.closing.load()) {
        const std::int64_t last = shared.lastCallbackNanos.load(std::memory_order_relaxed);
        const std::int64_t now = steadyNanos();
        const double stalled = last > 0 && now > last ? static_cast<double>(now - last) * 1e-9 : 0.0;
        shared.noteUnderflow(static_cast<std::uint64_t>(stalled * shared.chain.deviceRate()), frameCount);
    }
    if (shared.leadInFrames > 0) {
        // Not a render: the clock and the silence count leave it out.
        std::memset(left, 0, sizeof(float) * 2 * frameCount);
        shared.leadInFrames -= std::min<std::uint64_t>(shared.leadInFrames, frameCount);
        shared.noteQuiet(frameCount);
        shared.finishRerender();
        shared.blocks.keep(frameCount, 0, 0);
        return 0;
    }
    // After a stretch of silence this block may be the last before the output idles.
    const bool mayIdle = shared.quietFrames >= shared.idleAfterFrames && !shared.closing.load();
    if (mayIdle) {
        shared.idle.store(1);
        // Pairs with the fence of whoever turns the transport on before it wakes us:
        // either this render sees the transport on, or the waker sees us idle.
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    const std::uint64_t soundingBefore = shared.chain.soundingSourceFrames();
    const std::uint64_t heardBefore = shared.chain.heardSourceFrames();
    const bool quiet = shared.chain.render(left, right, frameCount);
    shared.finishRerender();
    const std::uint64_t sounding = shared.chain.soundingSourceFrames() - soundingBefore;
    if (shared.droppingFadeOut) {
        // What the source counted as it faded out is never heard either.
        shared.cutUnheard.fetch_add(sounding);
        if (shared.chain.sourceQuiet())
            shared.endFadeOutDrop();
        shared.blocks.keep(frameCount, 0, 0);
    } else {
        // The block holds what the varispeed put out of the count, not what it pulled.
        shared.blocks.keep(frameCount, shared.chain.heardSourceFrames() - heardBefore, shared.chain.soundingSpan());
    }
    if (shared.firstSoundDue)
        shared.lengthenForPlay();
    shared.lastCallbackNanos.store(steadyNanos(), std::memory_order_relaxed);
    shared.quietFrames = quiet ? shared.quietFrames + frameCount : 0;
    if (quiet)
        shared.noteQuiet(frameCount);
    else
        shared.framesSinceSound = 0;
    if (mayIdle) {
        if (quiet) {
            // Nothing to play: no silence is written, no CPU spent, until there is sound.
            shared.stopPlaying();
            while (shared.idle.load() != 0) shared.idle.wait(1);
            shared.startPlaying();
            shared.wakeHeld(frameCount);
        } else {
            shared.idle.store(0);
        }
        shared.quietFrames = 0;
    }
    return 0;
}

// Lets threads the graph does not wait for post to the main queue while the graph lives.
struct MainQueueLink {
    explicit MainQueueLink(MainQueue& mainQueue) : queue(&mainQueue) {}
    std::mutex mutex;
    MainQueue* queue; // none once the graph is gone

    // Any thread.
    void post(std::function<void()> work)
    {
        std::lock_guard guard(mutex);
        if (queue != nullptr)
            queue->post(std::move(work));
    }
    // Main thread (where the work posted runs): the graph still lives.
    bool live()
    {
        std::lock_guard guard(mutex);
        return queue != nullptr;
    }
    void cut()
    {
        std::lock_guard guard(mutex);
        queue = nullptr;
    }
};

} // namespace

class OutputDeviceSearch {
public:
    std::promise<Probe> answer;
    std::shared_future<Probe> found = answer.get_future().share();
};

namespace {

// kOutputOpeningWait, unless a device test waits longer.
std::atomic<std::int64_t> openingWaitMillis{kOutputOpeningWait.count()};

// A server that took the connection but did not answer the probe in time is asked again
// this often while the output is wanted.
constexpr auto kOpeningRetry = std::chrono::milliseconds(250);

// An output brought up off the main thread: the default device as the server has it now
// and its stream, opened and not started, or why not. Shared by the thread that opens it,
// the main thread, and whichever ends it when it was abandoned.
struct OutputOpening {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    // Main thread: the caller was told it is coming up.
    bool toldComingUp = false;
    std::optional<OutputDevice> device;
    std::unique_ptr<PulsePlayback> pulse;
    std::unique_ptr<RtAudio> audio;
    unsigned int rtAudioBufferFrames = 0;
    std::string failure;
    // Nobody wants it any more: the opening thread stops asking, and what was opened ends.
    std::atomic<bool> abandoned{false};

    // Any thread: what was opened ends here (never started: no callback runs).
    void release()
    {
        std::unique_ptr<PulsePlayback> openedPulse;
        std::unique_ptr<RtAudio> openedAudio;
        {
            std::lock_guard guard(mutex);
            openedPulse = std::move(pulse);
            openedAudio = std::move(audio);
        }
        openedPulse.reset();
        if (openedAudio != nullptr) {
            std::string ignored;
            MainThreadErrorScope scope(ignored);
            try {
                if (openedAudio->isStreamOpen())
                    openedAudio->closeStream();
            } catch (const RtAudioError&) {
            }
        }
    }
};

// RtAudio's back ends (ALSA, JACK): the stream opened on the device, not started.
std::unique_ptr<RtAudio> openRtAudioStream(const OutputDevice& device, unsigned int& bufferFrames, StreamShared* shared)
{
    auto audio = std::make_unique<RtAudio>(device.api);
    audio->showWarnings(false);
    RtAudio::StreamParameters parameters;
    parameters.deviceId = device.id;
    parameters.nChannels = 2;
    parameters.firstChannel = 0;
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_NONINTERLEAVED;
    options.streamName = kStreamName;
    options.numberOfBuffers = kBufferCount;
    std::string errorText;
    {
        MainThreadErrorScope scope(errorText);
        try {
            const std::lock_guard listing(deviceListMutex());
            audio->openStream(&parameters, nullptr, RTAUDIO_FLOAT32, device.sampleRateHz, &bufferFrames,
                              &deviceCallback, shared, &options, &onRtAudioError);
        } catch (const RtAudioError& error) {
            if (errorText.empty())
                errorText = error.getMessage();
        }
    }
    if (!audio->isStreamOpen())
        throw AudioOutputError(errorText.empty() ? std::string(kNoDeviceText) : errorText);
    return audio;
}

} // namespace

// What a stream is opened on: the device, and the stream's side its callback renders
// into.
struct OutputStreamRequest {
    OutputDevice device;
    StreamShared* shared = nullptr;
};

// A stream opened on the device: PulseAudio's own, or RtAudio's with the buffer it took.
struct OutputStream {
    std::unique_ptr<PulsePlayback> pulse;
    std::unique_ptr<RtAudio> audio;
    unsigned int rtAudioBufferFrames = 0;
};

void OutputStreamEnd::operator()(OutputStream* stream) const { delete stream; }

OutputStreamOpener deviceStreamOpener()
{
    return [](const OutputStreamRequest& request) {
        OpenedOutputStream stream(new OutputStream);
        const OutputDevice& device = request.device;
        if (device.api == RtAudio::LINUX_PULSE) {
            PulsePlayback::Settings settings;
            settings.applicationName = kStreamName;
            settings.sampleRateHz = device.sampleRateHz;
            settings.periodFrames = periodFrames(device.sampleRateHz);
            settings.bufferPeriods = kBufferCount;
            stream->pulse = std::make_unique<PulsePlayback>(settings, &deviceCallback, request.shared);
        } else {
            stream->rtAudioBufferFrames = periodFrames(device.sampleRateHz);
            stream->audio = openRtAudioStream(device, stream->rtAudioBufferFrames, request.shared);
        }
        return stream;
    };
}

namespace {

// A stream that would not open on a device the server had named is tried again this many
// times in all, each after asking the server again.
constexpr int kStreamOpenTries = 3;

// The opening thread: the default device, asked again while the server has not answered
// and the output is wanted, then its stream. Waits as long as the server takes. A stream
// that does not open (the server stopped after the probe and libpulse timed out, or its
// queue is still full as it goes on) sends it back to asking: only a server that still
// names the device and refuses its stream every time has the last word.
void openOutput(OutputOpening& opening, StreamShared* shared, const OutputStreamOpener& opener)
{
    std::optional<OutputDevice> device;
    std::string failure;
    std::unique_ptr<PulsePlayback> pulse;
    std::unique_ptr<RtAudio> audio;
    unsigned int rtAudioBufferFrames = 0;
    for (int tries = 0; tries < kStreamOpenTries && !opening.abandoned.load(); ++tries) {
        if (tries > 0)
            std::this_thread::sleep_for(kOpeningRetry);
        device.reset();
        failure.clear();
        while (!opening.abandoned.load()) {
            const Probe probe = OutputProber().probe();
            if (probe.device) {
                device = probe.device;
                break;
            }
            if (probe.known) {
                failure = kNoDeviceText;
                break;
            }
            std::this_thread::sleep_for(kOpeningRetry);
        }
        if (!device || opening.abandoned.load())
            break;
        try {
            const OpenedOutputStream stream = opener(OutputStreamRequest{*device, shared});
            pulse = std::move(stream->pulse);
            audio = std::move(stream->audio);
            rtAudioBufferFrames = stream->rtAudioBufferFrames;
            break;
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
    }
    {
        std::lock_guard guard(opening.mutex);
        opening.device = device;
        opening.pulse = std::move(pulse);
        opening.audio = std::move(audio);
        opening.rtAudioBufferFrames = rtAudioBufferFrames;
        opening.failure = failure;
        opening.done = true;
    }
    opening.answered.notify_all();
}

// Main thread, except the device watch's thread, which only probes with its own RtAudio
// instances, publishes what it saw and posts the comparison to the main thread.
class DeviceAudioGraph final : public AudioGraph {
public:
    // Without a device (none yet) the graph waits for the watch to see one. A search
    // still asking the server is taken up when it answers.
    DeviceAudioGraph(MainQueue& mainQueue, std::shared_ptr<OutputDeviceSearch> search, ClockNanosFunction clock,
        OutputStreamOpener opener)
        : DeviceAudioGraph(mainQueue, answered(*search), clock, std::move(opener))
    {
        if (deviceKnown_.load())
            return;
        std::thread([this, link = link_, search] {
            const Probe probe = search->found.get();
            link->post([this, link, probe] {
                if (link->live())
                    takeUpSearch(probe);
            });
        }).detach();
    }

    DeviceAudioGraph(MainQueue& mainQueue, const Probe& probe, ClockNanosFunction clock, OutputStreamOpener opener)
        : opener_(std::move(opener)),
          mainQueue_(mainQueue),
          seen_(probe.device),
          polled_(probe.device),
          deviceKnown_(probe.known),
          shared_(std::make_shared<StreamShared>(probe.device ? probe.device->sampleRateHz : 0.0))
    {
        if (clock != nullptr)
            shared_->clock = clock;
        for (std::atomic<double>& latency : latencyAtLength_) latency.store(-1);
        watch_ = std::make_shared<DeviceWatch>(
            [this] { report(); }, [this] { measureLatency(); }, [this] { reportUnderflow(); });
        shared_->watch.store(watch_.get());
        if (watch_->canRun())
            watchThread_.emplace([watch = watch_](std::stop_token stop) { watch->run(stop); });
    }

    ~DeviceAudioGraph() override
    {
        link_->cut();
        stop();
        retireAll();
        shared_->watch.store(nullptr);
        // The watch thread reaches the graph only through the watch's callbacks: they are
        // cut off (a probe under way ended first), and the thread, which owns its share
        // of the watch, is waited for only briefly.
        probeStop_.request_stop();
        watch_->cut();
        watchThread_.reset();
        watch_.reset();
    }

    AudioStreamFormat outputFormat() const override
    {
        std::lock_guard guard(polledMutex_);
        if (!polled_)
            return {};
        return {static_cast<double>(polled_->sampleRateHz), 2};
    }

    void setSource(AudioRenderFunction render, void* context, double sampleRateHz,
                   std::uint32_t maxFramesPerCall, const std::uint32_t* countedFrames = nullptr) override
    {
        shared_->chain.setSource(render, context, sampleRateHz, maxFramesPerCall, countedFrames);
        shared_->wake();
    }
    void clearSource() override { shared_->chain.clearSource(); }
    bool hasSource() const override { return shared_->chain.hasSource(); }
    void setVarispeedRate(float rate) override { shared_->chain.setVarispeedRate(rate); }
    float varispeedRate() const override { return shared_->chain.varispeedRate(); }
    void playGrain(std::vector<float> left, std::vector<float> right, double sampleRateHz) override
    {
        shared_->chain.playGrain(std::move(left), std::move(right), sampleRateHz);
        shared_->wake();
    }
    void stopGrain() override { shared_->chain.stopGrain(); }
    void wake() override
    {
        if (shared_->idle.load() != 0 && pulseStreamOpen_.load())
            settleLatency(); // its reading pauses while the output idles
        shared_->cutSlot.play();
        shared_->wake();
    }

    // The one place the output comes up: asking the server for its device and opening
    // the stream happen on a thread of their own, and the main thread waits for them
    // only briefly. One that has not answered by then joins when it does (joinOpened).
    void start() override
    {
        if (isRunning()) {
            shared_->wake();
            return;
        }
        if (opening_ == nullptr) {
            closeStream();
            beginOpening();
            // A server that has not answered whether there is a device will not open a
            // stream in the time: nothing is waited for.
            std::unique_lock guard(opening_->mutex);
            if (deviceKnown_.load())
                opening_->answered.wait_for(guard, std::chrono::milliseconds(openingWaitMillis.load()),
                [this] { return opening_->done; });
        }
        bool done = false;
        {
            std::lock_guard guard(opening_->mutex);
            done = opening_->done;
        }
        if (done) {
            join();
            return;
        }
        if (!opening_->toldComingUp) {
            // The caller learns it through the handler too, as of any output not there.
            opening_->toldComingUp = true;
            std::weak_ptr<int> alive = alive_;
            mainQueue_.post([this, alive, opening = opening_] {
                if (alive.lock() && opening == opening_ && onConfigurationChange_)
                    onConfigurationChange_();
            });
        }
        throw AudioOutputPending();
    }

    // The search's answer if it came within the window's bound; unknown otherwise.
    static Probe answered(OutputDeviceSearch& search);

    // Main thread: the search launched with the graph answered late.
    void takeUpSearch(const Probe& probe)
    {
        if (!probe.known || deviceKnown_.load())
            return;
        {
            std::lock_guard guard(polledMutex_);
            polled_ = probe.device;
        }
        seen_ = probe.device;
        deviceKnown_.store(true);
    }

    void stop() override
    {
        if (opening_ != nullptr) {
            opening_->abandoned.store(true);
            opening_.reset();
        }
        closeStream();
    }

    bool outputComingUp() const override { return opening_ != nullptr || !deviceKnown_.load(); }

    bool isRunning() const override
    {
        if (shared_->failed.load())
            return false;
        return (audio_ != nullptr && audio_->isStreamRunning()) || (pulse_ != nullptr && pulse_->isRunning());
    }

    std::optional<std::string> deviceName() const override
    {
        if (audio_ != nullptr || pulse_ != nullptr)
            return streamDevice_.name;
        std::lock_guard guard(polledMutex_);
        if (polled_)
            return polled_->name;
        return std::nullopt;
    }

    double presentationLatencySeconds() const override
    {
        // Atomics only: the video feed asks from its own thread.
        const double measured = measuredStreamLatencySeconds_.load();
        double seconds = measured >= 0 ? measured : reportedStreamLatencySeconds_.load();
        // The buffer has another length since it was measured (it grew after an
        // underflow, or a fresh play took up another): until it is read again, what it
        // was last read at at that length, as the server holds about as much of the same
        // length again, or what the server told it keeps at a length it grew to. Until
        // the server has told, one that grew holds more, up to the difference; one that
        // shrank holds less, but how much less the server decides (it may keep half the
        // length in the sink), and a figure below what it holds would put the sound past
        // the render, where the reading stands while it plays: the figure stays until
        // the length is read.
        if (const unsigned int periods = shared_->bufferPeriods.load(), at = latencyMeasuredAtPeriods_.load();
            periods != at) {
            const double atLength = periods < latencyAtLength_.size() ? latencyAtLength_[periods].load() : -1;
            seconds = atLength >= 0 ? atLength
                                    : seconds
                    + std::max(0.0, (static_cast<double>(periods) - static_cast<double>(at)) * periodSeconds_.load());
        }
        // A stream that stopped (failed, or closed for a change of the output) plays out
        // nothing more: the sound last rendered is the further away the longer since,
        // so what is heard holds where it stopped.
        double stoppedFor = 0;
        if (const std::int64_t stopped = shared_->stoppedNanos.load(); stopped != 0) {
            const std::int64_t now = steadyNanos();
            stoppedFor = static_cast<double>(std::max<std::int64_t>(now - stopped, 0)) * 1e-9;
        }
        return std::max(0.0, seconds) + shared_->chain.varispeedDelaySeconds() + stoppedFor;
    }

    std::uint64_t dropQueuedSound(QueuedSoundCut kind) override
    {
        const std::uint64_t serial = shared_->cutsAsked.fetch_add(1) + 1;
        return shared_->cutSlot.ask(serial, kind);
    }

    // Render thread only, within the source's render.
    std::optional<RewindOffer> rewindOffered() const override
    {
        if (!shared_->rerender || shared_->rerender->taken)
            return std::nullopt;
        return RewindOffer{shared_->rerender->serial, shared_->rerender->plan.droppedFrames};
    }
    void rewound(std::uint64_t serial) override
    {
        if (shared_->rerender && shared_->rerender->serial == serial)
            shared_->rerender->taken = true;
    }

    bool cancelDrop(std::uint64_t serial) override
    {
        return shared_->cutSlot.withdraw(serial);
    }

    OutputCut lastOutputCut() const override
    {
        // Read in the order opposite to the audio thread's writes: a serial read is
        // never newer than the figures read after it.
        OutputCut cut;
        cut.serial = shared_->cutMade.load();
        cut.unheardSourceFrames = shared_->cutUnheard.load();
        cut.heardEndNanos = shared_->cutHeardEnd.load();
        return cut;
    }

    std::uint64_t outputUnderflows() const override { return shared_->holesHeard.load(); }
    std::uint64_t outputPaceBreaks() const override { return shared_->underflows.load() + shared_->ranAhead.load(); }

    double outputBufferSeconds() const override
    {
        return static_cast<double>(shared_->bufferPeriods.load()) * periodSeconds_.load();
    }

    void setOnOutputUnderflow(std::function<void()> handler) override { onOutputUnderflow_ = std::move(handler); }

    std::optional<OutputAccount> outputAccount() const override
    {
        std::lock_guard guard(pulseMutex_);
        if (pulse_ == nullptr && retiring_.empty() && closedAccount_.streams == 0)
            return std::nullopt;
        OutputAccount account = closedAccount_;
        for (const std::unique_ptr<PulsePlayback>& retiring : retiring_) addCounts(account, retiring->account());
        if (pulse_ != nullptr) {
            const OutputAccount now = pulse_->account();
            addCounts(account, now);
            account.streamGivenFrames = now.streamGivenFrames;
            account.serverWrittenFrames = now.serverWrittenFrames;
            account.serverReading = now.serverReading;
        }
        account.idle = shared_->idle.load() != 0;
        account.holesTheServerMade = shared_->holesTheServerMade.load();
        account.holesHeard = shared_->holesHeard.load();
        for (std::size_t periods = 0; periods < latencyAtLength_.size(); ++periods)
            if (latencyAtLength_[periods].load() >= 0)
                account.latencyKnownAtLengths.push_back(static_cast<double>(periods) * periodSeconds_.load());
        return account;
    }

    // The counts of `more` added to `into`; what a stream holds now stays the caller's.
    static void addCounts(OutputAccount& into, const OutputAccount& more)
    {
        if (!into.firstMisplaced && more.firstMisplaced) {
            into.firstMisplaced = more.firstMisplaced;
            into.firstMisplaced->stream += into.streams;
        }
        into.givenFrames += more.givenFrames;
        into.streams += more.streams;
        into.underflowNotices += more.underflowNotices;
        into.overflowNotices += more.overflowNotices;
        into.endedStreams += more.endedStreams;
        into.misplacedEndedStreams += more.misplacedEndedStreams;
        into.untoldEndedStreams += more.untoldEndedStreams;
        into.streamsTheServerEnded += more.streamsTheServerEnded;
        into.endingStreams += more.endingStreams;
    }

    void setOnConfigurationChange(std::function<void()> handler) override
    {
        onConfigurationChange_ = std::move(handler);
    }

protected:
    void setOutputWriteTap(OutputWriteTap tap, void* context) override
    {
        writeTap_ = tap;
        writeTapContext_ = context;
    }
    void setCutTakenTap(void (*tap)(void*), void* context) override
    {
        shared_->cutTakenContext.store(context);
        shared_->cutTakenTap.store(tap);
    }

private:
    // Main thread: an opening begins, off the main thread. The opening thread shares the
    // opening and the stream's shared state; what it opened after the graph is gone or
    // the opening was abandoned, it ends itself.
    void beginOpening()
    {
        auto opening = std::make_shared<OutputOpening>();
        opening_ = opening;
        std::thread([this, opening, shared = shared_, link = link_, opener = opener_] {
            // Fifteen characters at most, as the watch thread's.
            pthread_setname_np(pthread_self(), "tv-opening");
            openOutput(*opening, shared.get(), opener);
            if (opening->abandoned.load()) {
                opening->release();
                return;
            }
            link->post([this, opening, link] {
                if (link->live())
                    joinOpened(opening);
                else
                    std::thread([opening] { opening->release(); }).detach();
            });
        }).detach();
    }

    // Main thread, posted by the opening thread once it opened the stream or knows why
    // not. The caller was told the output was coming up: it is told that it came up.
    void joinOpened(const std::shared_ptr<OutputOpening>& opening)
    {
        if (opening != opening_) {
            // Ending a stream asks its server, which may not answer.
            std::thread([opening] { opening->release(); }).detach();
            return;
        }
        try {
            join();
        } catch (const AudioOutputError&) {
            // A device that appears later is a configuration change of its own.
            return;
        }
        if (onConfigurationChange_)
            onConfigurationChange_();
    }

    // Main thread: the opening's stream starts, or why not is thrown.
    void join()
    {
        const std::shared_ptr<OutputOpening> opening = std::exchange(opening_, nullptr);
        std::optional<OutputDevice> device;
        std::unique_ptr<PulsePlayback> pulse;
        std::unique_ptr<RtAudio> audio;
        std::string failure;
        {
            std::lock_guard guard(opening->mutex);
            device = opening->device;
            pulse = std::move(opening->pulse);
            audio = std::move(opening->audio);
            failure = opening->failure;
        }
        if (!device || (pulse == nullptr && audio == nullptr))
            throw AudioOutputError(failure.empty() ? std::string(kNoDeviceText) : failure);
        unsigned int bufferFrames = periodFrames(device->sampleRateHz);
        prepareStream(*device, bufferFrames);
        if (pulse != nullptr)
            startPulse(std::move(pulse), bufferFrames);
        else
            startRtAudio(std::move(audio), *device, opening->rtAudioBufferFrames);
        streamDevice_ = *device;
        if (device->sampleRateHz > 0) {
            reportedStreamLatencySeconds_.store(static_cast<double>(streamLatencyFrames_) / device->sampleRateHz);
            periodSeconds_.store(static_cast<double>(bufferFrames) / device->sampleRateHz);
        }
        if (device->api == RtAudio::LINUX_PULSE) {
            // Asked once the buffer has filled, then every second while playing and
            // after every change of the sinks.
            pulseStreamOpen_.store(true);
            watch_->requestLatencyAfter(kFirstLatencyUsec);
        }
        // The stream's device is the one the watch compares against from now on.
        seen_ = device;
        std::lock_guard guard(polledMutex_);
        polled_ = device;
        deviceKnown_.store(true);
    }

    // Main thread, while no callback runs: the stream's shared state for this device.
    void prepareStream(const OutputDevice& device, unsigned int bufferFrames)
    {
        shared_->chain.setDeviceRate(device.sampleRateHz);
        measuredStreamLatencySeconds_.store(-1);
        latencyMeasuredAtPeriods_.store(kBufferCount);
        for (std::atomic<double>& latency : latencyAtLength_) latency.store(-1);
        reportedStreamLatencySeconds_.store(0);
        shared_->failed.store(false);
        // No callback runs yet: the audio thread's own fields may be set here.
        shared_->closing.store(false);
        shared_->idle.store(0);
        shared_->lastCallbackNanos.store(0);
        shared_->stoppedNanos.store(0);
        shared_->quietFrames = 0;
        shared_->framesSinceSound = StreamShared::kNoSound;
        shared_->raisePriority = true;
        shared_->idleAfterFrames = static_cast<std::uint64_t>(kIdleAfterSeconds * device.sampleRateHz);
        shared_->bufferPeriods.store(kBufferCount);
        shared_->growable = nullptr;
        shared_->cutSlot.forgetPlay();
        shared_->firstSoundDue = false;
        shared_->stopPlaying();
        // Until the sink's latency is known, the whole buffer.
        shared_->leadInSeconds.store(
            static_cast<double>(kBufferCount * bufferFrames) / std::max(device.sampleRateHz, 1u));
    }

    // PulseAudio: our own stream, whose underflows are told and whose buffer can grow.
    void startPulse(std::unique_ptr<PulsePlayback> stream, unsigned int bufferFrames)
    {
        StreamShared* shared = shared_.get();
        stream->setOnFailure([shared] { shared->fail(); });
        std::weak_ptr<int> alive = alive_;
        stream->setOnEndingsTold([this, alive] {
            mainQueue_.post([this, alive] {
                if (alive.lock())
                    retireTold();
            });
        });
        if (writeTap_ != nullptr)
            stream->setWriteTap(writeTap_, writeTapContext_);
        // The length the server keeps stands for the figure at once.
        stream->setOnLengthTold([shared] {
            if (DeviceWatch* watch = shared->watch.load())
                watch->requestLatencyAfter(0);
        });
        stream->setOnRanAhead([shared] { shared->ranAhead.fetch_add(1); });
        shared_->growable = stream.get();
        shared_->startLeadIn(bufferFrames);
        stream->start();
        // Until the stream's timing is known (its buffer and the sink's), count with what
        // the stream keeps queued, all its periods but the one being written.
        streamLatencyFrames_ = (kBufferCount - 1) * bufferFrames;
        std::lock_guard guard(pulseMutex_);
        pulse_ = std::move(stream);
    }

    void startRtAudio(std::unique_ptr<RtAudio> audio, const OutputDevice& device, unsigned int bufferFrames)
    {
        std::string errorText;
        {
            MainThreadErrorScope scope(errorText);
            try {
                const long reported = audio->getStreamLatency();
                if (reported > 0 && device.sampleRateHz > 0)
                    shared_->leadInSeconds.store(static_cast<double>(reported) / device.sampleRateHz);
                shared_->startLeadIn(bufferFrames);
                audio->startStream();
            } catch (const RtAudioError& error) {
                if (errorText.empty())
                    errorText = error.getMessage();
            }
        }
        if (!audio->isStreamOpen() || !audio->isStreamRunning()) {
            closeStream(audio);
            throw AudioOutputError(errorText.empty() ? std::string(kNoDeviceText) : errorText);
        }
        const long latency = audio->getStreamLatency();
        streamLatencyFrames_ = latency > 0 ? static_cast<unsigned long>(latency) : bufferFrames;
        audio_ = std::move(audio);
    }

    // The latency last known stays until another stream opens: with the time since the
    // stream stopped, it is how far from being heard the sound last rendered is.
    void closeStream()
    {
        pulseStreamOpen_.store(false);
        if (audio_ != nullptr || pulse_ != nullptr)
            shared_->markStopped();
        closeStream(audio_);
        std::unique_ptr<PulsePlayback> pulse;
        {
            std::lock_guard guard(pulseMutex_);
            pulse = std::move(pulse_);
        }
        if (pulse != nullptr) {
            // A callback waiting for sound must return before the writer is joined.
            shared_->closing.store(true);
            shared_->wake();
            pulse->stop();
            shared_->growable = nullptr;
            {
                std::lock_guard guard(pulseMutex_);
                retiring_.push_back(std::move(pulse));
            }
            retireTold();
        }
        // No callback runs now: the time played so far stays counted, the time closed not.
        shared_->stopPlaying();
    }

    // A stopped stream stays, silent, until the server has told the write index of the
    // streams it ended, for the account; the window never waits for that. Those told
    // (oldest first, as the account numbers the streams) go, and the oldest beyond a few
    // end untold: a server stopped for good never answers.
    void retireTold()
    {
        std::vector<std::unique_ptr<PulsePlayback>> done;
        {
            std::lock_guard guard(pulseMutex_);
            while (!retiring_.empty()) {
                PulsePlayback& oldest = *retiring_.front();
                if (retiring_.size() > kMostRetiring)
                    oldest.endEndingUntold();
                const OutputAccount told = oldest.account();
                if (told.endingStreams > 0)
                    break;
                addCounts(closedAccount_, told);
                done.push_back(std::move(retiring_.front()));
                retiring_.erase(retiring_.begin());
            }
        }
        // Freed outside the lock: each stops its connection's thread.
        done.clear();
    }

    void retireAll()
    {
        std::vector<std::unique_ptr<PulsePlayback>> done;
        {
            std::lock_guard guard(pulseMutex_);
            done = std::move(retiring_);
            retiring_.clear();
        }
        for (const std::unique_ptr<PulsePlayback>& retiring : done) {
            retiring->endEndingUntold();
            addCounts(closedAccount_, retiring->account());
        }
    }

    void closeStream(std::unique_ptr<RtAudio>& audio)
    {
        if (audio == nullptr)
            return;
        // A callback waiting for sound must return before RtAudio joins its thread.
        shared_->closing.store(true);
        shared_->wake();
        std::string ignored;
        {
            MainThreadErrorScope scope(ignored);
            try {
                // Dropped, not drained: a drain waits for the device, and the sound
                // still queued is not wanted.
                if (audio->isStreamRunning())
                    audio->abortStream();
                if (audio->isStreamOpen())
                    audio->closeStream();
            } catch (const RtAudioError&) {
            }
        }
        audio.reset();
    }

    // Watch thread: what the default output is now; the main thread compares.
    void report()
    {
        // A failed stream is told at once; the probe, which takes a while, follows.
        if (shared_->failed.load())
            postCheck();
        if (!prober_)
            prober_ = std::make_unique<OutputProber>();
        // Ended by the graph going away: the main thread waits for this thread then.
        const Probe probe = prober_->probe(probeStop_.get_token());
        if (probe.known) {
            std::lock_guard guard(polledMutex_);
            polled_ = probe.device;
            deviceKnown_.store(true);
        }
        postCheck();
    }

    // Any thread: the main thread compares, once for any number of asks before it does.
    void postCheck()
    {
        if (checkPending_.exchange(true))
            return;
        std::weak_ptr<int> alive = alive_;
        mainQueue_.post([this, alive] {
            if (alive.lock())
                checkOnMainThread();
        });
    }

    // Watch thread: after underflows the buffer has grown and the sound goes on from
    // where the stream did; its latency is read again as it refills, and the main
    // thread is told.
    void reportUnderflow()
    {
        if (pulseStreamOpen_.load())
            settleLatency();
        std::weak_ptr<int> alive = alive_;
        mainQueue_.post([this, alive] {
            if (alive.lock() && onOutputUnderflow_)
                onOutputUnderflow_();
        });
    }

    // Any thread: the stream's latency is read soon, and often for a while.
    void settleLatency()
    {
        settlingUntil_.store(pa_rtclock_now() + kSettlingUsec);
        watch_->requestLatencyAfter(kSettlingFirstLatencyUsec);
    }

    // Watch thread: the latency is read again after this long.
    pa_usec_t nextLatencyUsec(pa_usec_t steady) const
    {
        return pa_rtclock_now() < settlingUntil_.load() ? kSettlingLatencyIntervalUsec : steady;
    }

    // Watch thread: our stream's latency as its own timing tells it, read again every
    // second while it plays, and more often for a while after it woke or underflowed.
    // An idle stream has let the buffer run dry: its latency says nothing of the
    // playing stream's, and reading it would wake us for nothing.
    void measureLatency()
    {
        if (!pulseStreamOpen_.load() || shared_->idle.load() != 0)
            return;
        const unsigned int periods = shared_->bufferPeriods.load();
        bool streamGone = false;
        const StreamLatencyReader::Look look = latencyReader_.look({
            [this] { return shared_->lastCallbackNanos.load(); },
            [&]() -> std::optional<PulsePlayback::Timing> {
                std::lock_guard guard(pulseMutex_);
                if (pulse_ == nullptr) {
                    streamGone = true;
                    return std::nullopt;
                }
                return pulse_->timing();
            },
            periods,
            periodSeconds_.load(),
        });
        if (streamGone)
            return;
        const std::optional<PulsePlayback::Timing>& timing = look.timing;
        // A length the stream grew to and was never read at: until it is, what the server
        // told it keeps queued at that length stands for what the stream holds (with the
        // sink's share and the render not yet written, as a reading counts them). The
        // growth itself is only the most it may hold more: PipeWire keeps a little over
        // half of a long length, and the sound would be heard that much ahead of it.
        if (look.keptLatencySeconds && timing->periods == periods && periods < latencyAtLength_.size()
            && periods > latencyMeasuredAtPeriods_.load() && latencyAtLength_[periods].load() < 0)
            latencyAtLength_[periods].store(*look.keptLatencySeconds);
        if (look.latencySeconds) {
            const double latency = *look.latencySeconds;
            if (periods < latencyAtLength_.size())
                latencyAtLength_[periods].store(latency);
            measuredStreamLatencySeconds_.store(latency);
            latencyMeasuredAtPeriods_.store(periods);
            // The sink's share, and a period to spare, as the short buffer a fresh
            // play starts with has it.
            if (periods == kBufferCount && timing->bufferSeconds > 0)
                shared_->leadInSeconds.store(
                    std::min(timing->sinkSeconds + periodSeconds_, timing->bufferSeconds), std::memory_order_relaxed);
        }
        switch (look.next) {
        case StreamLatencyReader::Next::putOff:
            watch_->requestLatencyAfter(kPutOffReadingRetryUsec);
            break;
        case StreamLatencyReader::Next::standing:
            watch_->requestLatencyAfter(nextLatencyUsec(kFirstLatencyUsec));
            break;
        case StreamLatencyReader::Next::interval:
            watch_->requestLatencyAfter(nextLatencyUsec(kLatencyIntervalUsec));
            break;
        }
    }

    // Main thread: a failed or vanished stream, a device appearing or going away, or a
    // new default device, id, name or rate, closes the stream (an open one stays on its device and rate) and
    // tells the handler, which restarts the output when it wants it.
    void checkOnMainThread()
    {
        checkPending_.store(false);
        // A stream the server ended (killed, its sink gone) or whose writes failed, on
        // either back end.
        bool changed = (audio_ != nullptr && (shared_->failed.load() || !audio_->isStreamRunning()))
            || (pulse_ != nullptr && (shared_->failed.load() || !pulse_->isRunning()));
        std::optional<OutputDevice> polled;
        {
            std::lock_guard guard(polledMutex_);
            polled = polled_;
        }
        if (polled != seen_) {
            seen_ = polled;
            changed = true;
        }
        if (!changed)
            return;
        closeStream();
        if (onConfigurationChange_)
            onConfigurationChange_();
    }

    // Opens each stream the opening brings up.
    const OutputStreamOpener opener_;
    MainQueue& mainQueue_;
    std::optional<OutputDevice> seen_;
    mutable std::mutex polledMutex_;
    std::optional<OutputDevice> polled_;
    // Whether there is a device is known: the server answered a probe (any thread).
    std::atomic<bool> deviceKnown_{true};
    // The output coming up off the main thread, while it has not joined.
    std::shared_ptr<OutputOpening> opening_;
    // Shared with the threads that open and close streams off the main thread.
    std::shared_ptr<StreamShared> shared_;
    std::unique_ptr<RtAudio> audio_;
    OutputDevice streamDevice_;
    unsigned long streamLatencyFrames_ = 0;
    // Written by the main thread and the watch thread; negative = not measured.
    std::atomic<double> measuredStreamLatencySeconds_{-1};
    // What the back end reports for the open stream (0 before one opens).
    std::atomic<double> reportedStreamLatencySeconds_{0};
    // The length of one of the stream's periods.
    std::atomic<double> periodSeconds_{0};
    std::atomic<bool> pulseStreamOpen_{false};
    // The stream's length in periods when its latency was measured.
    std::atomic<unsigned int> latencyMeasuredAtPeriods_{kBufferCount};
    // What it was last measured at at each length, in periods, on this device, or for a
    // length it grew to and was not yet read at, what the server told it keeps there
    // (negative: neither).
    std::array<std::atomic<double>, kMaxBufferCount + 1> latencyAtLength_;
    // Set and reset by the main thread, which alone reads it without the lock; the
    // watch thread reads the stream's timing through it.
    mutable std::mutex pulseMutex_;
    std::unique_ptr<PulsePlayback> pulse_;
    // Stopped streams whose ended streams the server has not yet told, oldest first.
    static constexpr std::size_t kMostRetiring = 4;
    std::vector<std::unique_ptr<PulsePlayback>> retiring_;
    // What the streams closed so far were given and told.
    OutputAccount closedAccount_;
    OutputWriteTap writeTap_ = nullptr;
    void* writeTapContext_ = nullptr;
    std::function<void()> onConfigurationChange_;
    std::function<void()> onOutputUnderflow_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<MainQueueLink> link_ = std::make_shared<MainQueueLink>(mainQueue_);
    std::atomic<bool> checkPending_{false};
    // Until then (the steady clock, microseconds) the latency is read often: the output
    // woke or underflowed shortly before.
    std::atomic<pa_usec_t> settlingUntil_{0};
    // Watch thread only.
    std::unique_ptr<OutputProber> prober_;
    // Ends the watch thread's probe when the graph goes away.
    std::stop_source probeStop_;
    // Watch thread only.
    StreamLatencyReader latencyReader_;
    // Last: its thread calls report(), which uses everything above.
    std::shared_ptr<DeviceWatch> watch_;
    std::optional<BoundedThread> watchThread_;
};

} // namespace

Probe DeviceAudioGraph::answered(OutputDeviceSearch& search)
{
    if (search.found.wait_for(std::chrono::milliseconds(openingWaitMillis.load())) != std::future_status::ready)
        return Probe{std::nullopt, false};
    return search.found.get();
}

std::shared_ptr<OutputDeviceSearch> startOutputDeviceSearch()
{
    auto search = std::make_shared<OutputDeviceSearch>();
    WorkerPool::runOnOwnThread([search] {
        Probe probe;
        try {
            probe = OutputProber().probe();
        } catch (...) {
            probe.known = false;
        }
        search->answer.set_value(probe);
    });
    return search;
}

std::unique_ptr<AudioGraph> makeDeviceAudioGraph(MainQueue& mainQueue, std::shared_ptr<OutputDeviceSearch> search,
    ClockNanosFunction clock, OutputStreamOpener opener)
{
    return std::make_unique<DeviceAudioGraph>(
        mainQueue, search ? std::move(search) : startOutputDeviceSearch(), clock, std::move(opener));
}

void OutputTestSeam::setOpeningWait(std::chrono::milliseconds wait) { openingWaitMillis.store(wait.count()); }

OutputTestSeam::SearchAnswer OutputTestSeam::searchAnswer(OutputDeviceSearch& search, std::chrono::milliseconds wait)
{
    if (search.found.wait_for(wait) != std::future_status::ready)
        return SearchAnswer::none;
    const Probe& probe = search.found.get();
    return !probe.known ? SearchAnswer::unknown : probe.device ? SearchAnswer::device : SearchAnswer::noDevice;
}

std::chrono::milliseconds OutputTestSeam::openingWait()
{
    return std::chrono::milliseconds(openingWaitMillis.load());
}

} // namespace turnvale
