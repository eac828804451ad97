#pragma once

#include "Turnvale/platform/SteadyClock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace turnvale {

// The single words shared by the main thread, the producers and the render
// thread. Each lives in an object held by shared_ptr, so a render context that
// captured it keeps it from moving or being freed. Writers store with release
// order; the render thread loads with acquire.

// 1 while the transport plays. Written by the main thread.
struct TransportFlag {
    std::atomic<std::uint32_t> storage{0};
};

// Where the play region ends, as a count of the audio clock since the last
// arm: the render fades out onto it and renders nothing from there, neither
// reading the rings nor moving the clock, until it is moved or the engine is
// armed again. The largest count when nothing bounds the play. Written by the
// main thread; the render loads it once per callback.
struct PlaybackEndWord {
    static constexpr std::uint64_t none = ~std::uint64_t{0};
    std::atomic<std::uint64_t> frames{none};
};

// Audible bits of the compiled tracks: bit (i mod 64) of word (i / 64) belongs
// to the track whose mask bit is i. Sized for the compiled track count when a
// timeline is installed (at least one word), so mute and solo reach every
// track; all ones at construction. Written by the main thread, read wait-free
// by the render thread and when a scrub grain is prepared.
class AudibilityMask {
public:
    explicit AudibilityMask(std::size_t trackCount = 64);
    std::size_t wordCount() const { return wordCount_; }
    std::atomic<std::uint64_t>& word(std::size_t i) { return words_[i]; }
    // Whether mask bit `bitIndex` is set; a negative index is always audible.
    bool isAudible(std::int64_t bitIndex) const;

private:
    std::size_t wordCount_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> words_;
};

// Frames rendered since the last reset: the audio clock. The render callback
// is its only writer while running; the reset zeroes it under the ResetLock.
struct GlobalFramesCounter {
    std::atomic<std::uint64_t> storage{0};
};

// Where the audio clock stood when the render last moved it, so that readers
// can move it on between device callbacks, which may come in bursts (a
// PulseAudio stream with a large buffer: a dozen callbacks within a
// millisecond, then nothing for 100 ms) or unevenly: the frame count after
// that render and its steady-clock time, and whether the render has since
// stopped. `framesPerSecond` is the source rate times the speed. Written by the render
// thread and by a reset, both under the ResetLock, so by one writer at a
// time; read by any thread. Writers never wait; a reader retries while a
// write is under way.
class ClockAnchor {
public:
    struct Value {
        std::uint64_t frames = 0;
        std::int64_t nanos = 0; // steady clock; 0: nothing rendered since the reset
        // The transport is off and the render has faded out: the count stands
        // at `frames` until the transport starts again.
        bool stopped = false;
    };

    void store(Value value) noexcept
    {
        sequence_.fetch_add(1); // odd: a write is under way
        frames_.store(value.frames);
        nanos_.store(value.nanos);
        stopped_.store(value.stopped);
        sequence_.fetch_add(1);
    }
    Value load() const noexcept
    {
        for (;;) {
            const std::uint64_t before = sequence_.load();
            const Value value{frames_.load(), nanos_.load(), stopped_.load()};
            if ((before & 1) == 0 && sequence_.load() == before)
                return value;
        }
    }
    void setFramesPerSecond(double value) noexcept { framesPerSecond_.store(value, std::memory_order_relaxed); }
    double framesPerSecond() const noexcept { return framesPerSecond_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::int64_t> nanos_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<double> framesPerSecond_{0};
};

// Held while rings and clock are reset. The render callback only try-locks it
// (audio thread, wait-free). The main thread waits for it by try-lock and
// yield, never by a blocking lock: a thread asleep on the mutex would make the
// render callback's unlock a kernel call to wake it.
class ResetLock {
public:
    bool try_lock() noexcept { return storage_.try_lock(); }
    // Main thread; spins with yields while a render callback holds it, which
    // is for one callback at most.
    void lock() noexcept;
    void unlock() noexcept { storage_.unlock(); }

private:
    std::mutex storage_;
};

// The producer generation allowed to write into the rings. currentGeneration
// is read and written only while holding storage. Lock order: gate first,
// then the ResetLock.
struct ProducerGate {
    std::mutex storage;
    std::uint64_t currentGeneration = 0;
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

} // namespace turnvale
