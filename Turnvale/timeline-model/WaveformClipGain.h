#pragma once

#include "Turnvale/timeline-model/ClipGainEnvelope.h"
#include "Turnvale/timeline-model/TimelineGain.h"

#include <optional>
#include <variant>

namespace turnvale {

// How the timeline view scales a clip's waveform: clip gain and its
// automation, never fades or volume automation. Value; any thread.
struct WaveformClipGain {
    struct Constant {
        float multiplier = 1;
        bool operator==(const Constant&) const = default;
    };
    struct Varying {
        ClipGainEnvelope envelope;
        bool operator==(const Varying&) const = default;
    };

    std::variant<Constant, Varying> value;

    [[nodiscard]] static WaveformClipGain make(const TimelineGain* staticGain, const TimelineGain* gainAutomation);

    bool operator==(const WaveformClipGain&) const = default;
};

} // namespace turnvale
