// Records a sink's monitor as parec does (stereo 32-bit float, 50 ms fragments),
// and says what of it the recording itself lost. On a busy machine a recorder is
// late like any client, and what the server could not hand over in time is lost
// to the recording, not to the sink: the server leaves a hole in the record stream
// (here written as silence of the same length, so the recording keeps the sink's
// time), or skips what it held (its read index for the stream jumps past frames
// never sent: PipeWire), or drops what no longer fits once the stream's queue is
// full (PulseAudio, without a word: its write index does not move, while the sink
// plays on). Each is noted where it falls in the recording; so is every overflow
// notice the server sends for the stream, and every answer that finds it full,
// neither of which says how much.
//
//   turnvale_sink_monitor_recorder SERVER DEVICE RATE RECORDING LOSSES FRAGMENT_MSEC
//
// SERVER empty: the default server. RECORDING grows as frames arrive. LOSSES gets
// a line for each loss, written whole as it is found, in frames of the recording:
//   hole AT FRAMES          silence written at AT for FRAMES lost
//   skip FROM TO FRAMES     FRAMES lost, nothing written, somewhere in FROM..TO
//   overflow FROM TO        some may be lost somewhere in FROM..TO, none counted
// Ends on SIGINT or SIGTERM (status 0), or when the stream fails (status 1).
#include <pulse/pulseaudio.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFrameBytes = 2 * sizeof(float);

struct Recorder {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::string device;
    pa_sample_spec spec{};
    int recording = -1;
    int losses = -1;
    // How much the server hands over at a time: how far ahead of the sink's latency
    // its monitor hears a frame.
    pa_usec_t fragmentUsec = 50 * PA_USEC_PER_MSEC;
    std::vector<char> silence;
    int status = 0;
    // Frames written to the recording so far, holes included.
    std::uint64_t frames = 0;
    // Of the server's account of the stream (its read and write index): the frames it
    // had skipped, and the recording's length, when it last answered; whether an
    // answer is awaited.
    std::uint64_t skipped = 0;
    std::uint64_t answeredAt = 0;
    bool asking = false;
};

bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void note(Recorder& recorder, const std::string& line)
{
    const std::string whole = line + "\n";
    writeAll(recorder.losses, whole.data(), whole.size());
}

void quit(Recorder& recorder, int status)
{
    recorder.status = status;
    pa_mainloop_quit(recorder.loop, status);
}

// The server's account of the stream, against what arrived since it last gave one.
void onTiming(pa_stream* stream, int success, void* user)
{
    auto& recorder = *static_cast<Recorder*>(user);
    recorder.asking = false;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (success == 0 || timing == nullptr || timing->read_index_corrupt != 0 || timing->read_index < 0)
        return;
    const std::string between = std::to_string(recorder.answeredAt) + " " + std::to_string(recorder.frames);
    // The read index counts every frame the stream passed, handed over or not.
    const auto passed = static_cast<std::uint64_t>(timing->read_index) / kFrameBytes;
    if (passed > recorder.frames + recorder.skipped) {
        const std::uint64_t skipped = passed - recorder.frames - recorder.skipped;
        note(recorder, "skip " + between + " " + std::to_string(skipped));
        recorder.skipped += skipped;
    }
    // What the server holds for us: once it is as long as the stream may hold, what
    // comes next has no room, and would have followed what it holds.
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream);
    const std::int64_t queued = timing->write_index - timing->read_index;
    if (attributes != nullptr && timing->write_index_corrupt == 0
        && queued + static_cast<std::int64_t>(attributes->fragsize)
            >= static_cast<std::int64_t>(attributes->maxlength)) {
        const std::string at = std::to_string(recorder.frames + static_cast<std::uint64_t>(queued) / kFrameBytes);
        note(recorder, "overflow " + at + " " + at);
    }
    recorder.answeredAt = recorder.frames;
}

void askForTiming(Recorder& recorder)
{
    if (recorder.asking)
        return;
    if (pa_operation* asked = pa_stream_update_timing_info(recorder.stream, &onTiming, &recorder)) {
        recorder.asking = true;
        pa_operation_unref(asked);
    }
}

