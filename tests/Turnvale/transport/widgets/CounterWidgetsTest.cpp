/*
 * Drives the main, sub and selection counters with simulated mouse and key events and checks what
 * they show, when they accept typing and whom they call. The usual path is to set values together
 * with a commit handler, click to open the field, type, finish with Return, Space or Escape, and
 * compare the recorded calls. A commit handler is what makes a counter editable. The painting
 * tests render the widget to an image and count pixels close to a palette colour, or compare whole
 * strips of two renders.
 */
#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/transport/widgets/CounterWidgets.h"
#include "Turnvale/transport/widgets/DeckPainting.h"
#include "Turnvale/transport/widgets/LiveReadoutLabel.h"
#include "Turnvale/transport/widgets/TransportButton.h"

#include "WidgetTestSupport.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using test::application;

// Members are built in the order declared. `app` comes first because a QWidget can only be created
// once a QApplication exists, and `d` comes before the counter that is built on its driver, so it
// also outlives it.
struct MainCounterFixture {
    test::AppFirst app;
    test::DriverWithTicker d;
    MainCounterWidget counter{d.driver};
    std::vector<std::string> commits;
    int toggles = 0;
    MainCounterFixture()
    {
        application();
        counter.setOnTogglePlayback([this] { ++toggles; });
        set("01:00:00:00", true);
        counter.resize(counter.sizeHint());
    }
    // The commit handler decides whether the counter can be edited: with `editable` false it stays
    // nullopt and a click opens no field. Calling this during an edit plays the part of a refresh,
    // so an open field can be checked against new values.
    void set(const std::string& text, bool editable, bool playing = false, double rate = 1)
    {
        std::optional<CounterCommit> commit;
        if (editable)
            commit = [this](const std::string& t) { commits.push_back(t); };
        counter.setValues(text,
            MainCounterDescriptor{MainCounterMode::timecode("25"), "TIMECODE", std::string("25 fps")}, playing, rate,
            commit);
    }
    QLineEdit* field() { return counter.digits()->field(); }
    void key(int k, const QString& text = {})
    {
        // Sent straight to the field and handled before the call returns, so its effect can be
        // checked on the next line.
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QApplication::sendEvent(field(), &press);
    }
};

