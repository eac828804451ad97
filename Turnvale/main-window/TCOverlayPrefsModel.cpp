/*
 * Holds the editing logic of the timecode overlay form and the conversion between colours and hex
 * text. Each setter copies the configuration, cleans its one value and hands the copy to `change`,
 * the single place that stores it and tells the listener. Colours live in the configuration as hex
 * text, so setters encode them and the getters decode them again.
 */
#include "Turnvale/main-window/TCOverlayPrefsModel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace turnvale {

namespace {

std::optional<std::uint64_t> parseHex64(std::string_view text)
{
    // Sixteen digits fill 64 bits, so the shift below cannot push a digit out.
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

double byteComponent(std::uint64_t value, int shift)
{
    return static_cast<double>((value >> shift) & 0xFF) / 255.0;
}

unsigned componentByte(double component)
{
    return static_cast<unsigned>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
}

double clampUnit(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

} // namespace

// Eight digits carry alpha in the lowest byte; other lengths use the low 24 bits. "FF8000" gives
// red 1, green 128 / 255 and blue 0. Short forms are not expanded: "F80" reads as 000F80.
OverlayColor overlayColorFromHex(std::string_view text)
{
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    const auto value = parseHex64(text);
    if (!value)
        return {};
    if (text.size() == 8)
        return {byteComponent(*value, 24), byteComponent(*value, 16), byteComponent(*value, 8), byteComponent(*value, 0)};
    return {byteComponent(*value, 16), byteComponent(*value, 8), byteComponent(*value, 0), 1.0};
}

std::string overlayHexFromColor(const OverlayColor& color)
{
    // Tested before conversion because clamping lets NaN through and rounding it to an integer has
    // no defined result.
    if (std::isnan(color.red) || std::isnan(color.green) || std::isnan(color.blue) || std::isnan(color.alpha))
        return "FFFFFFFF";
    return fmt::format("{:02X}{:02X}{:02X}{:02X}", componentByte(color.red), componentByte(color.green),
        componentByte(color.blue), componentByte(color.alpha));
}

const std::vector<std::string>& TCOverlayPrefsModel::standardFontChoices()
{
    static const std::vector<std::string> fonts{"Menlo", "Monaco", "Courier New", "SF Mono", "Helvetica Neue"};
    return fonts;
}

// The configuration is taken as it is, without clamping and without calling `onChange`, so the
// getters must cope with values the setters would not let in.
TCOverlayPrefsModel::TCOverlayPrefsModel(TCOverlayConfig config, std::function<void(const TCOverlayConfig&)> onChange,
    std::vector<std::string> fontChoices)
    : config_(std::move(config)), onChange_(std::move(onChange)), fontChoices_(std::move(fontChoices))
{
}

std::string TCOverlayPrefsModel::sizeLabel() const
{
    // A fraction of 0.07 shows 7%, and a non-finite one shows 0%. The clamp on the next line keeps
    // the cast within the integer's range, since casting a larger double is undefined.
    const double percent = std::isfinite(config_.sizeFraction) ? std::round(config_.sizeFraction * 100) : 0;
    return fmt::format("Size \u2014 {}%", static_cast<long long>(std::clamp(percent, -1.0e9, 1.0e9)));
}

// Setting an equal value is silent. The new value is stored before the call, so a listener that
// reads `config()` sees it.
void TCOverlayPrefsModel::change(const TCOverlayConfig& next)
{
    if (next == config_)
        return;
    config_ = next;
    if (onChange_)
        onChange_(config_);
}

void TCOverlayPrefsModel::setEnabled(bool enabled)
{
    TCOverlayConfig next = config_;
    next.enabled = enabled;
    change(next);
}

void TCOverlayPrefsModel::setPosX(double x)
{
    TCOverlayConfig next = config_;
    next.posX = clampUnit(x);
    change(next);
}

void TCOverlayPrefsModel::setPosY(double y)
{
    TCOverlayConfig next = config_;
    next.posY = clampUnit(y);
    change(next);
}

void TCOverlayPrefsModel::setSizeFraction(double size)
{
    TCOverlayConfig next = config_;
    // NaN is caught apart because clamp would return it unchanged; infinities end at the nearer
    // bound.
    next.sizeFraction = std::isnan(size) ? minimumSize : std::clamp(size, minimumSize, maximumSize);
    change(next);
}

void TCOverlayPrefsModel::setTextColor(const OverlayColor& color)
{
    TCOverlayConfig next = config_;
    // The colour is compared as bytes, not doubles: components 0.5 and 0.501 both become 80, so
    // such a small move reports no change.
    next.textColorHex = overlayHexFromColor(color);
    change(next);
}

void TCOverlayPrefsModel::setBoxEnabled(bool enabled)
{
    TCOverlayConfig next = config_;
    next.boxEnabled = enabled;
    change(next);
}

void TCOverlayPrefsModel::setBoxColor(const OverlayColor& color)
{
    TCOverlayConfig next = config_;
    next.boxColorHex = overlayHexFromColor(color);
    change(next);
}

void TCOverlayPrefsModel::setFontName(const std::string& name)
{
    TCOverlayConfig next = config_;
    next.fontName = name;
    change(next);
}

} // namespace turnvale
