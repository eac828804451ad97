#include "Turnvale/export/ExportChannelNotes.h"

#include "Turnvale/export/ClipSubsetExportPlan.h"
#include "Turnvale/timeline-model/RejectionSummary.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace turnvale {

std::vector<std::string> takenChannelNotes(const TimelineDocument& document,
    const std::vector<ExportClipSelection>& exported, const HeldSoundFormatLookup& heldFormat)
{
    if (!heldFormat || exported.empty())
        return {};
    const std::set<ExportClipSelection> wanted(exported.begin(), exported.end());
    // Essence index -> the channels its clips read, numbered from 1 as the
    // compile takes them (a reference that names none reads the first).
    std::map<std::int64_t, std::set<std::uint32_t>> taken;
    for (const TimelineTrack& track : document.tracks)
        for (const TimelineClip& clip : track.clips) {
            if (!wanted.contains({track.id, clip.id}))
                continue;
            for (const TimelineSourceReference& reference : clip.sourceReferences)
                if (reference.essenceIndex)
                    taken[*reference.essenceIndex].insert(std::max<std::uint32_t>(1, reference.essenceChannel.value_or(1)));
        }
    std::vector<std::string> notes;
    for (const auto& [index, channels] : taken) {
        if (index < 0 || static_cast<std::size_t>(index) >= document.essences.size())
            continue;
        const TimelineEssence& essence = document.essences[static_cast<std::size_t>(index)];
        const DescribedSoundFormat format = describedSoundFormat(essence, heldFormat(index));
        // Fewer channels than named leave some silent, which the shortfall
        // notes tell.
        if (!format.disagrees(DescribedSoundFormat::Field::channelCount)
            || format.held->channelCount <= format.describedChannelCount.value_or(0))
            continue;
        std::vector<std::string> numbers;
        for (const std::uint32_t channel : channels) numbers.push_back(std::to_string(channel));
        notes.push_back(fmt::format("\u201C{}\u201D is exported from {} {} of the {} its media holds: {}.",
            essenceDisplayName(essence), numbers.size() == 1 ? "channel" : "channels", joinNaturalList(numbers),
            format.held->channelCount, format.disagreementText(DescribedSoundFormat::Field::channelCount)));
    }
    return notes;
}

} // namespace turnvale
