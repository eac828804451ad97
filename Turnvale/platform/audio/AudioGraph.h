#pragma once

#include "Turnvale/platform/SteadyClock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace turnvale {

class MainQueue;

// Our own small audio graph from the engine's render to the output device:
//   source (pull, engine rate) -> varispeed (libsamplerate) -> + grain voice -> device
// The device side is RtAudio (stereo float). All buffers exist before start();
// the audio callback never allocates, locks, logs or does I/O.
//
// Main thread unless a member says otherwise.

struct AudioStreamFormat {
    double sampleRateHz = 0;   // 0 = no device
    std::uint32_t channelCount = 0;
    bool operator==(const AudioStreamFormat&) const = default;
};

// A start failure; what() is the text shown in logs and decline reasons
// ("no audio output device" when there is no usable device).
class AudioOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long the device graph's start() waits on the calling (main) thread for the sound
// server before it leaves the output to come up on its own: a server that answers opens
// well within it, and the window waits no longer for one that does not.
inline constexpr std::chrono::milliseconds kOutputOpeningWait{25};

// start() left the output coming up on its own: the sound server has not answered yet.
// It joins when the server answers, and the configuration-change handler is told then.
class AudioOutputPending : public AudioOutputError {
public:
    AudioOutputPending() : AudioOutputError("the audio output is still coming up") {}
};

// Audio thread, wait-free: fill frameCount frames of non-interleaved stereo at the
// source's rate. frameCount never exceeds the maxFramesPerCall given to setSource.
// The return value is the "isSilence" hint (true = the block is all zeros).
using AudioRenderFunction = bool (*)(void* context, float* left, float* right,
                                     std::uint32_t frameCount);

// What the output handed its sound server and what the server told of it, since the
// graph was made: PulseAudio's stream only (the others tell nothing of the kind).
struct OutputAccount {
    std::uint64_t givenFrames = 0;
    std::uint64_t streams = 0;
    // The server's notices: the stream ran dry; a write did not fit, and was lost.
    std::uint64_t underflowNotices = 0;
    std::uint64_t overflowNotices = 0;
    // Of the stream now: what was given to it, and its write index by the server's
    // latest reading.
    std::uint64_t streamGivenFrames = 0;
    std::optional<std::uint64_t> serverWrittenFrames;
    // Of the stream now, the server's latest reading of its read index: the frames the
    // sink had read of it, when (the steady clock), whether it was reading on then, and
    // the sink's own latency: where the server's timing puts the sound.
    struct Reading {
        std::uint64_t readFrames = 0;
        std::int64_t atNanos = 0;
        bool playing = false;
        double sinkSeconds = 0;
        bool operator==(const Reading&) const = default;
    };
    std::optional<Reading> serverReading;
    // Of the streams the output ended itself, each asked the server for its write index
    // as it ended: how many told it, how many of those had it elsewhere than at what was
    // given (the first such below), and how many did not tell it in time. The streams
    // the server ended (it failed them) tell nothing.
    struct WriteIndexOff {
        std::uint64_t stream = 0; // 1 for the first the output opened
        std::uint64_t givenFrames = 0;
        std::uint64_t serverFrames = 0;
        bool operator==(const WriteIndexOff&) const = default;
    };
    std::uint64_t endedStreams = 0;
    std::uint64_t misplacedEndedStreams = 0;
    std::optional<WriteIndexOff> firstMisplaced;
    std::uint64_t untoldEndedStreams = 0;
    std::uint64_t streamsTheServerEnded = 0;
    // Ended by the output, silent, and not yet told by the server: nothing waits for its
    // answer (a stopped server gives none), so the account is whole only without them.
    std::uint64_t endingStreams = 0;
    // The output waits for sound instead of writing silence.
    bool idle = false;
    // Of the underflow notices, those the output took while its stream may still have
    // held sound: holes heard in the play. One after the sound has ended is none.
    std::uint64_t holesHeard = 0;
    // Of those, the ones the server made: it ran dry while the output had given it all it
    // asked for (but what it asked for within a period), as a server held off the machine
    // does. Never more than holesHeard.
    std::uint64_t holesTheServerMade = 0;
    // The buffer lengths (in seconds) the stream's latency has a figure for: a length
    // never read at is heard at another's figure until it is.
    std::vector<double> latencyKnownAtLengths;
};

// Sees each block the output hands its server (interleaved stereo, `samples` floats),
// on the thread that writes it. A block put back where the output gave before (sound
// dropped from the queue) replaces the last `replacedFrames` given, and all after them.
using OutputWriteTap =
    void (*)(void* context, std::uint64_t replacedFrames, const float* interleaved, std::size_t samples);

