#include "Turnvale/timeline-model/SampleRateText.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

// One figure a rate: to a tenth of a kilohertz, never "48.0", so rates a hertz
// or two apart read alike wherever rates are named.
TEST(SampleRateText, EachRateReadsInOneForm)
{
    const struct Row {
        std::int64_t hz;
        const char* text;
    } rows[] = {
        {48000, "48 kHz"}, {47999, "48 kHz"}, {48001, "48 kHz"}, {47950, "48 kHz"}, {47949, "47.9 kHz"},
        {44100, "44.1 kHz"}, {44099, "44.1 kHz"}, {88200, "88.2 kHz"}, {22050, "22.1 kHz"}, {11025, "11 kHz"},
        {192000, "192 kHz"}, {8000, "8 kHz"}, {768000, "768 kHz"}, {1, "0 kHz"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(kilohertzText(row.hz), row.text) << row.hz;
    EXPECT_EQ(distinctKilohertzFigures({48000, 47999, 44100, 48001, 0, -1, 44099}),
        (std::vector<std::string>{"48", "44.1"}));
}

} // namespace
} // namespace turnvale
