/*
 * Answers questions about a composition from its document's own fields: where a clock time falls
 * on the timeline, how many clips and essences it has, and which sample rates occur. Each answer
 * is worked out afresh on every call, so nothing needs refreshing when a field is rewritten.
 */
#include "Turnvale/timeline-model/TimelineDocument.h"

#include "Turnvale/timeline-model/EssenceMediaKind.h"

#include <algorithm>
#include <map>

namespace turnvale {

std::optional<RationalTime> TimelineDocument::resolvePosition(const RationalTime& absoluteTime) const
{
    const RationalTime start = compositionStart.value_or(RationalTime::zero);
    if (timelineDuration && start + *timelineDuration < RationalTime::zero)
        return std::nullopt;
    RationalTime position = absoluteTime - start;
    // A negative position may only mean that midnight lies between the start and the time. With a
    // start of 86340 s, a time of 30 s and a day of 86400 s, the position is -86310 s and wraps to
    // 90 s. The wrapped value is taken only if it falls within the timeline, end included;
    // otherwise the negative one is returned.
    if (position < RationalTime::zero && timecode && timelineDuration) {
        if (const auto day = timecode->dayDuration()) {
            const RationalTime wrapped = position + *day;
            if (wrapped >= RationalTime::zero && wrapped <= *timelineDuration)
                position = wrapped;
        }
    }
    return position;
}

std::string TimelineDocument::sourceKey(std::string mobID)
{
    for (char& c : mobID) {
        // Only ASCII letters change, whatever the locale, so ids that differ in case meet under
        // one key.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return mobID;
}

std::int64_t TimelineDocument::totalClipCount() const
{
    std::int64_t count = 0;
    for (const auto& track : tracks)
        count += static_cast<std::int64_t>(track.clips.size());
    return count;
}

TimelineDocument::EssenceContainerCounts TimelineDocument::essenceContainerCounts() const
{
    EssenceContainerCounts counts;
    for (const auto& essence : essences) {
        const std::optional<EssenceMediaKind> kind = essenceMediaKind(essence);
        if (!kind)
            continue;
        switch (*kind) {
        case EssenceMediaKind::embeddedPCM:
            ++counts.embeddedPCM;
            break;
        case EssenceMediaKind::embeddedWAVE:
            ++counts.embeddedWAVE;
            break;
        case EssenceMediaKind::embeddedAIFC:
            ++counts.embeddedAIFC;
            break;
        case EssenceMediaKind::externalWAVE:
            ++counts.externalWAVE;
            break;
        }
    }
    return counts;
}

std::vector<std::int64_t> TimelineDocument::distinctSampleRates() const
{
    std::vector<std::int64_t> rates;
    for (const auto& essence : essences) {
        if (essence.sampleRateHz && *essence.sampleRateHz > 0)
            rates.push_back(*essence.sampleRateHz);
    }
    // std::unique drops only neighbouring repeats, so the rates have to be sorted first.
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

std::optional<std::int64_t> TimelineDocument::predominantSampleRate(
    const std::function<std::int64_t(std::int64_t essenceIndex)>& mediaRate) const
{
    std::map<std::int64_t, std::int64_t> occurrences; // ascending, so the first maximum is the lowest rate
    for (std::size_t i = 0; i < essences.size(); ++i) {
        const TimelineEssence& essence = essences[i];
        // The callback is asked only when the description has no usable rate. With no callback, or
        // an answer of zero or less, the essence has no vote.
        if (essence.sampleRateHz && *essence.sampleRateHz > 0)
            ++occurrences[*essence.sampleRateHz];
        else if (const std::int64_t own = mediaRate ? mediaRate(static_cast<std::int64_t>(i)) : 0; own > 0)
            ++occurrences[own];
    }
    std::optional<std::int64_t> best;
    std::int64_t bestCount = 0;
    for (const auto& [rate, count] : occurrences) {
        // If 44100 and 48000 both occur twice, 44100 is met first and the strict comparison keeps
        // it. Without votes the result is none.
        if (count > bestCount) {
            best = rate;
            bestCount = count;
        }
    }
    return best;
}

std::optional<std::int64_t> TimelineDocument::findTrackIndex(std::int64_t trackID) const
{
    for (const auto& track : tracks) {
        // The result is the track's index field, not its place in the vector, which trackPosition
        // finds.
        if (track.id == trackID)
            return track.index;
    }
    return std::nullopt;
}

} // namespace turnvale
