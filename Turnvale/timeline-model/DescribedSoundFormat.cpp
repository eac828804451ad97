/*
 * Sets the sample rate, channel count and sample size that an essence's description gives beside
 * those its staged media holds, and words what comes of it. describedSoundFormat() builds the
 * value; unusable() and disagreeing() derive lists of fields from it, and the text methods turn
 * those into sentences. Where no media is held, unusableValues() joins the same unusable() list
 * with the mapping's rejections, and its result can go to unusableValuesText().
 * silencingRejections() gathers such values over a whole list of essences through a lookup that
 * the caller supplies.
 */
#include "Turnvale/timeline-model/DescribedSoundFormat.h"

#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/timeline-model/RejectionSummary.h"

#include <fmt/format.h>

#include <algorithm>

namespace turnvale {

namespace {

// What the media holds of `field`: "48000 Hz", "1 channel", "16-bit samples".
std::string heldValueText(DescribedSoundFormat::Field field, const HeldSoundFormat& held)
{
    using Field = DescribedSoundFormat::Field;
    if (field == Field::sampleRate)
        return fmt::format("{} Hz", held.sampleRateHz);
    if (field == Field::channelCount)
        return plural(held.channelCount, "channel");
    return fmt::format("{}-bit samples", held.bitsPerSample);
}

// "the AAF gives no usable sample rate and length{where}: sample rate -1/1,
// length missing", each value named with what the file writes.
std::string noUsableValuesText(const std::vector<std::pair<std::string, std::string>>& values, std::string_view where)
{
    // Both lists grow in step, so the names before the colon and the values after it come in the
    // same order.
    std::vector<std::string> names;
    std::vector<std::string> told;
    for (const auto& [name, written] : values) {
        names.push_back(name);
        told.push_back(name + " " + written);
    }
    return fmt::format("the AAF gives no usable {}{}: {}", joinNaturalList(names), where, joined(told, ", "));
}

// Begins with a space because noUsableValuesText() puts it straight after the names; the other
// caller passes an empty text there.
constexpr std::string_view kEmbeddedSound = " for the sound it embeds";

} // namespace

std::string silentSamplesText(std::int64_t count)
{
    return plural(count, "sample") + (count == 1 ? " is" : " are") + " not a number: silent";
}

std::string writtenValueText(const std::optional<TimelineWrittenRate>& rate)
{
    // Numerator and denominator are printed as they stand, neither reduced nor divided, so a zero
    // denominator needs no special case.
    return rate ? fmt::format("{}/{}", rate->numerator, rate->denominator) : std::string(kMissingValueText);
}

std::string writtenValueText(const std::optional<std::int64_t>& value)
{
    return value ? std::to_string(*value) : std::string(kMissingValueText);
}

std::string writtenValueText(const TimelineWrittenFormat& written, DescribedSoundFormat::Field field)
{
    using Field = DescribedSoundFormat::Field;
    if (field == Field::sampleRate)
        return writtenValueText(written.sampleRate);
    // Length has no branch here: a field that is neither rate nor channel count is told as sample
    // size, and unusableLengthText() tells the length.
    return writtenValueText(field == Field::channelCount ? written.channelCount : written.sampleSizeBits);
}

std::vector<DescribedSoundFormat::Field> DescribedSoundFormat::unusable() const
{
    // Looks at the described values alone, never at `held`. unusableValues() relies on this when
    // it asks without any media.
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
    // Past this check `held` has a value, which the dereference in the loop needs.
    if (!isDamaged())
        return {};
    std::vector<std::pair<std::string, std::string>> described;
    std::vector<std::string> values;
    // One loop fills both lists, so each unusable value has its replacement at the same place:
    // rate and channel count unusable, with 48000 Hz and 2 channels held, ends in the rate
    // followed by the channels.
    for (const Field field : unusable()) {
        described.emplace_back(TimelineDescriptorRejection::rawValue(field), writtenValueText(written, field));
        values.push_back(heldValueText(field, *held));
    }
    return fmt::format("{}; the media plays as it holds it: {}", noUsableValuesText(described, ""), joined(values, ", "));
}

std::vector<DescribedSoundFormat::Field> DescribedSoundFormat::disagreeing() const
{
    std::vector<Field> fields;
    if (!held)
        return fields;
    // An absent described value is skipped, as it belongs to unusable(); no field can be in both
    // lists. Described 48000, none and 16 against held 44100, 2 and 24 gives sample rate and
    // sample size.
    if (describedSampleRateHz && *describedSampleRateHz != held->sampleRateHz)
        fields.push_back(Field::sampleRate);
    if (describedChannelCount && *describedChannelCount != held->channelCount)
        fields.push_back(Field::channelCount);
    if (describedBitsPerSample && *describedBitsPerSample != held->bitsPerSample)
        fields.push_back(Field::sampleSize);
    return fields;
}

bool DescribedSoundFormat::disagrees(Field field) const
{
    const std::vector<Field> fields = disagreeing();
    return std::find(fields.begin(), fields.end(), field) != fields.end();
}

std::string DescribedSoundFormat::disagreementText(Field field) const
{
    // Checks that media is held, not that the field disagrees. The caller picks the field from
    // disagreeing(), where the described value is present, so the 0 fallbacks below do not show.
    if (!held)
        return {};
    if (field == Field::sampleRate)
        return fmt::format("its media is at {}, but the AAF says {} Hz", heldValueText(field, *held),
            describedSampleRateHz.value_or(0));
    if (field == Field::channelCount)
        return fmt::format(
            "its media has {}, but the AAF says {}", heldValueText(field, *held), describedChannelCount.value_or(0));
    return fmt::format(
        "its media has {}, but the AAF says {}-bit", heldValueText(field, *held), describedBitsPerSample.value_or(0));
}

std::int64_t DescribedSoundFormat::sampleRateHz() const
{
    // Held media decides alone: its value is returned whatever the description says. The two
    // methods below follow the same rule.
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
        // Widens the essence's narrower types to 64 bits, so that they compare directly with the
        // held values, and turns a present zero into none.
        return value && *value > 0 ? std::optional<std::int64_t>(*value) : std::nullopt;
    };
    // The order must follow the member declarations. The first three share one type, so swapping
    // two of them would still compile.
    return {usable(essence.sampleRateHz), usable(essence.channelCount), usable(essence.sampleSizeBits), held,
        essence.written};
}

