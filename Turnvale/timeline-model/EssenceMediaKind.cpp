/*
 * Sorts an essence by where its sound lies and its exact type name, and names the container of
 * each kind.
 */
#include "Turnvale/timeline-model/EssenceMediaKind.h"

namespace turnvale {

std::optional<EssenceMediaKind> essenceMediaKind(const TimelineEssence& essence)
{
    const std::string_view type = essence.typeName ? std::string_view(*essence.typeName) : std::string_view();
    // True when the flag is present and false; an absent flag goes on to the next test.
    if (essence.isEmbedded == false)
        return EssenceMediaKind::externalWAVE;
    if (!essence.isEmbedded)
        return type == "WAVE" ? std::optional(EssenceMediaKind::externalWAVE) : std::nullopt;
    if (type == "PCM")
        return EssenceMediaKind::embeddedPCM;
    if (type == "WAVE")
        return EssenceMediaKind::embeddedWAVE;
    if (type == "AIFC")
        return EssenceMediaKind::embeddedAIFC;
    return std::nullopt;
}

std::string_view mediaContainerName(EssenceMediaKind kind)
{
    switch (kind) {
    case EssenceMediaKind::embeddedPCM:
        return "PCM";
    case EssenceMediaKind::embeddedAIFC:
        return "AIFC";
    case EssenceMediaKind::embeddedWAVE:
    case EssenceMediaKind::externalWAVE:
        // Both WAVE kinds leave the switch for the shared return, which also gives the function a
        // result for a value outside the enumerators.
        break;
    }
    return "WAVE";
}

} // namespace turnvale
