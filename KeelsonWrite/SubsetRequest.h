#pragma once

#include "KeelsonWrite/AAFWriteIdentification.h"
#include "KeelsonWrite/IdentificationProperties.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace keelsonwrite {

// The writer core's request, built by the export entry points. Plain value.
struct SubsetRequest {
    std::filesystem::path sourceURL;
    // Created exclusively by the writer; nothing may exist there yet.
    std::filesystem::path destinationURL;
    std::string compositionMobIDHex;
    // Absent keeps every slot.
    std::optional<std::set<std::uint32_t>> keepSlotIDs;
    // Per SlotID, the component paths replaced by Fillers.
    std::map<std::uint32_t, std::vector<std::vector<std::int64_t>>> droppedClips;
    AAFWriteIdentification identification;
    IdentificationTimestamp timestamp;
    std::vector<std::uint8_t> generationAUIDBytesLE;
    std::string platform;
    // Lower-cased mob-ID hex -> WAV file to embed.
    std::optional<std::map<std::string, std::filesystem::path>> embeddedMedia;
    std::set<std::string> requiredEmbedMobIDHexes;
    std::optional<std::vector<std::uint32_t>> slotOrder;
    bool clipAddressed = false;
};

} // namespace keelsonwrite
