#pragma once

#include "Turnvale/platform/audio/AudioGraph.h"

#include <atomic>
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

// A play ends in one fade: the cut's, where a stop's cut (or one going elsewhere) dropped
// sound, and then what the render fades out after it is dropped too; otherwise the
// render's own fade-out is heard. Never neither, never both.
inline bool dropsRenderFadeOut(QueuedSoundCut kind, std::uint64_t droppedFrames)
{
    return kind != QueuedSoundCut::rerender && droppedFrames > 0;
}

// A cut asked and its cancel are one word that either side changes only from what it
// read: the render thread takes a wanted cut, a cancel withdraws one not yet taken, so
// exactly one of them wins. Packed: the serial, the kind, and where the cut stands.
struct CutWord {
    enum class Phase : std::uint64_t { none = 0, wanted = 1, taken = 2, withdrawn = 3 };
    std::uint64_t serial = 0;
    QueuedSoundCut kind = QueuedSoundCut::stop;
    Phase phase = Phase::none;

    static CutWord unpack(std::uint64_t word)
    {
        return CutWord{word >> 4, static_cast<QueuedSoundCut>((word >> 2) & 3U), static_cast<Phase>(word & 3U)};
    }
    std::uint64_t pack() const
    {
        return (serial << 4) | (static_cast<std::uint64_t>(kind) << 2) | static_cast<std::uint64_t>(phase);
    }
    bool operator==(const CutWord&) const = default;
};

// The latest cut asked of an output, which the render thread takes and a cancel may
// withdraw: one word, so that exactly one of them has it. Any thread, wait-free.
class CutSlot {
public:
    // Asks a cut; a cut asked before and not yet taken is asked no more.
    void ask(std::uint64_t serial, QueuedSoundCut kind)
    {
        word_.store(CutWord{serial, kind, CutWord::Phase::wanted}.pack());
    }
    // Render thread: the cut wanted, now taken; none when there is none, or a cancel
    // had it first.
    std::optional<CutWord> take()
    {
        std::uint64_t word = word_.load();
        for (;;) {
            CutWord cut = CutWord::unpack(word);
            if (cut.phase != CutWord::Phase::wanted)
                return std::nullopt;
            CutWord taken = cut;
            taken.phase = CutWord::Phase::taken;
            if (word_.compare_exchange_weak(word, taken.pack()))
                return cut;
        }
    }
    // True when the cut `serial` is withdrawn before the render thread took it (or was
    // already); false once it was taken, or when a later cut was asked since, which
    // leaves this one's fate to the cut the output says it made last.
    bool withdraw(std::uint64_t serial)
    {
        std::uint64_t word = word_.load();
        for (;;) {
            CutWord cut = CutWord::unpack(word);
            if (cut.serial != serial)
                return false;
            if (cut.phase == CutWord::Phase::withdrawn)
                return true;
            if (cut.phase != CutWord::Phase::wanted)
                return false;
            cut.phase = CutWord::Phase::withdrawn;
            if (word_.compare_exchange_weak(word, cut.pack()))
                return true;
        }
    }

private:
    std::atomic<std::uint64_t> word_{0};
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

// Where the play parks after a stop's cut left the last `unheard` frames of the count
// unheard, with `counted` rendered of the pass now and, before it, a loop's passes, the
// latest `lastPassFrames` long (none: no pass before this one): in the pass now after
// `frames` of it, or `passesBack` passes before it, `frames` short of that pass's end
// (the Out point every pass of a loop runs to; the passes before the latest, each a
// whole loop). None when nothing was left unheard.
struct CutPark {
    std::uint64_t passesBack = 0;
    std::uint64_t frames = 0;
    bool operator==(const CutPark&) const = default;
};

inline std::optional<CutPark> parkAfterCut(
    std::uint64_t counted, std::uint64_t unheard, std::optional<std::uint64_t> lastPassFrames)
{
    if (unheard == 0)
        return std::nullopt;
    if (unheard <= counted)
        return CutPark{0, counted - unheard};
    std::uint64_t back = unheard - counted;
    if (!lastPassFrames || *lastPassFrames == 0)
        return CutPark{0, 0};
    const std::uint64_t loop = *lastPassFrames;
    const std::uint64_t passesBack = (back + loop - 1) / loop;
    return CutPark{passesBack, back - (passesBack - 1) * loop};
}

} // namespace turnvale
