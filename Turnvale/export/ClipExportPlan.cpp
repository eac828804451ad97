#include "Turnvale/export/ClipExportPlan.h"

namespace turnvale {

std::string ClipExportExclusion::Reason::text() const
{
    switch (kind) {
    case Kind::essenceNotStaged:
        // The words the open's notice and the inspector give.
        return stagingReason.empty() ? mediaTroubleWords(MediaTrouble::notStaged) : stagingReason;
    case Kind::noSourceReference:
        return "clip has no source reference";
    case Kind::noSourceStart:
        return "clip has no source start time";
    case Kind::unusableSampleRate:
        return "essence sample rate unknown";
    case Kind::mixedChannelRates:
        return "clip's channels disagree on sample rate";
    case Kind::emptyExtent:
        return "clip resolves to zero samples";
    case Kind::unplayableDescription:
        return skippedClipReason(description);
    case Kind::soundMissing:
        return shortfall ? "none of its sound can be read \u2014 " + shortfall->reasonText()
                         : "none of its sound can be read";
    }
    return {};
}

std::optional<ClipSoundShortfall> ClipExportPlan::soundShortfall() const
{
    std::optional<ClipSoundShortfall> worst;
    for (const ClipExportChannelSource& channel : channels)
        if (channel.soundShortfall && (!worst || channel.soundShortfall->missingFrames > worst->missingFrames))
            worst = channel.soundShortfall;
    return worst;
}

} // namespace turnvale
