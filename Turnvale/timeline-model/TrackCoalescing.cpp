/*
 * Turns parsed sound slots into timeline tracks, joining those that share a track number.
 * coalesceTracks first sorts slot positions into groups, then has buildCoalescedTrack make one
 * track of each group, with a single clip counter running through all of them. Inside a group the
 * first slot, the lead, supplies the settings, while clips and crossfades are gathered from every
 * slot. CoalescedClipIndexer then decides the common clip order and translates the crossfades'
 * clip indices to it, and only after that are fades paired with clips.
 */
#include "Turnvale/timeline-model/TrackCoalescing.h"

#include "Turnvale/timeline-model/ClipMapping.h"
#include "Turnvale/timeline-model/CoalescedClipIndexer.h"
#include "Turnvale/timeline-model/EnvelopeMapping.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace turnvale {

namespace {

// A number that does not fit 32 bits becomes 0. Grouping uses the full 64-bit number, so two such
// tracks are still kept apart.
std::uint32_t fittingTrackNumber(std::int64_t number)
{
    if (number < 0 || number > std::numeric_limits<std::uint32_t>::max())
        return 0;
    return static_cast<std::uint32_t>(number);
}

} // namespace

std::vector<TimelineTrack> coalesceTracks(const std::vector<keelson::AAFParsedTrack>& tracks,
                                          const std::optional<TimelineRational>& documentEditRate,
                                          std::vector<std::string>& warnings)
{
    std::vector<std::vector<std::size_t>> groups;
    // Maps a track number to its place in `groups`. Slots numbered 1, 2, 1, 0, 0 give the position
    // groups {0, 2}, {1}, {3}, {4}.
    std::unordered_map<std::int64_t, std::size_t> groupOfNumber;
    for (std::size_t position = 0; position < tracks.size(); ++position) {
        const std::int64_t number = tracks[position].number;
        if (number != 0) {
            // groups.size() is the index the new group gets from the push_back below, so nothing
            // may be added to `groups` in between.
            const auto [found, inserted] = groupOfNumber.try_emplace(number, groups.size());
            if (!inserted) {
                groups[found->second].push_back(position);
                continue;
            }
        }
        groups.push_back({position});
    }

    std::vector<TimelineTrack> out;
    out.reserve(groups.size());
    std::int64_t clipCounter = 0;
    for (std::size_t j = 0; j < groups.size(); ++j) {
        out.push_back(buildCoalescedTrack(groups[j], tracks, static_cast<std::int64_t>(j), documentEditRate,
                                          warnings, clipCounter));
    }
    return out;
}

