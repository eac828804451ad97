/*
 * Converts parsed essences into timeline essences, one for one and in order. acceptedValue()
 * filters sample rate, sample size and channel count by range and appends what it refuses to the
 * caller's rejections, while writtenFormat() keeps the same values unfiltered for messages. The
 * list position serves as the essence's index, and unusableValues() finds a rejection again by
 * that index and its field.
 */
#include "Turnvale/timeline-model/EssenceMapping.h"

#include "Keelson/model/WalkerEssences.h"
#include "Turnvale/platform/PlayableSampleRates.h"

#include <unicode/unistr.h>

#include <cstdint>
#include <limits>

namespace turnvale {

namespace {

// Case-insensitive containment of "PCM" through full Unicode case folding, so
// "Pcm Descriptor" counts and the result does not depend on the process locale.
bool mentionsPCM(const std::string& typeName)
{
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(typeName);
    // Folding turns capitals into small letters, so the text searched for must be in small letters
    // to match at all.
    folded.foldCase();
    return folded.indexOf(icu::UnicodeString(u"pcm")) >= 0;
}

// The value when it lies in lowest..limit; none for 0; a rejection for
// anything else (negative values read as huge unsigned ones).
template <typename T>
std::optional<T> acceptedValue(std::int64_t value, std::uint64_t lowest, std::uint64_t limit,
                               TimelineDescriptorRejection::Field field, std::int64_t essenceIndex,
                               const std::optional<std::string>& essenceName,
                               std::vector<TimelineDescriptorRejection>& rejections)
{
    // A negative value wraps to a huge one, -1 to 18446744073709551615, and so fails the upper
    // limit without a test of its own. The rejection keeps the signed value.
    const auto magnitude = static_cast<std::uint64_t>(value);
    if (magnitude == 0)
        return std::nullopt;
    // Zero has returned already, so it is never recorded as a rejection. With a lowest of 8000,
    // 7999 is rejected and 8000 accepted.
    if (magnitude < lowest || magnitude > limit) {
        rejections.push_back(TimelineDescriptorRejection{field, value, essenceIndex, essenceName});
        return std::nullopt;
    }
    // Loses nothing as long as the caller passes a limit that fits T.
    return static_cast<T>(magnitude);
}

// The format values as the file writes them; absent where it does not.
TimelineWrittenFormat writtenFormat(const keelson::AAFParsedEssence& parsed)
{
    namespace missing = keelson::missingformat;
    // Asking carries() for each property tells a written 0 from a property that is not there: the
    // first is kept as 0, the second stays absent.
    TimelineWrittenFormat written;
    if (parsed.carries(missing::sampleRate))
        written.sampleRate = TimelineWrittenRate{parsed.sampleRateRational.num, parsed.sampleRateRational.den};
    if (parsed.carries(missing::channelCount))
        written.channelCount = parsed.channelCount;
    if (parsed.carries(missing::sampleSize))
        written.sampleSizeBits = parsed.sampleSizeBits;
    if (parsed.carries(missing::length))
        written.lengthSamplesPerChannel = parsed.lengthSamplesPerChannel;
    return written;
}

} // namespace

std::vector<TimelineEssence> mapEssences(const std::vector<keelson::AAFParsedEssence>& essences,
                                         std::vector<TimelineDescriptorRejection>& rejections)
{
    using Field = TimelineDescriptorRejection::Field;
    constexpr auto lowestSampleRateHz = static_cast<std::uint64_t>(kLowestPlayableSampleRateHz);
    constexpr auto maximumSampleRateHz = static_cast<std::uint64_t>(kHighestPlayableSampleRateHz);
    constexpr auto maximumSampleSizeBits = static_cast<std::uint64_t>(keelson::kMostPlayableSampleSizeBits);
    constexpr auto maximumChannelCount = static_cast<std::uint64_t>(keelson::kMostPlayableChannels);

    std::vector<TimelineEssence> out;
    out.reserve(essences.size());
    for (std::size_t position = 0; position < essences.size(); ++position) {
        const keelson::AAFParsedEssence& parsed = essences[position];
        // Rejections refer to this position, so no essence may be skipped or reordered in this
        // loop.
        const auto i = static_cast<std::int64_t>(position);
        TimelineEssence essence;
        // The order of these three calls is the order in which an essence's rejections are
        // appended.
        essence.sampleRateHz = acceptedValue<std::uint32_t>(parsed.sampleRateHz, lowestSampleRateHz, maximumSampleRateHz,
                                                            Field::sampleRate, i, parsed.name, rejections);
        essence.sampleSizeBits = acceptedValue<std::uint16_t>(parsed.sampleSizeBits, 1, maximumSampleSizeBits,
                                                              Field::sampleSize, i, parsed.name, rejections);
        essence.channelCount = acceptedValue<std::uint16_t>(parsed.channelCount, 1, maximumChannelCount,
                                                            Field::channelCount, i, parsed.name, rejections);
        essence.id = i;
        essence.index = i;
        essence.name = parsed.name;
        essence.uniqueName = parsed.uniqueName;
        essence.originalFilePath = parsed.originalFilePath;
        essence.usableFilePath = parsed.usableFilePath;
        if (parsed.sourceMobID)
            essence.sourceMobID = parsed.sourceMobID->hex;
        if (parsed.masterMobID)
            essence.masterMobID = parsed.masterMobID->hex;
        essence.isEmbedded = parsed.isEmbedded;
        essence.type = 0;
        essence.typeName = parsed.type;
        // 0 becomes absent here, while `written` still holds it if the file carries the property.
        if (parsed.lengthSamplesPerChannel != 0)
            essence.lengthSamplesPerChannel = parsed.lengthSamplesPerChannel;
        essence.written = writtenFormat(parsed);
        // Taken from the stored fraction without the range check above, so the exact rate can be
        // present where sampleRateHz was refused.
        essence.sampleRate =
            TimelineRational::fromParsedRational(parsed.sampleRateRational.num, parsed.sampleRateRational.den);
        essence.isFloat = parsed.isFloat;
        essence.blockAlign = parsed.blockAlign;
        // An ID that does not fit is left absent and not cut down: 4294967296 would otherwise
        // become 0. Unlike the format values, it leaves no rejection.
        if (parsed.sourceMobSlotID >= 1 && parsed.sourceMobSlotID <= std::numeric_limits<std::uint32_t>::max())
            essence.sourceMobSlotID = static_cast<std::uint32_t>(parsed.sourceMobSlotID);
        // Absent both when no edit rate was parsed and when the parsed fraction cannot be
        // converted.
        if (parsed.sourceMobSlotEditRate)
            essence.sourceMobSlotEditRate = TimelineRational::fromParsedRational(parsed.sourceMobSlotEditRate->num,
                                                                                 parsed.sourceMobSlotEditRate->den);
        // An origin of 0 is stored as absent, so a reader of the essence cannot tell it from no
        // origin.
        if (parsed.sourceMobSlotOriginEditUnits != 0)
            essence.sourceMobSlotOriginEditUnits = parsed.sourceMobSlotOriginEditUnits;
        // Judged from the type name alone; the format values accepted above play no part.
        essence.pcmLikelihood =
            mentionsPCM(parsed.type) ? TimelinePCMLikelihood::likelyFromDescriptorName : TimelinePCMLikelihood::unknown;
        out.push_back(std::move(essence));
    }
    return out;
}

} // namespace turnvale
