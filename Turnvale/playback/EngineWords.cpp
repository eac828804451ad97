/*
 * Sizes and reads a bit mask of audible tracks, and takes the reset lock by repeated tries that
 * yield the thread in between.
 */
#include "Turnvale/playback/EngineWords.h"

#include <algorithm>
#include <thread>

namespace turnvale {

// The word count is rounded up: 65 tracks give (65 + 63) / 64 = 2 words.
AudibilityMask::AudibilityMask(std::size_t trackCount)
    : wordCount_(std::max<std::size_t>(1, (trackCount + 63) / 64))
    , words_(new std::atomic<std::uint64_t>[wordCount_])
{
    for (std::size_t i = 0; i < wordCount_; ++i)
        words_[i].store(~std::uint64_t{0}, std::memory_order_relaxed);
}

void ResetLock::lock() noexcept
{
    while (!storage_.try_lock()) std::this_thread::yield();
}

bool AudibilityMask::isAudible(std::int64_t bitIndex) const
{
    if (bitIndex < 0)
        return true;
    const auto i = static_cast<std::size_t>(bitIndex) / 64;
    // An index past the last word counts as audible, like a negative one.
    if (i >= wordCount_)
        return true;
    const std::uint64_t bit = std::uint64_t{1} << (static_cast<std::uint64_t>(bitIndex) % 64);
    return (words_[i].load(std::memory_order_acquire) & bit) != 0;
}

} // namespace turnvale
