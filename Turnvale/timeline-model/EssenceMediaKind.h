#pragma once

#include "Turnvale/timeline-model/TimelineEssence.h"

#include <optional>
#include <string_view>

namespace turnvale {

// What an essence's media is, as the summary counts it and the inspector names
// it. Embedded sound is what its descriptor's class says it is; linked media is
// read by its own header, a WAVE file (or converted to one), whichever class
// describes it.
enum class EssenceMediaKind { embeddedPCM, embeddedWAVE, embeddedAIFC, externalWAVE };

// None for embedded sound of another type name (exact, case-sensitive: "PCM",
// "WAVE", "AIFC"). An essence that does not say whether it is embedded counts
// as linked WAVE media only where it is described as WAVE.
[[nodiscard]] std::optional<EssenceMediaKind> essenceMediaKind(const TimelineEssence& essence);

// The container's name: "PCM", "WAVE" or "AIFC".
[[nodiscard]] std::string_view mediaContainerName(EssenceMediaKind kind);

} // namespace turnvale
