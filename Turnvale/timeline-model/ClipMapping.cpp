/*
 * Turns parsed AAF clips into timeline clips and fills in missing fades from crossfades. mapClip
 * converts edit units to seconds through one checked rate and keeps the raw edit units beside
 * them, so a clip that can't be converted is still returned, with its time fields empty and a
 * warning added. pairCrossfadeFades is a later step: it matches crossfades to clips by `index`,
 * which mapClip doesn't set, so indices must be assigned between the two calls. The helpers turn
 * out-of-range slot numbers and missing mob IDs into absent values.
 */
#include "Turnvale/timeline-model/ClipMapping.h"

#include "Turnvale/timeline-model/EnvelopeMapping.h"
#include "Turnvale/timeline-model/RationalTime.h"

#include <fmt/format.h>

#include <limits>
#include <map>

namespace turnvale {

namespace {

std::optional<std::uint32_t> slotNumberValue(std::int64_t value)
{
    // Zero and negatives become absent, and so does anything above 4294967295, which the cast
    // below would otherwise wrap: 4294967297 would come out as slot 1.
    if (value < 1 || value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::string> hexOf(const std::optional<keelson::AAFParsedMobID>& mobID)
{
    if (!mobID)
        return std::nullopt;
    return mobID->hex;
}

std::vector<TimelineSourceReference> mapSourceReferences(const std::vector<keelson::AAFParsedSourceReference>& stored)
{
    std::vector<TimelineSourceReference> out;
    out.reserve(stored.size());
    for (const auto& reference : stored)
        out.push_back(mapSourceReference(reference));
    return out;
}

// A fade derived from one side of a crossfade: a power curve without a
// position of its own.
TimelineFade derivedFade(const TimelineFade& crossfade, TimelineFadeKind kind,
                         const std::vector<TimelineCurvePoint>& curve)
{
    // The caller picks which side's curve to pass. It lands in curvePointsA either way, so a
    // fade-in made from a crossfade's B curve is still read from the A points.
    TimelineFade fade;
    fade.kind = kind;
    fade.rawFlags = crossfade.rawFlags;
    fade.interpolation = TimelineInterpolation::power();
    fade.durationEditUnits = crossfade.durationEditUnits;
    fade.duration = crossfade.duration;
    fade.curvePointsA = curve;
    return fade;
}

} // namespace

TimelineSourceReference mapSourceReference(const keelson::AAFParsedSourceReference& reference)
{
    TimelineSourceReference out;
    // Unset rather than negative, so later code can test the optional alone before using it as an
    // index.
    if (reference.essenceIndex >= 0)
        out.essenceIndex = reference.essenceIndex;
    // The channel follows the same rule as the slot IDs: 0 or less means none was given.
    out.essenceChannel = slotNumberValue(reference.channel);
    out.sourceMobID = hexOf(reference.sourceMobID);
    out.masterMobID = hexOf(reference.masterMobID);
    out.sourceMobSlotID = slotNumberValue(reference.sourceMobSlotID);
    out.masterMobSlotID = slotNumberValue(reference.masterMobSlotID);
    if (reference.slotEditRate)
        out.sourceMobSlotEditRate = TimelineRational::fromParsedRational(reference.slotEditRate->num,
                                                                         reference.slotEditRate->den);
    out.sourceMobSlotOriginEditUnits = reference.slotOriginEditUnits;
    return out;
}

TimelineClip mapClip(const keelson::AAFParsedClip& clip, const ClipTrackContext& context,
                     std::vector<std::string>& warnings)
{
    // Built from the stored clipIndex, the clip's number within its own slot, which can differ
    // from the index it gets after tracks are merged.
    const std::string prefix = fmt::format("Track {} clip {}", context.slotNumber, clip.clipIndex);
    const std::optional<TimelineRational> rate = usableRate(context.editRate);
    // Start, duration, source offset and the rendered effect's offset share this one rate, so they
    // stay comparable with each other.
    const auto seconds = [&](std::int64_t editUnits) { return RationalTime::fromEditUnitsLimited(editUnits, rate); };

    TimelineClip out;
    if (!rate) {
        // Without a usable rate the range, source start and source duration stay empty; the
        // edit-unit fields further down are filled all the same.
        warnings.push_back(prefix + " timeline range could not be converted to seconds.");
    } else {
        const auto start = seconds(clip.timelineStartEditUnits);
        const auto duration = seconds(clip.timelineDurationEditUnits);
        // A range needs both values; one alone is not kept. A zero or negative duration still
        // makes a range and adds a warning.
        if (start && duration) {
            out.timelineRange = TimelineTimeRange{*start, *duration};
            if (*duration <= RationalTime::zero)
                warnings.push_back(prefix + " has a non-positive duration.");
        } else {
            warnings.push_back(prefix + " timeline range could not be converted to seconds.");
        }
        out.sourceStart = seconds(clip.sourceStartEditUnits);
        // Asked only when the range exists, so a clip whose range already failed doesn't get a
        // second warning for its source offset.
        if (out.timelineRange && !out.sourceStart)
            warnings.push_back(prefix + " source offset could not be converted to seconds; it will not play.");
        // The source length is taken from the timeline length, as is its edit-unit twin below: the
        // clip uses as much source as it covers on the timeline.
        out.sourceDuration = duration;
    }

    if (clip.renderedEffect) {
        TimelineRenderedEffect effect;
        effect.operationName = clip.renderedEffect->operationName;
        effect.sourceStartEditUnits = clip.renderedEffect->sourceStartEditUnits;
        effect.sourceStart = seconds(effect.sourceStartEditUnits);
        effect.sourceReferences = mapSourceReferences(clip.renderedEffect->sourceReferences);
        // The effect is attached even without a converted offset, so its name and references
        // survive; a reader has to check sourceStart before playing it.
        if (!effect.sourceStart)
            warnings.push_back(prefix
                               + " rendered effect's source offset could not be converted to seconds; the clip plays"
                                 " its dry source.");
        out.renderedEffect = std::move(effect);
    }

    out.trackIndex = context.trackIndex;
    out.trackNumber = context.slotNumber;
    out.name = clip.name;
    out.timelineStartEditUnits = clip.timelineStartEditUnits;
    out.timelineDurationEditUnits = clip.timelineDurationEditUnits;
    out.sourceStartEditUnits = clip.sourceStartEditUnits;
    out.sourceDurationEditUnits = clip.timelineDurationEditUnits;
    // A stored count of 0 leaves channelCount at its default instead of stating zero channels.
    if (clip.channelCount != 0)
        out.channelCount = clip.channelCount;
    out.isMuted = clip.isMuted;
    out.sourceReferences = mapSourceReferences(clip.sourceReferences);
    out.staticGain = mapGain(clip.staticGain);
    out.gainAutomation = mapGain(clip.gainAutomation);
    // The fades get the same checked rate, which may be absent here.
    out.fadeIn = mapFade(clip.fadeIn, TimelineFadeKind::fadeIn(), rate);
    out.fadeOut = mapFade(clip.fadeOut, TimelineFadeKind::fadeOut(), rate);
    out.componentPath = clip.componentPath;
    out.originSlotID = context.slotID;
    return out;
}

std::vector<TimelineClip> pairCrossfadeFades(std::vector<TimelineClip> clips,
                                             const std::vector<TimelineFade>& crossfades)
{
    std::map<std::int64_t, TimelineFade> derivedOuts;
    std::map<std::int64_t, TimelineFade> derivedIns;
    for (const auto& crossfade : crossfades) {
        // The earlier clip fades out along curve A and the later one fades in along curve B. A
        // crossfade with previous 3 and next 4 gives clip 3 a fade-out and clip 4 a fade-in.
        // try_emplace leaves an existing entry alone, which is what makes the first crossfade win.
        if (crossfade.previousClipIndex)
            derivedOuts.try_emplace(*crossfade.previousClipIndex,
                                    derivedFade(crossfade, TimelineFadeKind::fadeOut(), crossfade.curvePointsA));
        if (crossfade.nextClipIndex)
            derivedIns.try_emplace(*crossfade.nextClipIndex,
                                   derivedFade(crossfade, TimelineFadeKind::fadeIn(), crossfade.curvePointsB));
    }
    for (auto& clip : clips) {
        // A fade the clip already has is kept; the derived one fills a gap and never replaces it.
        if (!clip.fadeIn) {
            if (const auto found = derivedIns.find(clip.index); found != derivedIns.end())
                clip.fadeIn = found->second;
        }
        if (!clip.fadeOut) {
            if (const auto found = derivedOuts.find(clip.index); found != derivedOuts.end())
                clip.fadeOut = found->second;
        }
    }
    return clips;
}

} // namespace turnvale
