/*
 * Turns a selection of timeline clips into plans, one per output file, and into exclusions that
 * say why a clip gives none. The clips are put in timeline order and planned one by one; the plans
 * then lose their duplicates, are split into mono files if asked, and are named last. Each plan is
 * worked out from the staged essences the resolver hands over, with frame sums that saturate
 * instead of wrapping. Further functions add up frames and bytes over finished plans, or word bit
 * depths and sample rates for display.
 */
#include "Turnvale/export/ClipExportPlanner.h"

#include "Turnvale/export/ExportFileNames.h"
#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/timeline-model/ClipFrameSpan.h"
#include "Turnvale/timeline-model/SampleRateText.h"
#include "Turnvale/timeline-model/SamplePosition.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace turnvale {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

ClipExportExclusion exclusion(const TimelineTrack& track, const TimelineClip& clip, const std::string& name,
                              ClipExportExclusion::Reason::Kind kind, std::string stagingReason = {})
{
    return {track.id, clip.id, name, {kind, std::move(stagingReason)}};
}

ClipExportExclusion exclusion(const TimelineTrack& track, const TimelineClip& clip, const std::string& name,
    TimelineSourceDescription description)
{
    return {track.id, clip.id, name, {ClipExportExclusion::Reason::Kind::unplayableDescription, {}, description}};
}

// The source's bit size counts only for sameAsSource, which leaves the switch for the call below
// it.
BWFSampleFormat outputFormatFor(ExportBitDepth depth, std::int64_t sourceBits)
{
    switch (depth) {
    case ExportBitDepth::int16:
        return BWFSampleFormat::int16;
    case ExportBitDepth::int24:
        return BWFSampleFormat::int24;
    case ExportBitDepth::float32:
        return BWFSampleFormat::float32;
    case ExportBitDepth::sameAsSource:
        break;
    }
    return sameAsSourceFormat(sourceBits);
}

// Sorting has to come before unique, which removes only equal neighbours. {48000, 0, 44100, 48000}
// becomes {44100, 48000}.
std::vector<std::int64_t> positiveSortedUnique(std::vector<std::int64_t> values)
{
    std::erase_if(values, [](std::int64_t v) { return v <= 0; });
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

} // namespace

// Works in floating point, so a large numerator times the rate cannot overflow an integer, and
// rounds once at the end. 1001/1000 of a second at 48000 Hz gives 48048 frames.
std::int64_t exportFrames(const RationalTime& time, double rate)
{
    const double seconds = static_cast<double>(time.numerator()) / static_cast<double>(time.denominator());
    return roundedFrames(seconds * rate);
}

