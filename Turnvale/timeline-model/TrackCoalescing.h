#pragma once

#include "Keelson/parse/AAFParsedTrack.h"
#include "Turnvale/timeline-model/TimelineRational.h"
#include "Turnvale/timeline-model/TimelineTrack.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// Merges the parsed sound slots that share a non-zero track number into one
// track each, in order of first appearance; slots numbered 0 stay alone.
// Disagreeing slots are merged under the lead's settings with a warning.
// Pure; any thread; never throws.
[[nodiscard]] std::vector<TimelineTrack> coalesceTracks(const std::vector<keelson::AAFParsedTrack>& tracks,
                                          const std::optional<TimelineRational>& documentEditRate,
                                          std::vector<std::string>& warnings);

// One group (positions into `tracks`, lead first) as the track at output index
// `trackIndex`. `clipCounter` hands out document-wide clip ids and is advanced.
[[nodiscard]] TimelineTrack buildCoalescedTrack(const std::vector<std::size_t>& group,
                                  const std::vector<keelson::AAFParsedTrack>& tracks, std::int64_t trackIndex,
                                  const std::optional<TimelineRational>& documentEditRate,
                                  std::vector<std::string>& warnings, std::int64_t& clipCounter);

} // namespace turnvale
