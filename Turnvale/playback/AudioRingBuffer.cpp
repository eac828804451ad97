/*
 * Carries interleaved float frames from one producing thread to one reading thread without a lock.
 * The write and read indices count frames and never wrap to the capacity; only the slot derived
 * from them does. A write copies the frames in and then publishes the index, which a read loads
 * before it copies out. The reader keeps its own pace: what has not arrived is given as silence
 * and passed over.
 */
#include "Turnvale/playback/AudioRingBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace turnvale {

namespace {

// Rounds up so that a mask can stand in for a modulo: 1000 gives 1024, and zero or less gives 1.
std::int64_t powerOfTwoAtLeast(std::int64_t frames)
{
    return static_cast<std::int64_t>(std::bit_ceil(static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 1))));
}

std::size_t storageFloats(std::int64_t capacity, std::int64_t channels)
{
    return static_cast<std::size_t>(capacity * channels);
}

} // namespace

// The mask and the storage size are computed from capacity and channelCount, so the class must
// declare those two first.
AudioRingBuffer::AudioRingBuffer(std::int64_t capacityFrames, std::int64_t channels)
    : capacity(powerOfTwoAtLeast(capacityFrames)),
      channelCount(std::max<std::int64_t>(channels, 1)),
      mask(capacity - 1)
      // A document's rings (about a megabyte per track) are then not faulted
      // in on the thread that loads it: the producer touches each page when it
      // first fills it, before the reader may copy from it.
      ,
      storage_(mapZeroedFloats(storageFloats(capacity, channelCount)))
{
}

MappedFloats mapZeroedFloats(std::size_t count)
{
    // At least one float, as mmap refuses a length of zero; the deleter keeps the byte count
    // because munmap needs it.
    const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(float);
    void* floats = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (floats == MAP_FAILED)
        throw std::bad_alloc();
    return MappedFloats(static_cast<float*>(floats), UnmapFloats{bytes});
}

void UnmapFloats::operator()(float* floats) const noexcept { ::munmap(floats, bytes); }

void AudioRingBuffer::copyIn(std::uint64_t index, const float* frames, std::int64_t count)
{
    const auto slot = static_cast<std::int64_t>(index & static_cast<std::uint64_t>(mask));
    // With capacity 8, slot 6 and count 5, two frames go to the end and three to the start. The
    // count must not exceed the capacity.
    const std::int64_t first = std::min(count, capacity - slot);
    const auto c = static_cast<std::size_t>(channelCount);
    std::memcpy(storage_.get() + static_cast<std::size_t>(slot) * c, frames, static_cast<std::size_t>(first) * c * sizeof(float));
    if (first < count)
        std::memcpy(storage_.get(), frames + static_cast<std::size_t>(first) * c,
                    static_cast<std::size_t>(count - first) * c * sizeof(float));
}

void AudioRingBuffer::copyOut(std::uint64_t index, float* destination, std::int64_t count) const
{
    const auto slot = static_cast<std::int64_t>(index & static_cast<std::uint64_t>(mask));
    const std::int64_t first = std::min(count, capacity - slot);
    const auto c = static_cast<std::size_t>(channelCount);
    std::memcpy(destination, storage_.get() + static_cast<std::size_t>(slot) * c, static_cast<std::size_t>(first) * c * sizeof(float));
    if (first < count)
        std::memcpy(destination + static_cast<std::size_t>(first) * c, storage_.get(),
                    static_cast<std::size_t>(count - first) * c * sizeof(float));
}

void AudioRingBuffer::write(const float* frames, std::int64_t count)
{
    if (count <= 0)
        return;
    const std::uint64_t w = writeIdx.load(std::memory_order_relaxed);
    copyIn(w, frames, count);
    // The release pairs with read's acquire, so a reader that sees the new index sees the samples
    // too. Room is not checked here.
    writeIdx.store(w + static_cast<std::uint64_t>(count), std::memory_order_release);
}

std::int64_t AudioRingBuffer::read(float* destination, std::int64_t count, std::uint64_t* aheadGap)
{
    if (count <= 0)
        return 0;
    const std::uint64_t w = writeIdx.load(std::memory_order_acquire);
    const std::uint64_t r = readIdx.load(std::memory_order_relaxed);
    std::int64_t got = 0;
    if (w < r) {
        if (aheadGap != nullptr)
            *aheadGap = r - w;
    } else {
        got = static_cast<std::int64_t>(std::min<std::uint64_t>(w - r, static_cast<std::uint64_t>(count)));
        if (got > 0)
            copyOut(r, destination, got);
    }
    if (got < count) {
        const auto c = static_cast<std::size_t>(channelCount);
        std::memset(destination + static_cast<std::size_t>(got) * c, 0, static_cast<std::size_t>(count - got) * c * sizeof(float));
        readerSkipped.fetch_add(static_cast<std::uint64_t>(count - got), std::memory_order_relaxed);
    }
    // Moves on by the full count, even past the writer: with r 100, w 103 and count 8 it becomes
    // 108, and frames 103 to 107 are skipped when they come.
    readIdx.store(r + static_cast<std::uint64_t>(count), std::memory_order_release);
    return got;
}

} // namespace turnvale
