/*
 * Words a byte count by dividing by 1000 until the number fits its unit, then rounding it.
 */
#include "Turnvale/export/ExportByteCount.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace turnvale {

namespace {

std::string trimmed(double value, int decimals)
{
    std::string text = fmt::format("{:.{}f}", value, decimals);
    // Without a point, stripping would turn 100 into 1.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

} // namespace

std::string exportByteCountText(std::uint64_t bytes, bool kilobytesToGigabytes)
{
    if (bytes == 0)
        return "Zero KB";
    if (bytes < 1000 && !kilobytesToGigabytes)
        return bytes == 1 ? "1 byte" : fmt::format("{} bytes", bytes);
    static constexpr std::array<const char*, 5> units = {"KB", "MB", "GB", "TB", "PB"};
    // Capped at GB, 5,000,000,000,000 bytes read "5000 GB".
    const std::size_t lastUnit = kilobytesToGigabytes ? 2 : units.size() - 1;
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // Move up while the value would round to 1000 or more in this unit.
    while (unit < lastUnit && value >= 999.5) {
        // 999,500 bytes are 999.5 KB, so they become 0.9995 MB and read "1 MB" instead of "1000
        // KB".
        value /= 1000.0;
        ++unit;
    }
    if (unit == 0)
        return fmt::format("{} KB", std::max(1.0, std::round(value))); // a non-empty file is never "0 KB"
    const int decimals = unit == 1 ? 1 : 2;
    return trimmed(value, decimals) + " " + units[unit];
}

} // namespace turnvale
