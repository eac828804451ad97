/*
 * Covers the timecode overlay's settings in their three forms: the one-line style string sent to
 * the helper, the JSON text, and the value kept in QSettings. The style string is also wrapped in
 * a HelperCommand and parsed back, because a bad font or colour could otherwise end the line or
 * add pairs to it. A font or colour that does not fit falls back to its default on its own,
 * whereas JSON that is incomplete or wrongly typed is refused as a whole.
 */
#include "Turnvale/playback/TCOverlayConfig.h"

#include "Turnvale/playback/HelperCommand.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace turnvale {
namespace {

// Pairs are separated by spaces, so spaces inside a font name become underscores. Whole numbers
// keep their decimal, as in x=1.0, and hex digits keep the case they were given in.
TEST(TCOverlayConfigTest, StyleStrings)
{
    EXPECT_EQ(TCOverlayConfig{}.helperStyleString(),
              "on=1 size=0.07 x=0.5 y=0.9 color=FFFFFFFF box=1 boxcolor=000000A6 font=Helvetica_Neue");

    TCOverlayConfig custom;
    custom.enabled = false;
    custom.sizeFraction = 0.1;
    custom.posX = 1.0;
    custom.posY = 0.0;
    custom.textColorHex = "ff8800cc";
    custom.boxEnabled = false;
    custom.fontName = "Avenir Next Condensed";
    EXPECT_EQ(custom.helperStyleString(),
              "on=0 size=0.1 x=1.0 y=0.0 color=ff8800cc box=0 boxcolor=000000A6 font=Avenir_Next_Condensed");
}

// Whatever sits in the settings, the style goes down the pipe as one line and
// one command.
TEST(TCOverlayConfigTest, SettingsValuesCannotInjectCommands)
{
    // Each row spoils one field of an otherwise default config and names the pairs the finished
    // line must contain.
    struct Row {
        const char* what;
        TCOverlayConfig config;
        std::string expectedFontPair;
        std::string expectedColorPair;
    };
    const auto with = [](auto change) {
        TCOverlayConfig c;
        change(c);
        return c;
    };
    // A font with a control character is replaced as a whole and not trimmed: "Menlo\nquit" yields
    // Helvetica_Neue, not Menlo. The check covers C1 controls written as two UTF-8 bytes, yet lets
    // ordinary non-ASCII letters through. A colour must be exactly 8 hex digits, so even a plain
    // 6-digit one falls back.
    const std::vector<Row> rows = {
        {"line feed in the font", with([](TCOverlayConfig& c) { c.fontName = "Menlo\nquit"; }), "font=Helvetica_Neue",
         "color=FFFFFFFF"},
        {"carriage return in the font", with([](TCOverlayConfig& c) { c.fontName = "Menlo\r"; }), "font=Helvetica_Neue",
         "color=FFFFFFFF"},
        {"DEL in the font", with([](TCOverlayConfig& c) { c.fontName = "Me\x7Fnlo"; }), "font=Helvetica_Neue",
         "color=FFFFFFFF"},
        {"C1 control in the font", with([](TCOverlayConfig& c) { c.fontName = "Menlo\xC2\x85"; }), "font=Helvetica_Neue",
         "color=FFFFFFFF"},
        {"colour with a command", with([](TCOverlayConfig& c) { c.textColorHex = "FFFFFFFF\nclose"; }),
         "font=Helvetica_Neue", "color=FFFFFFFF"},
        {"six-digit colour", with([](TCOverlayConfig& c) { c.textColorHex = "FF0000"; }), "font=Helvetica_Neue",
         "color=FFFFFFFF"},
        {"colour with spaces", with([](TCOverlayConfig& c) { c.textColorHex = "FF FF FF"; }), "font=Helvetica_Neue",
         "color=FFFFFFFF"},
        {"accented font is fine", with([](TCOverlayConfig& c) { c.fontName = "Fira Caf\xC3\xA9"; }),
         "font=Fira_Caf\xC3\xA9", "color=FFFFFFFF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string line = HelperCommand::tcstyle(row.config.helperStyleString()).line();
        // The helper protocol is line based, so a stray line break would start a second command.
        EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos);
        EXPECT_NE(line.find(row.expectedFontPair), std::string::npos) << line;
        EXPECT_NE(line.find(row.expectedColorPair), std::string::npos) << line;
        // Parsing the line again shows that the receiving side accepts it as a single tcstyle
        // command.
        const auto parsed = HelperCommand::parse(line);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->kind, HelperCommand::Kind::tcstyle);
    }
    TCOverlayConfig badBox;
    // Passed through unchanged, this value would put font=x ahead of the real font pair. The
    // search string spans both pairs, so it matches only if nothing stands between them.
    badBox.boxColorHex = "000000A6 font=x";
    EXPECT_NE(badBox.helperStyleString().find("boxcolor=000000A6 font=Helvetica_Neue"), std::string::npos);
}

