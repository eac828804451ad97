#pragma once

#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// "a", "a and b", "a, b and c" (no serial comma); empty for no items.
[[nodiscard]] std::string joinNaturalList(const std::vector<std::string>& items);

// The open alert's sentence about a document's rejections, naming the fields
// and what follows from them; none when there is nothing to say.
// `silentClipCount` is the caller's count of clips that will play silence
// (0 when it does not count them).
[[nodiscard]] std::optional<std::string> rejectionSummary(const std::vector<TimelineDescriptorRejection>& rejections,
                                            std::int64_t silentClipCount);

} // namespace turnvale
