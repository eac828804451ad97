#include "Turnvale/platform/audio/PulsePlayback.h"

#include "Turnvale/platform/audio/FreshPlayLength.h"
#include "Turnvale/platform/audio/OutputTestSeam.h"
#include "Turnvale/platform/audio/QueuedCut.h"

#include <pthread.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace turnvale {

namespace {

constexpr std::uint32_t kServerDefault = static_cast<std::uint32_t>(-1);
constexpr std::size_t kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * sizeof(float);

// When the server took a reading, on the real-time clock (the steady clock's), in
// microseconds.
std::uint64_t readingTakenAt(const pa_timing_info& info)
{
    const std::uint64_t now = pa_rtclock_now();
    const std::uint64_t age = pa_timeval_age(&info.timestamp);
    return now > age ? now - age : 0;
}

// One taken from a count, if there is one.
bool takeOne(std::atomic<unsigned int>& count)
{
    unsigned int now = count.load();
    while (now > 0 && !count.compare_exchange_weak(now, now - 1)) {}
    return now > 0;
}

// Holds the connection's loop locked for a scope (not on the loop's own thread). libpulse's
// lock inherits priority: a thread holding it while the writer waits for it runs at the
// writer's priority meanwhile.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

} // namespace

// A stream of ours that has ended but for the server's answer: its write index.
struct PulsePlayback::EndingStream {
    PulsePlayback* self = nullptr;
    pa_stream* stream = nullptr;
    std::uint64_t givenBytes = 0;
    std::uint64_t number = 0;
    pa_operation* request = nullptr;
};

PulsePlayback::PulsePlayback(const Settings& settings, RtAudioCallback render, void* user)
    : settings_(settings), render_(render), user_(user)
{
    planar_.assign(kChannels * settings_.periodFrames, 0.0f);
    interleaved_.assign(kChannels * settings_.periodFrames, 0.0f);
    // The most the stream holds: twice the longest length.
    history_.assign(kChannels * 2 * kMaxBufferCount * settings_.periodFrames, 0.0f);
    cutScratch_.assign(history_.size(), 0.0f);
    appliedPeriods_ = settings_.bufferPeriods;
    wantedPeriods_.store(settings_.bufferPeriods);
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr)
        throw std::runtime_error("could not create a PulseAudio main loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), settings_.applicationName.c_str());
    if (context_ == nullptr) {
        release();
        throw std::runtime_error("could not create a PulseAudio context");
    }
    pa_context_set_state_callback(context_, &PulsePlayback::onContextState, this);
    pa_threaded_mainloop_set_name(loop_, "tv-output-loop");
    std::string failure;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
        || pa_threaded_mainloop_start(loop_) < 0) {
        failure = pa_strerror(pa_context_errno(context_));
        release();
        throw std::runtime_error(failure);
    }
    {
        LoopLock lock(loop_);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                failure = pa_strerror(pa_context_errno(context_));
                break;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        if (failure.empty())
            failure = openStream(settings_.bufferPeriods);
    }
    if (!failure.empty()) {
        release();
        throw std::runtime_error(failure);
    }
}

PulsePlayback::~PulsePlayback()
{
    stop();
    release();
}

void PulsePlayback::release()
{
    if (loop_ == nullptr)
        return;
    pa_threaded_mainloop_stop(loop_);
    onEndingsTold_ = nullptr;
    closeStream();
    // Nothing answers once the loop has stopped.
    endAllUntold();
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

std::string PulsePlayback::openStream(unsigned int periods)
{
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, settings_.sampleRateHz, static_cast<std::uint8_t>(kChannels)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    stream_ = pa_stream_new(context_, "Playback", &spec, &map);
    if (stream_ == nullptr)
        return pa_strerror(pa_context_errno(context_));
    forgetPendingUnderflows();
    givenBeforeBytes_ += lastWriteEnd_;
    ++streams_;
    refilling_ = true;
    appliedPeriods_ = periods;
    openedPeriods_ = periods;
    fillingPeriods_ = 0;
    owedSince_.reset();
    lengthsAsked_ = 0;
    lengthsTold_ = 0;
    writtenBytes_ = 0;
    lastWriteEnd_ = 0;
    furthestWriteEnd_ = 0;
    seekNext_ = false;
    knownRead_ = 0;
    knownAt_ = pa_rtclock_now();
    knownPlaying_ = false;
    knownStamp_.reset();
    paceLine_.reset();
    filledAt_.reset();
    pa_stream_set_state_callback(stream_, &PulsePlayback::onStreamState, this);
    pa_stream_set_write_callback(stream_, &PulsePlayback::onWritable, this);
    pa_stream_set_underflow_callback(stream_, &PulsePlayback::onUnderflow, this);
    pa_stream_set_overflow_callback(stream_, &PulsePlayback::onOverflow, this);
    pa_stream_set_latency_update_callback(stream_, &PulsePlayback::onTimingUpdate, this);
    const pa_buffer_attr attributes = bufferAttributes(periods);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0)
        return pa_strerror(pa_context_errno(context_));
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY)
            return {};
        if (!PA_STREAM_IS_GOOD(state))
            return pa_strerror(pa_context_errno(context_));
        if (stopping_.load())
            return "stopped";
        pa_threaded_mainloop_wait(loop_);
    }
}

