#pragma once

#include <optional>
#include <string>
#include <string_view>

class QSettings;

namespace turnvale {

// How the helper burns the timecode into the reference picture. Plain value,
// any thread; load/save touch the user settings (main thread).
struct TCOverlayConfig {
    bool enabled = true;
    double sizeFraction = 0.07; // of the picture view's height
    double posX = 0.5;          // box centre, fraction of the width from the left
    double posY = 0.9;          // box centre, fraction of the height from the top
    std::string textColorHex = "FFFFFFFF"; // RRGGBBAA, sRGB
    bool boxEnabled = true;
    std::string boxColorHex = "000000A6";
    std::string fontName = "Helvetica Neue";

    static constexpr const char* settingsKey = "referenceTCOverlayConfig";

    // The stored config, or the defaults when nothing usable is stored.
    static TCOverlayConfig load();
    static TCOverlayConfig load(QSettings& settings);
    void save() const;
    void save(QSettings& settings) const;

    // The JSON object with the field names as members. fromJSON answers none
    // unless all eight members are present with their JSON types.
    std::string toJSON() const;
    static std::optional<TCOverlayConfig> fromJSON(std::string_view bytes);

    // Colours that are not 8 hex digits and font names holding a control
    // character are replaced by the defaults: the style string goes down the
    // helper's command pipe, and a stored value must never add a command line.
    TCOverlayConfig sanitized() const;

    // "on=1 size=0.07 x=0.5 y=0.9 color=FFFFFFFF box=1 boxcolor=000000A6
    // font=Helvetica_Neue" for the defaults (built from the sanitized config).
    std::string helperStyleString() const;

    bool operator==(const TCOverlayConfig&) const = default;
};

bool isOverlayColorHex(std::string_view text);
bool hasControlCharacters(std::string_view utf8Text);

} // namespace turnvale
