/*
 * Pins the help guide to a fixed table of groups, topics and block shapes, then tests lookup by
 * id, the flattening of a topic to plain text, and the parser's refusals. Most tests read the
 * built-in guide through helpContent(), allHelpTopics() and helpTopic(); a few hand the parser or
 * HelpTopic small made-up input instead. Two tests scan the guide's wording for patterns it must
 * not contain, so an edit to the help text can fail here without any code change.
 */
#include "Turnvale/shell/HelpContent.h"

#include "Turnvale/shell/ShortcutKeys.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

namespace turnvale {
namespace {

// One letter per block: H heading, b body, n note, s steps, k shortcuts.
std::string blockShape(const HelpTopic& topic)
{
    std::string shape;
    for (const HelpBlock& block : topic.blocks) {
        switch (block.kind) {
        case HelpBlock::Kind::heading: shape += 'H'; break;
        case HelpBlock::Kind::body: shape += 'b'; break;
        case HelpBlock::Kind::note: shape += 'n'; break;
        // The entry count follows the letter, so a steps block with three entries adds "s3".
        case HelpBlock::Kind::steps: shape += 's' + std::to_string(block.steps.size()); break;
        case HelpBlock::Kind::shortcuts: shape += 'k' + std::to_string(block.shortcuts.size()); break;
        }
    }
    return shape;
}

TEST(HelpContent, GroupsTopicsAndBlockShapesAreTheTable)
{
    const auto& groups = helpContent();
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].title, "Basics");
    EXPECT_EQ(groups[1].title, "Timeline");
    EXPECT_EQ(groups[2].title, "Media");
    EXPECT_EQ(groups[3].title, "Reference");

    struct Row {
        const char* group;
        const char* id;
        const char* title;
        const char* shape;
    };
    // Rows stand in guide order, since they are matched by position. "s3bHbHbn" reads as three
    // steps, a body, two heading and body pairs, and a closing note; adding a block or a shortcut
    // row to a topic means changing its shape here.
    const std::vector<Row> rows{
        {"Basics", "welcome", "Welcome to Turnvale", "bbHbbn"},
        {"Basics", "opening", "Opening an AAF", "s3bHbHbn"},
        {"Basics", "playback", "Playback & transport", "bHbHbHbk3"},
        {"Basics", "shuttle", "Shuttle & frame stepping", "bbHbk4"},
        {"Timeline", "counters", "Timecode & counters", "bHbbn"},
        {"Timeline", "selecting", "Selecting a time range", "bbHbk5"},
        {"Timeline", "selecting-clips", "Selecting clips & tracks", "bbHbbHbnk4"},
        {"Timeline", "navigating", "Navigating the timeline", "bbbHbHbbHbHbHbk7"},
        {"Timeline", "tracks", "Tracks, mute & solo", "bHbbHbk2HbHb"},
        {"Timeline", "clips", "Clips & the Inspector", "bHbHbHb"},
        {"Timeline", "markers", "Markers", "bbn"},
        {"Media", "rendered-effects", "Rendered effects", "bbbn"},
        {"Media", "reference-video", "Reference video", "bHbHbHbnk4"},
        {"Media", "formats", "Supported formats & limitations", "HbHbHbn"},
        {"Media", "exporting", "Exporting clips & tracks", "bbHbbbnHbbnHbbHbbbHbbbk1"},
        {"Reference", "troubleshooting", "Troubleshooting", "HbHbHbHbHbHbHbHbHbHb"},
        {"Reference", "wont-open", "When an AAF won\u2019t open", "bHbHbHbHbHbHbn"},
        {"Reference", "support", "Getting support", "bHbs4nHb"},
        {"Reference", "shortcuts", "Keyboard shortcuts", "Hk4Hk4Hk5Hk2Hk11Hk5Hk3Hk2"},
    };
    const auto& topics = allHelpTopics();
    // A hard stop, because the loop below indexes rows without a bounds check of its own.
    ASSERT_EQ(topics.size(), rows.size());
    std::set<std::string> ids;
    // Runs on across the groups and is not reset for each one, so the first Timeline topic is
    // compared with the row after the last Basics row.
    std::size_t index = 0;
    for (const HelpGroup& group : groups) {
        for (const HelpTopic& topic : group.topics) {
            const Row& row = rows[index++];
            SCOPED_TRACE(row.id);
            EXPECT_EQ(group.title, row.group);
            EXPECT_EQ(topic.id, row.id);
            EXPECT_EQ(topic.title, row.title);
            EXPECT_EQ(blockShape(topic), row.shape);
            // insert() reports false in second when the id is already in the set, which catches
            // two topics sharing an id.
            EXPECT_TRUE(ids.insert(topic.id).second);
        }
    }
    EXPECT_EQ(topics.front().id, "welcome");
    EXPECT_EQ(topics.back().id, "shortcuts");
}

TEST(HelpContent, TroubleshootingStillStuckNamesTheSupportAddress)
{
    const HelpTopic* topic = helpTopic("troubleshooting");
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->blocks.back().text,
              std::string("Email ") + kSupportMailAddress + " \u2014 see the Getting Support topic for what to include.");
}

TEST(HelpContent, HelpTopicMatchesIdsExactly)
{
    const HelpTopic* formats = helpTopic("formats");
    ASSERT_NE(formats, nullptr);
    EXPECT_EQ(formats->title, "Supported formats & limitations");
    // Wrong case, an empty id and a trailing space each give null: ids are neither folded nor
    // trimmed.
    for (const char* id : {"Formats", "", "formats "})
        EXPECT_EQ(helpTopic(id), nullptr) << id;
}

