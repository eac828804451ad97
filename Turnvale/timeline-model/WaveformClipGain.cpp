/*
 * Reduces a clip's static gain and gain automation to one constant multiplier, or to an envelope
 * holding both when there is a clip-gain curve.
 */
#include "Turnvale/timeline-model/WaveformClipGain.h"

namespace turnvale {

WaveformClipGain WaveformClipGain::make(const TimelineGain* staticGain, const TimelineGain* gainAutomation)
{
    const TimelineGain* clipGain = staticGain;
    // A gain with the volume automation role is handled as if no static gain had been given.
    if (clipGain && clipGain->role == TimelineGainRole::volumeAutomation)
        clipGain = nullptr;
    const float multiplier = ClipGainEnvelope::staticGainMultiplier(clipGain);

    std::optional<ClipGainEnvelope::AutomationCurve> curve;
    if (gainAutomation && gainAutomation->role == TimelineGainRole::clipGain)
        curve = ClipGainEnvelope::makeAutomationCurve(gainAutomation);
    // Automation with a role other than clipGain also ends here, leaving the static gain alone.
    if (!curve)
        return WaveformClipGain{Constant{multiplier}};

    ClipGainEnvelope envelope;
    envelope.staticGain = multiplier;
    envelope.automation = std::move(curve);
    envelope.clipDurationFrames = 1;
    return WaveformClipGain{Varying{std::move(envelope)}};
}

} // namespace turnvale
