// Turning the document's timeline into per-track sample clips.
#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/playback/RingBufferLog.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "Turnvale/staging/PerfLog.h"
#include "Turnvale/timeline-model/ClipFrameSpan.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace turnvale {

namespace {

// Walks the document's tracks once and turns their playable clips into sample positions, source
// channels and gain envelopes, with pan and a mask bit per track. A clip first settles on its
// rendered effect or its own sources, then passes the skip check, then has its times converted and
// range-checked, and only then is built. The skip check, the channel list and the shortfall check
// share one memo of essence verdicts, so they agree within a compile. Refused clips are tallied by
// reason, and a track left with no clips is dropped.
std::uint16_t decodedChannelOf(const TimelineSourceReference& reference)
{
    // An absent channel and channel 0 both become 1, so decoded channels count from 1.
    const std::uint32_t channel = reference.essenceChannel.value_or(0);
    if (channel == 0)
        return 1;
    // The cap must come before the narrowing: 65536 cast straight to 16 bits would wrap to 0,
    // while here it becomes 65535.
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(channel, 65535));
}

bool withinPlayableRange(std::int64_t position)
{
    return position >= -playablePositionLimit && position <= playablePositionLimit;
}

} // namespace

CompiledTimeline RingBufferPlaybackEngine::compileTimeline(const TimelineDocument& document,
                                                           const std::string& documentPath,
                                                           std::int64_t sampleRateHz)
{
    CompiledTimeline result;
    result.documentPath = documentPath;
    result.sampleRateHz = sampleRateHz;
    // No verdict can be had without a cache, so the result carries no tracks and this one reason,
    // counted once rather than per clip.
    if (!session_.essenceCache) {
        result.skippedClipReasons["essence cache missing"] = 1;
        return result;
    }
    EssenceCache& cache = *session_.essenceCache;
    const auto isStaged = [&cache](std::int64_t index) {
        return cache.withRecords([index](const EssenceCache::Records& records) { return records.entries.contains(index); });
    };
    // Each essence's verdict once: a verdict is a locked look-up and a copy of
    // its staged file's path, and thousands of clips ask for a few essences.
    std::unordered_map<std::int64_t, EssenceVerdict> verdicts;
    // The returned reference stays valid while later calls add other essences: an unordered_map
    // keeps its elements in place when it rehashes, and nothing is erased here.
    const auto verdictOf = [&cache, &verdicts](std::int64_t index) -> const EssenceVerdict& {
        auto found = verdicts.find(index);
        if (found == verdicts.end())
            found = verdicts.emplace(index, cache.verdict(index)).first;
        return found->second;
    };

    const UnstagedEssenceReason unstagedReason = [&verdictOf](std::int64_t index) {
        return verdictOf(index).unstagedReason(index);
    };
    const StagedSoundLookup stagedLength = [&verdictOf](std::int64_t index) -> std::optional<StagedSoundLength> {
        if (const CachedEssence* staged = verdictOf(index).cachedEssence())
            return staged->soundLength();
        return std::nullopt;
    };

    std::int64_t totalSkipped = 0;
    const auto count = [&](const std::string& reason) {
        ++result.skippedClipReasons[reason];
        ++totalSkipped;
    };
    const double rate = static_cast<double>(sampleRateHz);
    const TrackPanHeuristic panHeuristic; // underscore, hyphen, full stop and space
    // Starting at 0 means a timeline whose clips all end before 0 gets a duration of 0, not a
    // negative one.
    std::int64_t maxEnd = 0;
    std::int64_t nextBit = 0;
    std::int64_t initiallyMutedCompiled = 0;

    result.tracks.reserve(document.tracks.size());
    for (const TimelineTrack& track : document.tracks) {
        std::vector<CompiledClip> clips;
        clips.reserve(track.clips.size());
        for (const TimelineClip& clip : track.clips) {
            // These clips are passed over without a count, so skippedClipReasons says nothing
            // about muted, rangeless or zero-length clips.
            if (clip.isMuted || !clip.timelineRange || !(clip.timelineRange->duration > RationalTime::zero))
                continue;
            const std::vector<TimelineSourceReference>* references = &clip.sourceReferences;
            std::optional<RationalTime> sourceStart = clip.sourceStart;
            bool effectChosen = false;
            // Only the effect's first reference has to be staged; failing any of these tests, the
            // clip falls back to its own sources. References and source start switch together,
            // because the offset counts within the media it came with.
            if (playRenderedEffects_ && clip.renderedEffect && clip.renderedEffect->sourceStart
                && !clip.renderedEffect->sourceReferences.empty()
                && clip.renderedEffect->sourceReferences.front().essenceIndex
                && isStaged(*clip.renderedEffect->sourceReferences.front().essenceIndex)) {
                references = &clip.renderedEffect->sourceReferences;
                sourceStart = clip.renderedEffect->sourceStart;
                effectChosen = true;
            }
            // The source start is dereferenced below. A chosen effect has had its own start
            // checked already.
            if (!effectChosen && !sourceStart) {
                count("clip source offset out of range");
                continue;
            }
            // Every clip that gets no playable essence is counted, with the
            // reason every other reader of the clip gives.
            if (const auto skip = clipSkip(*references, document, unstagedReason)) {
                count(skip->reason);
                continue;
            }
            // This dereference depends on clipSkip refusing a clip with no references, or with no
            // essence index on the first one.
            const std::int64_t firstEssence = *references->front().essenceIndex;
            const ClipFrameSpan span = clipFrameSpan(clip.timelineRange, *sourceStart, rate);
            const std::int64_t start = span.timelineStart;
            const std::int64_t end = span.timelineEnd;
            const std::int64_t source = span.sourceStart;
            // A duration above zero can still cover no whole sample: 10 microseconds at 48000 Hz
            // is 0.48 of one. Such a clip is not counted as skipped.
            if (end <= start)
                continue;
            if (!withinPlayableRange(start) || !withinPlayableRange(end) || !withinPlayableRange(source)) {
                count("clip position beyond the playable range");
                continue;
            }
            CompiledClip compiled;
            compiled.timelineStartSample = start;
            compiled.timelineEndSample = end;
            compiled.sourceStartSample = source;
            compiled.essenceIndex = firstEssence;
            compiled.decodedChannel = decodedChannelOf(references->front());
            compiled.clipID = clip.id;
            compiled.channels.reserve(references->size());
            // The index p is kept as the track channel even when a reference before it is left
            // out. With references 0, 1 and 2 and no cached essence for 1, the channels are 0 and
            // 2, so the third stays in its place and channel 1 is silent.
            for (std::size_t p = 0; p < references->size(); ++p) {
                const TimelineSourceReference& reference = (*references)[p];
                if (!reference.essenceIndex)
                    continue;
                if (!verdictOf(*reference.essenceIndex).cachedEssence())
                    continue;
                compiled.channels.push_back(
                    {*reference.essenceIndex, decodedChannelOf(reference), static_cast<std::int64_t>(p)});
            }
            ClipGainEnvelope& envelope = compiled.envelope;
            envelope.staticGain = ClipGainEnvelope::staticGainMultiplier(clip.staticGain.get());
            std::tie(envelope.fadeInDurationFrames, envelope.fadeInInterpolation) =
                ClipGainEnvelope::fadeSpan(clip.fadeIn.get(), TimelineFadeKind::fadeIn(), sampleRateHz);
            std::tie(envelope.fadeOutDurationFrames, envelope.fadeOutInterpolation) =
                ClipGainEnvelope::fadeSpan(clip.fadeOut.get(), TimelineFadeKind::fadeOut(), sampleRateHz);
            envelope.automation = ClipGainEnvelope::makeAutomationCurve(clip.gainAutomation.get());
            // The envelope divides by this length to place automation points, so it must not be 0.
            envelope.clipDurationFrames = std::max<std::int64_t>(1, end - start);
            // What the clip's media cannot give, as every other reader of the
            // clip tells it: its frames as played here, media of another rate
            // unconverted, and nothing for a channel left out above.
            if (auto shortfall = clipSoundShortfall(
                    clip, *references, sourceStart, sampleRateHz, document, stagedLength, unstagedReason))
                result.shortClips.push_back({track.id, clip.id, *shortfall});
            // Only compiled clips reach this, so a muted or skipped clip at the tail does not
            // lengthen the timeline.
            maxEnd = std::max(maxEnd, end);
            clips.push_back(std::move(compiled));
        }
        // Positions in result.tracks can therefore differ from those in the document; trackIndex
        // keeps the document's own index.
        if (clips.empty())
            continue;
        CompiledTrack compiled;
        // Every compiled track gets a mask bit: the mask is sized for the
        // track count, so tracks past the 64th stay mutable and soloable.
        compiled.bitIndex = nextBit++;
        // The flag is only counted here, for the log: the track is compiled in full like the
        // others.
        if (track.isInitiallyMuted)
            ++initiallyMutedCompiled;
        compiled.trackID = track.id;
        compiled.trackIndex = track.index;
        compiled.trackNumber = track.trackNumber;
        compiled.pan = panHeuristic.pan(track.name);
        switch (compiled.pan) {
        case TrackPan::left:
            compiled.panL = 1.0f;
            compiled.panR = 0.0f;
            break;
        case TrackPan::right:
            compiled.panL = 0.0f;
            compiled.panR = 1.0f;
            break;
        case TrackPan::center:
            // 0.707 is about the square root of one half, so the squares of the two gains add up
            // to about 1, the same power as a track panned hard to one side.
            compiled.panL = 0.707f;
            compiled.panR = 0.707f;
            break;
        }
        // The renderer divides by this count and steps through interleaved frames with it, so 0
        // must not get through.
        compiled.channelCount = std::max<std::int64_t>(1, track.channelCount);
        // A track's clips mostly come in time order already; sorting them
        // anyway would move every clip through a buffer of them all.
        const auto earlier = [](const CompiledClip& a, const CompiledClip& b) {
            return a.timelineStartSample < b.timelineStartSample;
        };
        // renderTrackWindow stops at the first clip that starts at or after its window's end, so
        // clips out of order would go unheard. The stable sort leaves clips with equal starts in
        // document order.
        if (!std::is_sorted(clips.begin(), clips.end(), earlier))
            std::stable_sort(clips.begin(), clips.end(), earlier);
        compiled.clips = std::move(clips);
        result.tracks.push_back(std::move(compiled));
    }
    // It stays 0 when nothing compiled, and fillRingChunks then treats no forward chunk as past
    // the end.
    result.durationSamples = maxEnd;

    if (totalSkipped > 0 && isPerfLogEnabled()) {
        writeStandardOutputLine(fmt::format("[TurnvalePerf] compileTimeline skipped {} clip(s); breakdown: {}",
            totalSkipped, countedReasons(result.skippedClipReasons, ", ")));
    }
    if (initiallyMutedCompiled > 0 && ringBufferLoggingEnabled())
        logRing(fmt::format("initially-muted tracks: compiled {} (start silent, reachable via the Mute button)",
                            initiallyMutedCompiled));
    return result;
}

} // namespace turnvale
