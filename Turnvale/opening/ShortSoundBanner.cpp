/*
 * Builds the header banners that tell the user where sound is missing, differs from the AAF's
 * description or is read in another way. The two banners about essences share one walk over tracks
 * and clips, which asks a callback for the texts of each essence and makes one line per clip with
 * something to tell. Each of the three banners is absent when there is nothing to tell, names a
 * single clip in its detail, and for several gives a count in the detail and a shortened list in
 * the hint.
 */
#include "Turnvale/opening/ShortSoundBanner.h"

#include "Turnvale/platform/TextJoin.h"

#include <fmt/format.h>

#include "Keelson/model/PlayableSoundFormat.h"

#include <algorithm>
#include <functional>

namespace turnvale {

namespace {

// Longest list of clips in a banner; the closing line that counts the rest comes on top of it.
constexpr std::size_t kListedClips = 10;

// The first ten of `lines`, and how many more there are.
std::vector<std::string> listedLines(std::vector<std::string> lines)
{
    if (lines.size() <= kListedClips)
        return lines;
    // Taken before the resize, which would lose the count: 12 lines become ten and "…and 2 more."
    const std::size_t more = lines.size() - kListedClips;
    lines.resize(kListedClips);
    lines.push_back(fmt::format("\u2026and {} more.", more));
    return lines;
}

// "<clip>: <text>; <text>" for each clip, in order, whose essences `told`
// gives texts for (each essence once).
std::vector<std::string> clipLines(
    const TimelineDocument& document, const std::function<std::vector<std::string>(std::int64_t)>& told)
{
    std::vector<std::string> lines;
    for (const TimelineTrack& track : document.tracks) {
        for (const TimelineClip& clip : track.clips) {
            // Kept per clip, so an essence referenced twice in one clip is told once, while
            // another clip using it gets its own line.
            std::vector<std::int64_t> essences;
            std::vector<std::string> texts;
            for (const TimelineSourceReference& reference : clip.sourceReferences) {
                // A reference without an essence index becomes -1 and is skipped by the range
                // check, as is an index past the end of the essences. Callbacks can therefore
                // index document.essences directly.
                const std::int64_t index = reference.essenceIndex.value_or(-1);
                if (index < 0 || static_cast<std::size_t>(index) >= document.essences.size()
                    || std::find(essences.begin(), essences.end(), index) != essences.end())
                    continue;
                essences.push_back(index);
                for (std::string& text : told(index)) texts.push_back(std::move(text));
            }
            // Clips with nothing to tell leave no line, so the number of lines is the number of
            // affected clips.
            if (!texts.empty())
                lines.push_back(clipCall(track, clip, document) + ": " + joined(texts, "; "));
        }
    }
    return lines;
}

} // namespace

std::optional<HeaderBannerText> shortSoundBanner(const std::vector<ShortClip>& clips, const TimelineDocument& document)
{
    if (clips.empty())
        return std::nullopt;
    const std::vector<std::string> lines = listedLines(shortClipLines(clips, document));
    HeaderBannerText banner;
    banner.title = "Sound missing";
    if (clips.size() == 1) {
        banner.detail = lines.front() + ".";
        banner.recoveryHint = "The rest of the clip plays; where its sound is missing it is silent.";
        return banner;
    }
    double seconds = 0;
    for (const ShortClip& clip : clips)
        if (clip.shortfall.sampleRateHz > 0)
            seconds +=
                static_cast<double>(clip.shortfall.missingFrames) / static_cast<double>(clip.shortfall.sampleRateHz);
    banner.detail = fmt::format(
        "{} clips can\u2019t play all of their sound: {} of it is missing in all and is silent; the rest plays.",
        clips.size(), soundDurationText(seconds));
    banner.recoveryHint = joined(lines, "\n");
    return banner;
}

std::optional<HeaderBannerText> mediaFormatBanner(const TimelineDocument& document, const HeldSoundFormatLookup& held)
{
    using Field = DescribedSoundFormat::Field;
    // With no lookup there is no media format to hold against the AAF's.
    if (!held)
        return std::nullopt;
    std::vector<std::string> lines = clipLines(document, [&](std::int64_t index) {
        const DescribedSoundFormat format =
            describedSoundFormat(document.essences[static_cast<std::size_t>(index)], held(index));
        std::vector<std::string> texts;
        // Only these two fields are compared here; a difference in rate raises no line in this
        // banner.
        for (const Field field : {Field::channelCount, Field::sampleSize})
            if (format.disagrees(field))
                texts.push_back(format.disagreementText(field));
        return texts;
    });
    if (lines.empty())
        return std::nullopt;
    const std::string plays = "plays the channels the AAF names, with the samples its media holds. If that "
                              "isn\u2019t the media the AAF means, re-export the sequence from your editing system.";
    HeaderBannerText banner;
    banner.title = "Media differs from the AAF";
    if (lines.size() == 1) {
        banner.detail = lines.front() + ".";
        banner.recoveryHint = "It " + plays;
        return banner;
    }
    // Counts the lines before they are moved into listedLines below, so the number covers clips
    // the list leaves out.
    banner.detail = fmt::format("{} clips\u2019 media hold other channels or samples than the AAF says.", lines.size());
    banner.recoveryHint = "Each " + plays + "\n" + joined(listedLines(std::move(lines)), "\n");
    return banner;
}

std::vector<std::string> soundReadingTexts(const TimelineEssence& essence, const std::optional<HeldSoundFormat>& held)
{
    std::vector<std::string> texts;
    const std::optional<TimelineWrittenRate>& rate = essence.written.sampleRate;
    // The text names the essence's rate as the one played, so it is given only if the held media
    // has that same rate or its format is unknown.
    if (rate && essence.sampleRateHz && (!held || held->sampleRateHz == *essence.sampleRateHz)
        && !keelson::playsAtWrittenRate(rate->numerator, rate->denominator))
        texts.push_back(fmt::format("its rate {} is not a whole number of hertz; it plays at {} Hz",
            writtenValueText(rate), *essence.sampleRateHz));
    // Needs the held format, both to know that the samples are integers and to name their size,
    // which the text uses twice.
    if (essence.isEmbedded == true && essence.isFloat == true && held && !held->floatingPoint)
        texts.push_back(fmt::format("its {0}-bit samples are no floating-point sound; they play as the {0}-bit "
                                    "integers they hold",
            held->bitsPerSample));
    if (held && held->silentSamples > 0)
        texts.push_back(silentSamplesText(held->silentSamples));
    return texts;
}

std::optional<HeaderBannerText> soundReadingBanner(const TimelineDocument& document, const HeldSoundFormatLookup& held)
{
    const std::vector<std::string> lines = clipLines(document, [&](std::int64_t index) {
        // Without a lookup the held format is passed as absent. The texts on floating point and
        // silent samples then drop out, but the one on the written rate can still appear.
        return soundReadingTexts(document.essences[static_cast<std::size_t>(index)], held ? held(index) : std::nullopt);
    });
    if (lines.empty())
        return std::nullopt;
    const std::string remedy = "If that isn\u2019t the sound the AAF means, re-export the sequence from your "
                               "editing system.";
    HeaderBannerText banner;
    banner.title = "Sound read otherwise than the AAF says";
    if (lines.size() == 1) {
        banner.detail = lines.front() + ".";
        banner.recoveryHint = remedy;
        return banner;
    }
    banner.detail = fmt::format("{} clips\u2019 sound plays otherwise than the AAF says.", lines.size());
    // The remedy leads and the clips follow on their own lines, at most ten of them; the detail
    // above gives the full count.
    banner.recoveryHint = remedy + "\n" + joined(listedLines(lines), "\n");
    return banner;
}

} // namespace turnvale
