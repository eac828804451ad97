/*
 * Checks how the timecode overlay's settings are read from a line of key=value words, and how its
 * colours are read from hex text. Reading a style never fails as a whole: apply changes the fields
 * it can read and leaves the others as they were. Colours are stored as plain text at that stage
 * and are judged only when colorFromHex is called, which returns no value for text it cannot read.
 */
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
    // Apart from on, these pairs spell out the default values, so switching on the untouched style
    // must give an equal one.
    style.apply("on=1 size=0.07 x=0.5 y=0.9 color=FFFFFFFF box=1 boxcolor=000000A6 font=Helvetica_Neue");
    defaults.enabled = true;
    EXPECT_EQ(style, defaults);

    style = {};
    // The double space is deliberate and yields no empty pair. Underscores in the font name become
    // spaces, since a space would end the word.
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
    // A reader bound to the German locale would stop at the point in 0.125 and accept 0,3 as 0.3.
    style.apply("size=0.125 x=0,3");
    // The locale belongs to the whole process, so it is put back before anything is compared.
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
    // One leading # is dropped, then exactly 6 or 8 characters must remain. Six give an opaque
    // colour with alpha 255; with eight, the last pair is the alpha, as in A6 = 10 x 16 + 6 = 166.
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

} // namespace
} // namespace lumenhold
