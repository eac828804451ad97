/*
 * Words the reason a clip yields no file, and sums up over a plan's channels what their media
 * cannot give. The two channel queries work only from figures already stored in the plan, so they
 * open no file and can be asked at any time.
 */
#include "Turnvale/export/ClipExportPlan.h"

#include <algorithm>
#include <limits>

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
    // The comparison is strict, so of channels that lack equally much the first is reported.
    std::optional<ClipSoundShortfall> worst;
    for (const ClipExportChannelSource& channel : channels)
        if (channel.soundShortfall && (!worst || channel.soundShortfall->missingFrames > worst->missingFrames))
            worst = channel.soundShortfall;
    return worst;
}

std::int64_t ClipExportPlan::silencedSamples() const
{
    std::int64_t total = 0;
    std::vector<std::int64_t> counted;
    for (const ClipExportChannelSource& channel : channels) {
        // Channels of one essence each carry that essence's whole count. Two channels of essence 3
        // with 480 samples each add 480, not 960.
        if (std::find(counted.begin(), counted.end(), channel.essenceIndex) != counted.end())
            continue;
        counted.push_back(channel.essenceIndex);
        // A negative count adds nothing. On overflow the builtin has already stored the wrapped
        // sum, so it is overwritten with the maximum.
        if (__builtin_add_overflow(total, std::max<std::int64_t>(0, channel.silencedSamples), &total))
            total = std::numeric_limits<std::int64_t>::max();
    }
    return total;
}

} // namespace turnvale
