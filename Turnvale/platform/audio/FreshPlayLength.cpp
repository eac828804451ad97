/*
 * Works out how many periods an output stream should hold, on a clock that counts time played and
 * not time passed. startPlaying and stopPlaying drive that clock, underflow writes the history
 * against it, and the const methods answer from that history or from a fixed length. No stream is
 * touched here: the caller applies each answer and passes the periods its stream really keeps into
 * the next call.
 */
#include "Turnvale/platform/audio/FreshPlayLength.h"

#include <algorithm>
#include <bit>

namespace turnvale {

namespace {

// Of playing: underflows this close to the first of them are one hiccup; a hiccup this
// close to the one before recurs; the held length lasts this long without an underflow.
constexpr std::int64_t kHiccupNanos = 1'000'000'000;
constexpr std::int64_t kRecurringUnderflowNanos = 10'000'000'000;
constexpr std::int64_t kHeldBufferNanos = 30'000'000'000;

unsigned int grownPeriods(unsigned int periods, std::uint64_t stalledFrames, unsigned int periodFrames)
{
    if (periods >= kMaxBufferCount)
        return periods;
    // Clamped before the cast and bit_ceil, so a huge stall cannot overflow either. With 4 periods
    // of 480 frames, a stall of 1000 frames gives 4 and the fourfold 16 wins; one of 4800 gives
    // 20, rounded up to 32.
    const std::uint64_t stallPeriods =
        std::min<std::uint64_t>(2 * stalledFrames / std::max(periodFrames, 1u), kMaxBufferCount);
    return std::min(std::max(4 * periods, std::bit_ceil(static_cast<unsigned int>(stallPeriods))), kMaxBufferCount);
}

} // namespace

void FreshPlayLength::startPlaying(std::int64_t now)
{
    // A repeated start keeps the first time, or the stretch played so far would be lost.
    if (!playingSince_)
        playingSince_ = now;
}

void FreshPlayLength::stopPlaying(std::int64_t now)
{
    if (playingSince_)
        playedNanos_ += now - *playingSince_;
    playingSince_.reset();
}

unsigned int FreshPlayLength::underflow(
    std::int64_t now, unsigned int periods, std::uint64_t stalledFrames, unsigned int periodFrames, bool growable)
{
    const unsigned int kept = growable ? grownPeriods(periods, stalledFrames, periodFrames) : periods;
    // An underflow is the output playing, whatever the caller told before.
    startPlaying(now);
    const std::int64_t played = playedTime(now);
    const bool sameHiccup = hiccupAt_ && played - *hiccupAt_ < kHiccupNanos;
    const bool recurring = !sameHiccup && hiccupAt_ && played - *hiccupAt_ < kRecurringUnderflowNanos;
    // Read before lastUnderflowAt_ moves to this underflow, or an expired hold would look fresh.
    const unsigned int held = heldLength(played);
    // Underflows at 5 s and 9 s played: the first grows the stream from 4 to 16 but holds nothing,
    // the second recurs, grows it to 32 and holds 32.
    heldPeriods_ = growable && (held != kBufferCount || recurring) ? std::max(held, kept) : held;
    if (!sameHiccup)
        hiccupAt_ = played;
    lastUnderflowAt_ = played;
    return kept;
}

FreshPlay FreshPlayLength::afterIdle(std::int64_t now, unsigned int periods) const
{
    const unsigned int held = heldLength(playedTime(now));
    if (held != kBufferCount)
        return {FreshPlay::Stream::newStream, held};
    if (periods != kBufferCount)
        return {FreshPlay::Stream::resized, kBufferCount};
    return {FreshPlay::Stream::unchanged, periods};
}

FreshPlay FreshPlayLength::afterStop(std::int64_t now, unsigned int periods) const
{
    const unsigned int held = heldLength(playedTime(now));
    if (periods > held)
        return {FreshPlay::Stream::resized, held};
    return {FreshPlay::Stream::unchanged, periods};
}

FreshPlay FreshPlayLength::firstSound(unsigned int periods) const
{
    if (periods < kPlayingBufferCount)
        return {FreshPlay::Stream::resized, kPlayingBufferCount};
    return {FreshPlay::Stream::unchanged, periods};
}

FreshPlay FreshPlayLength::whilePlaying(
    std::int64_t now, unsigned int periods, std::uint64_t quietFrames, unsigned int periodFrames) const
{
    const unsigned int held = heldLength(playedTime(now));
    if ((periods == kBufferCount && held == kBufferCount) || mayHoldSound(periods, quietFrames, periodFrames))
        return {FreshPlay::Stream::unchanged, periods};
    return {FreshPlay::Stream::newStream, held};
}

bool FreshPlayLength::mayHoldSound(unsigned int periods, std::uint64_t quietFrames, unsigned int periodFrames)
{
    // With 16 periods of 480 frames, sound may remain until 8160 quiet frames have gone out.
    return quietFrames < static_cast<std::uint64_t>(periods + 1) * periodFrames;
}

std::int64_t FreshPlayLength::playedTime(std::int64_t now) const
{
    return playedNanos_ + (playingSince_ ? now - *playingSince_ : 0);
}

unsigned int FreshPlayLength::heldLength(std::int64_t played) const
{
    // Expiry is worked out on each read; heldPeriods_ itself goes back to the short length at the
    // next underflow.
    if (heldPeriods_ != kBufferCount && lastUnderflowAt_ && played - *lastUnderflowAt_ >= kHeldBufferNanos)
        return kBufferCount;
    return heldPeriods_;
}

} // namespace turnvale
