/*
 * Works out how many frames of a clip its staged media can't supply, picks one cause and words it
 * for the user. clipMediaShortfall passes its first channel's media rate to clipSoundShortfall,
 * which turns clip time into a frame span and hands it to the multi-channel soundShortfall. That
 * one runs the single-essence check per staged channel and keeps the worst result. heldSoundSpan
 * supplies the overlap those counts rest on, and the text methods read only the finished
 * ClipSoundShortfall, so its fields must agree with its cause.
 */
#include "Turnvale/timeline-model/ClipSoundShortfall.h"

#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/timeline-model/ClipFrameSpan.h"
#include "Turnvale/timeline-model/SampleRateText.h"
#include "Turnvale/timeline-model/SamplePosition.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace turnvale {

namespace {

constexpr std::int64_t kShortfallInt64Max = std::numeric_limits<std::int64_t>::max();

// The length the AAF's description of essence `index` declares, in frames at
// `rate`; 0 when it declares none.
std::int64_t describedEssenceFrames(const TimelineDocument& document, std::int64_t index, std::int64_t rate)
{
    // The sign is tested before the cast, since a negative index cast to size_t would become a
    // huge one.
    if (index < 0 || static_cast<std::size_t>(index) >= document.essences.size())
        return 0;
    const TimelineEssence& essence = document.essences[static_cast<std::size_t>(index)];
    const std::int64_t length = essence.lengthSamplesPerChannel.value_or(0);
    if (length <= 0)
        return 0;
    const std::int64_t described = essence.sampleRateHz.value_or(0);
    // With either rate unknown, or both equal, the length is returned unscaled.
    if (described <= 0 || rate <= 0 || described == rate)
        return length;
    // The product is formed in 128 bits because length times rate can exceed 64. The division
    // drops the fraction: 100 frames described at 48000 Hz become 91 at 44100 (91.875 cut down).
    const __int128 scaled = static_cast<__int128>(length) * rate / described;
    return scaled > kShortfallInt64Max ? kShortfallInt64Max : static_cast<std::int64_t>(scaled);
}

bool isEmbeddedEssence(const TimelineDocument& document, std::int64_t index)
{
    // An index outside the list, or an essence that doesn't say, counts as not embedded, so the
    // texts then speak of a media file.
    return index >= 0 && static_cast<std::size_t>(index) < document.essences.size()
        && document.essences[static_cast<std::size_t>(index)].isEmbedded.value_or(false);
}

} // namespace

std::string soundDurationText(std::int64_t frames, std::int64_t sampleRateHz)
{
    if (sampleRateHz < 1)
        return plural(frames, "sample");
    return soundDurationText(static_cast<double>(frames) / static_cast<double>(sampleRateHz));
}

std::string soundDurationText(double seconds)
{
    // The value stays unrounded here; rounding is done separately in each test below, to the
    // precision that unit is printed with.
    const double ms = seconds * 1000.0;
    // The unit follows the value as shown: 999.98 ms would show as "1000 ms",
    // so it reads "1.00 s"; 0.996 ms as "1.00 ms", so it reads "1 ms".
    if (std::round(ms) >= 1000.0)
        return fmt::format("{:.2f} s", ms / 1000.0);
    // Exact zero is let in here so it reads "0 ms" and not "0.00 ms". 0.994 ms rounds to 99
    // hundredths, fails the test and prints as "0.99 ms".
    if (std::round(ms * 100.0) >= 100.0 || ms == 0.0)
        return fmt::format("{:.0f} ms", ms);
    return fmt::format("{:.2f} ms", ms);
}

std::string ClipSoundShortfall::missingText() const
{
    // A silent channel misses the whole span, so one figure is enough and the channel number takes
    // the place of the "x of y" form.
    if (cause == Cause::channelNotPlayable)
        return fmt::format("all {} of its channel {} ({})", soundDurationText(clipFrames, sampleRateHz), channel,
            plural(clipFrames, "sample"));
    // Both durations use the same rate: 2400 of 4800 frames at 48000 Hz read as 50 ms of 100 ms.
    return fmt::format("{} of its {} ({} of {})", soundDurationText(missingFrames, sampleRateHz),
        soundDurationText(clipFrames, sampleRateHz), missingFrames, plural(clipFrames, "sample"));
}

std::string ClipSoundShortfall::reasonText() const
{
    // There is no default case, so a compiler can warn when a new Cause is not handled; the empty
    // return after the switch covers a value outside the enum.
    switch (cause) {
    case Cause::mediaCutShort:
        if (embedded)
            return fmt::format("the sound the AAF holds for it has {} of the {} its header declares: it was "
                               "cut short",
                mediaFrames, plural(declaredFrames, "sample"));
        return fmt::format("its media file holds {} of the {} its header declares: the file was cut short", mediaFrames,
            plural(declaredFrames, "sample"));
    case Cause::shorterThanDescribed:
        if (embedded)
            return fmt::format("the AAF holds {} of its sound, fewer than the {} it describes",
                plural(mediaFrames, "sample"), declaredFrames);
        return fmt::format("its media file holds {}, fewer than the {} the AAF describes",
            plural(mediaFrames, "sample"), declaredFrames);
    case Cause::pastMediaEnd:
        return fmt::format("the clip runs on past the end of its media, which holds {}", plural(mediaFrames, "sample"));
    case Cause::beforeMediaStart:
        return "the clip starts before its media does";
    case Cause::channelNotPlayable:
        // Worded when the shortfall was built, because this method has no document from which to
        // work the reason out.
        return channelReason;
    }
    return {};
}

