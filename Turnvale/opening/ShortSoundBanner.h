#pragma once

#include "Turnvale/opening/HeaderBannerText.h"
#include "Turnvale/timeline-model/ClipSoundShortfall.h"
#include "Turnvale/timeline-model/DescribedSoundFormat.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

#include <optional>
#include <vector>

namespace turnvale {

// The banner that tells of the clips whose media cannot give all of their
// sound: how many, how much is missing in all, and each clip's line (the
// first ten) in the hint. None when every clip plays in full. Pure.
std::optional<HeaderBannerText> shortSoundBanner(const std::vector<ShortClip>& clips, const TimelineDocument& document);

// The banner that names the clips whose staged media (`held`) holds another
// channel count or sample size than the AAF says (describedSoundFormat's
// rule), with what each holds and what the AAF says: each plays the channels
// the AAF names, with its media's samples. None when every media agrees.
// Pure.
std::optional<HeaderBannerText> mediaFormatBanner(const TimelineDocument& document, const HeldSoundFormatLookup& held);

} // namespace turnvale