void PulsePlayback::closeStream() { endStream(std::exchange(stream_, nullptr)); }

void PulsePlayback::endStream(pa_stream* stream)
{
    forgetTimingRequest();
    if (stream == nullptr)
        return;
    quieten(stream);
    disconnect(stream);
}

void PulsePlayback::forgetTimingRequest()
{
    if (timingRequest_ != nullptr) {
        pa_operation_unref(timingRequest_);
        timingRequest_ = nullptr;
    }
}

void PulsePlayback::endStreamTold(pa_stream* stream, std::uint64_t givenBytes, std::uint64_t number)
{
    if (stream == nullptr || pa_stream_get_state(stream) != PA_STREAM_READY) {
        if (stream != nullptr)
            ++streamsTheServerEnded_;
        endStream(stream);
        return;
    }
    forgetTimingRequest();
    quieten(stream);
    // Asked after the cork, and after the last write on the same connection: the
    // server's answer counts every byte it was handed.
    if (pa_operation* corked = pa_stream_cork(stream, 1, nullptr, nullptr))
        pa_operation_unref(corked);
    auto* ending = new EndingStream{this, stream, givenBytes, number, nullptr};
    ending->request = pa_stream_update_timing_info(stream, &PulsePlayback::onEndingTiming, ending);
    if (ending->request == nullptr) {
        ++untoldEndedStreams_;
        disconnect(stream);
        delete ending;
        return;
    }
    ending_.push_back(ending);
}

void PulsePlayback::onEndingTiming(pa_stream* stream, int success, void* user)
{
    auto* ending = static_cast<EndingStream*>(user);
    PulsePlayback& self = *ending->self;
    const pa_timing_info* info = success != 0 ? pa_stream_get_timing_info(stream) : nullptr;
    if (info == nullptr || info->write_index_corrupt) {
        self.endedUntold(ending);
        return;
    }
    ++self.endedStreams_;
    const auto server = static_cast<std::uint64_t>(std::max<std::int64_t>(info->write_index, 0));
    if (server != ending->givenBytes) {
        ++self.misplacedEndedStreams_;
        if (!self.firstMisplaced_)
            self.firstMisplaced_ =
                OutputAccount::WriteIndexOff{ending->number, ending->givenBytes / kFrameBytes, server / kFrameBytes};
    }
    self.finishEnding(ending);
}

void PulsePlayback::endedUntold(EndingStream* ending)
{
    ++untoldEndedStreams_;
    finishEnding(ending);
}

void PulsePlayback::finishEnding(EndingStream* ending)
{
    ending_.erase(std::remove(ending_.begin(), ending_.end(), ending), ending_.end());
    if (ending->request != nullptr)
        pa_operation_unref(ending->request);
    disconnect(ending->stream);
    delete ending;
    wakeWriter();
    if (stopped_ && ending_.empty() && onEndingsTold_)
        onEndingsTold_();
}

void PulsePlayback::endEndingUntold()
{
    if (loop_ == nullptr)
        return;
    LoopLock lock(loop_);
    endAllUntold();
}

void PulsePlayback::endAllUntold()
{
    while (!ending_.empty()) {
        pa_operation_cancel(ending_.back()->request);
        endedUntold(ending_.back());
    }
}

// Ours to end: no failure is told for it, nor its drain. Until it is corked it may
// still run dry: that notice is counted for the account, not passed to a render of
// the stream after it.
void PulsePlayback::quieten(pa_stream* stream)
{
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, &PulsePlayback::onEndingUnderflow, this);
    pa_stream_set_overflow_callback(stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
}

