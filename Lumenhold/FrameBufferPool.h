#pragma once

#include "Lumenhold/FrameBuffer.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace lumenhold {

// A pool of same-sized frame buffers, at most `capacity` in use at once, so a
// consumer that holds on to pictures makes the producer go without instead of
// allocating without end. Buffers come back when their last reference goes,
// on any thread; the pool may die before its buffers. Any thread.
class FrameBufferPool {
public:
    static constexpr std::size_t defaultCapacity = 8;

    FrameBufferPool(int width, int height, std::size_t capacity = defaultCapacity);

    // A buffer, or null when `capacity` are in use or the size is unusable.
    FrameBufferRef acquire();
    std::size_t inUse() const;

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::unique_ptr<FrameBuffer>> idle;
        std::size_t inUse = 0;
    };
    int width_;
    int height_;
    std::size_t capacity_;
    std::shared_ptr<Shared> shared_;
};

} // namespace lumenhold
