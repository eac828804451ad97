#pragma once

#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"
#include "Turnvale/timeline-model/TimelineEssence.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// What a staged media file holds of its sound's format, as read from the file
// itself. Plain value.
struct HeldSoundFormat {
    std::int64_t sampleRateHz = 0;
    std::int64_t channelCount = 0;
    std::int64_t bitsPerSample = 0;

    bool operator==(const HeldSoundFormat&) const = default;
};

// What essence `essenceIndex`'s staged media holds; none when it did not stage.
using HeldSoundFormatLookup = std::function<std::optional<HeldSoundFormat>(std::int64_t essenceIndex)>;

// An essence's format as its description gives it and as its staged media
// holds it: the one rule for a described value that cannot be used (missing,
// zero, negative or out of range, which the mapping leaves absent). Where the
// media staged, it holds a value of its own for each: the essence plays as the
// media holds it, is drawn so, and its description is damaged. Where nothing
// staged, its clips are silent. Plain value.
struct DescribedSoundFormat {
    using Field = TimelineDescriptorRejection::Field;

    // The description's usable values.
    std::optional<std::int64_t> describedSampleRateHz;
    std::optional<std::int64_t> describedChannelCount;
    std::optional<std::int64_t> describedBitsPerSample;
    std::optional<HeldSoundFormat> held;

    bool operator==(const DescribedSoundFormat&) const = default;

    // The described values that cannot be used, in this order: sample rate,
    // channel count, sample size.
    std::vector<Field> unusable() const;
    // The media supplies what the description cannot: the essence plays, and
    // its description is told as damaged.
    bool isDamaged() const { return held && !unusable().empty(); }
    // For a damaged description: "the AAF gives no usable sample rate; the
    // media plays as it holds it: 48000 Hz"; empty otherwise.
    std::string damageText() const;

    // What plays: the media's own values where it staged, else the
    // description's; 0 for none.
    std::int64_t sampleRateHz() const;
    std::int64_t channelCount() const;
    std::int64_t bitsPerSample() const;
};

[[nodiscard]] DescribedSoundFormat describedSoundFormat(
    const TimelineEssence& essence, const std::optional<HeldSoundFormat>& held);

// The rejections that leave clips silent: the composition timecode's, and
// those of essences whose media did not stage (`held` gives none). An essence
// that staged plays its media's own values in place of the rejected ones.
[[nodiscard]] std::vector<TimelineDescriptorRejection> silencingRejections(
    const std::vector<TimelineDescriptorRejection>& rejections, const HeldSoundFormatLookup& held);

} // namespace turnvale
