#pragma once

#include "Turnvale/opening/HeaderBannerText.h"
#include "Turnvale/timeline-model/ClipSoundShortfall.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

#include <optional>
#include <vector>

namespace turnvale {

// The banner that tells of the clips whose media cannot give all of their
// sound: how many, how much is missing in all, and each clip's line (the
// first ten) in the hint. None when every clip plays in full. Pure.
std::optional<HeaderBannerText> shortSoundBanner(const std::vector<ShortClip>& clips, const TimelineDocument& document);

} // namespace turnvale