std::string ClipSoundShortfall::text() const { return missingText() + " is missing \u2014 " + reasonText(); }

std::string ClipSoundShortfall::mediaText() const
{
    // Without a valid rate there is no clock to name, so the plain text is given.
    if (sampleRateHz < 1)
        return text();
    return "at its media\u2019s own " + kilohertzText(sampleRateHz) + ", " + text();
}

std::string clipCall(const TimelineTrack& track, const TimelineClip& clip, const TimelineDocument& document)
{
    return fmt::format(
        "\u201C{}\u201D on track {}", clip.displayName(clip.primaryEssenceIn(document)), track.trackNumber);
}

std::vector<std::string> shortClipNames(const std::vector<ShortClip>& clips, const TimelineDocument& document)
{
    // Keyed by track and clip ID together, so equal clip IDs on different tracks stay apart. Each
    // entry starts with a fallback such as "clip 7", which remains if the document has no such
    // clip.
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> names;
    for (const ShortClip& clip : clips)
        names.emplace(std::pair{clip.trackID, clip.clipID}, fmt::format("clip {}", clip.clipID));
    // One walk over the document fills in the names, instead of a search per short clip.
    for (const TimelineTrack& track : document.tracks)
        for (const TimelineClip& clip : track.clips)
            if (const auto found = names.find({track.id, clip.id}); found != names.end())
                found->second = clipCall(track, clip, document);
    std::vector<std::string> out;
    out.reserve(clips.size());
    // Read back by the input list, not the map, so order and repeats are kept. at() finds every
    // key because the first loop inserted them all.
    for (const ShortClip& clip : clips) out.push_back(names.at({clip.trackID, clip.clipID}));
    return out;
}

std::vector<std::string> shortClipLines(const std::vector<ShortClip>& clips, const TimelineDocument& document)
{
    // Same length and order as `clips`, which is what lets the loop pair lines[i] with clips[i].
    std::vector<std::string> lines = shortClipNames(clips, document);
    for (std::size_t i = 0; i < clips.size(); ++i)
        lines[i] += " can\u2019t play all of its sound: " + clips[i].shortfall.text();
    return lines;
}

HeldSoundSpan heldSoundSpan(std::int64_t spanStart, std::int64_t spanFrames, std::int64_t mediaFrames)
{
    if (spanFrames < 1)
        return {};
    // Not a plain +, because signed overflow near the int64 limit would be undefined.
    const std::int64_t spanEnd = addSaturating(spanStart, spanFrames);
    const std::int64_t first = std::max<std::int64_t>(spanStart, 0);
    // The span is clipped to [0, mediaFrames), a negative media length counting as 0. A span of
    // 500 frames from -100 over 300 media frames ends at 400; first is 0 and end is 300, so the
    // result is offset 100, frames 300.
    const std::int64_t end = std::min(spanEnd, std::max<std::int64_t>(0, mediaFrames));
    // Reached when the span lies wholly before frame 0 or past the media's end; the offset is then
    // 0 and carries no meaning.
    if (end <= first)
        return {};
    return {first - spanStart, end - first};
}

std::optional<ClipSoundShortfall> soundShortfall(std::int64_t essenceIndex, const StagedSoundLength& staged,
    std::int64_t spanStart, std::int64_t spanFrames, std::int64_t spanRateHz, const TimelineDocument& document)
{
    if (spanFrames < 1)
        return std::nullopt;
    const std::int64_t spanEnd = addSaturating(spanStart, spanFrames);
    const std::int64_t present = std::max<std::int64_t>(0, staged.frames);
    // Counts the gaps at both ends together: 500 frames from -100 over 300 media frames miss 100
    // before and 100 after, so 200.
    const std::int64_t missing = spanFrames - heldSoundSpan(spanStart, spanFrames, present).frames;
    if (missing < 1)
        return std::nullopt;
    ClipSoundShortfall shortfall;
    shortfall.embedded = isEmbeddedEssence(document, essenceIndex);
    shortfall.sampleRateHz = spanRateHz;
    shortfall.clipFrames = spanFrames;
    shortfall.missingFrames = missing;
    shortfall.mediaFrames = present;
    // The end decides when the clip runs past what the media holds; only a
    // clip that starts too early and ends within the media is told so.
    const std::int64_t described = describedEssenceFrames(document, essenceIndex, staged.sampleRateHz);
    // Frames are missing although the span ends within the media, so they must lie before frame 0.
    if (spanEnd <= present) {
        shortfall.cause = ClipSoundShortfall::Cause::beforeMediaStart;
        shortfall.declaredFrames = std::max(present, described);
    } else if (staged.headerFrames > present) {
        shortfall.cause = ClipSoundShortfall::Cause::mediaCutShort;
        shortfall.declaredFrames = staged.headerFrames;
    } else if (described > present) {
        shortfall.cause = ClipSoundShortfall::Cause::shorterThanDescribed;
        shortfall.declaredFrames = described;
    } else {
        // Neither the header nor the AAF claims more than is held, so the clip itself reaches too
        // far.
        shortfall.cause = ClipSoundShortfall::Cause::pastMediaEnd;
        shortfall.declaredFrames = std::max(present, described);
    }
    return shortfall;
}

