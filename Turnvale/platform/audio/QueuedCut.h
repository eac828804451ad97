#pragma once

#include <cstdint>
#include <optional>

namespace turnvale {

// Where a stream's queue is cut when what it holds is no longer wanted (the transport
// stopped, or went elsewhere). In frames of the stream: `read` is what the sink has read
// of it, `written` its write index. What the sink has not read within `keepFrames` stays,
// as the sink may already be playing it; the rest is dropped, its first `fadeFrames` (or
// as many as there are) faded out in its place so that the sound ends without a click.
// None when there is nothing past the fade to drop.
struct CutPlan {
    std::uint64_t at = 0;
    std::uint64_t fadeFrames = 0;
    // Given and never played: all from `at` on but the fade.
    std::uint64_t droppedFrames = 0;
    bool operator==(const CutPlan&) const = default;
};

inline std::optional<CutPlan> planQueuedCut(
    std::uint64_t read, std::uint64_t written, std::uint64_t keepFrames, std::uint64_t fadeFrames)
{
    const std::uint64_t at = read + keepFrames;
    if (written <= at + fadeFrames)
        return std::nullopt;
    return CutPlan{at, fadeFrames, written - at - fadeFrames};
}

} // namespace turnvale
