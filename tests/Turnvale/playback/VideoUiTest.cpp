/*
 * Checks the reference video alert and the Esc key filter with real Qt widgets on an offscreen
 * application. The alert test shows the box without and then with a main window and reads its text
 * and modality back. The Esc test sends key events through the application's event filter to a
 * controller built on fakes, then looks at what reached the widget and what went down the link.
 */
#include "Turnvale/playback/ReferenceVideoAlert.h"
#include "Turnvale/playback/VideoEscKeyFilter.h"
#include "Turnvale/playback/VideoSyncController.h"

#include "Turnvale/platform/ManualMainQueue.h"
#include "VideoTestSupport.h"
#include "tests/support/OffscreenApplication.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace turnvale {
namespace {

QApplication& application()
{
    return testsupport::offscreenApplication("TurnvaleVideoTests");
}

// Prefers a box parented under the given widget. With no parent, or none found there, it falls
// back to a visible top-level box, so callers that care about parentage must check it themselves.
QMessageBox* findAlert(QWidget* under = nullptr)
{
    const auto boxes = under ? under->findChildren<QMessageBox*>() : QList<QMessageBox*>{};
    if (!boxes.isEmpty())
        return boxes.back();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

TEST(VideoUiTest, TheAlertIsASheetOnTheMainWindowOrAModalDialog)
{
    application();
    QMessageBox* alone = nullptr;
    showReferenceVideoAlert("Couldn't open \u201Ca.mov\u201D.\nThe codec may be unsupported.");
    alone = findAlert();
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->text(), "Reference Video");
    EXPECT_EQ(alone->informativeText(), QString::fromUtf8("Couldn't open \u201Ca.mov\u201D.\nThe codec may be unsupported."));
    EXPECT_EQ(alone->icon(), QMessageBox::Warning);
    EXPECT_EQ(alone->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(alone->windowModality(), Qt::ApplicationModal);
    // Left open, this box could be picked up by the fallback in findAlert() below.
    alone->close();

    QMainWindow window;
    window.show();
    showReferenceVideoAlert("x");
    QMessageBox* sheet = findAlert(&window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->close();
    QApplication::processEvents();
}

// Counts the Esc presses that the filter let through to the widget.
struct KeyCounter : QWidget {
    int escapes = 0;
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            ++escapes;
    }
};

TEST(VideoUiTest, EscapeLeavesFullScreenAndIsOtherwisePassedOn)
{
    application();
    testing::FakeHelperLink link;
    ManualMainQueue mainQueue;
    testing::ManualTimerFactory timers;
    VideoSyncController controller(VideoSyncController::Environment{link, mainQueue, timers, {}, {}, [](std::string_view) {}});
    VideoEscKeyFilter filter(controller);
    qApp->installEventFilter(&filter);
    KeyCounter widget;

    const auto pressEscape = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&widget, &press);
    };
    // Whether Esc is taken for a key press ahead of an Esc shortcut.
    const auto claimsEscapeShortcut = [&] {
        QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
        // Qt events start out accepted, so without this an unclaimed Esc would look claimed.
        override.ignore();
        QApplication::sendEvent(&widget, &override);
        return override.isAccepted();
    };
    controller.currentURL = "/media/a.mov";
    controller.installEscMonitor();
    EXPECT_FALSE(claimsEscapeShortcut());
    pressEscape(); // not full screen
    EXPECT_EQ(widget.escapes, 1);

    controller.setSize("fullscreen");
    EXPECT_TRUE(claimsEscapeShortcut());
    EXPECT_TRUE(controller.isFullScreen()) << "asking changes nothing";
    pressEscape();
    EXPECT_EQ(widget.escapes, 1);
    EXPECT_FALSE(controller.isFullScreen());
    // Taking the Esc press also tells the video client to go back to the fit size.
    EXPECT_EQ(link.sent.back(), "setsize fit");

    controller.setSize("fullscreen");
    controller.removeEscMonitor();
    // The filter is still installed here; removing the monitor alone makes it pass Esc on.
    EXPECT_FALSE(claimsEscapeShortcut());
    pressEscape();
    EXPECT_EQ(widget.escapes, 2);
    qApp->removeEventFilter(&filter);
}

} // namespace
} // namespace turnvale