TEST(HelpContent, PlainTextJoinsBlocksStepsAndShortcutRows)
{
    const std::string playback = helpTopic("playback")->plainText();
    // The topic ends with its three shortcut rows. Each gives its keys, then its action, with one
    // space between all the pieces.
    const std::string tail = "Space Play / Stop Ctrl+L Loop Playback on/off Left / Right Step one frame back / forward";
    ASSERT_GE(playback.size(), tail.size());
    EXPECT_EQ(playback.substr(playback.size() - tail.size()), tail);

    const HelpTopic& opening = *helpTopic("opening");
    const auto& steps = opening.blocks.front().steps;
    // The steps come first in this topic and more blocks follow, hence the space after the third
    // step.
    const std::string head = steps[0] + " " + steps[1] + " " + steps[2] + " ";
    EXPECT_EQ(opening.plainText().substr(0, head.size()), head);
    // The title is not part of the plain text, so a caller that wants it searched must add it.
    EXPECT_EQ(opening.plainText().find(opening.title), std::string::npos);
}

// The guide names keys only through the chord table, the other chord of a key
// included, so it cannot name one that nothing binds.
TEST(HelpContent, EveryKeyTheGuideNamesComesFromTheChordTable)
{
    // Must run before the file is opened, or the resource path may not resolve yet.
    helpContent(); // registers the resource
    QFile file(QStringLiteral(":/turnvale/help.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string raw = file.readAll().toStdString();
    // A written chord: a modifier and "+" and a key (mouse gestures aside).
    const std::regex chord(R"((Ctrl|Alt|Shift)\+(?!click|scroll))");
    // The scan covers the raw JSON, before placeholders are replaced. "Ctrl+L" typed into the text
    // is reported, while "Ctrl+click" passes through the lookahead. Twelve characters from the
    // match are enough to show the key in the failure message.
    for (auto it = std::sregex_iterator(raw.begin(), raw.end(), chord); it != std::sregex_iterator(); ++it)
        ADD_FAILURE() << "a chord written by hand: " << raw.substr(static_cast<std::size_t>(it->position()), 12);

    const std::string redo = shortcutText(ShortcutKey::redo) + " or " + *otherShortcutText(ShortcutKey::redo);
    EXPECT_EQ(redo, "Ctrl+Shift+Z or Ctrl+Y");
    // Block 3 is the second shortcut list, as the shape starts Hk4Hk4: heading 0, list 1, heading
    // 2, list 3. Redo is its second row.
    const auto& rows = helpTopic("shortcuts")->blocks[3].shortcuts;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[1].keys, redo);
    EXPECT_NE(helpTopic("tracks")->plainText().find("Edit \u2192 Redo (" + shortcutText(ShortcutKey::redo) + ", or "
                  + *otherShortcutText(ShortcutKey::redo) + ")"),
        std::string::npos);

    // Undo has only one chord, so a placeholder asking for its other one has nothing to stand for
    // and parsing must throw.
    EXPECT_EQ(otherShortcutText(ShortcutKey::undo), std::nullopt);
    EXPECT_THROW(parseHelpContent("{\"groups\":[{\"title\":\"G\",\"topics\":[{\"id\":\"a\",\"title\":\"A\","
                                  "\"blocks\":[{\"body\":\"{otherKey:undo}\"}]}]}]}"),
        std::runtime_error);
}

// A Linux user reads of dialogs and the file manager: the guide names no
// window kind, place or key of another desktop.
TEST(HelpContent, TheGuideSpeaksOfLinuxDesktopsOnly)
{
    // The command, option and control key glyphs match as their UTF-8 bytes.
    const std::regex foreign(
        "\\b([Ss]heets?|Finder|Dock|Spotlight|Option|Command|Cmd|Return key)\\b|\\.noindex|\u2318|\u2325|\u2303");
    for (const HelpTopic& topic : allHelpTopics()) {
        // plainText() leaves the title out, so it is joined on here to be scanned too.
        const std::string text = topic.title + " " + topic.plainText();
        // The excerpt starts 30 bytes before the match but not before the text: a match at 10
        // would give -20, which max() lifts to 0.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), foreign); it != std::sregex_iterator(); ++it)
            ADD_FAILURE() << topic.id << ": \"" << it->str() << "\" in \""
                          << text.substr(static_cast<std::size_t>(std::max<std::ptrdiff_t>(it->position() - 30, 0)), 70)
                          << "\"";
    }
}

TEST(HelpContent, PlainTextOfHandMadeBlocks)
{
    // An empty block still gets its separators: "Head", a space, nothing, a space, then "K stop L
    // go".
    HelpTopic topic{"t", "Title",
                    {HelpBlock{HelpBlock::Kind::heading, "Head", {}, {}},
                     HelpBlock{HelpBlock::Kind::steps, {}, {}, {}}, // empty: two spaces meet
                     HelpBlock{HelpBlock::Kind::shortcuts, {}, {}, {{"K", "stop"}, {"L", "go"}}}}};
    EXPECT_EQ(topic.plainText(), "Head  K stop L go");
    // A block whose key is not a known kind is refused, not skipped.
    EXPECT_THROW(parseHelpContent("{\"groups\":[{\"title\":\"G\",\"topics\":[{\"id\":\"a\",\"title\":\"A\","
                                  "\"blocks\":[{\"table\":\"x\"}]}]}]}"),
                 std::runtime_error);
}

} // namespace
} // namespace turnvale