std::vector<TimelineDescriptorRejection> unusableValues(
    const TimelineEssence& essence, const std::vector<TimelineDescriptorRejection>& rejections)
{
    std::vector<TimelineDescriptorRejection> values;
    // Following the order of unusable() rather than that of `rejections` matters: the mapping
    // appends size before channels, while the result lists channels before size.
    for (const DescribedSoundFormat::Field field : describedSoundFormat(essence, std::nullopt).unusable()) {
        // Both field and essence index must match, since the list covers every essence.
        const auto rejected =
            std::find_if(rejections.begin(), rejections.end(), [&](const TimelineDescriptorRejection& rejection) {
                return rejection.field == field && rejection.essenceIndex == essence.index;
            });
        // Without a rejection the value was zero or missing, and an entry with value 0 stands for
        // it.
        TimelineDescriptorRejection value = rejected != rejections.end()
            ? *rejected
            : TimelineDescriptorRejection{field, 0, essence.index, essence.name};
        // Set in both cases, so that a missing value is told as missing and not as the 0 put in
        // above.
        value.written = writtenValueText(essence.written, field);
        values.push_back(std::move(value));
    }
    return values;
}

std::string unusableValuesText(const std::vector<TimelineDescriptorRejection>& unusable)
{
    std::vector<std::pair<std::string, std::string>> described;
    // An entry without written text is told by its number instead.
    for (const TimelineDescriptorRejection& value : unusable)
        described.emplace_back(TimelineDescriptorRejection::rawValue(value.field),
            value.written.value_or(std::to_string(value.value)));
    return noUsableValuesText(described, kEmbeddedSound);
}

std::string unusableLengthText(const std::optional<std::int64_t>& written)
{
    return noUsableValuesText({{"length", writtenValueText(written)}}, kEmbeddedSound);
}

std::vector<TimelineDescriptorRejection> silencingRejections(const std::vector<TimelineDescriptorRejection>& rejections,
    std::size_t essenceCount, const SilencingValuesLookup& silencing)
{
    // Rejections tied to no essence come first. Those with an index are left out here because the
    // lookup below decides whether they count; copying them too could list a value twice.
    std::vector<TimelineDescriptorRejection> standing;
    for (const TimelineDescriptorRejection& rejection : rejections)
        if (!rejection.essenceIndex)
            standing.push_back(rejection);
    // An empty lookup ends the loop at once, since calling an empty std::function throws. The list
    // each call returns lives until the inner loop ends, so its entries can be moved out.
    for (std::size_t i = 0; silencing && i < essenceCount; ++i)
        for (TimelineDescriptorRejection& value : silencing(static_cast<std::int64_t>(i)))
            standing.push_back(std::move(value));
    return standing;
}

} // namespace turnvale
