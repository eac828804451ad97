#include "Turnvale/shell/ShortcutKeys.h"
#include "Turnvale/shell/HelpContent.h"
#include "Turnvale/shell/MenuTable.h"

#include <QKeySequence>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace turnvale {
namespace {

// Key glyphs and names that are not this program's keys (Ctrl, Alt, Shift),
// which no text may show.
bool namesForeignKeys(const std::string& text)
{
    for (const char* foreign : {"\u2318", "\u2325", "\u2303", "\u21E7", "Cmd", "Command", "Option"})
        if (text.find(foreign) != std::string::npos)
            return true;
    return false;
}

void collectBound(const std::vector<MenuItemSpec>& items, std::set<std::vector<std::string>>& bound)
{
    for (const MenuItemSpec& item : items) {
        if (!item.shortcuts.empty())
            bound.insert(item.shortcuts);
        collectBound(item.children, bound);
    }
}

constexpr ShortcutKey kLastKey = ShortcutKey::shorterTracks;

TEST(ShortcutKeys, EveryKeyIsBoundByAMenuItemOrAViewAndNamedInLinuxForm)
{
    std::set<std::vector<std::string>> bound;
    for (const MenuSpec& menu : menuTable()) collectBound(menu.items, bound);
    std::set<std::string> viewKeys;
    for (const ViewShortcut& view : viewHandledShortcuts()) viewKeys.insert(view.keys);

    for (int i = 0; i <= static_cast<int>(kLastKey); ++i) {
        const auto key = static_cast<ShortcutKey>(i);
        const std::string& text = shortcutText(key);
        SCOPED_TRACE(text);
        EXPECT_TRUE(bound.count(shortcutKeys(key)) == 1 || viewKeys.count(text) == 1);
        // Shown as Qt shows it on Linux, and it parses back to the same chord.
        const QKeySequence sequence =
            QKeySequence::fromString(QString::fromStdString(text), QKeySequence::PortableText);
        EXPECT_EQ(sequence.toString(QKeySequence::NativeText).toStdString(), text);
        EXPECT_FALSE(namesForeignKeys(text));
    }
}

TEST(ShortcutKeys, TooltipsNameTheShownChord)
{
    EXPECT_EQ(withShortcut("Show Inspector", ShortcutKey::showInspector), "Show Inspector (Ctrl+Shift+I)");
    // Alternates are bound too, but only the first is ever shown.
    EXPECT_EQ(withShortcut("Reset video nudge", ShortcutKey::resetVideoNudge), "Reset video nudge (Shift+[)");
    EXPECT_EQ(shortcutKeyNamed("showInspector"), ShortcutKey::showInspector);
    EXPECT_FALSE(shortcutKeyNamed("showinspector"));
}

TEST(ShortcutKeys, TheHelpNamesOnlyBoundKeysInLinuxForm)
{
    for (const HelpTopic& topic : allHelpTopics()) {
        SCOPED_TRACE(topic.id);
        const std::string text = topic.plainText();
        EXPECT_FALSE(namesForeignKeys(text));
        EXPECT_EQ(text.find("{key:"), std::string::npos);
    }
    const HelpTopic* inspector = helpTopic("welcome");
    ASSERT_NE(inspector, nullptr);
    EXPECT_NE(inspector->plainText().find("The Inspector on the right (Ctrl+Shift+I)"), std::string::npos);

    const auto parse = [](const std::string& body) {
        return parseHelpContent(
            R"({"groups":[{"title":"G","topics":[{"id":"t","title":"T","blocks":[{"body":")" + body + R"("}]}]}]})");
    };
    EXPECT_EQ(
        parse("Press {key:playStop} or {key:loopPlayback}.")[0].topics[0].blocks[0].text, "Press Space or Ctrl+L.");
    EXPECT_THROW(parse("{key:noSuchKey}"), std::runtime_error);
    EXPECT_THROW(parse("{key:playStop"), std::runtime_error);
}

TEST(ShortcutKeys, AShiftedSymbolIsBoundAsBothKeyboardsReportIt)
{
    const std::vector<std::pair<ShortcutKey, std::vector<std::string>>> cases{
        {ShortcutKey::resetVideoNudge, {"Shift+[", "Shift+{"}},
        {ShortcutKey::help, {"Ctrl+?", "F1", "Ctrl+Shift+?"}},
        {ShortcutKey::tallerTracks, {"Ctrl+Shift+=", "Ctrl+Shift++"}},
        {ShortcutKey::shorterTracks, {"Ctrl+Shift+-", "Ctrl+Shift+_"}},
        {ShortcutKey::largerWaveforms, {"Ctrl+Alt+]"}},
        {ShortcutKey::nudgeVideoEarlier, {"["}},
        {ShortcutKey::deckZoomOut, {"Ctrl+-"}},
        {ShortcutKey::muteSelectedTracks, {"Shift+M"}},
        {ShortcutKey::toggleTimecodeOverlay, {"Ctrl+Alt+Shift+T"}},
    };
    for (const auto& [key, chords] : cases) {
        SCOPED_TRACE(chords.front());
        EXPECT_EQ(shortcutKeys(key), chords);
        EXPECT_EQ(shortcutText(key), chords.front());
    }
    EXPECT_EQ(QKeySequence::fromString(QStringLiteral("Ctrl+Shift++"), QKeySequence::PortableText),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus));
}

