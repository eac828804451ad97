#pragma once

#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/platform/audio/PaceLine.h"

#include <pthread.h>
#include <rtaudio/RtAudio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct pa_buffer_attr;
struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace turnvale {

// One playback stream on the PulseAudio server's default sink, written by a thread
// of its own that asks `render` for one period at a time as RtAudio's own PulseAudio
// back end does (non-interleaved stereo float; render, then wait for room and write).
// RtAudio 5's back end writes through pa_simple, which hides the stream: it always
// passes a status of 0 and its buffer is fixed when opened. Owning the stream, the
// server's underflow notices reach the render as RTAUDIO_OUTPUT_UNDERFLOW, and the
// length the server keeps queued can change while the stream plays. The connection's
// thread, which the writer waits on, runs at the writer's scheduling, which the render
// decides (the device graph's raises its thread to real-time).
//
// Main thread: construction, setOnFailure, start, stop, destruction. The render runs
// on the writer thread; requestBufferPeriods from any thread, timing from any thread
// but the writer and the connection's.
class PulsePlayback {
public:
    struct Settings {
        std::string applicationName; // how the server lists the stream's client
        unsigned int sampleRateHz = 48000;
        unsigned int periodFrames = 512;
        unsigned int bufferPeriods = 4; // what the server keeps queued: the stream's latency
    };

    // Connects and creates the stream; nothing is written before start(). Throws
    // std::runtime_error with the server's reason when it cannot be reached or
    // refuses the stream.
    PulsePlayback(const Settings& settings, RtAudioCallback render, void* user);
    ~PulsePlayback();
    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    // Called once, on the connection's thread, when the stream or the connection fails
    // while running. Set before start().
    void setOnFailure(std::function<void()> handler) { onFailure_ = std::move(handler); }
    // Called on the connection's thread when the server has told what it keeps queued
    // for a length asked of it (see Timing::keptSeconds). Set before start().
    void setOnLengthTold(std::function<void()> handler) { onLengthTold_ = std::move(handler); }
    // Called, with the connection's loop locked, when the server's readings show its sink
    // ran ahead of its pace: it took at once what it would have played over more than a
    // busy cycle (catching up on time it stood), and the sound is that much further on
    // than the pace put it. Set before start().
    void setOnRanAhead(std::function<void()> handler) { onRanAhead_ = std::move(handler); }

    // Called once, on the connection's thread, when after stop() the server has told the
    // write index of every stream the output ended (or they ended untold). Set before
    // start().
    void setOnEndingsTold(std::function<void()> handler) { onEndingsTold_ = std::move(handler); }

    void start();
    // Returns once the writer has left (a render waiting inside must be released
    // first) and the stream is ended: silent (corked), what it still holds dropped once
    // the server has told its write index for the account. That answer comes on the
    // connection's thread; nothing waits for it here, as a stopped server never gives
    // it. It does not start again.
    void stop();
    bool isRunning() const { return running_.load() && !failed_.load(); }

    // The stream's own timing as the server last told it, carried on to now.
    struct Timing {
        // Until the end of the latest render is heard: what the stream holds, the
        // part of that render still waiting to be written, and the sink's share.
        double latencySeconds = 0;
        double sinkSeconds = 0;
        // What the stream holds ahead of the sink.
        double bufferSeconds = 0;
        // The latest render went out without waiting for room: the stream is still
        // taking up its length (after a start, an underflow, a new length), and each
        // render that follows will be heard later than this one.
        bool refilling = false;
        // How old the server's reading of the read index is: the rest is carried on at
        // the sink's pace, which a busy server does not keep.
        double readingAgeSeconds = 0;
        // The length last asked of the server, in periods, and what the server told it
        // keeps queued for it (its own take on the length: PipeWire keeps a little over
        // half of a long one); none until it has answered that length.
        unsigned int periods = 0;
        std::optional<double> keptSeconds;
        // The moment the figures above are for, on the steady clock: a reader the
        // machine holds up after it must not count that wait into the latency.
        std::int64_t takenNanos = 0;
    };
    // None before the server has told the stream's timing, or once it failed. A
    // reading a period old is asked for anew. Takes the connection's lock briefly.
    std::optional<Timing> timing();

    // Any thread, wait-free: the server is asked before the next write to keep this
    // many periods queued.
    void requestBufferPeriods(unsigned int periods)
    {
        fillBeforeAsking_.store(false);
        wantedPeriods_.store(periods);
    }
    // Any thread, wait-free: a longer length for a stream that plays whole; the stream is
    // given it before the server is asked for it, so that the sink, which then takes more
    // at once, finds it there.
    void requestLongerBufferPeriods(unsigned int periods)
    {
        fillBeforeAsking_.store(true);
        wantedPeriods_.store(periods);
    }
    // Any thread, wait-free: the next write goes to a new stream keeping this many
    // periods queued; what the current one still holds is dropped, so the next sound
    // is heard after the new stream's length only.
    void requestRestart(unsigned int periods)
    {
        wantedPeriods_.store(periods);
        restartWanted_.store(true);
    }

    // Writer (from the render): the underflow notices not yet passed on are dropped. The
    // render that waited for sound let the stream run dry on purpose.
    void forgetPendingUnderflows()
    {
        underflowsPending_.store(0);
        soundUnderflowsPending_.store(0);
        serversSoundUnderflowsPending_.store(0);
        silentUnderflowsPending_.store(0);
    }
    // Writer (from the render): whether the stream ran dry right after sound, for the
    // underflow passed to this render, by the index the server told it at: where what it
    // played last was silence (the sound had ended: a stop's fade played out before a
    // writer held up), nothing was held up. None where the server told no index.
    std::optional<bool> passedUnderflowAfterSound() const { return passedUnderflowAfterSound_; }
    // Writer (from the render): whether that underflow, after sound, came while the server
    // had been given all it asked for (but what it asked for within the last period): it
    // ran dry on its own, a hole of the server's making, not of the writer's.
    bool passedUnderflowTheServers() const { return passedUnderflowTheServers_; }

    // Writer (from the render): what the stream holds past `keepPeriods` ahead of what
    // the sink has read is dropped, its first `fadeFrames` faded out in its place (see
    // planQueuedCut); the next render follows the fade. The server is handed the fade
    // and silence over all that was dropped, so that nothing dropped is played whatever
    // it keeps past its write index, and the next write goes where the fade ends.
    struct QueuedCut {
        // Frames the render gave that are never played, and when the last one kept is.
        std::uint64_t droppedFrames = 0;
        std::int64_t heardEndNanos = 0;
    };
    QueuedCut cutQueued(unsigned int keepPeriods, std::uint32_t fadeFrames)
    {
        const std::optional<PlannedCut> plan = planCut(keepPeriods, fadeFrames);
        return plan ? makeCut(*plan) : QueuedCut{};
    }
    // The same in two steps, the writer rendering in between (nothing written meanwhile):
    // where the cut goes by what the sink has read now, and the cut made there.
    struct PlannedCut {
        std::uint64_t at = 0; // frames
        std::uint64_t fadeFrames = 0;
        std::uint64_t droppedFrames = 0;
        std::uint64_t read = 0;
        std::uint64_t now = 0; // the real-time clock, microseconds
    };
    std::optional<PlannedCut> planCut(unsigned int keepPeriods, std::uint32_t fadeFrames);
    QueuedCut makeCut(const PlannedCut& plan);

    // What the writer handed the server, and what the server told of it, since the
    // output was made: our side of the sound, by the server's own account (its idle
    // flag is the graph's to tell). Streams still ending are counted as such.
    // Takes the connection's lock briefly.
    OutputAccount account();

    // Streams still ending end untold, now.
    void endEndingUntold();

    // Sees each block as it is handed to the server (interleaved stereo, `samples`
    // floats), on the writer's thread: the tap a test set on the device graph, which
    // passes it on. Set before start().
    void setWriteTap(OutputWriteTap tap, void* context)
    {
        writeTap_ = tap;
        writeTapContext_ = context;
    }

private:
    friend struct OutputTestSeam;
    // Before start(): the stream stops playing and is given at once more than the most
    // it may hold, as a writer blind to the room would give it; the server refuses what
    // does not fit and tells an overflow.
    void overfill();

    void release();
    void writeLoop();
    // Writer, after each render: the writer's scheduling, for the connection's thread,
    // which waits on it, to take (takeWritersScheduling, in its callbacks).
    void followWritersScheduling();
    void takeWritersScheduling();
    // Writer, with the loop locked: `bytes` go to the stream where the next write goes,
    // and are kept; false when the server refused them.
    bool write(const std::uint8_t* data, std::size_t bytes);
    void keep(std::uint64_t at, const float* samples, std::size_t bytes);
    // Connection's thread or writer, with the loop locked.
    void markFailed();
    void applyBufferPeriods(unsigned int periods);
    // With the loop locked: a new stream keeping `periods` queued, or the server's
    // reason why not.
    std::string openStream(unsigned int periods);
    void closeStream();
    void endStream(pa_stream* stream);
    void forgetTimingRequest();
    // With the loop locked: a stream of ours ends once the server has told its write
    // index, which is held against the `givenBytes` written to it. It is silent
    // meanwhile (corked). One the server ended tells nothing.
    void endStreamTold(pa_stream* stream, std::uint64_t givenBytes, std::uint64_t number);
    struct EndingStream;
    static void onEndingTiming(pa_stream* stream, int success, void* user);
    void endedUntold(EndingStream* ending);
    // With the loop locked, or stopped: every stream still ending ends untold.
    void endAllUntold();
    void finishEnding(EndingStream* ending);
    void quieten(pa_stream* stream);
    static void disconnect(pa_stream* stream);
    pa_buffer_attr bufferAttributes(unsigned int periods) const;
    static void onContextState(pa_context* context, void* user);
    static void onStreamState(pa_stream* stream, void* user);
    static void onWritable(pa_stream* stream, std::size_t bytes, void* user);
    static void onUnderflow(pa_stream* stream, void* user);
    static void onEndingUnderflow(pa_stream* stream, void* user);
    static void onOverflow(pa_stream* stream, void* user);
    static void onTimingUpdate(pa_stream* stream, void* user);
    static void onLengthTold(pa_stream* stream, int success, void* user);
    // Connection's thread, or any thread with the loop locked: the writer waiting for
    // room looks again.
    void wakeWriter();
    // Writer, with the loop locked: the bytes the stream may take before it holds the
    // length asked of it (or the longer one it is being filled to); with none, `wait` is
    // how long until it may take more.
    std::size_t roomBelowLength(std::uint64_t& wait);
    // Writer, with the loop locked: the length wanted is asked of the server now, or,
    // longer, once the stream holds it.
    void takeWantedLength(unsigned int wanted);
    // With the loop locked: the server's reading of what the sink has read, when newer
    // than the one kept; what the sink has read by `now`, as far as known.
    void takeReading();
    // With the loop locked: a stream the count has run dry stands at the end of what it
    // was given, by the count too.
    void standIfRanDry(std::uint64_t now);
    // With the loop locked: a reading a period old is asked for anew, one at a time.
    void askForReading(std::uint64_t now);
    std::uint64_t readBy(std::uint64_t now) const;
    // With the loop locked: the stream holds what it needs to play (after a start
    // or an underflow it waits for that much).
    void noteFilled(std::uint64_t now);
    // Writer, with the loop locked: waits for a callback or `usec`, whichever is first,
    // with the loop unlocked meanwhile. Its own clock bounds the wait: it does not
    // depend on the connection's thread keeping time.
    void waitForRoom(std::uint64_t usec);

    Settings settings_;
    RtAudioCallback render_;
    void* user_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // The writer's scheduling, which the connection's thread takes in its callbacks:
    // kSchedulingKnown, the policy in the high half, the priority in the low.
    static constexpr std::uint64_t kSchedulingKnown = std::uint64_t{1} << 63;
    std::atomic<std::uint64_t> writersScheduling_{0};
    std::vector<float> planar_;
    std::vector<float> interleaved_;
    std::thread writer_;
    std::function<void()> onFailure_;
    std::function<void()> onLengthTold_;
    std::function<void()> onRanAhead_;
    std::function<void()> onEndingsTold_;
    // With the loop locked: stop() has ended the stream, and the writer has left.
    bool stopped_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> failed_{false};
    // Underflow notices the connection's thread has had and the writer has not yet
    // passed on, one a render.
    std::atomic<unsigned int> underflowsPending_{0};
    // Of those, the ones whose index the server told, where what the stream played last
    // was sound, or silence; and, writer only, which the one passed on last was.
    std::atomic<unsigned int> soundUnderflowsPending_{0};
    std::atomic<unsigned int> silentUnderflowsPending_{0};
    std::optional<bool> passedUnderflowAfterSound_;
    // Of the sound ones, those that came while the server was owed nothing it had asked
    // for a period before (kept apart from the others, so each is passed on whole); and,
    // writer only, whether the one passed on last was one.
    std::atomic<unsigned int> serversSoundUnderflowsPending_{0};
    bool passedUnderflowTheServers_ = false;
    // With the loop locked: since when (pa_rtclock_now) the server has asked for more
    // than was written; none while the writer owes it nothing.
    std::optional<std::uint64_t> owedSince_;
    // Every notice of either kind the server sent, to the streams ending too.
    std::atomic<std::uint64_t> underflows_{0};
    std::atomic<std::uint64_t> overflows_{0};
    // Written by the writer with the loop locked: frames given to streams closed before
    // the one now, and streams opened.
    std::uint64_t givenBeforeBytes_ = 0;
    std::uint64_t streams_ = 0;
    // With the loop locked: the streams ended, as the account tells them, and those
    // still waiting for the server to tell their write index.
    std::uint64_t endedStreams_ = 0;
    std::uint64_t misplacedEndedStreams_ = 0;
    std::optional<OutputAccount::WriteIndexOff> firstMisplaced_;
    std::uint64_t untoldEndedStreams_ = 0;
    std::uint64_t streamsTheServerEnded_ = 0;
    std::vector<EndingStream*> ending_;
    OutputWriteTap writeTap_ = nullptr;
    void* writeTapContext_ = nullptr;
    std::atomic<unsigned int> wantedPeriods_{0};
    std::atomic<bool> restartWanted_{false};
    std::atomic<bool> fillBeforeAsking_{false};
    // Bytes of the latest render not yet written: the writer sets them as the render
    // returns, and takes them down with the loop locked as they go out.
    std::atomic<std::size_t> pendingBytes_{0};
    // Written by the writer with the loop locked: the length last asked of the server,
    // and the one the stream opened with.
    unsigned int appliedPeriods_ = 0;
    unsigned int openedPeriods_ = 0;
    // Written by the writer with the loop locked: a longer length wanted, which the
    // stream is given before the server is asked for it; 0 when none.
    unsigned int fillingPeriods_ = 0;
    // With the loop locked: the lengths asked of the current stream since it opened, and
    // those the server has answered.
    std::uint64_t lengthsAsked_ = 0;
    std::uint64_t lengthsTold_ = 0;
    // Written by the writer with the loop locked: where the next write to the current
    // stream goes (its write index but right after a cut), and where the last one ended,
    // the server's write index.
    std::uint64_t writtenBytes_ = 0;
    std::uint64_t lastWriteEnd_ = 0;
    // The furthest any write to the current stream reached (a cut's block, put back
    // after, leaves it past the write index).
    std::uint64_t furthestWriteEnd_ = 0;
    // The next write goes to writtenBytes_, back from the server's write index.
    bool seekNext_ = false;
    // Writer only: what was written last, at its place modulo the size, as much as the
    // stream may hold; and room for a cut's fade and the silence after it.
    std::vector<float> history_;
    std::vector<float> cutScratch_;
    // With the loop locked: the latest reading of the stream's read index kept,
    // when it was taken (real-time clock, microseconds), whether the sink was reading
    // it then, and the server's timestamp that tells a new reading from it. Before the
    // first, nothing read as the stream opened.
    std::uint64_t knownRead_ = 0;
    std::uint64_t knownAt_ = 0;
    bool knownPlaying_ = false;
    std::optional<std::pair<long, long>> knownStamp_;
    // With the loop locked: each reading tells whether the sink ran ahead of its pace.
    PaceLine paceLine_;
    // When the stream, not playing by that reading, came to hold what it needs to play.
    std::optional<std::uint64_t> filledAt_;
    // Written by the writer with the loop locked: the latest render went out without
    // waiting for room.
    bool refilling_ = true;
    // The latest request for a reading, while the server has not answered it.
    pa_operation* timingRequest_ = nullptr;
    // The writer's wait for room, and what ends it early.
    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
    bool woken_ = false;
};

} // namespace turnvale