TimelineTrack buildCoalescedTrack(const std::vector<std::size_t>& group,
                                  const std::vector<keelson::AAFParsedTrack>& tracks, std::int64_t trackIndex,
                                  const std::optional<TimelineRational>& documentEditRate,
                                  std::vector<std::string>& warnings, std::int64_t& clipCounter)
{
    TimelineTrack track;
    track.id = trackIndex;
    track.index = trackIndex;
    // Without a member there is no lead to read; the track keeps its defaults apart from its
    // position.
    if (group.empty())
        return track;
    const keelson::AAFParsedTrack& lead = tracks[group.front()];

    // A missing slot rate decodes as 0/1, so a zero part counts as absent.
    std::optional<TimelineRational> rate =
        usableRate(TimelineRational::fromParsedRational(lead.editRate.num, lead.editRate.den));
    if (!rate)
        rate = usableRate(documentEditRate);
    // Mapping goes on without a rate. The warning is given only when some slot of the group has
    // clips, so an empty track stays quiet.
    if (!rate) {
        const bool anyClips = std::any_of(group.begin(), group.end(),
                                          [&](std::size_t member) { return !tracks[member].clips.empty(); });
        if (anyClips)
            warnings.push_back(fmt::format("Track {} has clips but no usable edit rate.", lead.number));
    }

    // Starts at 1 because the lead sets the standard. Each disagreeing slot adds its own warning,
    // but its clips are still merged.
    for (std::size_t k = 1; k < group.size(); ++k) {
        const keelson::AAFParsedTrack& member = tracks[group[k]];
        if (member.formatCode != lead.formatCode) {
            warnings.push_back(fmt::format("Track {}: coalesced slots disagree on channel format ({} vs {}); using lead.",
                                           lead.number, lead.formatCode, member.formatCode));
        }
        if (member.editRate != lead.editRate)
            warnings.push_back(fmt::format("Track {}: coalesced slots disagree on edit rate; using lead.", lead.number));
    }

    std::size_t clipTotal = 0;
    for (const std::size_t member : group)
        clipTotal += tracks[member].clips.size();
    // The two lists run in parallel: clipRecords[i] describes mappedClips[i]. The merge sees only
    // the records, and its order refers back to positions in mappedClips, so both must be filled
    // together.
    std::vector<TimelineClip> mappedClips;
    std::vector<CoalescedClipIndexer::Clip> clipRecords;
    mappedClips.reserve(clipTotal);
    clipRecords.reserve(clipTotal);
    for (std::size_t k = 0; k < group.size(); ++k) {
        const keelson::AAFParsedTrack& member = tracks[group[k]];
        // The slot ID is the member's own, but the rate is the group's, so clips of a slot with
        // another edit rate are mapped at the shared one.
        const ClipTrackContext context{trackIndex, rate, fittingTrackNumber(member.number), member.slotID};
        for (const auto& clip : member.clips) {
            mappedClips.push_back(mapClip(clip, context, warnings));
            // `k` is the slot's place in the group, not in `tracks`. The crossfade records use the
            // same numbering, which lets the merge tell apart equal clip indices from different
            // slots.
            clipRecords.push_back({static_cast<std::int64_t>(k), clip.clipIndex, clip.timelineStartEditUnits});
        }
    }

    std::vector<TimelineFade> crossfades;
    std::vector<CoalescedClipIndexer::Crossfade> crossfadeRecords;
    for (std::size_t k = 0; k < group.size(); ++k) {
        for (const auto& stored : tracks[group[k]].crossfades) {
            auto fade = mapFade(stored.fade, TimelineFadeKind::crossfade(), rate);
            if (!fade)
                continue;
            // The record's own indices win; 0 (or less) means it did not say.
            fade->previousClipIndex =
                stored.previousClipIndex >= 1 ? std::optional(stored.previousClipIndex) : stored.fade.previousClipIndex;
            fade->nextClipIndex =
                stored.nextClipIndex >= 1 ? std::optional(stored.nextClipIndex) : stored.fade.nextClipIndex;
            // Added together with the fade, after the skip above, so that a fade that does not map
            // leaves no record and both lists keep the same positions.
            crossfadeRecords.push_back({static_cast<std::int64_t>(k), fade->previousClipIndex, fade->nextClipIndex});
            crossfades.push_back(std::move(*fade));
        }
    }

    const auto merged = CoalescedClipIndexer::merge(clipRecords, crossfadeRecords);

    std::vector<TimelineClip> clips;
    // True when the order is exactly 0, 1, 2 and so on for all mapped clips, so that moving the
    // whole vector gives the same result as moving clip by clip.
    const bool inMappedOrder = merged.order.size() == mappedClips.size()
        && std::all_of(merged.order.begin(), merged.order.end(),
                       [position = std::size_t {0}](std::size_t from) mutable { return from == position++; });
    if (inMappedOrder) {
        // The usual case (one slot per track): no second vector of clips.
        clips = std::move(mappedClips);
    } else {
        clips.reserve(merged.order.size());
        for (const std::size_t from : merged.order)
            clips.push_back(std::move(mappedClips[from]));
    }
    // Ids run on across the document from 0, while indices restart at 1 in each track: tracks of
    // three and two clips get ids 0-2 and 3-4, indices 1-3 and 1-2.
    for (std::size_t position = 0; position < clips.size(); ++position) {
        clips[position].id = clipCounter++;
        clips[position].index = static_cast<std::int64_t>(position) + 1;
    }
    // Replaces the indices counted within a slot by those of the merged track. This has to come
    // before pairCrossfadeFades, which is given these crossfades along with the renumbered clips.
    for (std::size_t c = 0; c < crossfades.size(); ++c) {
        crossfades[c].previousClipIndex = merged.crossfades[c].previousClipIndex;
        crossfades[c].nextClipIndex = merged.crossfades[c].nextClipIndex;
    }

    track.trackNumber = fittingTrackNumber(lead.number);
    track.name = lead.name;
    // A format code that does not fit 16 bits is stored as 0 rather than cut to its low bits.
    track.format = lead.formatCode >= 0 && lead.formatCode <= std::numeric_limits<std::uint16_t>::max()
        ? static_cast<std::uint16_t>(lead.formatCode)
        : std::uint16_t{0};
    track.editRate = rate;
    track.isInitiallyMuted = lead.isMuted;
    track.isInitiallySoloed = lead.isSoloed;
    // Reads `crossfades`, so it must run before the next statement moves them into the track.
    track.clips = pairCrossfadeFades(std::move(clips), crossfades);
    track.crossfades = std::move(crossfades);
    // A count of 0 becomes 1 and a count of 100 becomes 64.
    track.channelCount = std::clamp<std::int64_t>(lead.channelCount, 1, 64);
    // Slots without an ID add nothing, so slotIDs can be shorter than the group and its positions
    // need not match the group's.
    for (const std::size_t member : group) {
        if (tracks[member].slotID)
            track.slotIDs.push_back(*tracks[member].slotID);
    }
    return track;
}

} // namespace turnvale
