#pragma once

#include "Keelson/parse/AAFParsedMobID.h"
#include "Keelson/parse/AAFParsedRational.h"

#include <cstdint>
#include <optional>

namespace keelson {

class DictDecoder;

// Which essence, and which channel of it, plays one channel of a clip.
struct AAFParsedSourceReference {
    std::int64_t essenceIndex = -1; // `index` of a document essence; -1: none linked
    std::int64_t channel = 0;       // 1-based within the clip
    std::optional<AAFParsedMobID> sourceMobID;
    std::optional<AAFParsedMobID> masterMobID;
    std::int64_t sourceMobSlotID = 0;
    std::int64_t masterMobSlotID = 0;
    std::optional<AAFParsedRational> slotEditRate;
    std::int64_t slotOriginEditUnits = 0; // in the referenced slot's own edit units

    bool operator==(const AAFParsedSourceReference&) const = default;

    // "essence_index" absent or null gives -1.
    static AAFParsedSourceReference decode(const DictDecoder& decoder);
};

} // namespace keelson
