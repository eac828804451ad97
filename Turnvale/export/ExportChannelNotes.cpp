/*
 * Tells where exported clips read from media that holds more channels than the document describes.
 * takenChannels gathers the channels read per essence and keeps the essences with such a surplus;
 * takenChannelNotes then words one sentence for each, in the same order. Its second argument, a
 * set of source mob ids, decides which of two wordings a source gets.
 */
#include "Turnvale/export/ExportChannelNotes.h"

#include "Turnvale/export/AAFExportRouting.h"
#include "Turnvale/export/ClipSubsetExportPlan.h"
#include "Turnvale/timeline-model/RejectionSummary.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace turnvale {

std::vector<TakenChannels> takenChannels(const TimelineDocument& document,
    const std::vector<ExportClipSelection>& exported, const HeldSoundFormatLookup& heldFormat)
{
    // Leaves before any work when there is no lookup to call below or no clip to report on.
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
            // Looks at the clip's own references, not those of a rendered effect. A channel of 0
            // is raised to 1, so references naming 2, 0 and 2 leave channels 1 and 2.
            for (const TimelineSourceReference& reference : clip.sourceReferences)
                if (reference.essenceIndex)
                    taken[*reference.essenceIndex].insert(std::max<std::uint32_t>(1, reference.essenceChannel.value_or(1)));
        }
    std::vector<TakenChannels> sources;
    for (const auto& [index, channels] : taken) {
        if (index < 0 || static_cast<std::size_t>(index) >= document.essences.size())
            continue;
        const TimelineEssence& essence = document.essences[static_cast<std::size_t>(index)];
        // Goes on to a note only when the media holds more: 8 held against 2 described is kept, 1
        // against 2 is skipped. A missing described count is taken as 0.
        const DescribedSoundFormat format = describedSoundFormat(essence, heldFormat(index));
        // Fewer channels than named leave some silent, which the shortfall
        // notes tell.
        if (!format.disagrees(DescribedSoundFormat::Field::channelCount)
            || format.held->channelCount <= format.describedChannelCount.value_or(0))
            continue;
        // The mob id is lower-cased because takenChannelNotes looks it up exactly, so the set
        // given there must be lower-cased too.
        sources.push_back({essenceDisplayName(essence), lowercasedMobID(essence.sourceMobID.value_or("")),
            std::vector<std::uint32_t>(channels.begin(), channels.end()), format.held->channelCount,
            format.describedChannelCount.value_or(0),
            format.disagreementText(DescribedSoundFormat::Field::channelCount)});
    }
    return sources;
}

std::vector<std::string> takenChannelNotes(
    const std::vector<TakenChannels>& taken, const std::set<std::string>& describedFromMedia)
{
    std::vector<std::string> notes;
    for (const TakenChannels& source : taken) {
        std::vector<std::string> numbers;
        for (const std::uint32_t channel : source.channels) numbers.push_back(std::to_string(channel));
        const std::string channels =
            fmt::format("{} {}", numbers.size() == 1 ? "channel" : "channels", joinNaturalList(numbers));
        // Written from its media, the record holds every channel the media
        // does, and the clips still read the ones they played.
        if (!source.sourceMobID.empty() && describedFromMedia.contains(source.sourceMobID))
            notes.push_back(fmt::format("\u201C{}\u201D is embedded with the {} channels its media holds, under a "
                                        "record that says {} where the opened AAF says {}; its exported clips play {}.",
                source.name, source.heldChannelCount, source.heldChannelCount, source.describedChannelCount, channels));
        else
            notes.push_back(fmt::format("\u201C{}\u201D is exported from {} of the {} its media holds: {}.",
                source.name, channels, source.heldChannelCount, source.disagreement));
    }
    return notes;
}

} // namespace turnvale
