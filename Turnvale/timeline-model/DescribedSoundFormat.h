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
    bool floatingPoint = false;
    // Samples its record holds that are not sound, which play as silence.
    std::int64_t silentSamples = 0;

    bool operator==(const HeldSoundFormat&) const = default;
};

// "8000 samples are not a number: silent": a record's samples that are not
// sound, as the open and the export tell them.
std::string silentSamplesText(std::int64_t count);

// What essence `essenceIndex`'s staged media holds; none when it did not stage.
using HeldSoundFormatLookup = std::function<std::optional<HeldSoundFormat>(std::int64_t essenceIndex)>;

// An essence's format as its description gives it and as its staged media
// holds it: the one rule for a described value that cannot be used (missing,
// zero, negative or out of range, which the mapping leaves absent) and for
// one the media disagrees with. Where the media staged, it holds a value of
// its own for each: the essence plays its rate and sample size as the media
// holds them, is drawn so, and a description without a usable value is
// damaged; its channels are those the AAF names. Where the description is the
// sound's only record (embedded sound) and gives no usable value, nothing
// stages and its clips are silent. Plain value.
struct DescribedSoundFormat {
    using Field = TimelineDescriptorRejection::Field;

    // The description's usable values.
    std::optional<std::int64_t> describedSampleRateHz;
    std::optional<std::int64_t> describedChannelCount;
    std::optional<std::int64_t> describedBitsPerSample;
    std::optional<HeldSoundFormat> held;
    // The values as the description writes them, usable or not.
    TimelineWrittenFormat written = {};

    bool operator==(const DescribedSoundFormat&) const = default;

    // The described values that cannot be used, in this order: sample rate,
    // channel count, sample size.
    std::vector<Field> unusable() const;
    // The media supplies what the description cannot: the essence plays, and
    // its description is told as damaged.
    bool isDamaged() const { return held && !unusable().empty(); }
    // For a damaged description: "the AAF gives no usable sample rate (sample
    // rate -1/1); the media plays as it holds it: 48000 Hz"; empty otherwise.
    std::string damageText() const;
    // The usable described values the staged media holds otherwise, in the
    // order sample rate, channel count, sample size; none when nothing staged.
    std::vector<Field> disagreeing() const;
    bool disagrees(Field field) const;
    // For a field of disagreeing(): "its media has 2 channels, but the AAF
    // says 1"; "its media is at 44100 Hz, ..."; "its media has 16-bit
    // samples, but the AAF says 7-bit".
    std::string disagreementText(Field field) const;

    // What plays: the media's own values where it staged, else the
    // description's; 0 for none.
    std::int64_t sampleRateHz() const;
    std::int64_t channelCount() const;
    std::int64_t bitsPerSample() const;
};

[[nodiscard]] DescribedSoundFormat describedSoundFormat(
    const TimelineEssence& essence, const std::optional<HeldSoundFormat>& held);

// How a described value is told, the one place that words it: as the file
// writes it ("-1/1", "48000/0", "0", "4294967295"), and "missing" where the
// file does not carry the property at all.
[[nodiscard]] std::string writtenValueText(const std::optional<TimelineWrittenRate>& rate);
[[nodiscard]] std::string writtenValueText(const std::optional<std::int64_t>& value);
[[nodiscard]] std::string writtenValueText(const TimelineWrittenFormat& written, DescribedSoundFormat::Field field);

// For an essence whose description is its sound's only record: each value
// it gives that cannot be used (the mapping's rejection, else value 0), told
// as the file writes it (`written`), in the order of unusable(); empty when
// all can be used.
[[nodiscard]] std::vector<TimelineDescriptorRejection> unusableValues(
    const TimelineEssence& essence, const std::vector<TimelineDescriptorRejection>& rejections);

// Why the sound of such an essence cannot be staged, naming each of
// `unusable`'s values: "the AAF gives no usable sample rate and channel count
// for the sound it embeds: sample rate -1/1, channel count missing".
[[nodiscard]] std::string unusableValuesText(const std::vector<TimelineDescriptorRejection>& unusable);

// The same for its length, as the file writes it: "the AAF gives no usable
// length for the sound it embeds: length missing".
[[nodiscard]] std::string unusableLengthText(const std::optional<std::int64_t>& written);

// The unusable values that silence essence `essenceIndex` (unusableValues, as
// staging found them where they kept it from staging); empty when none did.
using SilencingValuesLookup = std::function<std::vector<TimelineDescriptorRejection>(std::int64_t essenceIndex)>;

// The rejections that leave clips silent: the composition timecode's, and
// each essence's silencing values, in essence order. A rejected value of
// media that staged (it plays its own) or that did not stage for another
// reason (a file not there, whose own values would play once it is) silences
// nothing.
[[nodiscard]] std::vector<TimelineDescriptorRejection> silencingRejections(
    const std::vector<TimelineDescriptorRejection>& rejections, std::size_t essenceCount,
    const SilencingValuesLookup& silencing);

} // namespace turnvale
