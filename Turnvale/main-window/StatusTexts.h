#pragma once

#include "Turnvale/opening/DocumentSession.h"
#include "Turnvale/timeline-model/DescribedSoundFormat.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/transport/MetadataTiles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// The texts that tell what was opened: the status report printed when a
// session arrives, and the six summary tiles of the transport header. Pure;
// every number goes through C-locale formatting.

// The report is cut to this many user-perceived characters.
inline constexpr std::size_t maximumStatusTextCharacterCount = 6000;

// `text` cut to the limit, followed by "\n... status truncated ..." when cut.
std::string truncatedStatusText(const std::string& text);

// The status report of `session`; `current` is the coordinator's session now
// (a report for a session that is no longer current is the two-line form).
std::string sessionStatusReport(const DocumentSession* current, const DocumentSession& session,
                                const std::vector<std::string>& mappingWarnings);

// The sample format tile gives what each essence's staged media holds
// (`heldFormat`), else what the AAF describes.
std::vector<TransportHeaderItem> documentSummaryItems(
    const TimelineDocument& document, const HeldSoundFormatLookup& heldFormat = nullptr);
TransportHeaderItem countsItem(const TimelineDocument& document);
TransportHeaderItem startTimecodeItem(const TimelineDocument& document);
std::optional<std::string> mediaKindText(const TimelineDocument& document);
TransportHeaderItem timecodeFlavorItem(const TimelineDocument& document);
TransportHeaderItem sampleFormatItem(
    const TimelineDocument& document, const HeldSoundFormatLookup& heldFormat = nullptr);

// 1234567 -> "1,234,567".
std::string groupedCount(std::int64_t value);
// The predominant essence rate of the displayed document, else 48000.
std::int64_t displaySampleRate(const TimelineDocument* displayed);

} // namespace turnvale
