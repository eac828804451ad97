#pragma once

#include "Turnvale/timeline-model/ClipGainEnvelope.h"
#include "Turnvale/timeline-model/ClipSoundShortfall.h"
#include "Turnvale/timeline-model/SamplePosition.h"
#include "Turnvale/timeline-model/TrackPanHeuristic.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace turnvale {

// The engine's sample-accurate form of a timeline: every position in frames at
// sampleRateHz. Plain immutable values, shared read-only by the producers and
// scrub grains.

struct CompiledChannelRef {
    std::int64_t essenceIndex = 0;
    std::uint16_t decodedChannel = 1; // 1-based channel of the staged essence
    std::int64_t trackChannel = 0;    // destination channel in the track's frames

    bool operator==(const CompiledChannelRef&) const = default;
};

struct CompiledClip {
    std::int64_t timelineStartSample = 0;
    std::int64_t timelineEndSample = 0; // always above the start
    std::int64_t sourceStartSample = 0; // may be negative
    std::int64_t essenceIndex = 0;
    std::uint16_t decodedChannel = 1;
    std::int64_t clipID = 0; // the document's clip
    std::vector<CompiledChannelRef> channels;
    ClipGainEnvelope envelope;

    bool operator==(const CompiledClip&) const = default;
};

struct CompiledTrack {
    std::int64_t trackID = 0;
    std::int64_t trackIndex = 0; // document index, also the meter slot
    std::uint32_t trackNumber = 0;
    TrackPan pan = TrackPan::center;
    float panL = 0.707f; // for one-channel tracks
    float panR = 0.707f;
    // Bit in the AudibilityMask; -1 = always audible. Every compiled track gets
    // a bit, however many there are.
    std::int64_t bitIndex = -1;
    std::int64_t channelCount = 1;
    std::vector<CompiledClip> clips; // ascending start, stable

    bool operator==(const CompiledTrack&) const = default;
};

struct CompiledTimeline {
    std::string documentPath;
    std::int64_t sampleRateHz = 0;
    std::int64_t durationSamples = 0;
    std::vector<CompiledTrack> tracks;
    std::map<std::string, std::int64_t> skippedClipReasons;
    // Compiled clips whose staged media cannot give all of their sound, in
    // document order: the rest plays as silence.
    std::vector<ShortClip> shortClips;

    bool operator==(const CompiledTimeline&) const = default;
};

// Positions in the engine are limited to +-2^40 frames (about 260 days at 48 kHz).
inline constexpr std::int64_t playablePositionLimit = std::int64_t{1} << 40;

} // namespace turnvale
