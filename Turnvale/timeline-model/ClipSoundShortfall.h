#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineClip.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"
#include "Turnvale/timeline-model/TimelineTrack.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

struct TimelineDocument;

// What one staged essence holds of its sound, in its own frames.
struct StagedSoundLength {
    std::int64_t sampleRateHz = 0;
    std::int64_t frames = 0; // frames per channel the staged media holds
    // Frames per channel its own header declares (a WAVE data chunk, an AIFF
    // COMM, an MXF file's duration); 0 when it declares none. Above `frames`
    // when the media ends before its header says.
    std::int64_t headerFrames = 0;
    // Bytes of the AAF's stream for it past the frames its record lays out,
    // not read.
    std::int64_t unreadBytes = 0;

    bool operator==(const StagedSoundLength&) const = default;
};

// What is staged for an essence index; none when it did not stage.
using StagedSoundLookup = std::function<std::optional<StagedSoundLength>(std::int64_t essenceIndex)>;

// How much of a clip's sound its staged media cannot give, and why. Plain
// value; the texts are pure.
struct ClipSoundShortfall {
    enum class Cause : std::uint8_t {
        mediaCutShort,        // the media ends before its own header says
        shorterThanDescribed, // whole, but shorter than the AAF describes it
        pastMediaEnd,         // the clip runs on past its media's end
        beforeMediaStart,     // the clip starts before its media does
        channelNotPlayable    // one of its channels gets no sound at all
    };

    Cause cause = Cause::pastMediaEnd;
    bool embedded = false; // the media is held in the AAF, not linked
    // The rate its frames play at: clipFrames and missingFrames are of it.
    std::int64_t sampleRateHz = 0;
    std::int64_t clipFrames = 0;    // the clip's length in the frames it plays
    std::int64_t missingFrames = 0; // of those, the frames no media gives (1..clipFrames)
    // What the media of the channel missing most holds, and what its header
    // (mediaCutShort) or the AAF declares, in the media's own frames.
    std::int64_t mediaFrames = 0;
    std::int64_t declaredFrames = 0;
    // channelNotPlayable: the channel's position among the clip's (from 1),
    // and why it gets no sound, as a clip skipped for it is counted.
    std::int64_t channel = 0;
    std::string channelReason = {};

    bool operator==(const ClipSoundShortfall&) const = default;

    std::int64_t playableFrames() const { return clipFrames - missingFrames; }
    // "50 ms of its 100 ms (2400 of 4800 samples)"; "all 100 ms of its
    // channel 2 (4800 samples)".
    std::string missingText() const;
    // Why, as a clause: "its media file holds 2400 of the 4800 samples its
    // header declares; the file was cut short".
    std::string reasonText() const;
    // "50 ms of its 100 ms (2400 of 4800 samples) is missing — " + why.
    std::string text() const;
    // The same with the clock its figures are on, as an export that keeps the
    // media as it is tells it: "at its media’s own 44.1 kHz, " + text().
    std::string mediaText() const;
};

// A duration for the user: "1.50 s" from one second up, "50 ms" from one
// millisecond, else "0.02 ms", the unit chosen by the value as rounded;
// frames at a rate below 1 as "N samples".
std::string soundDurationText(std::int64_t frames, std::int64_t sampleRateHz);
std::string soundDurationText(double seconds);

// The frames of a span that its media holds: `frames` of them from `offset`
// (counted from the span's start). One run: media holds its frames from 0 on.
struct HeldSoundSpan {
    std::int64_t offset = 0;
    std::int64_t frames = 0;

    bool operator==(const HeldSoundSpan&) const = default;
};

// The one rule of what media holding `mediaFrames` frames gives of the span
// [spanStart, spanStart + spanFrames) of its frames: what plays and what is
// drawn; the rest is silence.
[[nodiscard]] HeldSoundSpan heldSoundSpan(std::int64_t spanStart, std::int64_t spanFrames, std::int64_t mediaFrames);

// How much of the span [spanStart, spanStart + spanFrames) of the frames of
// essence `essenceIndex`, staged as `staged`, its media cannot give, and why;
// none when it gives all of it. The span's frames are the media's, one for
// one, played at `spanRateHz`: the media's own rate where it is written out
// as it is, the session's where the engine plays it unconverted.
[[nodiscard]] std::optional<ClipSoundShortfall> soundShortfall(std::int64_t essenceIndex,
    const StagedSoundLength& staged, std::int64_t spanStart, std::int64_t spanFrames, std::int64_t spanRateHz,
    const TimelineDocument& document);

// The same over the channels `references` name: the channel that gives least
// decides. A channel after the first that gets no essence (it names none, or
// its essence did not stage) gives none of the span, for the reason `unstaged`
// and the file's description give a clip skipped for it; without `unstaged`
// it is left out. (A clip whose first channel gets none is skipped instead.)
[[nodiscard]] std::optional<ClipSoundShortfall> soundShortfall(const std::vector<TimelineSourceReference>& references,
    std::int64_t spanStart, std::int64_t spanFrames, std::int64_t spanRateHz, const TimelineDocument& document,
    const StagedSoundLookup& staged, const UnstagedEssenceReason& unstaged = nullptr);

// The same for a clip played from `references` starting at `sourceStart` in
// a session at `sessionRateHz`: the engine places the clip's time by
// clipFrameSpan at the session's rate and plays that many frames of each
// channel's media, whatever the media's own rate, so the silence is told in
// the session's seconds and samples. The one figure every reader of a clip's
// playback tells.
[[nodiscard]] std::optional<ClipSoundShortfall> clipSoundShortfall(const TimelineClip& clip,
    const std::vector<TimelineSourceReference>& references, const std::optional<RationalTime>& sourceStart,
    std::int64_t sessionRateHz, const TimelineDocument& document, const StagedSoundLookup& staged,
    const UnstagedEssenceReason& unstaged = nullptr);

// The same as a player that plays each file at its own rate hears the clip,
// as an export that keeps its media as it is tells it: the clip placed at its
// first channel's media's own rate.
[[nodiscard]] std::optional<ClipSoundShortfall> clipMediaShortfall(const TimelineClip& clip,
    const std::vector<TimelineSourceReference>& references, const std::optional<RationalTime>& sourceStart,
    const TimelineDocument& document, const StagedSoundLookup& staged, const UnstagedEssenceReason& unstaged = nullptr);

// A clip whose sound cannot be played in full, by its track's and its own id.
struct ShortClip {
    std::int64_t trackID = 0;
    std::int64_t clipID = 0;
    ClipSoundShortfall shortfall;

    bool operator==(const ShortClip&) const = default;
};

// A clip named as the timeline names it: "“dialog” on track 1".
std::string clipCall(const TimelineTrack& track, const TimelineClip& clip, const TimelineDocument& document);

// Each clip, in order, named as the timeline names it (clipCall).
std::vector<std::string> shortClipNames(const std::vector<ShortClip>& clips, const TimelineDocument& document);

// One line per clip, in order: its name, " can’t play all of its sound: " and
// its shortfall's text.
std::vector<std::string> shortClipLines(const std::vector<ShortClip>& clips, const TimelineDocument& document);

} // namespace turnvale
