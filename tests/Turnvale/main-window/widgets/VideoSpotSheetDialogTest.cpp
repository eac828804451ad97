/*
 * Drives the sheet that places a reference video on the timeline with real key events and clicks,
 * and checks the title of the alert for removing that video. Each dialog test builds its model
 * through a Spotter, whose callbacks record the spotted offsets and count cancellations, then
 * compares the widgets with those records. The application has to exist before any widget is
 * built, so each dialog test asks for it first.
 */
#include "Turnvale/main-window/widgets/VideoSpotSheetDialog.h"

#include "Turnvale/timeline-view/TimelineViewColours.h"
#include "tests/Turnvale/main-window/widgets/WidgetTestSupport.h"

#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace turnvale {
namespace {

// The callbacks made here capture this, so the instance must stay in place and outlive every
// dialog that uses its model.
struct Spotter {
    std::vector<double> spots;
    int cancels = 0;
    VideoSpotSheetModel make(std::string text)
    {
        VideoProbe probe;
        probe.naturalSize = {1920, 1080};
        probe.nominalFrameRate = 25;
        probe.durationSeconds = 60;
        TimelineTimecode timecode;
        timecode.fps = 25;
        timecode.editRate = TimelineRational {25, 1};
        // 36000 s at 25 units per second gives 900000 edit units, matching the 36000 passed as
        // RationalTime below.
        timecode.startEditUnits = 36000 * 25; // 10:00:00:00
        return VideoSpotSheetModel({"/v/picture.mov", probe, false}, timecode, RationalTime(36000, 1), 120.0,
                                   std::move(text), [this] { ++cancels; },
                                   [this](double offset) { spots.push_back(offset); });
    }
};

TEST(RemoveVideoAlertTest, TitleNamesTheVideoOrSaysReferenceVideo)
{
    EXPECT_EQ(removeVideoAlertTitle(std::nullopt), QStringLiteral("Remove \u201Creference video\u201D?"));
    VideoLoadedState loaded;
    loaded.url = "/media/reels/R1 picture.mov";
    // Only the last path component appears, with its space and extension kept.
    EXPECT_EQ(removeVideoAlertTitle(loaded), QStringLiteral("Remove \u201CR1 picture.mov\u201D?"));
}

TEST(VideoSpotSheetDialogTest, TypingUpdatesTheOffsetAndSpotReportsItOnce)
{
    testing_widgets::application();
    Spotter spotter;
    VideoSpotSheetDialog dialog(spotter.make("10:00:00:00"));
    dialog.show();
    const QString atStart = dialog.offsetText();
    // Selecting everything first makes the typed text replace the prefilled timecode instead of
    // being inserted into it.
    dialog.entry()->selectAll();
    QTest::keyClicks(dialog.entry(), QStringLiteral("10:00:02:00"));
    EXPECT_NE(dialog.offsetText(), atStart);
    EXPECT_EQ(dialog.model().tcText(), "10:00:02:00");
    // A disabled button ignores click(), so going on without this check would only show up as a
    // missing spot.
    ASSERT_TRUE(dialog.spotButton()->isEnabled());
    dialog.spotButton()->click();
    ASSERT_EQ(spotter.spots.size(), 1u);
    EXPECT_EQ(spotter.cancels, 0);
    // Spotting also closes the sheet, and that close must not be counted as a cancel.
    EXPECT_FALSE(dialog.isVisible());
}

TEST(VideoSpotSheetDialogTest, AnUnreadableEntryCannotSpotAndEscapeCancelsOnce)
{
    testing_widgets::application();
    Spotter spotter;
    VideoSpotSheetDialog dialog(spotter.make("not a timecode"));
    dialog.show();
    EXPECT_FALSE(dialog.spotButton()->isEnabled());
    EXPECT_EQ(dialog.offsetText(), QString::fromUtf8("\u2014"));
    // QDialog turns Escape into reject(), the same call that is repeated directly below.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(spotter.cancels, 1);
    EXPECT_TRUE(spotter.spots.empty());
    dialog.reject(); // a second close does not cancel again
    EXPECT_EQ(spotter.cancels, 1);
}

TEST(VideoSpotSheetDialogTest, TheSheetReadsTopToBottomBetweenItsDividersInItsColours)
{
    testing_widgets::application();
    Spotter spotter;
    VideoSpotSheetDialog dialog(spotter.make("10:00:00:00"));
    dialog.show();
    // Lets the pending layout run, since positions read before it would not be final.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.width(), 380);
    // Maps to the dialog's coordinates so that widgets with different parents can be compared.
    const auto top = [&](const QWidget* widget) { return widget->mapTo(&dialog, QPoint(0, 0)).y(); };

    QLabel* offsetCaption = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        EXPECT_NE(label->text(), QStringLiteral("Offset"));
        if (label->text() == QStringLiteral("Sync offset"))
            offsetCaption = label;
    }
    ASSERT_NE(offsetCaption, nullptr);
    std::vector<QFrame*> dividers;
    // QLabel derives from QFrame, so labels turn up here too and only the line shape tells the
    // dividers apart.
    for (QFrame* frame : dialog.findChildren<QFrame*>())
        if (frame->frameShape() == QFrame::HLine)
            dividers.push_back(frame);
    ASSERT_EQ(dividers.size(), 2u);
    // findChildren follows the object tree, not the screen, so the pair is put in visual order.
    if (top(dividers[0]) > top(dividers[1]))
        std::swap(dividers[0], dividers[1]);

    // A divider, the entry with its note below it, the offset, the warning
    // (once the entry lands outside the timeline), a divider, the buttons.
    ASSERT_NE(dialog.noteLabel(), nullptr);
    EXPECT_EQ(dialog.noteLabel()->text().toStdString(),
        "File has no embedded timecode \u2014 defaulting to the sequence start.");
    dialog.entry()->selectAll();
    // 10:05:00:00 is 300 s after the start, which lies outside the timeline and brings up the
    // warning.
    QTest::keyClicks(dialog.entry(), QStringLiteral("10:05:00:00"));
    ASSERT_TRUE(dialog.warningShown());
    // The warning has just appeared, so the layout must settle again before positions are read.
    QCoreApplication::processEvents();
    const std::vector<std::pair<const char*, int>> order{
        {"divider", top(dividers[0])},
        {"entry", top(dialog.entry())},
        {"note", top(dialog.noteLabel())},
        {"offset", top(offsetCaption)},
        {"warning", top(dialog.warningLabel())},
        {"divider", top(dividers[1])},
        {"Spot", top(dialog.spotButton())},
    };
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_GT(order[i].second, order[i - 1].second) << order[i].first << " below " << order[i - 1].first;

    const bool dark = isDarkAppearance();
    EXPECT_EQ(dialog.warningLabel()->palette().color(QPalette::WindowText), roleColour(ColourRole::orange, dark));
    const QColor red = roleColour(ColourRole::red, dark);
    EXPECT_NE(dialog.offsetColour(), red);
    dialog.entry()->selectAll();
    // An unreadable entry turns the offset into a red dash and also takes the earlier warning
    // away.
    QTest::keyClicks(dialog.entry(), QStringLiteral("x"));
    EXPECT_EQ(dialog.offsetText(), QString::fromUtf8("\u2014"));
    EXPECT_EQ(dialog.offsetColour(), red);
    EXPECT_FALSE(dialog.warningShown());
}

} // namespace
} // namespace turnvale
