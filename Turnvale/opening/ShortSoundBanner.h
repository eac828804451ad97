#pragma once

#include "Turnvale/opening/HeaderBannerText.h"
#include "Turnvale/timeline-model/ClipSoundShortfall.h"
#include "Turnvale/timeline-model/DescribedSoundFormat.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

#include <optional>
#include <string>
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

// What the open tells of an essence's sound that plays otherwise than its
// record says, its media (`held`) staged or not: "its rate 88201/2 is not a
// whole number of hertz; it plays at 44100 Hz" for a rate that plays at the
// nearest whole hertz (keelson::playingSampleRateHz), and "its 32-bit samples
// are no floating-point sound; they play as the 32-bit integers they hold"
// for embedded samples its record reads as floating point that staging found
// were not, and "8000 samples are not a number: silent" for those of a
// floating-point record that are not sound. Empty when it plays as its
// record says. Pure.
std::vector<std::string> soundReadingTexts(const TimelineEssence& essence, const std::optional<HeldSoundFormat>& held);

// The banner that names the clips with such sound, each with its texts; none
// when there are none. Pure.
std::optional<HeaderBannerText> soundReadingBanner(const TimelineDocument& document, const HeldSoundFormatLookup& held);

} // namespace turnvale