// How a cut of what the output queued goes on:
// - stop: the transport stopped; the source's fade-out rendered after is dropped too,
//   and the stream goes back to the length a fresh play starts with;
// - elsewhere: the source plays on from elsewhere once it has faded out; its fade-out is
//   dropped too, and the render that turns the transport on again follows the fade;
// - rerender: the source renders again what was dropped (its mix changed), with no
//   fade: only if it takes the offer (rewindOffered), and only where each source frame
//   was one device frame (no varispeed), so that the sound goes on unbroken.
enum class QueuedSoundCut { stop, elsewhere, rerender };

// What the output queued and will never play: the transport stopped or went elsewhere,
// and what the stream held past a short length was dropped, faded out over its first
// frames. `unheardSourceFrames`: of the source's frames rendered by then (and while it
// faded out after), those that are never heard; `heardEndNanos`: the steady clock when
// the last frame kept is heard. A cut that re-renders leaves nothing unheard.
struct OutputCut {
    std::uint64_t serial = 0;
    std::uint64_t unheardSourceFrames = 0;
    std::int64_t heardEndNanos = 0;
    bool operator==(const OutputCut&) const = default;
};

class AudioGraph {
public:
    virtual ~AudioGraph() = default;

    // The default output device's format as it is now; {0, 0} when there is none.
    virtual AudioStreamFormat outputFormat() const = 0;

    // Attaches the source node. Replaces any previous source; when this returns,
    // the audio thread no longer runs the previous render function, so its context
    // may be freed. Allocates the varispeed stage's buffers for this rate.
    // `countedFrames`, when given, is where each render of the source tells how many
    // frames of its own count (its clock) it covered, read on the render thread right
    // after it: what a cut leaves unheard is counted in those. Without it, every frame
    // of a block the source does not tell as silence counts.
    virtual void setSource(AudioRenderFunction render, void* context, double sampleRateHz,
                           std::uint32_t maxFramesPerCall, const std::uint32_t* countedFrames = nullptr) = 0;
    // Detaches the source node with the same guarantee; the output then plays silence.
    virtual void clearSource() = 0;
    virtual bool hasSource() const = 0;

    // Varispeed rate (speed; pitch follows). Read by the audio thread (relaxed atomic).
    virtual void setVarispeedRate(float rate) = 0;
    virtual float varispeedRate() const = 0;

    // Grain voice: stops any grain still playing, then plays these frames once,
    // resampled from sampleRateHz to the device rate and added after the varispeed.
    // Left and right have the same length.
    virtual void playGrain(std::vector<float> left, std::vector<float> right,
                           double sampleRateHz) = 0;
    virtual void stopGrain() = 0;

    // The source may sound again (the transport just started): an output that went idle
    // after a stretch of silence resumes. Any thread; cheap when nothing idles.
    virtual void wake() {}

    // Any thread, wait-free: what the output has queued past a short length is dropped
    // at its next block, so that a change is heard after that length only (see
    // QueuedSoundCut). Returns the serial the cut will have (0: this output queues
    // nothing to drop).
    virtual std::uint64_t dropQueuedSound(QueuedSoundCut kind)
    {
        (void)kind;
        return 0;
    }
    // Any thread: a cut asked and not yet made is made no more; false once it was.
    virtual bool cancelDrop(std::uint64_t serial)
    {
        (void)serial;
        return true;
    }
    // Any thread: the latest cut made (serial 0: none).
    virtual OutputCut lastOutputCut() const { return {}; }

    // Render thread, within the source's render: a cut that re-renders offers the source
    // to take back the last `frames` it rendered, which are never heard; the source that
    // goes back that many frames and renders them again says so with rewound(), and the
    // cut is made. Otherwise nothing is cut.
    struct RewindOffer {
        std::uint64_t serial = 0;
        std::uint64_t frames = 0;
    };
    virtual std::optional<RewindOffer> rewindOffered() const { return std::nullopt; }
    virtual void rewound(std::uint64_t serial) { (void)serial; }

    // Opens and starts the device stream. Throws AudioOutputError; with no device
    // the text is "no audio output device". Starting a running graph does nothing.
    // A graph whose sound server may not answer at once opens off the calling thread and
    // waits only briefly for it: when the server has not answered by then it throws
    // AudioOutputPending, and the output comes up on its own, telling the
    // configuration-change handler that it did (and, once, that it had not yet).
    virtual void start() = 0;
    // Ends the stream, and an output still coming up.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // The output is coming up, or whether there is a device is not known yet (the sound
    // server has not answered): start() may bring it up though outputFormat() has none.
    virtual bool outputComingUp() const { return false; }

