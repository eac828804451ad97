#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace turnvale {

// The blocks given to the output's stream lately, newest last, each with the source's
// sounding frames pulled for it and the span of the block that carries them: what a cut
// that drops the last frames given leaves unheard of the source's count. At the source's
// own rate its count leads the block, and what follows is silence (a render that reached
// the end of the play, or a fade-out's last frame): a cut that drops part of such a block
// drops that silence first. Through the varispeed the count is spread over the block.
// Audio thread only.
class KeptBlocks {
public:
    static constexpr std::size_t kKept = 256;

    // A block of `frames` given, `sounding` of the source's count in its first `span`.
    void keep(std::uint32_t frames, std::uint64_t sounding, std::uint32_t span)
    {
        frames_[next_] = frames;
        sounding_[next_] = static_cast<std::uint32_t>(sounding);
        span_[next_] = std::min(span, frames);
        next_ = (next_ + 1) % kKept;
    }

    // The source's sounding frames of the last `frames` given. `exact`: whether the blocks
    // kept reach that far back, each a source frame for each frame given (its sound
    // unbroken, no varispeed).
    std::uint64_t soundingOfLast(std::uint64_t frames, bool* exact = nullptr) const
    {
        double sounding = 0;
        bool oneForOne = true;
        std::size_t at = next_;
        for (std::size_t n = 0; n < kKept && frames > 0; ++n) {
            at = (at + kKept - 1) % kKept;
            const std::uint32_t given = frames_[at];
            if (given == 0)
                break;
            const std::uint64_t taken = std::min<std::uint64_t>(given, frames);
            sounding += soundingOfTail(at, taken);
            oneForOne = oneForOne && sounding_[at] == given;
            frames -= taken;
        }
        if (exact != nullptr)
            *exact = oneForOne && frames == 0;
        return static_cast<std::uint64_t>(std::llround(sounding));
    }

    // The last `frames` given are no longer in the stream.
    void forgetLast(std::uint64_t frames)
    {
        for (std::size_t n = 0; n < kKept && frames > 0; ++n) {
            const std::size_t at = (next_ + kKept - 1) % kKept;
            const std::uint32_t given = frames_[at];
            if (given == 0)
                return;
            if (given > frames) {
                const auto kept = static_cast<std::uint32_t>(given - frames);
                const double left = static_cast<double>(sounding_[at]) - soundingOfTail(at, frames);
                sounding_[at] = static_cast<std::uint32_t>(std::llround(std::max(left, 0.0)));
                span_[at] = std::min(span_[at], kept);
                frames_[at] = kept;
                return;
            }
            frames -= given;
            frames_[at] = 0;
            next_ = at;
        }
    }

private:
    // Of block `at`, the sounding frames in its last `taken` frames: those of its span
    // they reach back into.
    double soundingOfTail(std::size_t at, std::uint64_t taken) const
    {
        const std::uint64_t given = frames_[at];
        const std::uint64_t span = span_[at];
        if (span == 0 || taken + span <= given)
            return 0;
        const std::uint64_t within = std::min(span, taken + span - given);
        return static_cast<double>(sounding_[at]) * static_cast<double>(within) / static_cast<double>(span);
    }

    std::array<std::uint32_t, kKept> frames_{};
    std::array<std::uint32_t, kKept> sounding_{};
    std::array<std::uint32_t, kKept> span_{};
    std::size_t next_ = 0;
};

} // namespace turnvale
