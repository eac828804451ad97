/*
 * Turns sample rates in hertz into short kilohertz text using integer arithmetic only, and lists
 * the distinct figures for a set of rates.
 */
#include "Turnvale/timeline-model/SampleRateText.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace turnvale {

std::string kilohertzFigure(std::int64_t rateHz)
{
    // Tenths of a kilohertz, rounded half away from zero in integers.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() - 50;
    // Clamping comes before the negation and the + 50 below, as either could overflow at the
    // extremes. 22050 becomes 22100 / 100 = 221 tenths, shown as "22.1".
    const std::int64_t magnitude = rateHz < 0 ? -std::max(rateHz, -limit) : std::min(rateHz, limit);
    const std::int64_t tenths = (magnitude + 50) / 100;
    // Rates from -49 to -1 round to 0 tenths and drop the sign, so "-0" never appears.
    const char* sign = rateHz < 0 && tenths > 0 ? "-" : "";
    if (tenths % 10 == 0)
        return fmt::format("{}{}", sign, tenths / 10);
    return fmt::format("{}{}.{}", sign, tenths / 10, tenths % 10);
}

std::string kilohertzText(std::int64_t rateHz) { return kilohertzFigure(rateHz) + " kHz"; }

std::vector<std::string> distinctKilohertzFigures(const std::vector<std::int64_t>& ratesHz)
{
    std::vector<std::string> figures;
    for (const std::int64_t rate : ratesHz) {
        if (rate <= 0)
            continue;
        std::string figure = kilohertzFigure(rate);
        // Duplicates are judged by text, not rate: 47999 and 48000 both give "48", and the first
        // keeps its place.
        if (std::find(figures.begin(), figures.end(), figure) == figures.end())
            figures.push_back(std::move(figure));
    }
    return figures;
}

} // namespace turnvale
