#include "Turnvale/opening/ShortSoundBanner.h"

#include "Turnvale/platform/TextJoin.h"

#include <fmt/format.h>

#include <algorithm>

namespace turnvale {

namespace {

constexpr std::size_t kListedClips = 10;

// The first ten of `lines`, and how many more there are.
std::vector<std::string> listedLines(std::vector<std::string> lines)
{
    if (lines.size() <= kListedClips)
        return lines;
    const std::size_t more = lines.size() - kListedClips;
    lines.resize(kListedClips);
    lines.push_back(fmt::format("\u2026and {} more.", more));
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
    if (!held)
        return std::nullopt;
    std::vector<std::string> lines;
    for (const TimelineTrack& track : document.tracks) {
        for (const TimelineClip& clip : track.clips) {
            std::vector<std::int64_t> essences;
            std::vector<std::string> texts;
            for (const TimelineSourceReference& reference : clip.sourceReferences) {
                const std::int64_t index = reference.essenceIndex.value_or(-1);
                if (index < 0 || static_cast<std::size_t>(index) >= document.essences.size()
                    || std::find(essences.begin(), essences.end(), index) != essences.end())
                    continue;
                essences.push_back(index);
                const DescribedSoundFormat format =
                    describedSoundFormat(document.essences[static_cast<std::size_t>(index)], held(index));
                for (const Field field : {Field::channelCount, Field::sampleSize})
                    if (format.disagrees(field))
                        texts.push_back(format.disagreementText(field));
            }
            if (!texts.empty())
                lines.push_back(clipCall(track, clip, document) + ": " + joined(texts, "; "));
        }
    }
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
    banner.detail = fmt::format("{} clips\u2019 media hold other channels or samples than the AAF says.", lines.size());
    banner.recoveryHint = "Each " + plays + "\n" + joined(listedLines(std::move(lines)), "\n");
    return banner;
}

} // namespace turnvale
