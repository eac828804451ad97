#pragma once

#include "Turnvale/export/ExportChannelNotes.h"
#include "Turnvale/opening/OpenDamage.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace turnvale {

// What an export tells of the sources it writes, the sheet foreseeing it and
// the report telling it alike: the open's damage the export carries, for an
// AAF export the damaged records it writes afresh from the media, then which
// channels of their media the exported clips take, as the written file holds
// them. `carried`: the lower-cased source mob ids an AAF export carries
// (collectCarriedSourceMobIDs); `describedFromMedia`: those it embeds under a
// description written from the media, as the routing foresees it or the
// writer reports it. Both are left empty for an audio export.
std::vector<std::string> exportSourceNotices(bool isAAFExport, const std::optional<std::string>& compositionName,
    const std::set<std::string>& carried, const std::set<std::string>& describedFromMedia, const OpenDamage& damage,
    const std::vector<TakenChannels>& taken);

} // namespace turnvale