// Settles the source first, then the channels, the frame range and the time reference, each step
// resting on the one before. A clip with several troubles gets the reason of the first check it
// fails: a skip comes before an unusable rate, and that before a missing source start.
std::variant<ClipExportPlan, ClipExportExclusion> planClipExport(const TimelineTrack& track, const TimelineClip& clip,
    const TimelineDocument& document, const AudioExportOptions& options, bool preferRendered,
    const ExportEssenceResolving& resolver, ClipExportPlanUse use)
{
    using Kind = ClipExportExclusion::Reason::Kind;
    const std::string name = clip.displayName(clip.primaryEssenceIn(document));

    const std::vector<TimelineSourceReference>* references = &clip.sourceReferences;
    std::optional<RationalTime> sourceStart = clip.sourceStart;
    bool usedRendered = false;
    // The references and the source start are switched together, because a start has meaning only
    // in the media it belongs to. If the effect lacks a start, or its first essence is not staged,
    // the clip's own source is kept.
    if (preferRendered && clip.renderedEffect) {
        const auto& effect = *clip.renderedEffect;
        if (effect.sourceStart && !effect.sourceReferences.empty() && effect.sourceReferences.front().essenceIndex &&
            resolver.stagedEssence(*effect.sourceReferences.front().essenceIndex)) {
            references = &effect.sourceReferences;
            sourceStart = effect.sourceStart;
            usedRendered = true;
        }
    }

    // A clip the engine skips is excluded for the reason the engine counts.
    const UnstagedEssenceReason unstaged = [&resolver](std::int64_t index) -> std::optional<UnstagedEssence> {
        if (resolver.stagedEssence(index))
            return std::nullopt;
        // An essence with no known reason must still count as unstaged, and an empty optional
        // would say that it is staged.
        return resolver.unstagedReason(index).value_or(UnstagedEssence{});
    };
    if (const auto skip = clipSkip(*references, document, unstaged)) {
        if (skip->description)
            return exclusion(track, clip, name, *skip->description);
        return exclusion(track, clip, name, Kind::essenceNotStaged, skip->reason);
    }
    // These dereferences are unchecked. They need clipSkip to have turned away a clip with no
    // references, or whose first reference has no staged essence.
    const std::int64_t firstIndex = *references->front().essenceIndex;
    const auto staged0 = resolver.stagedEssence(firstIndex);
    // The first essence sets the rate of the whole plan. It is a divisor when handles are
    // converted to the output rate, so it must be above zero.
    if (staged0->sampleRateHz <= 0)
        return exclusion(track, clip, name, Kind::unusableSampleRate);
    if (!sourceStart)
        return exclusion(track, clip, name, Kind::noSourceStart);

    const std::int64_t sourceRate = staged0->sampleRateHz;
    const auto rateR = static_cast<double>(sourceRate);
    // The frames of its media the clip covers in time, placed as the engine
    // places a clip, at the media's own rate: the export writes the media as
    // it is (or converted), so what it lacks is told in the media's frames.
    const ClipFrameSpan span = clipFrameSpan(clip.timelineRange, *sourceStart, rateR);
    const std::int64_t clipStart = span.sourceStart;
    const std::int64_t clipLength = span.frames;

    // The frames every channel's staged file holds, found as the channels are.
    std::optional<std::int64_t> available;
    ClipExportPlan plan;
    plan.channels.reserve(references->size());
    for (std::size_t i = 0; i < references->size(); ++i) {
        const auto& reference = (*references)[i];
        const StagedEssence* staged = i == 0 ? staged0
            : reference.essenceIndex         ? resolver.stagedEssence(*reference.essenceIndex)
                                             : nullptr;
        // A later reference without staged media costs only its own channel, not the clip. The
        // others close up: if the second of three is missing, the file gets track channels 0 and
        // 1, and position 2 is recorded as dropped.
        if (!staged) {
            plan.droppedChannelPositions.push_back(static_cast<std::int64_t>(i) + 1);
            continue;
        }
        // The plan has one source rate and one frame range for all its channels, so a channel at
        // another rate excludes the whole clip.
        if (staged->sampleRateHz != staged0->sampleRateHz)
            return exclusion(track, clip, name, Kind::mixedChannelRates);
        // A reference with no channel number, or with zero, reads channel 1.
        std::int64_t channel = 1;
        if (reference.essenceChannel && *reference.essenceChannel != 0)
            channel = std::min<std::int64_t>(*reference.essenceChannel, std::numeric_limits<std::int32_t>::max());
        // The channel count is read before the new entry is added, so it is that entry's 0-based
        // position. The path is filled in only for exporting; a plan made for another use cannot
        // be written from.
        plan.channels.push_back(
            {*reference.essenceIndex, use == ClipExportPlanUse::exporting ? staged->url : std::filesystem::path(),
                channel, static_cast<std::int64_t>(plan.channels.size()),
                soundShortfall(
                    *reference.essenceIndex, staged->soundLength(), clipStart, clipLength, sourceRate, document),
                staged->silencedSamples});
        // The shortest file sets the limit, so that every channel can fill the range. Files of
        // 96000 and 95000 frames leave 95000.
        available = std::min(available.value_or(staged->frameCount), staged->frameCount);
    }
    if (plan.channels.empty())
        return exclusion(track, clip, name, Kind::noSourceReference);
    // Made in ascending order; sorted only should that ever change.
    const auto byTrackChannel = [](const auto& a, const auto& b) { return a.trackChannel < b.trackChannel; };
    if (!std::is_sorted(plan.channels.begin(), plan.channels.end(), byTrackChannel))
        std::stable_sort(plan.channels.begin(), plan.channels.end(), byTrackChannel);

    const std::int64_t availableFrames = available.value_or(staged0->frameCount);
    // A clip whose media gives nothing to write is left out for the reason
    // its sound is missing, where there is one.
    const auto nothingToWrite = [&] {
        if (auto shortfall = plan.soundShortfall())
            return ClipExportExclusion{track.id, clip.id, name, {Kind::soundMissing, {}, {}, std::move(shortfall)}};
        return exclusion(track, clip, name, Kind::emptyExtent);
    };

    // The full source has no handles, so the three handle fields keep their zeros.
    if (options.extent.kind == ClipExportExtent::Kind::fullSource) {
        if (availableFrames < 1)
            return nothingToWrite();
        plan.startFrame = 0;
        plan.endFrame = availableFrames;
    } else {
        // A negative handle counts as none. 1000 ms at 48000 Hz is 48000 frames.
        const std::int64_t handle =
            exportFrames(RationalTime(std::max<std::int64_t>(0, options.extent.handleMilliseconds), 1000), rateR);
        const std::int64_t clipEnd = addSaturating(clipStart, clipLength);
        // The range is cut to what the media holds. A clip from 24000 to 120000 with handles of
        // 48000, in media of 150000 frames, gives 0 to 150000: 24000 leading and 30000 trailing
        // frames are granted.
        plan.startFrame = std::max<std::int64_t>(0, subtractSaturating(clipStart, handle));
        plan.endFrame = std::min(addSaturating(clipEnd, handle), availableFrames);
        // Reached when the media ends before the range begins, or when the range has no length.
        if (plan.startFrame >= plan.endFrame)
            return nothingToWrite();
        plan.requestedHandleFrames = handle;
        plan.grantedLeadingHandleFrames =
            std::max<std::int64_t>(0, std::min(subtractSaturating(clipStart, plan.startFrame), handle));
        // Media that ends inside the clip makes this difference negative, which counts as no
        // handle. With 100000 frames available and the clip ending at 120000, the result is 0.
        plan.grantedTrailingHandleFrames =
            std::max<std::int64_t>(0, std::min(subtractSaturating(plan.endFrame, clipEnd), handle));
    }

    const std::int64_t outputRate =
        options.sampleRate.kind == ExportSampleRate::Kind::sameAsSource ? sourceRate : options.sampleRate.hz;
    const auto rateO = static_cast<double>(outputRate);
    // The time reference counts frames of the written file, so both parts are converted at the
    // output rate. A missing start, or a rate below 1, adds 0.
    const std::int64_t composition =
        document.compositionStart && outputRate >= 1 ? exportFrames(*document.compositionStart, rateO) : 0;
    const std::int64_t position =
        clip.timelineRange && outputRate >= 1 ? exportFrames(clip.timelineRange->start, rateO) : 0;
    const std::int64_t placed = addSaturating(composition, position);
    if (options.extent.kind == ClipExportExtent::Kind::timelineExtent) {
        // The file begins one leading handle before the clip, so its time reference moves back by
        // as much, in output frames: 24000 frames at 48000 Hz are 48000 at 96000 Hz. Equal rates
        // need no conversion and skip the rounding.
        const std::int64_t lead =
            outputRate == sourceRate
                ? plan.grantedLeadingHandleFrames
                : roundedFrames(rateO * static_cast<double>(plan.grantedLeadingHandleFrames) / rateR);
        plan.timeReferenceFrames = std::max<std::int64_t>(0, subtractSaturating(placed, lead));
    } else {
        // The file begins at frame 0 of its media, so the reference goes back by the clip's source
        // start. A clip placed at 480000 that starts 48000 frames into its media gives 432000. The
        // result stops at 0 if the media would begin earlier than that.
        plan.timeReferenceFrames =
            std::max<std::int64_t>(0, subtractSaturating(placed, exportFrames(*sourceStart, rateO)));
    }

    plan.trackID = track.id;
    plan.clipID = clip.id;
    plan.clipName = name;
    plan.sampleRateHz = sourceRate;
    // The bit size, and with it a sameAsSource format, follows the first essence, whatever the
    // other channels have.
    plan.bitsPerSample = staged0->bitsPerSample;
    plan.outputSampleRateHz = outputRate;
    plan.outputFormat = outputFormatFor(options.bitDepth, staged0->bitsPerSample);
    plan.usedRenderedEssence = usedRendered;
    return plan;
}