void onReadable(pa_stream* stream, std::size_t, void* user)
{
    auto& recorder = *static_cast<Recorder*>(user);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            quit(recorder, 1);
            return;
        }
        if (bytes == 0)
            break;
        bool written = true;
        if (data != nullptr) {
            written = writeAll(recorder.recording, data, bytes);
        } else {
            note(recorder, "hole " + std::to_string(recorder.frames) + " " + std::to_string(bytes / kFrameBytes));
            if (recorder.silence.size() < bytes)
                recorder.silence.resize(bytes, 0);
            written = writeAll(recorder.recording, recorder.silence.data(), bytes);
        }
        recorder.frames += bytes / kFrameBytes;
        pa_stream_drop(stream);
        if (!written) {
            quit(recorder, 1);
            return;
        }
    }
    // Asked a fragment at a time, so a loss is placed within one.
    askForTiming(recorder);
}

void onOverflow(pa_stream*, void* user)
{
    auto& recorder = *static_cast<Recorder*>(user);
    const std::string at = std::to_string(recorder.frames);
    note(recorder, "overflow " + at + " " + at);
    // How much: the server's account of the stream then.
    askForTiming(recorder);
}

void onStreamState(pa_stream* stream, void* user)
{
    auto& recorder = *static_cast<Recorder*>(user);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        quit(recorder, 1);
}

void onContextState(pa_context* context, void* user)
{
    auto& recorder = *static_cast<Recorder*>(user);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        recorder.stream = pa_stream_new(context, "turnvale monitor recorder", &recorder.spec, nullptr);
        if (recorder.stream == nullptr) {
            quit(recorder, 1);
            return;
        }
        pa_stream_set_state_callback(recorder.stream, &onStreamState, &recorder);
        pa_stream_set_read_callback(recorder.stream, &onReadable, &recorder);
        pa_stream_set_overflow_callback(recorder.stream, &onOverflow, &recorder);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(recorder.fragmentUsec, &recorder.spec));
        if (pa_stream_connect_record(recorder.stream, recorder.device.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY)
            < 0)
            quit(recorder, 1);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        quit(recorder, 1);
        break;
    default:
        break;
    }
}

void onSignal(pa_mainloop_api*, pa_signal_event*, int, void* user) { quit(*static_cast<Recorder*>(user), 0); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s SERVER DEVICE RATE RECORDING LOSSES FRAGMENT_MSEC\n", argv[0]);
        return 2;
    }
    Recorder recorder;
    recorder.device = argv[2];
    recorder.spec = {PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)), 2};
    recorder.recording = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    recorder.losses = ::open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    recorder.fragmentUsec = std::strtoul(argv[6], nullptr, 10) * PA_USEC_PER_MSEC;
    if (recorder.recording < 0 || recorder.losses < 0 || !pa_sample_spec_valid(&recorder.spec))
        return 1;
    recorder.loop = pa_mainloop_new();
    pa_mainloop_api* api = pa_mainloop_get_api(recorder.loop);
    pa_signal_init(api);
    pa_signal_new(SIGINT, &onSignal, &recorder);
    pa_signal_new(SIGTERM, &onSignal, &recorder);
    recorder.context = pa_context_new(api, "turnvale monitor recorder");
    pa_context_set_state_callback(recorder.context, &onContextState, &recorder);
    const std::string server = argv[1];
    if (pa_context_connect(recorder.context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr)
        < 0)
        return 1;
    int ended = 0;
    pa_mainloop_run(recorder.loop, &ended);
    if (recorder.stream != nullptr) {
        pa_stream_disconnect(recorder.stream);
        pa_stream_unref(recorder.stream);
    }
    pa_context_disconnect(recorder.context);
    pa_context_unref(recorder.context);
    pa_signal_done();
    pa_mainloop_free(recorder.loop);
    ::close(recorder.recording);
    ::close(recorder.losses);
    return recorder.status;
}
