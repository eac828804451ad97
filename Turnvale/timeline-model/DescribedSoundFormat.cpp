#include "Turnvale/timeline-model/DescribedSoundFormat.h"

#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/timeline-model/RejectionSummary.h"

#include <fmt/format.h>

namespace turnvale {

std::vector<DescribedSoundFormat::Field> DescribedSoundFormat::unusable() const
{
    std::vector<Field> fields;
    if (!describedSampleRateHz)
        fields.push_back(Field::sampleRate);
    if (!describedChannelCount)
        fields.push_back(Field::channelCount);
    if (!describedBitsPerSample)
        fields.push_back(Field::sampleSize);
    return fields;
}

std::string DescribedSoundFormat::damageText() const
{
    if (!isDamaged())
        return {};
    std::vector<std::string> names;
    std::vector<std::string> values;
    for (const Field field : unusable()) {
        names.emplace_back(TimelineDescriptorRejection::rawValue(field));
        if (field == Field::sampleRate)
            values.push_back(fmt::format("{} Hz", held->sampleRateHz));
        else if (field == Field::channelCount)
            values.push_back(fmt::format("{} channel{}", held->channelCount, held->channelCount == 1 ? "" : "s"));
        else
            values.push_back(fmt::format("{}-bit samples", held->bitsPerSample));
    }
    return fmt::format(
        "the AAF gives no usable {}; the media plays as it holds it: {}", joinNaturalList(names), joined(values, ", "));
}

std::int64_t DescribedSoundFormat::sampleRateHz() const
{
    return held ? held->sampleRateHz : describedSampleRateHz.value_or(0);
}

std::int64_t DescribedSoundFormat::channelCount() const
{
    return held ? held->channelCount : describedChannelCount.value_or(0);
}

std::int64_t DescribedSoundFormat::bitsPerSample() const
{
    return held ? held->bitsPerSample : describedBitsPerSample.value_or(0);
}

DescribedSoundFormat describedSoundFormat(const TimelineEssence& essence, const std::optional<HeldSoundFormat>& held)
{
    // The mapping keeps a value only within what can be played: absent is
    // missing, zero or rejected alike.
    const auto usable = [](const auto& value) {
        return value && *value > 0 ? std::optional<std::int64_t>(*value) : std::nullopt;
    };
    return {usable(essence.sampleRateHz), usable(essence.channelCount), usable(essence.sampleSizeBits), held};
}

std::vector<TimelineDescriptorRejection> silencingRejections(
    const std::vector<TimelineDescriptorRejection>& rejections, const HeldSoundFormatLookup& held)
{
    std::vector<TimelineDescriptorRejection> standing;
    for (const TimelineDescriptorRejection& rejection : rejections)
        if (!rejection.essenceIndex || !held || !held(*rejection.essenceIndex))
            standing.push_back(rejection);
    return standing;
}

} // namespace turnvale
