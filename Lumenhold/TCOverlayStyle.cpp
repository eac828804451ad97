/*
 * Reads the overlay's style from text: apply writes each known key of a spec over its field, and
 * colorFromHex turns a colour string into bytes. apply stores colours as given without parsing
 * them, so an unreadable one only shows when colorFromHex is called on it. Tokens are applied in
 * the order hp::tokens yields them, so the last of a repeated key wins.
 */
#include "Lumenhold/TCOverlayStyle.h"

#include "Turnvale/playback/HelperProtocolText.h"

#include <charconv>

namespace lumenhold {

namespace hp = turnvale::helperprotocol;

namespace {

// Any other word, "yes" or "TRUE" included, means off.
bool flagValue(std::string_view value) { return value == "1" || value == "true"; }

} // namespace

void TCOverlayStyle::apply(std::string_view spec)
{
    for (std::string_view token : hp::tokens(spec)) {
        // The key is the first non-empty run that ends at "="; the value is
        // everything after that "=" and may itself hold "=".
        const std::size_t keyStart = token.find_first_not_of('=');
        if (keyStart == std::string_view::npos)
            continue;
        const std::size_t equals = token.find('=', keyStart);
        if (equals == std::string_view::npos)
            continue;
        // For "=size=0.1" the key is "size" and the value "0.1".
        const std::string_view key = token.substr(keyStart, equals - keyStart);
        const std::string_view value = token.substr(equals + 1);
        if (value.empty())
            continue;
        if (key == "on") {
            enabled = flagValue(value);
        } else if (key == "size") {
            sizeFraction = hp::readDouble(value).value_or(sizeFraction);
        } else if (key == "x") {
            posX = hp::readDouble(value).value_or(posX);
        } else if (key == "y") {
            posY = hp::readDouble(value).value_or(posY);
        } else if (key == "color") {
            textColorHex = std::string(value);
        } else if (key == "box") {
            boxEnabled = flagValue(value);
        } else if (key == "boxcolor") {
            boxColorHex = std::string(value);
        } else if (key == "font") {
            fontName = std::string(value);
            // Underscores stand for spaces: "Helvetica_Neue" names "Helvetica Neue".
            for (char& c : fontName)
                if (c == '_')
                    c = ' ';
        }
    }
}

std::optional<OverlayColor> colorFromHex(std::string_view text)
{
    if (text.starts_with('#'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::string_view digits = text;
    // from_chars accepts no plus sign, so it is taken off here; the length checks below still
    // count it, as they look at text.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // The number must reach the end of the text: "12G456" stops at the G and is refused.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    const auto byte = [value](int shift) { return static_cast<uint8_t>((value >> shift) & 0xff); };
    // The length decides the layout: "000000A6" is black with alpha 166, "FF8000" is 255, 128, 0
    // and opaque.
    if (text.size() == 8)
        return OverlayColor{byte(24), byte(16), byte(8), byte(0)};
    if (text.size() == 6)
        return OverlayColor{byte(16), byte(8), byte(0), 255};
    return std::nullopt;
}

} // namespace lumenhold