void PulsePlayback::disconnect(pa_stream* stream)
{
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

void PulsePlayback::start()
{
    if (writer_.joinable() || stream_ == nullptr)
        return;
    stopping_.store(false);
    running_.store(true);
    writer_ = std::thread([this] { writeLoop(); });
}

void PulsePlayback::stop()
{
    if (writer_.joinable()) {
        stopping_.store(true);
        {
            LoopLock lock(loop_);
            wakeWriter();
        }
        writer_.join();
        running_.store(false);
    }
    if (loop_ == nullptr)
        return;
    LoopLock lock(loop_);
    if (stopped_)
        return;
    stopped_ = true;
    endStreamTold(std::exchange(stream_, nullptr), lastWriteEnd_, streams_);
    if (ending_.empty() && onEndingsTold_)
        onEndingsTold_();
}

void PulsePlayback::writeLoop()
{
    pthread_setname_np(pthread_self(), "turnvale-output");
    const std::size_t frames = settings_.periodFrames;
    const std::size_t bytes = frames * kChannels * sizeof(float);
    const std::uint64_t periodUsec = frames * 1'000'000 / settings_.sampleRateHz;
    while (!stopping_.load()) {
        // One notice a render: notices that came together (the connection's thread ran
        // late) are each still counted, on the renders that follow.
        unsigned int pending = underflowsPending_.load();
        while (pending > 0 && !underflowsPending_.compare_exchange_weak(pending, pending - 1)) {}
        passedUnderflowAfterSound_.reset();
        passedUnderflowTheServers_ = false;
        if (pending > 0) {
            if (takeOne(serversSoundUnderflowsPending_)) {
                passedUnderflowAfterSound_ = true;
                passedUnderflowTheServers_ = true;
            } else if (takeOne(soundUnderflowsPending_)) {
                passedUnderflowAfterSound_ = true;
            } else if (takeOne(silentUnderflowsPending_)) {
                passedUnderflowAfterSound_ = false;
            }
        }
        const RtAudioStreamStatus status = pending > 0 ? RTAUDIO_OUTPUT_UNDERFLOW : 0;
        const int outcome = render_(planar_.data(), nullptr, static_cast<unsigned int>(frames), 0.0, status, user_);
        if (outcome == 2)
            break;
        pendingBytes_.store(bytes);
        bool sounds = false;
        for (std::size_t i = 0; i < frames; ++i) {
            interleaved_[2 * i] = planar_[i];
            interleaved_[2 * i + 1] = planar_[frames + i];
            sounds = sounds || planar_[i] != 0.0f || planar_[frames + i] != 0.0f;
        }
        LoopLock lock(loop_);
        followWritersScheduling();
        const unsigned int wanted = wantedPeriods_.load();
        if (restartWanted_.exchange(false)) {
            // The old stream stays connected until the new one is ready, and what it
            // still holds is dropped with it then. A sink left without a stream that
            // asks for a latency renders ahead by the longest it allows (a null sink
            // by two seconds), and every stream's sound waits behind that: a server
            // slow to answer the new stream would leave the sink without one.
            pa_stream* old = std::exchange(stream_, nullptr);
            const std::uint64_t oldBytes = lastWriteEnd_;
            const std::uint64_t oldNumber = streams_;
            quieten(old);
            const std::string failure = openStream(wanted > 0 ? wanted : settings_.bufferPeriods);
            endStreamTold(old, oldBytes, oldNumber);
            if (!failure.empty()) {
                markFailed();
                break;
            }
        } else if (wanted > 0) {
            takeWantedLength(wanted);
        }
        // As pa_simple writes: whatever fits now, then wait for the server to take more.
        // What fits is what the server asks for, but never more than brings the stream
        // to the length asked of it: the server's count of what it asks for can run far
        // past that length (a length that shrank, a stall), and writing all it asks for
        // renders ahead at once and leaves the sound that much later than the length says.
        const auto* data = reinterpret_cast<const std::uint8_t*>(interleaved_.data());
        std::size_t left = bytes;
        bool waited = false;
        while (left > 0 && !stopping_.load() && !failed_.load()) {
            std::size_t room = pa_stream_writable_size(stream_);
            if (room == static_cast<std::size_t>(-1)) {
                markFailed();
                break;
            }
            std::uint64_t wait = 0;
            // Filling to a longer length, the stream takes more than the server asks for:
            // within the most it holds, which is twice the longest length. Sound only:
            // silence rendered ahead (the end of a play, a loop's Out before the window
            // went back to the In point) would stand before the next sound, a gap as long
            // as the fill; it goes out as the server asks for it.
            const std::size_t below = roomBelowLength(wait);
            room = std::min({fillingPeriods_ > 0 && sounds ? below : room, left, below});
            if (room == 0) {
                // Asked for nothing, or full by what the sink has read: a callback
                // (a request, a reading) or the sink's pace makes room.
                waited = true;
                waitForRoom(wait > 0 ? wait : periodUsec);
                continue;
            }
            if (!write(data, room)) {
                markFailed();
                break;
            }
            data += room;
            left -= room;
            pendingBytes_.store(left);
            noteFilled(pa_rtclock_now());
            if (pa_stream_writable_size(stream_) == 0)
                owedSince_.reset();
        }
        refilling_ = !waited;
        if (failed_.load())
            break;
    }
}

// The render decides the writer's scheduling (the device graph's raises its thread as
// it starts). The writer waits for the connection's thread: it delivers the server's
// requests and readings, and sends what is written. Below the writer's priority, a busy
// machine would hold it off while the writer, and the stream, wait.
void PulsePlayback::followWritersScheduling()
{
    int policy = 0;
    sched_param priority{};
    if (pthread_getschedparam(pthread_self(), &policy, &priority) != 0)
        return;
    writersScheduling_.store(kSchedulingKnown | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(policy)) << 32)
        | static_cast<std::uint32_t>(priority.sched_priority));
}