// Three edits in a row on one counter: Return on untouched text reports nothing, Escape drops what
// was typed, and Return after a change hands over the text as typed. `commits` is not cleared in
// between, so the last check also proves that the first two edits added nothing.
TEST(MainCounterWidget, ClickTypeReturnCommitsAndEscCancels)
{
    MainCounterFixture f;
    EXPECT_EQ(f.counter.toolTip(), "Current position — click to type a timecode (clears the selection)");
    QTest::mouseClick(&f.counter, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(f.counter.digits()->isEditing());
    EXPECT_EQ(f.field()->text(), "01:00:00:00");
    EXPECT_EQ(f.field()->selectedText(), "01:00:00:00"); // typing replaces it
    f.key(Qt::Key_Return);
    EXPECT_TRUE(f.commits.empty()); // unchanged

    QTest::mouseClick(&f.counter, Qt::LeftButton, {}, QPoint(20, 20));
    f.field()->selectAll();
    QTest::keyClicks(f.field(), "10000500");
    f.key(Qt::Key_Escape);
    EXPECT_FALSE(f.counter.digits()->isEditing());
    EXPECT_TRUE(f.commits.empty());

    QTest::mouseClick(&f.counter, Qt::LeftButton, {}, QPoint(20, 20));
    f.field()->selectAll();
    QTest::keyClicks(f.field(), "10:00:05:00");
    f.key(Qt::Key_Return);
    EXPECT_EQ(f.commits, std::vector<std::string>{"10:00:05:00"});
}

// With playing on, new values reach a field that is open but not typed in yet: 01:00:00:00 becomes
// 01:00:00:05. The first key then replaces the whole text, and Space both commits the entry and
// toggles playback.
TEST(MainCounterWidget, FollowsWhilePlayingAndFirstKeystrokeReplaces)
{
    MainCounterFixture f;
    QTest::mouseClick(&f.counter, Qt::LeftButton, {}, QPoint(20, 20));
    f.set("01:00:00:05", true, true);
    EXPECT_EQ(f.field()->text(), "01:00:00:05");
    // Drops the selection and moves the cursor to the end. QLineEdit replaces selected text by
    // itself, so with a selection the check would prove nothing about the counter; plain insertion
    // here would give 01:00:00:051 instead of 1.
    f.field()->end(false);
    QTest::keyClicks(f.field(), "1");
    EXPECT_EQ(f.field()->text(), "1");
    f.key(Qt::Key_Space, " ");
    EXPECT_EQ(f.commits, std::vector<std::string>{"1"});
    EXPECT_EQ(f.toggles, 1);
}

// Space in an untouched field toggles playback without committing. The second half takes the
// commit handler away, after which a click opens no field and the tooltip loses its hint about
// typing.
TEST(MainCounterWidget, SpaceWithoutChangeOnlyTogglesAndNoHandlerMeansNoEditing)
{
    MainCounterFixture f;
    QTest::mouseClick(&f.counter, Qt::LeftButton, {}, QPoint(20, 20));
    f.key(Qt::Key_Space, " ");
    EXPECT_TRUE(f.commits.empty());
    EXPECT_EQ(f.toggles, 1);

    f.set("01:00:00:00", false);
    QTest::mouseClick(&f.counter, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(f.counter.digits()->isEditing());
    EXPECT_EQ(f.counter.toolTip(), "Current position");
}

TEST(MainCounterWidget, PaintsTheDigitsOnTheDisplay)
{
    MainCounterFixture f;
    const QImage image = test::render(f.counter);
    const QColor digits = toQColor(deck_palette::counterDigits, appearanceOf(f.counter));
    // Read after the render, because rendering is what lays the digits out.
    const QRect digitsArea = f.counter.digits()->geometry();
    EXPECT_GT(test::countNear(image, digitsArea, digits), 50);

    // An empty counter draws no digits.
    f.set("", true);
    const QImage blank = test::render(f.counter);
    EXPECT_EQ(test::countNear(blank, digitsArea, digits, 20), 0);
}

// Compares just the strip above the digits, so a change in the digits themselves cannot account
// for a difference.
TEST(MainCounterWidget, ThePanelRedrawsWhenTheCaptionOrIndicatorChanges)
{
    MainCounterFixture f;
    test::render(f.counter); // lays the digits out
    const QRect captionRow(0, 0, f.counter.width(), f.counter.digits()->geometry().top());
    // Without a strip of some height the comparisons below would have no pixels to tell apart.
    ASSERT_GT(captionRow.height(), 10);
    const QImage timecode = test::render(f.counter).copy(captionRow);
    EXPECT_EQ(test::render(f.counter).copy(captionRow), timecode); // drawn again from the kept panel

    f.counter.setValues("00:00:01.000",
        MainCounterDescriptor{MainCounterMode::elapsedFallback(), "ELAPSED", std::nullopt}, false, 1, std::nullopt);
    const QImage elapsed = test::render(f.counter).copy(captionRow);
    EXPECT_NE(elapsed, timecode);

    // The caption is the same as in the first image again, so a difference from `timecode` has to
    // come from the playing state.
    f.set("01:00:00:00", true, true); // back to timecode, with the playing dot
    const QImage playing = test::render(f.counter).copy(captionRow);
    EXPECT_NE(playing, timecode);
    EXPECT_NE(playing, elapsed);
}

// The fixture installs a toggle handler, so this counter is built by hand without one. Its commit
// handler does nothing but must be present for the click to open the field.
TEST(MainCounterWidget, SpaceWithoutAHandlerPostsTogglePlaybackOnTheCommandBus)
{
    test::application();
    test::DriverWithTicker d;
    MainCounterWidget counter(d.driver);
    counter.setValues("01:00:00:00", {}, false, 1, CounterCommit([](const std::string&) {}));
    counter.resize(counter.sizeHint());
    int toggles = 0;
    // The bus is shared and outlives the test, while the lambda refers to a local. The connection
    // is kept so that it can be cut before `toggles` goes out of scope. Adding the comparison
    // result counts 1 for a toggle command and 0 for others.
    const auto connection = QObject::connect(&AppCommandBus::shared(), &AppCommandBus::appCommand,
        [&](const AppCommand& command) { toggles += command.kind == AppCommand::Kind::togglePlayback; });
    QTest::mouseClick(&counter, Qt::LeftButton, {}, QPoint(20, 20));
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(counter.digits()->field(), &space);
    QObject::disconnect(connection);
    EXPECT_EQ(toggles, 1);
    EXPECT_FALSE(counter.digits()->isEditing());
}

// A click on a segment reports the new mode, while setMode moves the switch silently. That keeps a
// mode coming from outside from being echoed back to its sender.
TEST(SubCounterWidget, SwitchSelectsAndOutsideChangesDoNotCallBack)
{
    application();
    test::DriverWithTicker d;
    SubCounterWidget sub(d.driver);
    std::vector<SubCounterMode> selected;
    sub.setOnModeSelected([&](SubCounterMode m) { selected.push_back(m); });
    // The segment's parent is the switch. Its size is noted now and must be unchanged after the
    // counter is stretched to 900 by 60.
    const QSize switchSize = sub.segment(SubCounterMode::samples)->parentWidget()->size();
    sub.segment(SubCounterMode::samples)->click();
    EXPECT_EQ(selected, std::vector<SubCounterMode>{SubCounterMode::samples});
    EXPECT_EQ(sub.label()->toolTip(), "Current position in samples");

    sub.setMode(SubCounterMode::hoursMinutesSeconds);
    EXPECT_TRUE(sub.segment(SubCounterMode::hoursMinutesSeconds)->isChecked());
    EXPECT_EQ(selected.size(), 1u);
    sub.resize(900, 60);
    test::render(sub);
    EXPECT_EQ(sub.segment(SubCounterMode::samples)->parentWidget()->size(), switchSize);
}

// Row 0 is the start and row 2 the length, with commit handlers passed in the same order as the
// texts. An open row keeps its text when new values arrive: the length stays 00:00:02:00 although
// 00:00:09:00 comes in.
TEST(SelectionCountersWidget, RowsEditIndependentlyWithoutFollowing)
{
    application();
    test::DriverWithTicker d;
    SelectionCountersWidget panel(d.driver);
    std::vector<std::string> lengths;
    int toggles = 0;
    panel.setOnTogglePlayback([&] { ++toggles; });
    panel.setValues("00:00:01:00", "00:00:03:00", "00:00:02:00", std::nullopt, std::nullopt,
        CounterCommit([&](const std::string& t) { lengths.push_back(t); }));
    panel.resize(panel.sizeHint());
    // Gives the rows their places; the clicks below take their y from them.
    test::render(panel);

    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(10, panel.row(0)->geometry().center().y()));
    EXPECT_FALSE(panel.row(0)->isEditing()); // no handler for start

    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(10, panel.row(2)->geometry().center().y()));
    ASSERT_TRUE(panel.row(2)->isEditing());
    panel.setValues("a", "b", "00:00:09:00", std::nullopt, std::nullopt,
        CounterCommit([&](const std::string& t) { lengths.push_back(t); }));
    EXPECT_EQ(panel.row(2)->field()->text(), "00:00:02:00");
    panel.row(2)->field()->selectAll();
    QTest::keyClicks(panel.row(2)->field(), "00:00:04:00");
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(panel.row(2)->field(), &space);
    EXPECT_EQ(lengths, std::vector<std::string>{"00:00:04:00"});
    EXPECT_EQ(toggles, 1);
}

} // namespace
} // namespace turnvale