// A press on a US keyboard reaches Qt's shortcut map as a list of candidate
// chords: X offers the key with its modifiers and, with Shift held, the
// shifted symbol without Shift; a bare key event offers only the symbol
// with its modifiers. Each press of a bound chord must match exactly one
// bound chord, of its own key, in both cases: none and it is lost, two and
// Qt fires neither.
TEST(ShortcutKeys, EveryPressMatchesOneChordOfItsKeyHoweverItIsReported)
{
    const std::map<Qt::Key, Qt::Key> shifted{{Qt::Key_BracketLeft, Qt::Key_BraceLeft},
        {Qt::Key_BracketRight, Qt::Key_BraceRight}, {Qt::Key_Equal, Qt::Key_Plus}, {Qt::Key_Minus, Qt::Key_Underscore},
        {Qt::Key_Slash, Qt::Key_Question}, {Qt::Key_Backslash, Qt::Key_Bar}, {Qt::Key_Semicolon, Qt::Key_Colon},
        {Qt::Key_1, Qt::Key_Exclam}};
    std::map<Qt::Key, Qt::Key> unshifted;
    for (const auto& [base, symbol] : shifted) unshifted[symbol] = base;

    std::map<int, ShortcutKey> bound; // by QKeyCombination::toCombined
    for (int i = 0; i <= static_cast<int>(kLastKey); ++i) {
        const auto key = static_cast<ShortcutKey>(i);
        for (const std::string& chord : shortcutKeys(key)) {
            const QKeySequence sequence =
                QKeySequence::fromString(QString::fromStdString(chord), QKeySequence::PortableText);
            ASSERT_EQ(sequence.count(), 1) << chord;
            EXPECT_TRUE(bound.emplace(sequence[0].toCombined(), key).second) << chord << " is bound twice";
        }
    }
    for (const auto& [combined, key] : bound) {
        const QKeyCombination chord = QKeyCombination::fromCombined(combined);
        // The physical press behind the chord: a shifted symbol is its key with Shift.
        Qt::Key physical = chord.key();
        Qt::KeyboardModifiers modifiers = chord.keyboardModifiers();
        if (const auto base = unshifted.find(physical); base != unshifted.end()) {
            physical = base->second;
            modifiers |= Qt::ShiftModifier;
        }
        const auto symbol = shifted.find(physical);
        const bool shifts = modifiers.testFlag(Qt::ShiftModifier) && symbol != shifted.end();
        std::vector<QKeyCombination> fromX{QKeyCombination(modifiers, physical)};
        if (shifts)
            fromX.emplace_back(modifiers & ~Qt::ShiftModifier, symbol->second);
        std::vector<QKeyCombination> bare{QKeyCombination(modifiers, shifts ? symbol->second : physical)};
        for (const auto* offered : {&fromX, &bare}) {
            std::vector<ShortcutKey> matched;
            for (const QKeyCombination& candidate : *offered)
                if (const auto hit = bound.find(candidate.toCombined()); hit != bound.end())
                    matched.push_back(hit->second);
            SCOPED_TRACE(QKeySequence(chord).toString().toStdString() + (offered == &bare ? " (bare)" : " (X)"));
            ASSERT_EQ(matched.size(), 1u);
            EXPECT_EQ(matched.front(), key);
        }
    }
}

} // namespace
} // namespace turnvale
