#include "Turnvale/shell/ShortcutKeys.h"
#include "Turnvale/shell/HelpContent.h"
#include "Turnvale/shell/MenuTable.h"

#include <QKeySequence>
#include <QString>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace turnvale {
namespace {

// The other platform's key glyphs and words, which no text may show.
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

constexpr ShortcutKey kLastKey = ShortcutKey::undoTrackMove;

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

} // namespace
} // namespace turnvale
