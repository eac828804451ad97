#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace turnvale {

// One compiled track's ring of interleaved Float32 frames: one producer (the
// task holding the ProducerGate, or the producer's reconciliation) and one
// reader (the render callback). Indices count frames ever written / read since
// the last reset and never wrap. Nothing in it moves or grows after
// construction, so the render thread may hold it through a raw pointer.
// Floats on zero pages mapped straight from the kernel, never a reused heap
// block: they are neither cleared nor faulted in up front, only where and when
// they are first written.
struct UnmapFloats {
    std::size_t bytes = 0;
    void operator()(float* floats) const noexcept;
};
using MappedFloats = std::unique_ptr<float[], UnmapFloats>;
// At least one float. Throws std::bad_alloc.
MappedFloats mapZeroedFloats(std::size_t count);

class AudioRingBuffer final {
public:
    // Both arguments at least 1; the capacity is rounded up to a power of two.
    AudioRingBuffer(std::int64_t capacityFrames, std::int64_t channels);
    AudioRingBuffer(const AudioRingBuffer&) = delete;
    AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

    const std::int64_t capacity;
    const std::int64_t channelCount;
    const std::int64_t mask;

    // Producer: copies count frames at the write index and publishes it. The
    // caller only writes what its fill plan allowed (no free-space check).
    void write(const float* frames, std::int64_t count);

    // Render thread, wait-free: copies up to count frames, zero-fills the rest,
    // always advances the read index by count. When the reader is ahead of the
    // writer the gap goes to *aheadGap. Returns the frames actually copied.
    std::int64_t read(float* destination, std::int64_t count, std::uint64_t* aheadGap = nullptr);

    // Frames stored interleaved; capacity x channelCount floats.
    float* storage() { return storage_.get(); }

    alignas(64) std::atomic<std::uint64_t> writeIdx{0};
    alignas(64) std::atomic<std::uint64_t> readIdx{0};
    // Frames the reader zero-filled, until the producer takes them.
    alignas(64) std::atomic<std::uint64_t> readerSkipped{0};

private:
    void copyIn(std::uint64_t index, const float* frames, std::int64_t count);
    void copyOut(std::uint64_t index, float* destination, std::int64_t count) const;

    MappedFloats storage_;
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

} // namespace turnvale
