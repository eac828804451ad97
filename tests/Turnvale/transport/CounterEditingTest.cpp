/*
 * Checks the editing state behind a typed timecode counter and the texts shown beside it. An edit
 * begins with the current text, takes changes from the field and from the running counter, and
 * ends in a commit or a cancel. A commit returns text only if the user typed something, so the
 * model has to tell typing apart from its own updates. The remaining tests compare fixed wording
 * for the shuttle indicator and the help texts.
 */
#include "Turnvale/transport/CounterEditing.h"

#include <gtest/gtest.h>

#include <clocale>

namespace turnvale {
namespace {

TEST(CounterEditModel, NotEditableIgnoresClicks)
{
    CounterEditModel model(true);
    // The result tells whether an edit began; a refused one leaves no state behind, so the commit
    // that follows has nothing to return.
    EXPECT_FALSE(model.begin("01:00:00:00", false));
    EXPECT_FALSE(model.isEditing());
    EXPECT_EQ(model.commit(), std::nullopt);
    EXPECT_EQ(mainCounterHelp(false), "Current position");
}

TEST(CounterEditModel, ReturnWithoutTypingCommitsNothingAndEscDiscardsTyping)
{
    CounterEditModel model(true);
    ASSERT_TRUE(model.begin("01:00:00:00", true));
    // A second begin is refused and must not restart the edit with the new text "x".
    EXPECT_FALSE(model.begin("x", true)); // already editing
    EXPECT_EQ(model.commit(), std::nullopt);
    EXPECT_FALSE(model.isEditing());

    model.begin("01:00:00:00", true);
    model.editTextChanged("10:00:05:00");
    model.cancel();
    EXPECT_FALSE(model.isEditing());
    // Cancelling drops the typed text at once, so a late commit cannot bring it back.
    EXPECT_EQ(model.commit(), std::nullopt);

    model.begin("01:00:00:00", true);
    model.editTextChanged("10:00:05:00");
    EXPECT_EQ(model.commit(), std::optional<std::string>("10:00:05:00"));
    EXPECT_EQ(model.commit(), std::nullopt); // a second commit after focus loss does nothing
}

TEST(CounterEditModel, MainCounterFollowsUntilTypedAndFirstKeystrokeReplaces)
{
    CounterEditModel model(true);
    model.begin("01:00:00:00", true);
    // Nothing has been typed yet, so the counter's new text replaces both the edit text and the
    // original it is compared with.
    model.counterTextChanged("01:00:00:05");
    EXPECT_EQ(model.editText(), "01:00:00:05");
    EXPECT_EQ(model.originalText(), "01:00:00:05");
    // This change equals the last automatic text, so it must not count as typing; otherwise the
    // counter would stop following after one update.
    model.editTextChanged("01:00:00:05"); // the field echoing the automatic update
    EXPECT_EQ(model.lastAutoText(), std::optional<std::string>("01:00:00:05"));

    // The new text is the automatic one plus "1", so the automatic part is removed and only the
    // keystroke stays. From here on the edit belongs to the user.
    model.editTextChanged("01:00:00:051"); // the user types "1" at the end
    EXPECT_EQ(model.editText(), "1");
    EXPECT_FALSE(model.lastAutoText());

    model.counterTextChanged("01:00:00:09"); // typed: left alone
    EXPECT_EQ(model.editText(), "1");
    EXPECT_EQ(model.commit(), std::optional<std::string>("1"));
}

TEST(CounterEditModel, EditingSomethingElseAfterAnUpdateKeepsIt)
{
    CounterEditModel model(true);
    model.begin("a", true);
    model.counterTextChanged("b");
    // "c" does not begin with the automatic text "b", so there is nothing to strip and it is kept
    // whole.
    model.editTextChanged("c");
    EXPECT_EQ(model.editText(), "c");
    EXPECT_FALSE(model.lastAutoText());
}

TEST(CounterEditModel, SelectionRowsDoNotFollow)
{
    // The constructor flag decides whether an untyped edit follows the counter; with false, the
    // text it began with stays.
    CounterEditModel model(false);
    model.begin("00:00:01:00", true);
    model.counterTextChanged("00:00:02:00");
    EXPECT_EQ(model.editText(), "00:00:01:00");
    EXPECT_EQ(model.commit(), std::nullopt);
}

TEST(ShuttleIndicator, ByRate)
{
    struct Case {
        bool playing;
        double rate;
        ShuttleIndicator::Kind kind;
        std::string text;
        std::string accessibility;
    };
    // Being stopped wins over the rate, and rates 0 and 1 share the plain dot. The badge shows the
    // size of the rate without its sign, so the direction is found only in the accessibility text.
    const Case cases[] = {
        {false, 2, ShuttleIndicator::Kind::none, "", ""},
        {true, 1, ShuttleIndicator::Kind::playingDot, "", "Playing"},
        {true, 0, ShuttleIndicator::Kind::playingDot, "", "Playing"},
        {true, -1, ShuttleIndicator::Kind::badge, "1×", "Shuttle reverse 1 times"},
        {true, -2, ShuttleIndicator::Kind::badge, "2×", "Shuttle reverse 2 times"},
        {true, 0.5, ShuttleIndicator::Kind::badge, "0.5×", "Shuttle forward 0.5 times"},
        {true, 1.5, ShuttleIndicator::Kind::badge, "1.5×", "Shuttle forward 1.5 times"},
    };
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // a comma locale must not leak in
    for (const Case& c : cases) {
        const ShuttleIndicator s = shuttleIndicator(c.playing, c.rate);
        EXPECT_EQ(s.kind, c.kind) << c.rate;
        EXPECT_EQ(s.text, c.text) << c.rate;
        EXPECT_EQ(s.accessibility, c.accessibility) << c.rate;
    }
    // The locale is shared by the whole process, so it is set back to keep the comma out of later
    // tests. The checks in the loop do not abort the test, so this line is reached even if one
    // fails.
    std::setlocale(LC_ALL, "C");
}

TEST(CounterTexts, HelpTexts)
{
    EXPECT_EQ(subCounterHelp(SubCounterMode::samples), "Current position in samples");
    EXPECT_EQ(subCounterHelp(SubCounterMode::hoursMinutesSeconds), "Current position in hours, minutes, seconds");
    EXPECT_EQ(subCounterModeItemText(SubCounterMode::hoursMinutesSeconds), "H:M:S");
    EXPECT_EQ(selectionRowHelp("Start"), "Selection start — click to type a timecode (I marks in at the playhead)");
    EXPECT_EQ(selectionRowHelp("End"), "Selection end — click to type a timecode (O marks out at the playhead)");
    // The length has no marking key in its text, unlike the start and end, and says instead which
    // edge an edit moves.
    EXPECT_EQ(selectionRowHelp("Length"),
        "Selection length — click to type a duration; keeps the start, moves the end");
}

} // namespace
} // namespace turnvale