// The connection's thread, in each of its callbacks: it takes the writer's scheduling
// itself where it runs otherwise. Whatever set it otherwise, the next callback puts right.
void PulsePlayback::takeWritersScheduling()
{
    const std::uint64_t writers = writersScheduling_.load();
    if ((writers & kSchedulingKnown) == 0)
        return;
    sched_param priority{};
    priority.sched_priority = static_cast<int>(static_cast<std::uint32_t>(writers));
    const auto policy = static_cast<int>(static_cast<std::uint32_t>((writers & ~kSchedulingKnown) >> 32));
    int own = 0;
    sched_param ownPriority{};
    if (pthread_getschedparam(pthread_self(), &own, &ownPriority) != 0
        || (own == policy && ownPriority.sched_priority == priority.sched_priority))
        return;
    // Refused (no real-time allowance), it stays as it is, as the writer does.
    pthread_setschedparam(pthread_self(), policy, &priority);
}

bool PulsePlayback::write(const std::uint8_t* data, std::size_t bytes)
{
    // After a cut the server's write index is past where the next write goes.
    const pa_seek_mode_t mode = seekNext_ ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE;
    const auto offset = seekNext_ ? static_cast<std::int64_t>(writtenBytes_) : 0;
    if (pa_stream_write(stream_, data, bytes, nullptr, offset, mode) < 0)
        return false;
    seekNext_ = false;
    keep(writtenBytes_, reinterpret_cast<const float*>(data), bytes);
    if (writeTap_ != nullptr)
        writeTap_(writeTapContext_, (lastWriteEnd_ - writtenBytes_) / kFrameBytes, reinterpret_cast<const float*>(data),
            bytes / sizeof(float));
    writtenBytes_ += bytes;
    lastWriteEnd_ = writtenBytes_;
    furthestWriteEnd_ = std::max(furthestWriteEnd_, lastWriteEnd_);
    return true;
}

void PulsePlayback::keep(std::uint64_t at, const float* samples, std::size_t bytes)
{
    const std::size_t size = history_.size();
    std::size_t place = static_cast<std::size_t>((at / sizeof(float)) % size);
    for (std::size_t i = 0; i < bytes / sizeof(float); ++i) {
        history_[place] = samples[i];
        place = place + 1 == size ? 0 : place + 1;
    }
}

std::optional<PulsePlayback::PlannedCut> PulsePlayback::planCut(unsigned int keepPeriods, std::uint32_t fadeFrames)
{
    if (loop_ == nullptr || stopping_.load() || failed_.load())
        return std::nullopt;
    LoopLock lock(loop_);
    if (stream_ == nullptr)
        return std::nullopt;
    takeReading();
    const std::uint64_t now = pa_rtclock_now();
    // A sink that stood may yet take at once what it would have played meanwhile: what it
    // may have read is never cut (a server that goes on after standing answers before its
    // sink catches up, and the cut would come after the sound it dropped was played).
    const std::uint64_t read =
        std::min(readBy(now) / kFrameBytes + static_cast<std::uint64_t>(std::llround(paceLine_.mayBeAhead())),
            writtenBytes_ / kFrameBytes);
    const std::optional<CutPlan> plan = planQueuedCut(
        read, writtenBytes_ / kFrameBytes, std::uint64_t{keepPeriods} * settings_.periodFrames, fadeFrames);
    if (!plan || (writtenBytes_ - plan->at * kFrameBytes) > cutScratch_.size() * sizeof(float))
        return std::nullopt;
    return PlannedCut{plan->at, plan->fadeFrames, plan->droppedFrames, read, now};
}

