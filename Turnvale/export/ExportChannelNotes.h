#pragma once

#include "Turnvale/export/ClipExportPlanner.h"
#include "Turnvale/timeline-model/DescribedSoundFormat.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace turnvale {

// A source whose media holds more channels than the AAF names (a stereo file
// described as mono), and the channels of it the exported clips take. Plain
// value.
struct TakenChannels {
    std::string name;                    // the essence's display name
    std::string sourceMobID;             // lower-cased; empty when it has none
    std::vector<std::uint32_t> channels; // numbered from 1, ascending
    std::int64_t heldChannelCount = 0;
    std::int64_t describedChannelCount = 0;
    std::string disagreement; // "its media has 2 channels, but the AAF says 1"

    bool operator==(const TakenChannels&) const = default;
};

// For the exported clips that play media holding more channels than the AAF
// names: each such source, in document order, with the channels its clips
// read as the compile takes them. Empty when every exported clip's media
// holds the channels the AAF names, or no media staged.
std::vector<TakenChannels> takenChannels(const TimelineDocument& document,
    const std::vector<ExportClipSelection>& exported, const HeldSoundFormatLookup& heldFormat);

// What the written file holds of each, one line per source; the one place
// that words it for the sheet and every report. A Broadcast WAVE file, or an
// AAF that copies the opened file's record, holds the channels taken:
// "“dialog” is exported from channel 1 of the 2 its media holds: its media
// has 2 channels, but the AAF says 1." An AAF that embeds the source under a
// description written from its media (`describedFromMedia`, lower-cased
// source mob ids, as the routing foresees it or the writer reports it; empty
// for an audio export) holds them all, and says so: "“dialog” is embedded
// with the 2 channels its media holds, under a record that says 2 where the
// opened AAF says 1; its exported clips play channel 1."
std::vector<std::string> takenChannelNotes(
    const std::vector<TakenChannels>& taken, const std::set<std::string>& describedFromMedia);

} // namespace turnvale
