/*
 * Builds one list of notice lines about an export's sources in a fixed order: the damage lines,
 * for an AAF the line on records described from the media, then the channel notes.
 */
#include "Turnvale/export/run/ExportSourceNotices.h"

#include "Turnvale/export/AAFExportRouting.h"

namespace turnvale {

std::vector<std::string> exportSourceNotices(bool isAAFExport, const std::optional<std::string>& compositionName,
    const std::set<std::string>& carried, const std::set<std::string>& describedFromMedia, const OpenDamage& damage,
    const std::vector<TakenChannels>& taken)
{
    const std::set<std::string> copiedRecords = sourcesWithCopiedRecords(carried, describedFromMedia);
    std::vector<std::string> lines = OpenDamage::exportNotice(isAAFExport, compositionName, copiedRecords, damage);
    if (isAAFExport)
        if (const auto described =
                OpenDamage::describedFromMediaNotice(sourcesWithCopiedRecords(carried, copiedRecords), damage))
            lines.push_back(*described);
    // An audio export passes an empty set here, so the described ids affect these notes for an AAF
    // alone.
    for (std::string& note : takenChannelNotes(taken, isAAFExport ? describedFromMedia : std::set<std::string>{}))
        lines.push_back(std::move(note));
    return lines;
}

} // namespace turnvale
