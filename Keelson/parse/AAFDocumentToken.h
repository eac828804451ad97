#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace keelson {

class DictDecoder;

// Names a parsed document that the parser keeps for later reads of its
// embedded essence. Made from any text; equal and hashed as its text.
struct AAFDocumentToken {
    std::string rawValue;

    bool operator==(const AAFDocumentToken&) const = default;

    // A plain text value.
    static AAFDocumentToken decode(const DictDecoder& decoder);
};

} // namespace keelson

template <>
struct std::hash<keelson::AAFDocumentToken> {
    std::size_t operator()(const keelson::AAFDocumentToken& token) const noexcept {
        return std::hash<std::string>{}(token.rawValue);
    }
};