// Returns one list per document track, empty where nothing is selected, with clips in the track's
// own order. The pointers lead into the document, so it must outlive the result and its clips must
// not move.
std::vector<std::vector<const TimelineClip*>> selectedClipsByTrack(
    const std::vector<ExportClipSelection>& selection, const TimelineDocument& document)
{
    // Sorted by track, then clip: each track's entries are one run to search.
    std::vector<ExportClipSelection> sorted = selection;
    if (!std::is_sorted(sorted.begin(), sorted.end()))
        std::sort(sorted.begin(), sorted.end());
    std::vector<std::vector<const TimelineClip*>> byTrack(document.tracks.size());
    for (std::size_t t = 0; t < document.tracks.size(); ++t) {
        const TimelineTrack& track = document.tracks[t];
        // Only the track ids are compared, so the clip id 0 in the probe has no effect.
        const auto [first, last] = std::equal_range(sorted.begin(), sorted.end(), ExportClipSelection{track.id, 0},
            [](const auto& a, const auto& b) { return a.trackID < b.trackID; });
        if (first == last)
            continue;
        auto next = first; // clips mostly come in the order of their ids
        for (const auto& clip : track.clips) {
            const ExportClipSelection entry{track.id, clip.id};
            // While clips follow the order of their ids, the expected entry matches at once.
            // Otherwise the track's whole run is searched, since ids may also go backwards: with
            // entries 3, 5, 9 and clips 5, 3, both are found by search. An entry selected twice
            // still adds its clip once, because the loop runs over the clips.
            if (next == last || !(*next == entry)) {
                next = std::lower_bound(first, last, entry);
                if (next == last || !(*next == entry))
                    continue;
            }
            ++next;
            byTrack[t].push_back(&clip);
        }
    }
    return byTrack;
}