std::optional<ClipSoundShortfall> soundShortfall(const std::vector<TimelineSourceReference>& references,
    std::int64_t spanStart, std::int64_t spanFrames, std::int64_t spanRateHz, const TimelineDocument& document,
    const StagedSoundLookup& staged, const UnstagedEssenceReason& unstaged)
{
    if (spanFrames < 1 || !staged)
        return std::nullopt;
    std::optional<ClipSoundShortfall> worst;
    std::vector<std::size_t> silentChannels;
    // Tells a clip with some silent channels from one where nothing staged; the latter gets no
    // shortfall from this function.
    bool anyStaged = false;
    for (std::size_t p = 0; p < references.size(); ++p) {
        const TimelineSourceReference& reference = references[p];
        const std::optional<StagedSoundLength> length =
            reference.essenceIndex ? staged(*reference.essenceIndex) : std::nullopt;
        if (!length) {
            // Position 0 is left out on purpose: a clip without its first channel is reported as
            // skipped elsewhere, not as short.
            if (p > 0 && unstaged)
                silentChannels.push_back(p);
            continue;
        }
        anyStaged = true;
        auto shortfall = soundShortfall(*reference.essenceIndex, *length, spanStart, spanFrames, spanRateHz, document);
        // The strict comparison keeps the earlier channel when two miss the same number of frames.
        if (shortfall && (!worst || shortfall->missingFrames > worst->missingFrames))
            worst = std::move(shortfall);
    }
    // A channel that gets nothing misses the whole span: the first of them
    // speaks for the clip.
    if (!silentChannels.empty() && anyStaged) {
        // This replaces any shortfall found above, since no channel can miss more than the whole
        // span.
        const std::size_t p = silentChannels.front();
        const TimelineSourceReference& reference = references[p];
        // Passing this one reference as a list of its own gets the reason for this channel, not
        // for the clip as a whole.
        const std::optional<ClipSkip> skip = clipSkip({reference}, document, unstaged);
        ClipSoundShortfall shortfall;
        shortfall.cause = ClipSoundShortfall::Cause::channelNotPlayable;
        shortfall.embedded = reference.essenceIndex && isEmbeddedEssence(document, *reference.essenceIndex);
        shortfall.sampleRateHz = spanRateHz;
        shortfall.clipFrames = spanFrames;
        shortfall.missingFrames = spanFrames;
        // Positions count from 0 and the text from 1, so p = 1 is told as channel 2. mediaFrames
        // and declaredFrames stay 0, as this cause's texts don't use them.
        shortfall.channel = static_cast<std::int64_t>(p) + 1;
        shortfall.channelReason = skip ? skip->reason : skippedClipReason(TimelineSourceDescription::noMedia);
        worst = std::move(shortfall);
    }
    return worst;
}

std::optional<ClipSoundShortfall> clipSoundShortfall(const TimelineClip& clip,
    const std::vector<TimelineSourceReference>& references, const std::optional<RationalTime>& sourceStart,
    std::int64_t sessionRateHz, const TimelineDocument& document, const StagedSoundLookup& staged,
    const UnstagedEssenceReason& unstaged)
{
    // The order matters: references is tested before front(), and the lookup is tested before it
    // is called. The last test drops clips whose first channel did not stage.
    if (!clip.timelineRange || !sourceStart || references.empty() || !references.front().essenceIndex || !staged
        || sessionRateHz < 1 || !staged(*references.front().essenceIndex))
        return std::nullopt;
    // Start and length come from one call at one rate, so both are in the same frames before they
    // are held against the media.
    const ClipFrameSpan span = clipFrameSpan(clip.timelineRange, *sourceStart, static_cast<double>(sessionRateHz));
    return soundShortfall(references, span.sourceStart, span.frames, sessionRateHz, document, staged, unstaged);
}

std::optional<ClipSoundShortfall> clipMediaShortfall(const TimelineClip& clip,
    const std::vector<TimelineSourceReference>& references, const std::optional<RationalTime>& sourceStart,
    const TimelineDocument& document, const StagedSoundLookup& staged, const UnstagedEssenceReason& unstaged)
{
    if (references.empty() || !references.front().essenceIndex || !staged)
        return std::nullopt;
    const std::optional<StagedSoundLength> first = staged(*references.front().essenceIndex);
    if (!first)
        return std::nullopt;
    // The first channel's rate places the span for all channels. A staged rate below 1 gives no
    // result, through the check in clipSoundShortfall.
    return clipSoundShortfall(clip, references, sourceStart, first->sampleRateHz, document, staged, unstaged);
}

} // namespace turnvale