PulsePlayback::QueuedCut PulsePlayback::makeCut(const PlannedCut& plan)
{
    if (loop_ == nullptr || stopping_.load() || failed_.load())
        return {};
    LoopLock lock(loop_);
    const std::uint64_t from = plan.at * kFrameBytes;
    if (stream_ == nullptr || from > writtenBytes_)
        return {};
    const std::size_t bytes = static_cast<std::size_t>(writtenBytes_ - from);
    const std::size_t size = history_.size();
    std::size_t place = static_cast<std::size_t>((from / sizeof(float)) % size);
    const std::size_t fadeSamples = static_cast<std::size_t>(plan.fadeFrames) * kChannels;
    for (std::size_t i = 0; i < fadeSamples; ++i) {
        const std::size_t frame = i / kChannels;
        const float gain = static_cast<float>(plan.fadeFrames - frame) / static_cast<float>(plan.fadeFrames + 1);
        cutScratch_[i] = history_[place] * gain;
        place = place + 1 == size ? 0 : place + 1;
    }
    std::fill(cutScratch_.begin() + static_cast<std::ptrdiff_t>(fadeSamples),
        cutScratch_.begin() + static_cast<std::ptrdiff_t>(bytes / sizeof(float)), 0.0f);
    writtenBytes_ = from;
    seekNext_ = true;
    if (!write(reinterpret_cast<const std::uint8_t*>(cutScratch_.data()), bytes)) {
        markFailed();
        return {};
    }
    // The next render follows the fade.
    writtenBytes_ = from + plan.fadeFrames * kFrameBytes;
    seekNext_ = true;
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    const std::uint64_t sinkUsec = info != nullptr ? info->sink_usec : 0;
    const std::uint64_t keptUsec = (plan.at + plan.fadeFrames - plan.read) * 1'000'000 / settings_.sampleRateHz;
    return QueuedCut{plan.droppedFrames, static_cast<std::int64_t>(plan.now + keptUsec + sinkUsec) * 1000};
}

// How much the stream may take now and stay within the length asked of it: what it
// holds is what was written less what the sink has read. The sink reads at its pace
// while the stream plays, and a stream plays once it holds what it waits for after a
// start or an underflow; the server's readings of the read index set the count right
// when they come. A reading that is late (a busy server, a busy connection thread)
// leaves the count going at the sink's pace, so the writer never waits on it while the
// sink makes room. The server's requests still bound every write: the count errs only
// where the server asks for more than the length (a length that shrank, a stall).
std::size_t PulsePlayback::roomBelowLength(std::uint64_t& wait)
{
    const std::size_t frameBytes = kChannels * sizeof(float);
    const std::uint64_t length =
        static_cast<std::uint64_t>(std::max(appliedPeriods_, fillingPeriods_)) * settings_.periodFrames * frameBytes;
    takeReading();
    const std::uint64_t now = pa_rtclock_now();
    const std::uint64_t held = writtenBytes_ - readBy(now);
    if (held + frameBytes <= length)
        return static_cast<std::size_t>((length - held) / frameBytes * frameBytes);
    // Full by the count: a reading a period old is asked for anew (one at a time), and
    // the writer looks again when the sink will have read what the next write needs.
    const std::uint64_t periodUsec =
        static_cast<std::uint64_t>(settings_.periodFrames) * 1'000'000 / settings_.sampleRateHz;
    askForReading(now);
    const std::uint64_t needed = std::min<std::uint64_t>(pendingBytes_.load(), settings_.periodFrames * frameBytes);
    const std::uint64_t frames = (held + needed - length) / frameBytes + 1;
    wait = std::clamp<std::uint64_t>(frames * 1'000'000 / settings_.sampleRateHz, 1000, periodUsec);
    return 0;
}

void PulsePlayback::askForReading(std::uint64_t now)
{
    const std::uint64_t periodUsec =
        static_cast<std::uint64_t>(settings_.periodFrames) * 1'000'000 / settings_.sampleRateHz;
    if (timingRequest_ != nullptr && pa_operation_get_state(timingRequest_) != PA_OPERATION_RUNNING) {
        pa_operation_unref(timingRequest_);
        timingRequest_ = nullptr;
    }
    if (timingRequest_ == nullptr && now - knownAt_ >= periodUsec)
        timingRequest_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
}

