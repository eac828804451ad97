#include "Turnvale/platform/audio/PulsePlayback.h"

#include <pthread.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <stdexcept>

namespace turnvale {

namespace {

constexpr std::uint32_t kServerDefault = static_cast<std::uint32_t>(-1);
constexpr std::size_t kChannels = 2;

// Holds the connection's loop locked for a scope (not on the loop's own thread).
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

PulsePlayback::PulsePlayback(const Settings& settings, RtAudioCallback render, void* user)
    : settings_(settings), render_(render), user_(user)
{
    planar_.assign(kChannels * settings_.periodFrames, 0.0f);
    interleaved_.assign(kChannels * settings_.periodFrames, 0.0f);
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
    closeStream();
    if (wakeEvent_ != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->time_free(wakeEvent_);
        wakeEvent_ = nullptr;
    }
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
    underflowsPending_.store(0);
    appliedPeriods_ = periods;
    openedPeriods_ = periods;
    writtenBytes_ = 0;
    pa_stream_set_state_callback(stream_, &PulsePlayback::onStreamState, this);
    pa_stream_set_write_callback(stream_, &PulsePlayback::onWritable, this);
    pa_stream_set_underflow_callback(stream_, &PulsePlayback::onUnderflow, this);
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

void PulsePlayback::closeStream()
{
    if (stream_ == nullptr)
        return;
    // Ours to end: no failure is told for it.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulsePlayback::start()
{
    if (writer_.joinable())
        return;
    stopping_.store(false);
    running_.store(true);
    writer_ = std::thread([this] { writeLoop(); });
}

void PulsePlayback::stop()
{
    if (!writer_.joinable())
        return;
    stopping_.store(true);
    {
        LoopLock lock(loop_);
        pa_threaded_mainloop_signal(loop_, 0);
    }
    writer_.join();
    running_.store(false);
}

void PulsePlayback::writeLoop()
{
    pthread_setname_np(pthread_self(), "turnvale-output");
    const std::size_t frames = settings_.periodFrames;
    const std::size_t bytes = frames * kChannels * sizeof(float);
    while (!stopping_.load()) {
        // One notice a render: notices that came together (the connection's thread ran
        // late) are each still counted, on the renders that follow.
        unsigned int pending = underflowsPending_.load();
        while (pending > 0 && !underflowsPending_.compare_exchange_weak(pending, pending - 1)) {}
        const RtAudioStreamStatus status = pending > 0 ? RTAUDIO_OUTPUT_UNDERFLOW : 0;
        const int outcome = render_(planar_.data(), nullptr, static_cast<unsigned int>(frames), 0.0, status, user_);
        if (outcome == 2)
            break;
        pendingBytes_.store(bytes);
        for (std::size_t i = 0; i < frames; ++i) {
            interleaved_[2 * i] = planar_[i];
            interleaved_[2 * i + 1] = planar_[frames + i];
        }
        LoopLock lock(loop_);
        const unsigned int wanted = wantedPeriods_.load();
        if (restartWanted_.exchange(false)) {
            // What the old stream still holds is dropped with it.
            closeStream();
            if (const std::string failure = openStream(wanted > 0 ? wanted : settings_.bufferPeriods);
                !failure.empty()) {
                markFailed();
                break;
            }
        } else if (wanted != appliedPeriods_ && wanted > 0) {
            applyBufferPeriods(wanted);
        }
        // As pa_simple writes: whatever fits now, then wait for the server to take more.
        // What fits is what the server asks for, but never more than brings the stream
        // to the length asked of it: the server's count of what it asks for can run far
        // past that length (a length that shrank, a stall), and writing all it asks for
        // renders ahead at once and leaves the sound that much later than the length says.
        const auto* data = reinterpret_cast<const std::uint8_t*>(interleaved_.data());
        std::size_t left = bytes;
        while (left > 0 && !stopping_.load() && !failed_.load()) {
            std::size_t room = pa_stream_writable_size(stream_);
            if (room == static_cast<std::size_t>(-1)) {
                markFailed();
                break;
            }
            room = std::min({room, left, roomBelowLength()});
            if (room == 0) {
                pa_threaded_mainloop_wait(loop_);
                continue;
            }
            if (pa_stream_write(stream_, data, room, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                markFailed();
                break;
            }
            writtenBytes_ += room;
            data += room;
            left -= room;
            pendingBytes_.store(left);
        }
        if (failed_.load())
            break;
    }
}

// How much the stream may take now and stay within the length asked of it: what it
// holds is what was written less what the sink has read, which the server last told
// and which goes on at the sink's pace while the stream plays. A reading that says
// the stream is full while the server asks for more may be behind a read the sink
// made early: a fresh one is asked for, and a wake set for when the sink will have
// read enough for a write. Until the server has told the stream's timing, everything
// written counts as held.
std::size_t PulsePlayback::roomBelowLength()
{
    const std::size_t frameBytes = kChannels * sizeof(float);
    const std::uint64_t length = static_cast<std::uint64_t>(appliedPeriods_) * settings_.periodFrames * frameBytes;
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    const bool playing = info != nullptr && info->playing != 0;
    std::uint64_t read = 0;
    pa_usec_t age = 0;
    if (info != nullptr && !info->read_index_corrupt) {
        read = static_cast<std::uint64_t>(std::max<std::int64_t>(info->read_index, 0));
        age = pa_timeval_age(&info->timestamp);
        if (playing)
            read += static_cast<std::uint64_t>(static_cast<double>(age) * 1e-6 * settings_.sampleRateHz) * frameBytes;
    }
    const std::uint64_t held = writtenBytes_ > read ? writtenBytes_ - read : 0;
    if (held + frameBytes <= length)
        return static_cast<std::size_t>((length - held) / frameBytes * frameBytes);
    // Full by the reading: wait for the server, or for the sink to read what the next
    // write needs (a period at most); a reading a period old is asked for anew.
    const pa_usec_t periodUsec = static_cast<pa_usec_t>(settings_.periodFrames) * 1'000'000 / settings_.sampleRateHz;
    if (info == nullptr || age >= periodUsec) {
        if (pa_operation* operation = pa_stream_update_timing_info(stream_, nullptr, nullptr))
            pa_operation_unref(operation);
    }
    pa_usec_t wait = periodUsec;
    if (playing) {
        const std::uint64_t needed = std::min<std::uint64_t>(pendingBytes_.load(), settings_.periodFrames * frameBytes);
        const std::uint64_t frames = (held + needed > length ? held + needed - length : 0) / frameBytes + 1;
        wait = std::clamp<pa_usec_t>(frames * 1'000'000 / settings_.sampleRateHz, 1000, periodUsec);
    }
    const pa_usec_t at = pa_rtclock_now() + wait;
    if (wakeEvent_ == nullptr)
        wakeEvent_ = pa_context_rttime_new(context_, at, &PulsePlayback::onWake, this);
    else
        pa_context_rttime_restart(context_, wakeEvent_, at);
    return 0;
}

// The length queued is the latency; the writer keeps to it, and the most the server
// holds is twice it, so that a write the writer's reading let through early is never
// refused (a refused write is lost). The length grows by asking again. The stream
// plays once it holds what it was opened with: a stream opened long has a sink that
// takes half of it at once, and would otherwise run dry while the first writes come
// in. After an underflow it plays again then too, not only once a grown buffer is
// full. Requests are the server's default for the length, as pa_simple leaves them.
pa_buffer_attr PulsePlayback::bufferAttributes(unsigned int periods) const
{
    const std::size_t periodBytes = settings_.periodFrames * kChannels * sizeof(float);
    pa_buffer_attr attributes{};
    attributes.tlength = static_cast<std::uint32_t>(periods * periodBytes);
    attributes.maxlength = 2 * attributes.tlength;
    attributes.prebuf = static_cast<std::uint32_t>(std::min(openedPeriods_, periods) * periodBytes);
    attributes.minreq = kServerDefault;
    attributes.fragsize = kServerDefault;
    return attributes;
}

void PulsePlayback::applyBufferPeriods(unsigned int periods)
{
    appliedPeriods_ = periods;
    const pa_buffer_attr attributes = bufferAttributes(periods);
    if (pa_operation* operation = pa_stream_set_buffer_attr(stream_, &attributes, nullptr, nullptr))
        pa_operation_unref(operation);
}

std::optional<PulsePlayback::Timing> PulsePlayback::timing() const
{
    LoopLock lock(loop_);
    if (stream_ == nullptr || failed_.load() || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return std::nullopt;
    pa_usec_t latency = 0;
    int negative = 0;
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (info == nullptr || pa_stream_get_latency(stream_, &latency, &negative) < 0)
        return std::nullopt;
    // Negative: the sink has read past what was written (the stream ran dry).
    const double queued = negative != 0 ? 0.0 : static_cast<double>(latency) / 1e6;
    const double pending = static_cast<double>(pendingBytes_.load())
        / (static_cast<double>(kChannels * sizeof(float)) * settings_.sampleRateHz);
    const double sink = static_cast<double>(info->sink_usec) / 1e6;
    return Timing{queued + pending, sink, std::max(queued - sink, 0.0)};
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
    pa_threaded_mainloop_signal(self.loop_, 0);
}

void PulsePlayback::onStreamState(pa_stream* stream, void* user)
{
    auto& self = *static_cast<PulsePlayback*>(user);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        self.markFailed();
    pa_threaded_mainloop_signal(self.loop_, 0);
}

void PulsePlayback::onWritable(pa_stream*, std::size_t, void* user)
{
    auto& self = *static_cast<PulsePlayback*>(user);
    pa_threaded_mainloop_signal(self.loop_, 0);
}

void PulsePlayback::onTimingUpdate(pa_stream*, void* user)
{
    pa_threaded_mainloop_signal(static_cast<PulsePlayback*>(user)->loop_, 0);
}

void PulsePlayback::onWake(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user)
{
    pa_threaded_mainloop_signal(static_cast<PulsePlayback*>(user)->loop_, 0);
}

void PulsePlayback::onUnderflow(pa_stream*, void* user)
{
    static_cast<PulsePlayback*>(user)->underflowsPending_.fetch_add(1);
}

} // namespace turnvale
