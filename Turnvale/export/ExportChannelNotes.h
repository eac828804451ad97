#pragma once

#include "Turnvale/export/ClipExportPlanner.h"
#include "Turnvale/timeline-model/DescribedSoundFormat.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

#include <string>
#include <vector>

namespace turnvale {

// For the exported clips that play media holding more channels than the AAF
// names (a stereo file described as mono): which of its channels the export
// takes, as the clips play them, one line per source in document order:
// "“dialog” is exported from channel 1 of the 2 its media holds: its media
// has 2 channels, but the AAF says 1." Empty when every exported clip's media
// holds the channels the AAF names, or no media staged.
std::vector<std::string> takenChannelNotes(const TimelineDocument& document,
    const std::vector<ExportClipSelection>& exported, const HeldSoundFormatLookup& heldFormat);

} // namespace turnvale
