#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenhold {

// The helper's copy of the timecode overlay style, read from the tcstyle
// command's spec string. Value type.
struct TCOverlayStyle {
    bool enabled = false;
    double sizeFraction = 0.07; // text height as a fraction of the view height
    double posX = 0.5;          // box centre, fraction of the width from the left
    double posY = 0.9;          // box centre, fraction of the height from the top
    std::string textColorHex = "FFFFFFFF";
    bool boxEnabled = true;
    std::string boxColorHex = "000000A6";
    std::string fontName = "Helvetica Neue";

    // Applies the key=value pairs of a spec string over this style. Unknown
    // keys, pairs without both parts and unreadable numbers leave fields as
    // they are; no value is range-checked here.
    void apply(std::string_view spec);

    bool operator==(const TCOverlayStyle&) const = default;
};

struct OverlayColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;
    bool operator==(const OverlayColor&) const = default;
};

// "RRGGBBAA" or "RRGGBB" (opaque), an optional leading "#"; nothing otherwise.
std::optional<OverlayColor> colorFromHex(std::string_view text);

} // namespace lumenhold
