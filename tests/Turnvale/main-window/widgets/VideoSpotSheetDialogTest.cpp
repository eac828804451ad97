#include "Turnvale/main-window/widgets/VideoSpotSheetDialog.h"

#include "tests/Turnvale/main-window/widgets/WidgetTestSupport.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace turnvale {
namespace {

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
    EXPECT_EQ(removeVideoAlertTitle(loaded), QStringLiteral("Remove \u201CR1 picture.mov\u201D?"));
}

TEST(VideoSpotSheetDialogTest, TypingUpdatesTheOffsetAndSpotReportsItOnce)
{
    testing_widgets::application();
    Spotter spotter;
    VideoSpotSheetDialog dialog(spotter.make("10:00:00:00"));
    dialog.show();
    const QString atStart = dialog.offsetText();
    dialog.entry()->selectAll();
    QTest::keyClicks(dialog.entry(), QStringLiteral("10:00:02:00"));
    EXPECT_NE(dialog.offsetText(), atStart);
    EXPECT_EQ(dialog.model().tcText(), "10:00:02:00");
    ASSERT_TRUE(dialog.spotButton()->isEnabled());
    dialog.spotButton()->click();
    ASSERT_EQ(spotter.spots.size(), 1u);
    EXPECT_EQ(spotter.cancels, 0);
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
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(spotter.cancels, 1);
    EXPECT_TRUE(spotter.spots.empty());
    dialog.reject(); // a second close does not cancel again
    EXPECT_EQ(spotter.cancels, 1);
}

} // namespace
} // namespace turnvale
