/*
 * Hands out picture buffers as shared pointers whose deleter returns each one to an idle list for
 * reuse. The list and the in-use count sit in one mutex-guarded block, which both acquire and the
 * deleter update. Buffers are allocated only when none is idle.
 */
#include "Lumenhold/FrameBufferPool.h"

#include <limits>

namespace lumenhold {

FrameBufferPool::FrameBufferPool(int width, int height, std::size_t capacity)
    : width_(width), height_(height), capacity_(capacity), shared_(std::make_shared<Shared>())
{
}

FrameBufferRef FrameBufferPool::acquire()
{
    // Two bytes per pixel, rows padded to an even width; refuse sizes whose
    // byte count would not fit.
    if (width_ <= 0 || height_ <= 0 || width_ > 1'000'000 || height_ > 1'000'000)
        return nullptr;
    // A width of 1919 rounds up to 960 pairs, so 3840 bytes.
    const std::size_t bytesPerRow = 4 * ((static_cast<std::size_t>(width_) + 1) / 2);
    if (bytesPerRow > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(height_))
        return nullptr;

    std::unique_ptr<FrameBuffer> buffer;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->inUse >= capacity_)
            return nullptr;
        if (!shared_->idle.empty()) {
            buffer = std::move(shared_->idle.back());
            shared_->idle.pop_back();
        }
        // Claimed before the unlocked allocation below, so concurrent callers cannot exceed the
        // capacity together.
        ++shared_->inUse;
    }
    if (!buffer) {
        try {
            buffer = std::make_unique<FrameBuffer>();
            buffer->width = width_;
            buffer->height = height_;
            buffer->bytesPerRow = static_cast<int>(bytesPerRow);
            buffer->bytes.assign(bytesPerRow * static_cast<std::size_t>(height_), 0);
        } catch (const std::bad_alloc&) {
            std::lock_guard lock(shared_->mutex);
            --shared_->inUse;
            return nullptr;
        }
    }
    // A reused buffer still carries its last picture's colours; its old bytes stay until
    // overwritten.
    buffer->color = FrameColorInfo{};
    // Weak, so outstanding buffers don't keep the idle list alive; once the pool is gone, the
    // deleter just frees its buffer.
    std::weak_ptr<Shared> home = shared_;
    return FrameBufferRef(buffer.release(), [home](FrameBuffer* returned) {
        std::unique_ptr<FrameBuffer> owned(returned);
        if (auto shared = home.lock()) {
            std::lock_guard lock(shared->mutex);
            --shared->inUse;
            shared->idle.push_back(std::move(owned));
        }
    });
}

std::size_t FrameBufferPool::inUse() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->inUse;
}

} // namespace lumenhold
