#pragma once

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

// Held while rings and clock are reset. The render callback only try-locks it.
struct ResetLock {
    std::mutex storage;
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

} // namespace turnvale
