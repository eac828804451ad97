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
// exactly one of them wins. The transport turning on is in the same word, after the cut
// it follows: a stop asks a cut in its place, so a play since stopped leaves nothing, and
// the render thread learns the changes in the order they were made, however many came
// between two of its runs. Packed: the serial, a render again asked while it waited, the
// play after it, the kind, and where the cut stands.
struct CutWord {
    enum class Phase : std::uint64_t { none = 0, wanted = 1, taken = 2, withdrawn = 3 };
    std::uint64_t serial = 0;
    QueuedSoundCut kind = QueuedSoundCut::stop;
    Phase phase = Phase::none;
    // The transport turned on after this cut was asked, and the render thread has not
    // taken it up yet.
    bool playAfter = false;
    // A render again was asked while this stop or move elsewhere waited: the cut drops all
    // it would, but a stop withdrawn leaves it to be made.
    bool rerenderAfter = false;

    static CutWord unpack(std::uint64_t word)
    {
        return CutWord{word >> 6, static_cast<QueuedSoundCut>((word >> 2) & 3U), static_cast<Phase>(word & 3U),
            ((word >> 4) & 1U) != 0, ((word >> 5) & 1U) != 0};
    }
    std::uint64_t pack() const
    {
        return (serial << 6) | (static_cast<std::uint64_t>(rerenderAfter) << 5)
            | (static_cast<std::uint64_t>(playAfter) << 4) | (static_cast<std::uint64_t>(kind) << 2)
            | static_cast<std::uint64_t>(phase);
    }
    bool operator==(const CutWord&) const = default;
};

// What the render thread learns at one run, in the order it was made: the cut to make
// first, if one is wanted, then whether the transport turned on after it (a fresh play:
// what the source renders now is a play, never a fade-out to drop).
struct TransportNews {
    std::optional<CutWord> cut;
    bool freshPlay = false;
    bool operator==(const TransportNews&) const = default;
};

// The latest cut asked of an output, which the render thread takes and a cancel may
// withdraw, and the transport turning on after it: one word, so that exactly one of them
// has the cut and no change is seen out of order. Any thread, wait-free.
class CutSlot {
public:
    // Asks a cut; a cut asked before and not yet taken is asked no more. A stop or a move
    // elsewhere turns the transport off: a play asked before it is no fresh play any more.
    // A render again changes nothing of the transport, and while a stop or a move elsewhere
    // waits it rides on that cut, which drops all it would (what renders after it is mixed
    // with the change) and, withdrawn, becomes it. Answers the serial the cut is known by.
    std::uint64_t ask(std::uint64_t serial, QueuedSoundCut kind)
    {
        std::uint64_t word = word_.load();
        for (;;) {
            const CutWord now = CutWord::unpack(word);
            CutWord asked{serial, kind, CutWord::Phase::wanted, kind == QueuedSoundCut::rerender && now.playAfter};
            if (kind == QueuedSoundCut::rerender && now.phase == CutWord::Phase::wanted
                && now.kind != QueuedSoundCut::rerender) {
                asked = now;
                asked.rerenderAfter = true;
            }
            if (word_.compare_exchange_weak(word, asked.pack()))
                return asked.serial;
        }
    }
    // The transport turned on.
    void play()
    {
        std::uint64_t word = word_.load();
        for (;;) {
            CutWord played = CutWord::unpack(word);
            if (played.playAfter)
                return;
            played.playAfter = true;
            if (word_.compare_exchange_weak(word, played.pack()))
                return;
        }
    }
    // Render thread: what changed since its last run. The cut wanted is now taken (none
    // when there is none, or a cancel had it first), and a play after it taken up.
    TransportNews take()
    {
        std::uint64_t word = word_.load();
        for (;;) {
            const CutWord now = CutWord::unpack(word);
            const bool wanted = now.phase == CutWord::Phase::wanted;
            if (!wanted && !now.playAfter)
                return {};
            CutWord taken = now;
            if (wanted)
                taken.phase = CutWord::Phase::taken;
            taken.playAfter = false;
            if (word_.compare_exchange_weak(word, taken.pack())) {
                TransportNews news;
                if (wanted) {
                    news.cut = now;
                    news.cut->playAfter = false;
                    news.cut->rerenderAfter = false;
                }
                news.freshPlay = now.playAfter;
                return news;
            }
        }
    }
    // True when the cut `serial` is withdrawn before the render thread took it (or was
    // already), a render again that rode on it left asked; false once it was taken, or
    // when a later cut was asked since, which leaves this one's fate to the cut the output
    // says it made last.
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
            if (cut.rerenderAfter) {
                cut.kind = QueuedSoundCut::rerender;
                cut.phase = CutWord::Phase::wanted;
                cut.rerenderAfter = false;
            }
            if (word_.compare_exchange_weak(word, cut.pack()))
                return true;
        }
    }
    // A new stream starts with no play to take up.
    void forgetPlay() { word_.fetch_and(~CutWord{0, QueuedSoundCut::stop, CutWord::Phase::none, true, false}.pack()); }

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
