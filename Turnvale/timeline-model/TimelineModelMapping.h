#pragma once

#include "Keelson/parse/AAFParsedComposition.h"
#include "Keelson/parse/AAFParsedDocument.h"
#include "Keelson/parse/AAFParsedMarker.h"
#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineMarker.h"
#include "Turnvale/timeline-model/TimelineTimecode.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// The result of mapping one parsed document: the model, its warnings (the
// same list as document.mappingWarnings) and the values it cannot play (the
// composition timecode's first, then the essences' in essence order).
struct TimelineModelMapping {
    TimelineDocument document;
    std::vector<std::string> warnings;
    std::vector<TimelineDescriptorRejection> rejections;
};

// The one entry point of the timeline mapping, called once per open after a
// successful parse. Never fails and never throws: what it cannot represent
// becomes an absent field, a warning or a rejection. Pure; any thread.
[[nodiscard]] TimelineModelMapping mapParsedDocument(const keelson::AAFParsedDocument& parsed,
                                       std::optional<std::filesystem::path> fileURL);

// The composition's start timecode when it is marked present, its frame rate
// is 1 to 65,535 and its start lies within one timecode day; otherwise none,
// with a `frameRate` or `startTimecode` rejection appended for a present one.
// `timecode` is none when the document has no composition.
[[nodiscard]] std::optional<TimelineTimecode> validateCompositionTimecode(const std::optional<keelson::AAFParsedTimecode>& timecode,
                                                            std::vector<TimelineDescriptorRejection>& rejections);

// Markers with a usable rate, ascending by position (stable); `id` is the
// position in the parsed list, so skipped markers leave gaps.
[[nodiscard]] std::vector<TimelineMarker> mapMarkers(const std::vector<keelson::AAFParsedMarker>& markers);

} // namespace turnvale