void PulsePlayback::takeReading()
{
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (info != nullptr && !info->read_index_corrupt
        && knownStamp_ != std::pair<long, long>{info->timestamp.tv_sec, info->timestamp.tv_usec}) {
        knownStamp_ = std::pair<long, long>{info->timestamp.tv_sec, info->timestamp.tv_usec};
        knownRead_ = static_cast<std::uint64_t>(std::max<std::int64_t>(info->read_index, 0));
        knownAt_ = readingTakenAt(*info);
        knownPlaying_ = info->playing != 0;
        filledAt_.reset();
        noteFilled(knownAt_);
        if (paceLine_.ranAhead(knownRead_ / kFrameBytes, info->sink_usec, knownAt_, settings_.sampleRateHz)
            && onRanAhead_)
            onRanAhead_();
    }
    standIfRanDry(pa_rtclock_now());
}

// By the count the sink has read all the stream was given: it ran dry (the writer was
// held up, or the sink stood and no reading said so). The server's sink stands at the
// end of what it was given until the stream holds what it waits for after an underflow,
// and so does the count, until a reading tells otherwise. Carried on at the sink's pace
// from an old reading, the count would put the sink ever further past that end, and a
// stream filled by it would be given more than it may hold.
void PulsePlayback::standIfRanDry(std::uint64_t now)
{
    // After a cut the stream holds silence past where the next write goes.
    if ((!knownPlaying_ && !filledAt_) || writtenBytes_ != lastWriteEnd_ || readBy(now) < writtenBytes_)
        return;
    knownRead_ = writtenBytes_;
    knownAt_ = now;
    knownPlaying_ = false;
    filledAt_.reset();
}

void PulsePlayback::noteFilled(std::uint64_t now)
{
    if (knownPlaying_ || filledAt_)
        return;
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream_);
    const std::uint64_t needs = attributes != nullptr ? attributes->prebuf : bufferAttributes(appliedPeriods_).prebuf;
    if (writtenBytes_ > knownRead_ && writtenBytes_ - knownRead_ >= needs)
        filledAt_ = now;
}

std::uint64_t PulsePlayback::readBy(std::uint64_t now) const
{
    const std::size_t frameBytes = kChannels * sizeof(float);
    std::optional<std::uint64_t> since;
    if (knownPlaying_)
        since = knownAt_;
    else if (filledAt_)
        since = std::max(knownAt_, *filledAt_);
    std::uint64_t read = knownRead_;
    if (since && now > *since)
        read += (now - *since) * settings_.sampleRateHz / 1'000'000 * frameBytes;
    return std::min(read, writtenBytes_);
}

void PulsePlayback::waitForRoom(std::uint64_t usec)
{
    {
        std::lock_guard guard(wakeMutex_);
        woken_ = false;
    }
    pa_threaded_mainloop_unlock(loop_);
    {
        std::unique_lock guard(wakeMutex_);
        wakeCondition_.wait_for(guard, std::chrono::microseconds(usec), [this] { return woken_; });
    }
    pa_threaded_mainloop_lock(loop_);
}

void PulsePlayback::wakeWriter()
{
    {
        std::lock_guard guard(wakeMutex_);
        woken_ = true;
    }
    wakeCondition_.notify_one();
    pa_threaded_mainloop_signal(loop_, 0);
}

// The length queued is the latency; the writer keeps to it, and the most the server
// holds is twice the longest length, so that a write the writer's reading let through
// early, or one that fills the stream to a longer length before the server is asked for
// it, is never refused (a refused write is lost). The length grows by asking again. The stream
// plays once it holds what it was opened with: a stream opened long has a sink that
// takes half of it at once, and would otherwise run dry while the first writes come
// in. After an underflow it plays again then too, not only once a grown buffer is
// full. Requests are the server's default for the length, as pa_simple leaves them.
pa_buffer_attr PulsePlayback::bufferAttributes(unsigned int periods) const
{
    const std::size_t periodBytes = settings_.periodFrames * kChannels * sizeof(float);
    pa_buffer_attr attributes{};
    attributes.tlength = static_cast<std::uint32_t>(periods * periodBytes);
    attributes.maxlength = static_cast<std::uint32_t>(2 * std::max(periods, kMaxBufferCount) * periodBytes);
    attributes.prebuf = static_cast<std::uint32_t>(std::min(openedPeriods_, periods) * periodBytes);
    attributes.minreq = kServerDefault;
    attributes.fragsize = kServerDefault;
    return attributes;
}

