#pragma once

#include <string>

namespace turnvale {

// The banner at the top of the main window. Plain value.
struct HeaderBannerText {
    std::string title;
    std::string detail;
    std::string recoveryHint;
    bool operator==(const HeaderBannerText&) const = default;
};

} // namespace turnvale
