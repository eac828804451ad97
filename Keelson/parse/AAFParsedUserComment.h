#pragma once

#include <optional>
#include <string>

namespace keelson {

class DictDecoder;

// One user comment (tagged value) of a composition or essence. `value` is a
// text value unchanged or an integer in decimal; absent for other kinds.
struct AAFParsedUserComment {
    std::optional<std::string> name;
    std::optional<std::string> value;

    bool operator==(const AAFParsedUserComment&) const = default;

    static AAFParsedUserComment decode(const DictDecoder& decoder);
};

} // namespace keelson