// A longer length asked of a playing stream lets the server's sink take up to half of it
// at once (it renders that much further ahead): what the stream holds then, short, would
// run dry, and the sink would play a hole. A stream lengthened while it plays whole is
// first given the longer length, and the server asked once it holds it; other lengths
// are asked at once (a stream grown after an underflow has run dry already).
void PulsePlayback::takeWantedLength(unsigned int wanted)
{
    if (wanted == appliedPeriods_) {
        fillingPeriods_ = 0;
        return;
    }
    if (wanted > appliedPeriods_ && fillBeforeAsking_.load()) {
        takeReading();
        const std::uint64_t held = writtenBytes_ - readBy(pa_rtclock_now());
        const std::uint64_t periodBytes = static_cast<std::uint64_t>(settings_.periodFrames) * kFrameBytes;
        if (held + periodBytes < wanted * periodBytes) {
            fillingPeriods_ = wanted;
            return;
        }
    }
    fillingPeriods_ = 0;
    applyBufferPeriods(wanted);
}

void PulsePlayback::applyBufferPeriods(unsigned int periods)
{
    appliedPeriods_ = periods;
    pa_buffer_attr attributes = bufferAttributes(periods);
    // A shorter length does not empty the stream: until the sink has read what it was
    // given under the longer one (longer still when the server stood), the server would
    // refuse, and lose, every write past a most cut to the new length. The most stays.
    if (const pa_buffer_attr* current = pa_stream_get_buffer_attr(stream_);
        current != nullptr && current->maxlength != kServerDefault)
        attributes.maxlength = std::max(attributes.maxlength, current->maxlength);
    ++lengthsAsked_;
    if (pa_operation* operation = pa_stream_set_buffer_attr(stream_, &attributes, &PulsePlayback::onLengthTold, this))
        pa_operation_unref(operation);
}

// The server answers each length in turn; one it refused leaves the one before, which
// then never counts as the answer to the length asked.
void PulsePlayback::onLengthTold(pa_stream* stream, int success, void* user)
{
    auto& self = *static_cast<PulsePlayback*>(user);
    if (stream != self.stream_ || success == 0)
        return;
    if (++self.lengthsTold_ == self.lengthsAsked_ && self.onLengthTold_)
        self.onLengthTold_();
}

std::optional<PulsePlayback::Timing> PulsePlayback::timing()
{
    LoopLock lock(loop_);
    if (stream_ == nullptr || failed_.load() || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return std::nullopt;
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (info == nullptr)
        return std::nullopt;
    // What the stream holds by the server's latest reading of its read index, carried
    // on at the sink's pace: the same count the writer keeps to. libpulse's own
    // interpolated latency is not used: after a stall of the server it strays by a
    // hundred milliseconds and more either way for seconds, while the readings do not.
    takeReading();
    if (!knownStamp_)
        return std::nullopt;
    const std::uint64_t now = pa_rtclock_now();
    askForReading(now);
    const double bytesPerSecond = static_cast<double>(kChannels * sizeof(float)) * settings_.sampleRateHz;
    const double held = static_cast<double>(writtenBytes_ - readBy(now)) / bytesPerSecond;
    const double pending = static_cast<double>(pendingBytes_.load()) / bytesPerSecond;
    const double sink = static_cast<double>(info->sink_usec) / 1e6;
    const double age = static_cast<double>(now > knownAt_ ? now - knownAt_ : 0) / 1e6;
    std::optional<double> kept;
    if (const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream_);
        attributes != nullptr && lengthsTold_ == lengthsAsked_ && attributes->tlength != kServerDefault)
        kept = static_cast<double>(attributes->tlength) / bytesPerSecond;
    return Timing{held + sink + pending, sink, held, refilling_, age, appliedPeriods_, kept,
        static_cast<std::int64_t>(now) * 1000};
}

void PulsePlayback::markFailed()
{
    if (failed_.exchange(true) || !running_.load() || stopping_.load())
        return;
    if (onFailure_)
        onFailure_();
}

void PulsePlayback::onContextState(pa_context* context, void* user)
{
    auto& self = *static_cast<PulsePlayback*>(user);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        self.markFailed();
    self.wakeWriter();
}

void PulsePlayback::onStreamState(pa_stream* stream, void* user)
{
    auto& self = *static_cast<PulsePlayback*>(user);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        self.markFailed();
    self.wakeWriter();
}

void PulsePlayback::onWritable(pa_stream* stream, std::size_t, void* user)
{
    auto& self = *static_cast<PulsePlayback*>(user);
    // The server asks: the writer owes it from now until it has written all asked.
    if (!self.owedSince_ && pa_stream_writable_size(stream) > 0)
        self.owedSince_ = pa_rtclock_now();
    self.takeWritersScheduling();
    self.wakeWriter();
}

void PulsePlayback::onTimingUpdate(pa_stream*, void* user)
{
    auto& self = *static_cast<PulsePlayback*>(user);
    self.takeWritersScheduling();
    self.wakeWriter();
}