    // Name of the device the stream plays to (or would play to); none when unknown.
    virtual std::optional<std::string> deviceName() const = 0;
    // Presentation latency: stream latency + the varispeed stage's delay, in seconds,
    // as of the latest device callback. Once the stream has stopped (it failed, or was
    // closed) it grows with the time since, as nothing more is heard. Any thread (the
    // video feed reads it).
    virtual double presentationLatencySeconds() const = 0;

    // Called on the main thread after the device stream failed, a device appeared or
    // went away, or the default device's id, name or rate changed.
    virtual void setOnConfigurationChange(std::function<void()> handler) = 0;

    // Underflows of the device stream since the graph was made: each time its buffer ran
    // dry while it may still have held sound, the device played a hole of silence (one
    // after the sound has ended is a pace break only). Any thread.
    virtual std::uint64_t outputUnderflows() const { return 0; }
    // Times the device was told the sound left its pace, so that it is no longer where
    // the pace puts it: each underflow, and each time the server's timing showed its sink
    // ran ahead (catching up on time it stood). Any thread.
    virtual std::uint64_t outputPaceBreaks() const { return outputUnderflows(); }
    // What the device stream keeps queued now, in seconds: it grows after an underflow
    // while the output plays; fresh plays keep what it grew to for a while. Any thread.
    virtual double outputBufferSeconds() const { return 0; }
    // Called on the main thread after one or more underflows (a burst may be told once).
    virtual void setOnOutputUnderflow(std::function<void()> handler) { (void)handler; }
    // Any thread; none without a stream that tells it.
    virtual std::optional<OutputAccount> outputAccount() const { return std::nullopt; }

protected:
    friend struct OutputTestSeam;
    // Taps the streams opened from now on.
    virtual void setOutputWriteTap(OutputWriteTap tap, void* context)
    {
        (void)tap;
        (void)context;
    }
    // Calls `tap` on the writer each time it took a cut asked, before it makes it.
    virtual void setCutTakenTap(void (*tap)(void*), void* context)
    {
        (void)tap;
        (void)context;
    }
};

// The real graph on the machine's default output (RtAudio: PulseAudio, then ALSA,
// then JACK). Configuration changes are delivered through mainQueue: PulseAudio tells
// of its device changes; without a PulseAudio server the default device is probed
// once a second. Never fails: with no device right now, outputFormat() is {0, 0} and
// start() throws "no audio output device" until a device appears (which counts as a
// configuration change), so a device plugged in or a sound server started later is
// picked up. After a second of silence with nothing to play, the stream's callback
// waits for wake(), setSource() or a grain instead of writing silence.
// `search`, when given, is the device search the graph starts from (below).
// After an underflow grew the buffer, fresh plays keep the grown length until the
// output has played 30 s without another, as `clock` measures (steady-clock
// nanoseconds; tests move one by hand; none is the steady clock).
// `opener` opens each stream the graph's opening brings up.
class OutputDeviceSearch;
struct OutputStream;
struct OutputStreamRequest;
// Ends a stream that was opened and not started; the type is the device graph's own.
struct OutputStreamEnd {
    void operator()(OutputStream* stream) const;
};
using OpenedOutputStream = std::unique_ptr<OutputStream, OutputStreamEnd>;
// Opens the output's stream, not started, on the device the server named (PulseAudio's
// own stream, or RtAudio's); throws AudioOutputError when it does not open, as on a
// server that stopped after naming its device. The opening's thread.
using OutputStreamOpener = std::function<OpenedOutputStream(const OutputStreamRequest&)>;
// The device's own opener, which the program's graphs open their streams with.
OutputStreamOpener deviceStreamOpener();
std::unique_ptr<AudioGraph> makeDeviceAudioGraph(MainQueue& mainQueue,
    std::shared_ptr<OutputDeviceSearch> search = nullptr, ClockNanosFunction clock = nullptr,
    OutputStreamOpener opener = deviceStreamOpener());

// The default output device's search of makeDeviceAudioGraph, run ahead on a
// thread of its own: asking the sound server takes tens of milliseconds, which a
// launch spends while the window is being built. Any thread.
std::shared_ptr<OutputDeviceSearch> startOutputDeviceSearch();

} // namespace turnvale
