/*
 * Checks which of a clip's two gains, static and automated, shape its waveform. Each row passes
 * both to WaveformClipGain::make as pointers, null where the gain is absent, and expects either a
 * constant or a varying result. The role attached to a gain decides whether it takes part.
 */
#include "Turnvale/timeline-model/ClipGainEnvelope.h"
#include "Turnvale/timeline-model/WaveformClipGain.h"
#include "tests/Turnvale/timeline-model/TimelineModelTestBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using Curve = ClipGainEnvelope::AutomationCurve;
using test::constantGain;
using test::gp;
using test::variableGain;

TEST(WaveformClipGainTest, UsesClipGainOnly)
{
    using Role = TimelineGainRole;
    const auto half = constantGain(TimelineRational{1, 2}, Role::clipGain);
    const auto ramp = [](std::optional<Role> role) { return variableGain({gp(0, 1, 1, 1), gp(1, 1, 1, 4)}, role); };
    const Curve rampCurve{{{0, 1.0f}, {1, 0.25f}}, TimelineInterpolation::power()};
    // The static gain is not multiplied into the curve points but kept beside them in the
    // envelope, so 0.5 and the ramp from 1 to 0.25 remain separate values.
    const auto varying = [&](float multiplier) {
        ClipGainEnvelope envelope;
        envelope.staticGain = multiplier;
        envelope.automation = rampCurve;
        envelope.clipDurationFrames = 1;
        return WaveformClipGain{WaveformClipGain::Varying{envelope}};
    };
    const auto constant = [](float multiplier) { return WaveformClipGain{WaveformClipGain::Constant{multiplier}}; };

    struct Row { const char* name; std::optional<TimelineGain> staticGain, automation; WaveformClipGain expected; };
    // A missing role is read differently on the two sides: a static gain without one still
    // applies, so 1/4 gives 0.25, while automation without one is dropped and leaves the static
    // 0.5.
    const std::vector<Row> rows = {
        {"nothing", std::nullopt, std::nullopt, constant(1)},
        {"static clip gain", half, std::nullopt, constant(0.5f)},
        {"static gain without role", constantGain(TimelineRational{1, 4}), std::nullopt, constant(0.25f)},
        {"static volume automation ignored", constantGain(TimelineRational{1, 2}, Role::volumeAutomation), std::nullopt, constant(1)},
        {"clip gain automation", half, ramp(Role::clipGain), varying(0.5f)},
        {"volume automation ignored", half, ramp(Role::volumeAutomation), constant(0.5f)},
        {"automation without role ignored", half, ramp(std::nullopt), constant(0.5f)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WaveformClipGain::make(
                      row.staticGain ? &*row.staticGain : nullptr, row.automation ? &*row.automation : nullptr),
            row.expected);
    }
}

} // namespace
} // namespace turnvale