TEST(TCOverlayConfigTest, StoredForm)
{
    TCOverlayConfig custom;
    custom.enabled = false;
    custom.fontName = "Menlo";
    custom.posX = 0.25;
    const auto json = nlohmann::json::parse(custom.toJSON());
    // The member count is fixed, so adding a field means updating this test, and settings stored
    // without it will no longer load, since a missing member is refused.
    EXPECT_EQ(json.size(), 8u);
    EXPECT_EQ(json.at("enabled"), false);
    EXPECT_EQ(json.at("posX"), 0.25);
    EXPECT_EQ(json.at("fontName"), "Menlo");
    EXPECT_EQ(TCOverlayConfig::fromJSON(custom.toJSON()), custom);

    // Unknown members are ignored, so an object that carries more than the known fields still
    // loads.
    auto extra = json;
    extra["version"] = 2;
    EXPECT_EQ(TCOverlayConfig::fromJSON(extra.dump()), custom);
    // JSON writers may drop the fraction of a whole number; 1 has to be read as 1.0.
    auto integerNumber = json;
    integerNumber["posY"] = 1;
    EXPECT_EQ(TCOverlayConfig::fromJSON(integerNumber.dump())->posY, 1.0);

    auto missing = json;
    missing.erase("fontName");
    EXPECT_EQ(TCOverlayConfig::fromJSON(missing.dump()), std::nullopt);
    // Numbers aren't converted to booleans: 0 for enabled makes the whole object invalid.
    auto wrongType = json;
    wrongType["enabled"] = 0;
    EXPECT_EQ(TCOverlayConfig::fromJSON(wrongType.dump()), std::nullopt);
    EXPECT_EQ(TCOverlayConfig::fromJSON("not json"), std::nullopt);
    EXPECT_EQ(TCOverlayConfig::fromJSON("[1,2]"), std::nullopt);
}

TEST(TCOverlayConfigTest, LoadAndSaveThroughSettings)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // An INI file in a temporary folder keeps the test away from the user's own settings.
    QSettings settings(folder.filePath("settings.ini"), QSettings::IniFormat);

    EXPECT_EQ(TCOverlayConfig::load(settings), TCOverlayConfig{}); // nothing stored

    TCOverlayConfig custom;
    custom.sizeFraction = 0.12;
    custom.fontName = "DejaVu Sans Mono";
    custom.save(settings);
    EXPECT_EQ(TCOverlayConfig::load(settings), custom);

    // A stored object missing a member gives all the defaults, not just one.
    auto json = nlohmann::json::parse(custom.toJSON());
    json.erase("fontName");
    const std::string bytes = json.dump();
    settings.setValue(TCOverlayConfig::settingsKey, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    EXPECT_EQ(TCOverlayConfig::load(settings), TCOverlayConfig{});

    // A stored colour that is not 8 hex digits falls back field by field.
    TCOverlayConfig tampered = custom;
    // Two digits and a line feed still make valid JSON, so the object loads and only this colour
    // is replaced. The custom size and font must survive.
    tampered.boxColorHex = "00\n";
    tampered.save(settings);
    TCOverlayConfig expected = custom;
    expected.boxColorHex = "000000A6";
    EXPECT_EQ(TCOverlayConfig::load(settings), expected);
}

} // namespace
} // namespace turnvale