std::vector<std::pair<const TimelineTrack*, const TimelineClip*>> selectedClipsInOrder(
    const std::vector<ExportClipSelection>& selection, const TimelineDocument& document)
{
    const auto byTrack = selectedClipsByTrack(selection, document);
    std::vector<std::pair<const TimelineTrack*, const TimelineClip*>> pairs;
    for (std::size_t t = 0; t < byTrack.size(); ++t)
        for (const TimelineClip* clip : byTrack[t]) pairs.emplace_back(&document.tracks[t], clip);
    // This order matters beyond display: it decides which of several duplicate plans is kept, and
    // which plan is named first. The clip id settles ties between clips that start together.
    const auto inOrder = [](const auto& a, const auto& b) {
        if (a.first->index != b.first->index)
            return a.first->index < b.first->index;
        if (a.second->timelineStartEditUnits != b.second->timelineStartEditUnits)
            return a.second->timelineStartEditUnits < b.second->timelineStartEditUnits;
        return a.second->id < b.second->id;
    };
    // A document's clips usually come in this order already.
    if (!std::is_sorted(pairs.begin(), pairs.end(), inOrder))
        std::stable_sort(pairs.begin(), pairs.end(), inOrder);
    return pairs;
}

// Keeps the first plan of each group of equals and the order of those kept. For the full source
// the range and time reference are not compared, so two clips on the same channels become one
// file, with the first clip's name and time reference.
std::vector<ClipExportPlan> removeDuplicatePlans(std::vector<ClipExportPlan> plans, const ClipExportExtent& extent)
{
    // Two placements of one source span are two files: they differ in where
    // they sit on the timeline.
    const bool placed = extent.kind == ClipExportExtent::Kind::timelineExtent;
    const auto same = [&](std::size_t a, std::size_t b) {
        const ClipExportPlan& x = plans[a];
        const ClipExportPlan& y = plans[b];
        // With both ends given, std::equal is also false for lists of different length, so a mono
        // plan never matches a stereo one that starts with its channel.
        if (!std::equal(x.channels.begin(), x.channels.end(), y.channels.begin(), y.channels.end(),
                [](const auto& c, const auto& d) {
                    return c.essenceIndex == d.essenceIndex && c.essenceChannel == d.essenceChannel;
                }))
            return false;
        return !placed
            || (x.startFrame == y.startFrame && x.endFrame == y.endFrame
                && x.timeReferenceFrames == y.timeReferenceFrames);
    };
    // Has to mix only fields that same() compares, under the same condition. If equal plans had
    // different hashes, the table would miss the match and both would be kept.
    const auto hash = [&](std::size_t i) {
        const ClipExportPlan& plan = plans[i];
        std::size_t h = plan.channels.size();
        const auto mix = [&h](std::int64_t value) {
            h ^= std::hash<std::int64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        };
        for (const auto& channel : plan.channels) {
            mix(channel.essenceIndex);
            mix(channel.essenceChannel);
        }
        if (placed) {
            mix(plan.startFrame);
            mix(plan.endFrame);
            mix(plan.timeReferenceFrames);
        }
        h *= 0x9e3779b97f4a7c15ULL; // the table reads the low bits
        return h ^ (h >> 32);
    };
    // An open-addressed table of the first plan of each key, with its hash
    // (index + 1; 0 is an empty slot), at most half full. The plans stay put
    // until every one has been seen.
    struct Entry {
        std::size_t hash = 0;
        std::size_t plan = 0;
    };
    // A power of two lets a mask stand in for the remainder, and the spare room means that a probe
    // always meets an empty slot. Nine plans need 18 slots, so the capacity becomes 32.
    std::size_t capacity = 16;
    while (capacity < plans.size() * 2) capacity *= 2;
    std::vector<Entry> table(capacity);
    std::vector<bool> first(plans.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const std::size_t h = hash(i);
        std::size_t slot = h & (capacity - 1);
        // Ends at an empty slot or at an equal plan, going round from the last slot to the first.
        // The stored hash is tested first to spare most of the full comparisons.
        while (table[slot].plan != 0 && !(table[slot].hash == h && same(table[slot].plan - 1, i)))
            slot = (slot + 1) & (capacity - 1);
        first[i] = table[slot].plan == 0;
        if (first[i])
            table[slot] = {h, i + 1};
    }
    // Closes the gaps in place. kept never passes i, so a move overwrites only a plan already
    // dealt with: if the second of three is a duplicate, the third moves to index 1 and the tail
    // is erased.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (!first[i])
            continue;
        if (kept != i)
            plans[kept] = std::move(plans[i]);
        ++kept;
    }
    plans.erase(plans.begin() + static_cast<std::ptrdiff_t>(kept), plans.end());
    return plans;
}

