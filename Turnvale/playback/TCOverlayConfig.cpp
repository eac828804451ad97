/*
 * Checks the timecode overlay's style and converts it between the config struct, JSON bytes kept
 * in QSettings, and a one-line key=value string. Loading runs the stored bytes through the JSON
 * reader and then the sanitizer, and anything missing or malformed ends in the defaults instead of
 * an error. Saving writes the fields as they stand, so bad strings are repaired on load and again
 * when the style string is built. The JSON writer and reader must agree on key names and value
 * types.
 */
#include "Turnvale/playback/TCOverlayConfig.h"

#include "Turnvale/playback/HelperProtocolText.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QSettings>
#include <QVariant>

#include <algorithm>

namespace turnvale {

// Exactly eight digits of either case and no prefix: "FF00aa80" passes, "#FF00AA" does not.
bool isOverlayColorHex(std::string_view text)
{
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool hasControlCharacters(std::string_view utf8Text)
{
    for (std::size_t i = 0; i < utf8Text.size(); ++i) {
        // Plain char may be signed, and then every byte from 0x80 up would be negative and pass
        // for a control character.
        const auto b = static_cast<unsigned char>(utf8Text[i]);
        if (b < 0x20 || b == 0x7F)
            return true;
        // C1 controls U+0080-U+009F are encoded as C2 80 .. C2 9F.
        if (b == 0xC2 && i + 1 < utf8Text.size()) {
            const auto next = static_cast<unsigned char>(utf8Text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

// Each bad string falls back to its own default and the other fields are kept. The numbers pass
// through unchecked.
TCOverlayConfig TCOverlayConfig::sanitized() const
{
    const TCOverlayConfig defaults;
    TCOverlayConfig clean = *this;
    if (!isOverlayColorHex(clean.textColorHex))
        clean.textColorHex = defaults.textColorHex;
    if (!isOverlayColorHex(clean.boxColorHex))
        clean.boxColorHex = defaults.boxColorHex;
    if (hasControlCharacters(clean.fontName) || !helperprotocol::isValidUTF8(clean.fontName))
        clean.fontName = defaults.fontName;
    return clean;
}

std::string TCOverlayConfig::helperStyleString() const
{
    // Colours and font go into the text verbatim, so they are checked first; a line break in the
    // font name would otherwise end up in the string.
    const TCOverlayConfig c = sanitized();
    std::string font = c.fontName;
    // Spaces separate the fields, so "Courier New" is sent as "Courier_New".
    std::replace(font.begin(), font.end(), ' ', '_');
    namespace hp = helperprotocol;
    return std::string("on=") + (c.enabled ? "1" : "0") + " size=" + hp::doubleText(c.sizeFraction)
        + " x=" + hp::doubleText(c.posX) + " y=" + hp::doubleText(c.posY) + " color=" + c.textColorHex
        + " box=" + (c.boxEnabled ? "1" : "0") + " boxcolor=" + c.boxColorHex + " font=" + font;
}

std::string TCOverlayConfig::toJSON() const
{
    const nlohmann::json object = {
        {"enabled", enabled},
        {"sizeFraction", sizeFraction},
        {"posX", posX},
        {"posY", posY},
        {"textColorHex", textColorHex},
        {"boxEnabled", boxEnabled},
        {"boxColorHex", boxColorHex},
        {"fontName", fontName},
    };
    // Invalid UTF-8 in a string is replaced rather than thrown about.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<TCOverlayConfig> TCOverlayConfig::fromJSON(std::string_view bytes)
{
    // With exceptions turned off, a parse error yields a discarded value, which is not an object,
    // so the one test below covers both broken text and other JSON types.
    const nlohmann::json object = nlohmann::json::parse(bytes, nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    // The three readers test the type before get, which would throw on a mismatch. A 1 is not
    // taken for true.
    const auto boolean = [&](const char* key) -> std::optional<bool> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_boolean())
            return std::nullopt;
        return it->get<bool>();
    };
    // Integers count as numbers too, so a position stored as 0 is accepted.
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    const auto string = [&](const char* key) -> std::optional<std::string> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    const auto enabled = boolean("enabled");
    const auto sizeFraction = number("sizeFraction");
    const auto posX = number("posX");
    const auto posY = number("posY");
    const auto textColorHex = string("textColorHex");
    const auto boxEnabled = boolean("boxEnabled");
    const auto boxColorHex = string("boxColorHex");
    const auto fontName = string("fontName");
    // All or nothing: one absent or mistyped key rejects the whole object, while unknown keys are
    // ignored. A key added here makes configs saved without it load as defaults.
    if (!enabled || !sizeFraction || !posX || !posY || !textColorHex || !boxEnabled || !boxColorHex || !fontName)
        return std::nullopt;
    // Filled by position, so the order must follow the struct's declaration; swapping two of the
    // adjacent doubles would still compile.
    return TCOverlayConfig{*enabled, *sizeFraction, *posX, *posY, *textColorHex, *boxEnabled, *boxColorHex, *fontName};
}

TCOverlayConfig TCOverlayConfig::load(QSettings& settings)
{
    const QVariant stored = settings.value(settingsKey);
    if (!stored.isValid())
        return {};
    const QByteArray bytes = stored.toByteArray();
    // The view borrows from bytes, which outlives the call, and the decoded strings are copies.
    const auto decoded = fromJSON(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return decoded ? decoded->sanitized() : TCOverlayConfig{};
}

TCOverlayConfig TCOverlayConfig::load()
{
    QSettings settings("Turnvale", "Turnvale");
    return load(settings);
}

void TCOverlayConfig::save(QSettings& settings) const
{
    const std::string json = toJSON();
    settings.setValue(settingsKey, QByteArray(json.data(), static_cast<qsizetype>(json.size())));
}

void TCOverlayConfig::save() const
{
    // Must name the same settings store as load(), or saved values would not be found again.
    QSettings settings("Turnvale", "Turnvale");
    save(settings);
}

} // namespace turnvale
