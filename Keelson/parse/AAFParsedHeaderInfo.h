#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace keelson {

class DictDecoder;

// The Header's version pair; both keys required.
struct AAFParsedHeaderVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;

    bool operator==(const AAFParsedHeaderVersion&) const = default;

    static AAFParsedHeaderVersion decode(const DictDecoder& decoder);
};

// Facts from the file's Header object; every field optional, so an empty map
// gives a header with nothing known.
struct AAFParsedHeaderInfo {
    std::optional<std::string> lastModified;       // RFC 3339, UTC, whole seconds, "Z"
    std::optional<AAFParsedHeaderVersion> version;
    std::optional<std::int64_t> objectModelVersion;
    std::optional<std::string> operationalPattern; // 8-4-4-4-12 lower-case hex

    bool operator==(const AAFParsedHeaderInfo&) const = default;

    static AAFParsedHeaderInfo decode(const DictDecoder& decoder);
};

} // namespace keelson