// Each channel of a plan with two or more gets a plan of its own, with the same range and time
// reference. A plan with one channel passes through with its name unchanged.
std::vector<ClipExportPlan> splitIntoMonoPlans(std::vector<ClipExportPlan> plans)
{
    std::vector<ClipExportPlan> out;
    for (auto& plan : plans) {
        const std::size_t n = plan.channels.size();
        if (n < 2) {
            out.push_back(std::move(plan));
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) {
            // Copied, not moved, because the remaining channels are still read from the plan.
            ClipExportPlan mono = plan;
            mono.channels = {plan.channels[k]};
            // The channel is now alone in its file, so its position starts again at 0.
            mono.channels.front().trackChannel = 0;
            // Two channels become L and R by position; more are numbered from 1, so clip A with
            // three gives A.1, A.2 and A.3.
            const std::string suffix = n == 2 ? (k == 0 ? "L" : "R") : fmt::format("{}", k + 1);
            mono.clipName = plan.clipName + "." + suffix;
            out.push_back(std::move(mono));
        }
    }
    return out;
}

ClipExportPlanSet buildClipExportPlanSet(const std::vector<ExportClipSelection>& selection,
    const TimelineDocument& document, const AudioExportOptions& options, bool preferRendered,
    const ExportEssenceResolving& resolver, ClipExportPlanUse use)
{
    ClipExportPlanSet set;
    std::vector<ClipExportPlan> plans;
    const auto clips = selectedClipsInOrder(selection, document);
    plans.reserve(clips.size());
    for (const auto& [track, clip] : clips) {
        auto result = planClipExport(*track, *clip, document, options, preferRendered, resolver, use);
        if (auto* plan = std::get_if<ClipExportPlan>(&result))
            plans.push_back(std::move(*plan));
        else
            set.exclusions.push_back(std::get<ClipExportExclusion>(std::move(result)));
    }
    // Duplicates go before the split, while whole channel lists are compared. Afterwards the left
    // half of a stereo clip could match a mono clip with the same channel and range, and one of
    // the two files would be lost.
    plans = removeDuplicatePlans(std::move(plans), options.extent);
    if (options.channels == ExportChannelLayout::separateMono)
        plans = splitIntoMonoPlans(std::move(plans));
    // Naming comes last, so that mono suffixes are in the clip names and no name is used up by a
    // dropped plan. Plans for other uses stay unnamed.
    set.plans = use == ClipExportPlanUse::exporting ? nameClipExportPlans(std::move(plans)) : std::move(plans);
    return set;
}

std::vector<ClipExportPlan> nameClipExportPlans(std::vector<ClipExportPlan> plans)
{
    // One record of used names serves the whole list, so each plan is named with regard to those
    // before it.
    UsedFileNames used;
    for (auto& plan : plans) plan = assignUniqueFileName(std::move(plan), used);
    return plans;
}

