/*
 * Checks the overlay preferences form and the hex colour conversion beneath it. Colours travel as
 * RRGGBBAA text in the config and as fractions from 0 to 1 in the form. Each setter that changes
 * the config hands the whole new config to the callback, which the test collects in order.
 */
#include "Turnvale/main-window/TCOverlayPrefsModel.h"

#include "tests/Turnvale/main-window/HandlerTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

TEST(TCOverlayPrefsTest, HexColoursRoundTrip)
{
    struct Row {
        std::string text;
        OverlayColor colour;
    };
    // A6 is 166, so alpha is 166/255, and six digits without alpha are opaque. "80ff" reads as
    // 0080FF: red 0, green 128, blue 255. Unreadable text gives opaque white.
    const std::vector<Row> rows{
        {"000000A6", {0, 0, 0, 166.0 / 255}},
        {"#FF0000", {1, 0, 0, 1}},
        {"zz", {1, 1, 1, 1}},
        {"", {1, 1, 1, 1}},
        {"#", {1, 1, 1, 1}},
        {"11223344556677889", {1, 1, 1, 1}}, // more than 64 bits
        {"80ff", {0, 128.0 / 255, 1, 1}},    // the low three bytes
        {"ffFFffFF", {1, 1, 1, 1}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(overlayColorFromHex(row.text), row.colour) << row.text;

    EXPECT_EQ(overlayHexFromColor(overlayColorFromHex("000000A6")), "000000A6");
    // 0.5 * 255 = 127.5 rounds to 128, hex 80, and 0.25 * 255 = 63.75 rounds to 64, hex 40.
    // Components outside 0 to 1 are clamped, as the next line shows.
    EXPECT_EQ(overlayHexFromColor({0.5, 0.25, 1, 1}), "8040FFFF");
    EXPECT_EQ(overlayHexFromColor({2, -1, 0, 1}), "FF0000FF");
}

TEST(TCOverlayPrefsTest, EveryEditIsReportedAtOnce)
{
    std::vector<TCOverlayConfig> reported;
    TCOverlayPrefsModel form(TCOverlayConfig{}, [&](const TCOverlayConfig& config) { reported.push_back(config); });
    EXPECT_TRUE(reported.empty()); // opening the form reports nothing
    EXPECT_EQ(form.textColor(), (OverlayColor{1, 1, 1, 1}));
    EXPECT_EQ(form.boxColor(), (OverlayColor{0, 0, 0, 166.0 / 255}));

    testing_handlers::withGermanLocale([&] { EXPECT_EQ(form.sizeLabel(), "Size \u2014 7%"); });
    form.setSizeFraction(0.155);
    EXPECT_EQ(form.sizeLabel(), "Size \u2014 16%");
    form.setBoxEnabled(false);
    EXPECT_FALSE(form.showsBoxColor());
    EXPECT_EQ(form.config().boxColorHex, "000000A6"); // kept while hidden
    form.setTextColor({1, 0, 0, 1});
    form.setFontName("Menlo");
    form.setPosX(0.25);
    form.setPosY(0.1);
    form.setEnabled(false);
    form.setFontName("Menlo"); // no change, no report
    // Size, box switch, text colour, font, both positions and the enabled switch make seven. The
    // repeated font adds none.
    ASSERT_EQ(reported.size(), 7u);
    EXPECT_EQ(reported.back(), form.config());
    EXPECT_EQ(form.config().textColorHex, "FF0000FF");
    EXPECT_EQ(form.config().posX, 0.25);
    EXPECT_EQ(form.fontChoices(),
        (std::vector<std::string>{"Menlo", "Monaco", "Courier New", "SF Mono", "Helvetica Neue"}));
}

} // namespace
} // namespace turnvale
