#pragma once

#include "Keelson/parse/AAFParsedMobID.h"

#include <cstdint>
#include <optional>
#include <string>

namespace keelson {

class DictDecoder;

// One composition mob of the file; the chosen one is topmost.
struct AAFParsedCompositionInfo {
    std::optional<std::string> name;
    std::optional<AAFParsedMobID> mobID;
    std::optional<std::string> usageCode;
    std::int64_t slotCount = 0;
    bool isTopmost = false;

    bool operator==(const AAFParsedCompositionInfo&) const = default;

    static AAFParsedCompositionInfo decode(const DictDecoder& decoder);
};

} // namespace keelson
