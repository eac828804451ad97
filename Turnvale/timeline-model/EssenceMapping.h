#pragma once

#include "Keelson/parse/AAFParsedEssence.h"
#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"
#include "Turnvale/timeline-model/TimelineEssence.h"

#include <vector>

namespace turnvale {

// Every parsed essence as a TimelineEssence, same length and order, so that
// essence indices stay list positions. A sample rate outside the playable
// rates (below 8 kHz or above 768 kHz), or a sample size or channel count
// above 64 (negatives included), is left out of the essence and appended to
// `rejections` (rate, size, channels per essence); 0 is left out without one.
// The values as the file writes them are kept apart (`written`).
// Pure; any thread; never throws.
[[nodiscard]] std::vector<TimelineEssence> mapEssences(const std::vector<keelson::AAFParsedEssence>& essences,
                                         std::vector<TimelineDescriptorRejection>& rejections);

} // namespace turnvale
