#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace turnvale {

// A sample rate's kilohertz figure to a tenth, without a trailing ".0":
// 48000 -> "48", 44100 -> "44.1", 22050 -> "22.1". Rates a hertz or two apart
// (47999, 48000, 48001) read alike, so every text that names rates names them
// by this one figure.
std::string kilohertzFigure(std::int64_t rateHz);
// kilohertzFigure + " kHz": 48000 -> "48 kHz".
std::string kilohertzText(std::int64_t rateHz);
// The figures of the positive rates in the order given, each figure once.
std::vector<std::string> distinctKilohertzFigures(const std::vector<std::int64_t>& ratesHz);

} // namespace turnvale
