#pragma once

#include <optional>
#include <string>

namespace keelson {

class DictDecoder;

// One Identification record of the Header: which application wrote or
// modified the file. Every field optional.
struct AAFParsedIdentification {
    std::optional<std::string> companyName;
    std::optional<std::string> productName;
    std::optional<std::string> productVersionString;
    std::optional<std::string> platform;
    std::optional<std::string> date;           // same form as the header's lastModified
    std::optional<std::string> productID;      // 8-4-4-4-12 text form
    std::optional<std::string> generationAUID; // 8-4-4-4-12 text form

    bool operator==(const AAFParsedIdentification&) const = default;

    static AAFParsedIdentification decode(const DictDecoder& decoder);
};

} // namespace keelson
