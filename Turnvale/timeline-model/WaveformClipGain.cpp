#include "Turnvale/timeline-model/WaveformClipGain.h"

namespace turnvale {

WaveformClipGain WaveformClipGain::make(const std::optional<TimelineGain>& staticGain, const std::optional<TimelineGain>& gainAutomation)
{
    std::optional<TimelineGain> clipGain = staticGain;
    if (clipGain && clipGain->role == TimelineGainRole::volumeAutomation)
        clipGain.reset();
    const float multiplier = ClipGainEnvelope::staticGainMultiplier(clipGain);

    std::optional<ClipGainEnvelope::AutomationCurve> curve;
    if (gainAutomation && gainAutomation->role == TimelineGainRole::clipGain)
        curve = ClipGainEnvelope::makeAutomationCurve(gainAutomation);
    if (!curve)
        return WaveformClipGain{Constant{multiplier}};

    ClipGainEnvelope envelope;
    envelope.staticGain = multiplier;
    envelope.automation = std::move(curve);
    envelope.clipDurationFrames = 1;
    return WaveformClipGain{Varying{std::move(envelope)}};
}

} // namespace turnvale
