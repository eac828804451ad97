#include "Turnvale/opening/ShortSoundBanner.h"

#include "Turnvale/platform/TextJoin.h"

#include <fmt/format.h>

namespace turnvale {

namespace {

constexpr std::size_t kListedShortClips = 10;

} // namespace

std::optional<HeaderBannerText> shortSoundBanner(const std::vector<ShortClip>& clips, const TimelineDocument& document)
{
    if (clips.empty())
        return std::nullopt;
    const std::vector<ShortClip> listed(
        clips.begin(), clips.begin() + static_cast<std::ptrdiff_t>(std::min(clips.size(), kListedShortClips)));
    std::vector<std::string> lines = shortClipLines(listed, document);
    if (clips.size() > listed.size())
        lines.push_back(fmt::format("\u2026and {} more.", clips.size() - listed.size()));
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

} // namespace turnvale
