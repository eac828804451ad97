/*
 * Builds one sentence for the user out of a list of rejections. A single pass collects the
 * distinct field names, the distinct essence indices and which of two kinds of problem occurred.
 * The consequences are then worded from those, and joinNaturalList joins both the fields and the
 * consequences.
 */
#include "Turnvale/timeline-model/RejectionSummary.h"

#include "Turnvale/platform/TextJoin.h"

#include <fmt/format.h>

#include <set>

namespace turnvale {

std::string joinNaturalList(const std::vector<std::string>& items)
{
    if (items.empty())
        return {};
    std::string out = items.front();
    for (std::size_t i = 1; i < items.size(); ++i) {
        // The last item gets " and ", earlier ones a comma: for three items, i = 1 adds ", " and i
        // = 2 adds " and ".
        out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

std::optional<std::string> rejectionSummary(const std::vector<TimelineDescriptorRejection>& rejections,
                                            std::int64_t silentClipCount)
{
    using Field = TimelineDescriptorRejection::Field;
    if (rejections.empty())
        return std::nullopt;

    std::set<std::string> fieldTexts; // ascending text order
    std::set<std::optional<std::int64_t>> essenceIndices;
    bool hasEssenceRejection = false;
    bool hasTimecodeRejection = false;
    for (const auto& rejection : rejections) {
        fieldTexts.emplace(TimelineDescriptorRejection::rawValue(rejection.field));
        switch (rejection.field) {
        case Field::sampleRate:
        case Field::channelCount:
        case Field::sampleSize:
            hasEssenceRejection = true;
            // Being a set, it counts an essence refused for both sample rate and channel count as
            // one file; entries without an index also share one slot.
            essenceIndices.insert(rejection.essenceIndex);
            break;
        case Field::frameRate:
        case Field::startTimecode:
            hasTimecodeRejection = true;
            break;
        }
    }

    std::vector<std::string> consequences;
    if (hasEssenceRejection) {
        // A positive clip count takes precedence; with 0 the sentence falls back to counting
        // files.
        if (silentClipCount >= 1) {
            consequences.push_back(plural(silentClipCount, "clip") + " will be silent");
        } else {
            const std::size_t files = essenceIndices.size();
            consequences.push_back(plural(static_cast<std::int64_t>(files), "audio file") + " in it can't be played");
        }
    }
    if (hasTimecodeRejection)
        consequences.push_back("the counter will show elapsed time instead of timecode");
    if (consequences.empty())
        return std::nullopt;

    std::vector<std::string> fields;
    for (const auto& text : fieldTexts)
        fields.push_back("the " + text);
    std::string joinedFields = joinNaturalList(fields);
    // Writing to the front is valid because a non-empty rejection list has put at least one field
    // in the set.
    joinedFields.front() = 'T'; // every field text starts with "the "
    const bool onlyStartTimecode =
        fieldTexts.size() == 1
        && *fieldTexts.begin() == TimelineDescriptorRejection::rawValue(Field::startTimecode);
    return fmt::format("{} {} outside what {}, so {}.", joinedFields, fieldTexts.size() == 1 ? "is" : "are",
                       onlyStartTimecode ? "a timecode can hold" : "this app can play",
                       joinNaturalList(consequences));
}

} // namespace turnvale
