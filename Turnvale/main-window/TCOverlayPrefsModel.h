#pragma once

#include "Turnvale/playback/TCOverlayConfig.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace turnvale {

// An sRGB colour with opacity, each component 0...1.
struct OverlayColor {
    double red = 1;
    double green = 1;
    double blue = 1;
    double alpha = 1;

    bool operator==(const OverlayColor&) const = default;
};

// "RRGGBBAA" (8 digits) or the low three bytes as RGB with full opacity; an
// optional leading "#". Empty, non-hex or over-long text gives opaque white.
OverlayColor overlayColorFromHex(std::string_view text);
// Eight upper-case hex digits; components rounded to the nearest of 0...255.
// A colour with a component that is not a number gives opaque white.
std::string overlayHexFromColor(const OverlayColor& color);

// The window-burn style form: edits a copy of the configuration and reports
// every change at once; persists nothing itself. Main thread.
class TCOverlayPrefsModel {
public:
    static constexpr const char* title = "Timecode Overlay";
    static constexpr double minimumSize = 0.03;
    static constexpr double maximumSize = 0.2;

    // The fonts the video lane offers.
    static const std::vector<std::string>& standardFontChoices();

    TCOverlayPrefsModel(TCOverlayConfig config, std::function<void(const TCOverlayConfig&)> onChange,
        std::vector<std::string> fontChoices = standardFontChoices());

    const TCOverlayConfig& config() const { return config_; }
    const std::vector<std::string>& fontChoices() const { return fontChoices_; }

    // "Size — 7%".
    std::string sizeLabel() const;
    OverlayColor textColor() const { return overlayColorFromHex(config_.textColorHex); }
    OverlayColor boxColor() const { return overlayColorFromHex(config_.boxColorHex); }
    // The box colour picker is shown only with the box on.
    bool showsBoxColor() const { return config_.boxEnabled; }

    void setEnabled(bool enabled);
    void setPosX(double x);
    void setPosY(double y);
    void setSizeFraction(double size);
    void setTextColor(const OverlayColor& color);
    void setBoxEnabled(bool enabled);
    void setBoxColor(const OverlayColor& color);
    void setFontName(const std::string& name);

private:
    void change(const TCOverlayConfig& next);

    TCOverlayConfig config_;
    std::function<void(const TCOverlayConfig&)> onChange_;
    std::vector<std::string> fontChoices_;
};

} // namespace turnvale
