#pragma once

#include <cstdint>
#include <optional>

namespace turnvale {

// The output asks for about 10 ms at a time and holds four of them: the render
// costs little, and what the output holds is what a listener hears late (the
// first sound after play, the playhead behind the render). Without a number of
// buffers PulseAudio gives a stream two seconds of buffer, asked for in bursts
// of 100 ms.
inline constexpr unsigned int kBufferCount = 4;
// After an underflow the PulseAudio stream keeps more queued, up to this many periods
// (about a third of a second): a loaded machine plays on later rather than with
// holes. A play soon after a stop is heard up to this late (a Stop, a seek, a mute or
// a solo drops what is queued past the short length), and a fresh play while the
// length is held about half of it (its lead-in). Longer stalls (half a second and more at a load of 20 on 8 cores) come of
// a starved sound server: covering them would put every stop and start more than
// half a second behind the key, so the ceiling stays where the transport still
// answers within a third of a second.
inline constexpr unsigned int kMaxBufferCount = 32;
// A play starts on the short buffer, for its first sound, and the stream is lengthened to
// this many periods as soon as that sound is on its way (171 ms asked at 48 kHz: the
// sound is then heard about 140 ms after its render on PulseAudio, 110 ms on PipeWire,
// against 50 on the short buffer): a short buffer on a quiet machine still runs dry now
// and then, when the server's thread or ours wakes a few tens of milliseconds late, and
// the hole would be heard. A Stop, a seek, a mute or a solo drops what the stream holds
// past the short length instead of waiting for it (a mute or solo has it mixed again).
inline constexpr unsigned int kPlayingBufferCount = 16;

// What a fresh play does with the output's stream, and the periods the stream keeps
// from then on.
struct FreshPlay {
    enum class Stream {
        unchanged, // the play goes through what the stream holds
        newStream, // what the stream holds is dropped: a new one, `periods` long
        resized,   // the same stream, set to `periods`
    };
    Stream stream = Stream::unchanged;
    unsigned int periods = kBufferCount;
    bool operator==(const FreshPlay&) const = default;
};

// How long, in periods, a growable output stream is: short for a fresh play's first
// sound, lengthened once that sound is on its way, grown after each underflow, and the
// length a fresh play starts with, from the history of underflows, playing and idling. Times are nanoseconds of the caller's clock; only time the output plays
// counts, idling does not.
//
// An underflow within 10 s of playing of the hiccup before makes fresh plays keep the
// length the buffer grew to until the output has played 30 s without another: a machine
// that was busy stays busy a while, and each play starting short would pay for a hole
// again. A lone underflow is a hiccup (a virtual machine whose idle processors now and
// then wake late makes one every minute or two of playing, however quiet): it grows the
// buffer of the play it fell in, and the next fresh play starts short. Underflows within
// 1 s of playing of the first of them are one hiccup: a server that stalled may tell two
// as the stream refills. Any underflow while the length is held holds it again.
//
// Audio thread, wait-free (no allocation, no lock, no I/O), or the main thread while no
// callback runs.
class FreshPlayLength {
public:
    // The output plays from `now` on, or waits for sound (idle, or closed) from `now` on.
    void startPlaying(std::int64_t now);
    void stopPlaying(std::int64_t now);

    // The stream, keeping `periods`, underflowed at `now` after its writer waited
    // `stalledFrames` for the server. Returns the periods it keeps from now on: a stream
    // that can grow grows fourfold, or to twice the stall when that is more, up to
    // kMaxBufferCount (stalls under load come in runs, and a short step would cost
    // another hole). The underflows of one that cannot grow count in the history, but
    // hold no length.
    unsigned int underflow(
        std::int64_t now, unsigned int periods, std::uint64_t stalledFrames, unsigned int periodFrames, bool growable);

    // A fresh play at `now` wakes the idle output, whose stream keeps `periods` and has run
    // dry: it loses nothing by shortening, or by a new stream. A held length is opened
    // anew, to play once it holds all of it; otherwise a grown stream is shortened.
    FreshPlay afterIdle(std::int64_t now, unsigned int periods) const;

    // The transport stopped at `now`, and what the stream, keeping `periods`, held past the
    // short length was dropped: a stream longer than fresh plays start with goes back to
    // that length, so that a grain or the next play is not heard after the longer one.
    FreshPlay afterStop(std::int64_t now, unsigned int periods) const;

    // The first sound of a fresh play is on its way on the stream, keeping `periods`: a
    // stream shorter than kPlayingBufferCount is lengthened to it, before a late wake-up
    // can run it dry, rather than after.
    FreshPlay firstSound(unsigned int periods) const;

    // A fresh play at `now` while the stream, keeping `periods`, plays on after
    // `quietFrames` of silence. A grown or held stream starts anew at the held length,
    // which drops the silence queued: the play is heard after the new stream's lead-in
    // instead. While what is queued may still hold sound (a play soon after a stop), the
    // play goes through it.
    FreshPlay whilePlaying(
        std::int64_t now, unsigned int periods, std::uint64_t quietFrames, unsigned int periodFrames) const;

    // Whether a stream keeping `periods` may still hold sound after `quietFrames` of
    // silence went out: until its length and a period more have, an underflow of it is a
    // hole in the sound, and a fresh play that dropped what it holds would cut sound off.
    static bool mayHoldSound(unsigned int periods, std::uint64_t quietFrames, unsigned int periodFrames);

private:
    // How long the output has played in all by `now`.
    std::int64_t playedTime(std::int64_t now) const;
    // The length fresh plays start with once the output has played `played`.
    unsigned int heldLength(std::int64_t played) const;

    // The short buffer, or what the buffer grew to after underflows that recurred; it
    // gives way to the short buffer once the output has played 30 s since lastUnderflowAt_.
    unsigned int heldPeriods_ = kBufferCount;
    // Played before the stretch that began at playingSince_ (none while the output idles).
    std::int64_t playedNanos_ = 0;
    std::optional<std::int64_t> playingSince_;
    // At what time played the last underflow came, and the first of its hiccup.
    std::optional<std::int64_t> lastUnderflowAt_;
    std::optional<std::int64_t> hiccupAt_;
};

} // namespace turnvale