// Frames are added at each plan's source rate, without conversion, so with mixed rates the sum
// measures work and not time.
std::int64_t totalPlannedFrames(const std::vector<ClipExportPlan>& plans)
{
    std::int64_t total = 0;
    for (const auto& plan : plans)
        total = addSaturating(total, std::max<std::int64_t>(0, subtractSaturating(plan.endFrame, plan.startFrame)));
    return total;
}

// Estimates the sample data alone, without file headers. 48000 frames taken from 48000 to 96000 Hz
// become 96000; in two channels of int24 that makes 576000 bytes.
std::int64_t estimatedAudioBytes(const std::vector<ClipExportPlan>& plans)
{
    std::int64_t total = 0;
    for (const auto& plan : plans) {
        std::int64_t frames = std::max<std::int64_t>(0, subtractSaturating(plan.endFrame, plan.startFrame));
        // A source rate of zero cannot be divided by, so the frames are then taken as they are.
        if (plan.sampleRateHz > 0 && plan.sampleRateHz != plan.outputSampleRateHz)
            frames = roundedFrames(static_cast<double>(plan.outputSampleRateHz) * static_cast<double>(frames) /
                                          static_cast<double>(plan.sampleRateHz));
        std::int64_t bytes = 0;
        // The second product is tried only if the first one fits. If either overflows, the plan
        // counts as the maximum, and the saturating sum then stays there.
        if (__builtin_mul_overflow(frames, static_cast<std::int64_t>(plan.channels.size()), &bytes) ||
            __builtin_mul_overflow(bytes, std::int64_t{bwfBytesPerSample(plan.outputFormat)}, &bytes))
            bytes = int64Max;
        total = addSaturating(total, bytes);
    }
    return total;
}

std::optional<std::string> formatRatesKHz(const std::vector<std::int64_t>& sampleRatesHz)
{
    const auto figures = distinctKilohertzFigures(positiveSortedUnique(sampleRatesHz));
    if (figures.empty())
        return std::nullopt;
    return joined(figures, " / ") + " kHz";
}

// Picks the smallest format that holds the source's bits: 20 becomes int24, and anything above 24
// becomes float32. A size of zero gives int16.
BWFSampleFormat sameAsSourceFormat(std::int64_t sourceBits)
{
    if (sourceBits <= 16)
        return BWFSampleFormat::int16;
    if (sourceBits <= 24)
        return BWFSampleFormat::int24;
    return BWFSampleFormat::float32;
}

// Tells only of sizes that change, so 16 and 24 never appear. {12, 8, 16} gives "8 and 12-bit
// written as 16-bit"; with nothing to tell, the result is empty.
std::optional<std::string> sameAsSourceConversionText(const std::vector<std::int64_t>& bitDepths)
{
    // Ascending by the format written, then by the source size.
    std::map<BWFSampleFormat, std::vector<std::int64_t>> converted;
    for (const std::int64_t bits : positiveSortedUnique(bitDepths)) {
        const BWFSampleFormat written = sameAsSourceFormat(bits);
        // Float is listed even for a 32-bit source, since an equal number of bits does not show
        // that the samples are written as floating point.
        if (written == BWFSampleFormat::float32 || bwfBitsPerSample(written) != bits)
            converted[written].push_back(bits);
    }
    if (converted.empty())
        return std::nullopt;
    std::vector<std::string> parts;
    for (const auto& [written, sizes] : converted) {
        std::string sources;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            sources += fmt::format("{}{}", i == 0 ? "" : i + 1 == sizes.size() ? " and " : ", ", sizes[i]);
        parts.push_back(fmt::format("{}-bit written as {}-bit{}", sources, bwfBitsPerSample(written),
            written == BWFSampleFormat::float32 ? " float" : ""));
    }
    return fmt::format("{}", fmt::join(parts, "; "));
}

std::optional<std::string> sourceFormatSummary(const std::vector<std::int64_t>& bitDepths,
                                               const std::vector<std::int64_t>& sampleRatesHz)
{
    const auto depths = positiveSortedUnique(bitDepths);
    std::optional<std::string> bits;
    if (!depths.empty())
        bits = fmt::format("{}-bit", fmt::join(depths, " / "));
    const auto rates = formatRatesKHz(sampleRatesHz);
    if (bits && rates)
        return *bits + " \u00B7 " + *rates;
    // One half stands alone without the dot. If both are missing, rates is empty and so is the
    // result.
    return bits ? bits : rates;
}

} // namespace turnvale
