#include "Lumenhold/PanelGeometry.h"
#include "Lumenhold/TCOverlayStyle.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>

namespace lumenhold {
namespace {

TEST(TCOverlayStyleTest, SpecStringPairsSetTheirFields)
{
    TCOverlayStyle defaults;
    TCOverlayStyle style;
    style.apply("on=1 size=0.07 x=0.5 y=0.9 color=FFFFFFFF box=1 boxcolor=000000A6 font=Helvetica_Neue");
    defaults.enabled = true;
    EXPECT_EQ(style, defaults);

    style = {};
    style.apply("on=true size=0.1  x=0.25 y=0.1 color=#FFCC00 box=0 boxcolor=11223344 font=Avenir_Next_Condensed");
    EXPECT_TRUE(style.enabled);
    EXPECT_EQ(style.sizeFraction, 0.1);
    EXPECT_EQ(style.posX, 0.25);
    EXPECT_EQ(style.posY, 0.1);
    EXPECT_EQ(style.textColorHex, "#FFCC00");
    EXPECT_FALSE(style.boxEnabled);
    EXPECT_EQ(style.boxColorHex, "11223344");
    EXPECT_EQ(style.fontName, "Avenir Next Condensed");
}

TEST(TCOverlayStyleTest, MalformedPairsAndValuesAreIgnored)
{
    struct Row {
        std::string spec;
        TCOverlayStyle expected;
    };
    const auto with = [](auto change) {
        TCOverlayStyle style;
        change(style);
        return style;
    };
    const std::vector<Row> rows = {
        {"on=", {}},
        {"=1", {}},
        {"on", {}},
        {"On=1 ON=1", {}},                                    // keys are case-sensitive
        {"size=big x= y=1,5", {}},                            // unreadable numbers keep their value
        {"size= 0.2", {}},                                    // the value token is a separate word
        {"on=yes", {}},                                       // only "1" and "true" switch on
        {"on=1 on=0", {}},                                    // a later pair wins
        {"==on=1", with([](TCOverlayStyle& s) { s.enabled = true; })},  // the key is the first non-empty run
        {"font=a=b", with([](TCOverlayStyle& s) { s.fontName = "a=b"; })},
        {"size=1e-1", with([](TCOverlayStyle& s) { s.sizeFraction = 0.1; })},
        {"color=zzz", with([](TCOverlayStyle& s) { s.textColorHex = "zzz"; })}, // stored unchecked
        {"box=0 unknown=3", with([](TCOverlayStyle& s) { s.boxEnabled = false; })},
    };
    for (const Row& row : rows) {
        TCOverlayStyle style;
        style.apply(row.spec);
        EXPECT_EQ(style, row.expected) << row.spec;
    }
}

TEST(TCOverlayStyleTest, NumbersReadInTheCLocaleWhateverTheProcessLocale)
{
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    TCOverlayStyle style;
    style.apply("size=0.125 x=0,3");
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(style.sizeFraction, 0.125);
    EXPECT_EQ(style.posX, 0.5) << "a decimal comma does not read";
}

TEST(TCOverlayStyleTest, ColoursFromHex)
{
    struct Row {
        std::string text;
        std::optional<OverlayColor> expected;
    };
    const std::vector<Row> rows = {
        {"FFCC00", OverlayColor{255, 204, 0, 255}},
        {"#FFCC00", OverlayColor{255, 204, 0, 255}},
        {"000000A6", OverlayColor{0, 0, 0, 166}},
        {"#11223344", OverlayColor{0x11, 0x22, 0x33, 0x44}},
        {"aabbcc", OverlayColor{0xaa, 0xbb, 0xcc, 255}},
        {"+1223344", OverlayColor{0x01, 0x22, 0x33, 0x44}}, // the sign counts as a character
        {"FFCC0", std::nullopt},
        {"FFCC0000FF", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"##FFCC00", std::nullopt},
        {"GGCC00", std::nullopt},
        {"-FFCC00", std::nullopt},
        {"0xFFCC", std::nullopt},
        {"FF CC00", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(colorFromHex(row.text), row.expected) << row.text;
}

TEST(PanelGeometryTest, ContentSizeAfterALoad)
{
    EXPECT_EQ(contentSizeForLoad(1920, 1080), (PanelSize{640, 360}));
    EXPECT_EQ(contentSizeForLoad(720, 576), (PanelSize{640, 512}));
    EXPECT_EQ(contentSizeForLoad(1920, 0), (PanelSize{640, 360}));
    EXPECT_EQ(contentSizeForLoad(1, 1000), (PanelSize{640, 6400})) << "aspect at least 0.1";
}

TEST(PanelGeometryTest, ResizeDragKeepsAspectAndTopLeft)
{
    const PanelRect start{100, 50, 640, 360};
    EXPECT_EQ(resizeDragFrame(start, 160, 10), (PanelRect{100, 50, 800, 450})) << "horizontal leads";
    EXPECT_EQ(resizeDragFrame(start, 0, 90), (PanelRect{100, 50, 800, 450})) << "down enlarges";
    EXPECT_EQ(resizeDragFrame(start, -600, 0), (PanelRect{100, 50, 200, 112.5})) << "never below 200 wide";
    EXPECT_TRUE(isInResizeCorner(620, 340, 640, 360));
    EXPECT_FALSE(isInResizeCorner(600, 340, 640, 360));
    EXPECT_FALSE(isInResizeCorner(620, 300, 640, 360));
}

TEST(PanelGeometryTest, SizeMenuFollowsFullScreen)
{
    const auto windowed = sizeMenuItems(false);
    ASSERT_EQ(windowed.size(), 6u);
    EXPECT_EQ(windowed[0], (SizeMenuItem{"25%", "0.25"}));
    EXPECT_EQ(windowed[3], (SizeMenuItem{"", ""}));
    EXPECT_EQ(windowed[5], (SizeMenuItem{"Full Screen", "fullscreen"}));
    EXPECT_EQ(sizeMenuItems(true)[5], (SizeMenuItem{"Exit Full Screen", "fit"}));
}

TEST(PanelGeometryTest, OverlayFontAndPlacement)
{
    EXPECT_EQ(overlayFontSize(100, 0.07), 8) << "7 points are raised to 8";
    EXPECT_EQ(overlayFontSize(360, 0.1), 36);
    EXPECT_EQ(overlayFontSize(360, std::nan("")), 8);
    EXPECT_DOUBLE_EQ(overlayCornerRadius(20, true), 8.4);
    EXPECT_EQ(overlayCornerRadius(20, false), 0);

    // Default place: centred, its centre 90 % down (top-left origin).
    const OverlayPlacement placed = placeOverlay(640, 360, 100, 20, 0.5, 0.9);
    EXPECT_EQ(placed.box, (PanelRect{260, 308, 120, 31}));
    EXPECT_EQ(placed.label, (PanelRect{10, 6, 100, 20}));
    // Near the top; pushed inside at the edges; wider than the view: x 0.
    EXPECT_EQ(placeOverlay(640, 360, 100, 20, 0.5, 0.1).box.y, 20);
    EXPECT_EQ(placeOverlay(640, 360, 100, 20, 1.0, 1.0).box, (PanelRect{520, 329, 120, 31}));
    EXPECT_EQ(placeOverlay(640, 360, 100, 20, -1.0, -1.0).box, (PanelRect{0, 0, 120, 31}));
    EXPECT_EQ(placeOverlay(100, 360, 200, 20, 0.5, 0.9).box.x, 0);
    EXPECT_EQ(placeOverlay(640, 360, 100, 20, std::nan(""), INFINITY).box.x, 0);
}

} // namespace
} // namespace lumenhold