// The server tells where in the stream it ran dry: what it played last before that is
// what was held up, sound or silence, as the writer kept it (a cut's fade and silence
// included, which PulseAudio plays on past a write put back after it). Where it is no
// longer kept, or none is told, it is not known.
void PulsePlayback::onUnderflow(pa_stream* stream, void* user)
{
    auto& self = *static_cast<PulsePlayback*>(user);
    const std::int64_t index = pa_stream_get_underflow_index(stream);
    const std::uint64_t keptBytes = self.history_.size() * sizeof(float);
    if (index >= static_cast<std::int64_t>(kFrameBytes) && static_cast<std::uint64_t>(index) <= self.furthestWriteEnd_
        && self.furthestWriteEnd_ - static_cast<std::uint64_t>(index) < keptBytes) {
        const auto last = static_cast<std::size_t>(
            ((static_cast<std::uint64_t>(index) - kFrameBytes) / sizeof(float)) % self.history_.size());
        const bool sound = self.history_[last] != 0.0f || self.history_[last + 1] != 0.0f;
        // Given all it asked for (but what it asked for within a period, which a server
        // running late asks with its notice), the server ran dry on its own.
        const std::uint64_t periodUsec =
            std::uint64_t{self.settings_.periodFrames} * 1'000'000 / self.settings_.sampleRateHz;
        const bool theServers = !self.owedSince_ || pa_rtclock_now() - *self.owedSince_ <= periodUsec;
        (!sound              ? self.silentUnderflowsPending_
                : theServers ? self.serversSoundUnderflowsPending_
                             : self.soundUnderflowsPending_)
            .fetch_add(1);
    }
    self.underflows_.fetch_add(1);
    self.underflowsPending_.fetch_add(1);
}

void PulsePlayback::onEndingUnderflow(pa_stream*, void* user)
{
    static_cast<PulsePlayback*>(user)->underflows_.fetch_add(1);
}

// The server did not take a write whole: what did not fit is lost. Ours never should
// (the writer keeps within the length, and the most is twice it); counted, not passed
// to the render, which has nothing to do about it.
void PulsePlayback::onOverflow(pa_stream*, void* user) { static_cast<PulsePlayback*>(user)->overflows_.fetch_add(1); }

OutputAccount PulsePlayback::account()
{
    LoopLock lock(loop_);
    const std::size_t frameBytes = kChannels * sizeof(float);
    OutputAccount account;
    account.givenFrames = (givenBeforeBytes_ + lastWriteEnd_) / frameBytes;
    account.streams = streams_;
    account.underflowNotices = underflows_.load();
    account.overflowNotices = overflows_.load();
    account.streamGivenFrames = lastWriteEnd_ / frameBytes;
    account.endedStreams = endedStreams_;
    account.misplacedEndedStreams = misplacedEndedStreams_;
    account.firstMisplaced = firstMisplaced_;
    account.untoldEndedStreams = untoldEndedStreams_;
    account.streamsTheServerEnded = streamsTheServerEnded_;
    account.endingStreams = ending_.size();
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY)
        if (const pa_timing_info* info = pa_stream_get_timing_info(stream_); info != nullptr && knownStamp_) {
            if (!info->write_index_corrupt)
                account.serverWrittenFrames =
                    static_cast<std::uint64_t>(std::max<std::int64_t>(info->write_index, 0)) / frameBytes;
            if (!info->read_index_corrupt)
                account.serverReading = OutputAccount::Reading{
                    static_cast<std::uint64_t>(std::max<std::int64_t>(info->read_index, 0)) / frameBytes,
                    static_cast<std::int64_t>(readingTakenAt(*info)) * 1000, info->playing != 0,
                    static_cast<double>(info->sink_usec) / 1e6};
        }
    return account;
}

void PulsePlayback::overfill()
{
    LoopLock lock(loop_);
    if (stream_ == nullptr)
        return;
    if (pa_operation* corked = pa_stream_cork(stream_, 1, nullptr, nullptr))
        pa_operation_unref(corked);
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream_);
    if (attributes == nullptr)
        return;
    const std::size_t bytes = attributes->maxlength + settings_.periodFrames * kFrameBytes;
    const std::vector<std::uint8_t> silence(bytes, 0);
    if (pa_stream_write(stream_, silence.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0) {
        writtenBytes_ += bytes;
        lastWriteEnd_ = writtenBytes_;
    }
}

void OutputTestSeam::overfill(PulsePlayback& playback) { playback.overfill(); }

} // namespace turnvale
