/*
 * Checks the floating video window by drawing it into an image and reading pixels back, and by
 * calling its drag, menu and close entry points directly. The window decides little itself: it
 * asks isFullScreen for the current state and reports choices and closing through onSizeChosen and
 * onUserClosed. Most tests put small lambdas in those places, while the last one connects them to
 * a real MonitorController with a fake decoder. A window has to be created with a size before it
 * can be shown.
 */
#include "Lumenhold/window/VideoWindow.h"

#include "Lumenhold/FrameBufferPool.h"
#include "tests/Lumenhold/FakeMonitor.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>

#include <cmath>

namespace lumenhold {
namespace {

class VideoWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt reads this variable when the application object is built, so it must be set first. A
        // platform chosen by the caller is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt allows one application object per process, so an existing one is reused. It keeps
        // referring to argc and argv, which is why they are static as well.
        if (QApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "LumenholdTests";
            static char* argv[] = {name, nullptr};
            static QApplication application(argc, argv);
        }
    }

    QImage render(VideoWindow& window)
    {
        QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
        // Magenta matches none of the colours the tests look for, so an area the window fails to
        // paint cannot pass as black, white, red or yellow.
        image.fill(Qt::magenta);
        window.render(&image);
        return image;
    }

    // A flat 4:3 picture.
    static DecodedFrame flatPicture(uint8_t luma)
    {
        FrameBufferPool pool(64, 48);
        FrameBufferRef buffer = pool.acquire();
        // Even bytes hold colour and odd bytes brightness. With colour at the neutral 128 the
        // picture is grey: luma 16 shows as black and 235 as white.
        for (std::size_t i = 0; i < buffer->bytes.size(); i += 2) {
            buffer->bytes[i] = 128;
            buffer->bytes[i + 1] = luma;
        }
        // The pool ends with this function, so the frame relies on its buffer outliving the pool.
        return DecodedFrame{buffer, 0, 0};
    }

    static int redPixelsInRow(const QImage& image, int y)
    {
        int count = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            // The low green limit keeps the overlay's white text out of the count, leaving only
            // the box.
            count += colour.red() > 200 && colour.green() < 60 && colour.blue() < 60 ? 1 : 0;
        }
        return count;
    }
};

TEST_F(VideoWindowTest, IsAFramelessFloatingToolThatTakesNoFocus)
{
    VideoWindow window;
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(window.focusPolicy(), Qt::NoFocus);

    EXPECT_FALSE(window.exists());
    window.showWindow();
    EXPECT_FALSE(window.isVisible()) << "nothing to show before it is made";
    window.create(WindowSize{640, 360});
    EXPECT_EQ(window.size(), QSize(640, 360));
    window.showWindow();
    EXPECT_TRUE(window.isVisible());

    int userCloses = 0;
    window.onUserClosed = [&] { ++userCloses; };
    // Hiding is the program's own act and must not be reported. Only close counts as the user's
    // wish, and it is reported once.
    window.hideWindow();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(userCloses, 0);
    window.showWindow();
    window.close();
    EXPECT_EQ(userCloses, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.exists()) << "kept for the next load";
}

TEST_F(VideoWindowTest, ShowsTheLatestPictureLetterboxed)
{
    VideoWindow window;
    window.create(WindowSize{640, 360});
    QImage image = render(window);
    EXPECT_EQ(image.pixelColor(320, 180), QColor(Qt::black)) << "black before any picture";

    window.present(flatPicture(235));
    image = render(window);
    EXPECT_EQ(image.pixelColor(320, 180), QColor(Qt::white));
    // 4:3 in 16:9: the picture spans x 80 to 560, black on both sides.
    EXPECT_EQ(image.pixelColor(82, 180), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(557, 180), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(77, 180), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(562, 180), QColor(Qt::black));

    // A new size shows the same picture letterboxed anew: 4:3 in 320 x 360
    // spans y 60 to 300.
    window.resize(320, 360);
    image = render(window);
    EXPECT_EQ(image.pixelColor(160, 62), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(160, 297), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(160, 57), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(160, 302), QColor(Qt::black));
    window.resize(640, 360);

    window.present(flatPicture(16));
    EXPECT_EQ(render(window).pixelColor(320, 180), QColor(Qt::black));
    window.present(flatPicture(235));
    // A white picture comes first, so the black below can only result from clearing it.
    window.clearPicture();
    EXPECT_EQ(render(window).pixelColor(320, 180), QColor(Qt::black));
}

TEST_F(VideoWindowTest, OverlayBoxDrawsOnlyWhenShownWithAReadableColour)
{
    VideoWindow window;
    window.create(WindowSize{640, 360});
    TCOverlayStyle style;
    style.enabled = true;
    style.boxColorHex = "#FF0000FF";
    const int boxCentreRow = 324; // 90 % down

    window.showOverlay(style, "01:00:00:00", true);
    EXPECT_GT(redPixelsInRow(render(window), boxCentreRow), 20);
    // Clamped to the view even when placed past its edge.
    style.posY = 5.0;
    window.showOverlay(style, "01:00:00:00", true);
    // Unclamped, 5.0 would place the box at 5 x 360 = 1800, far below the view. Row 355 is just
    // above the bottom edge.
    EXPECT_GT(redPixelsInRow(render(window), 355), 20);
    style.posY = 0.9;

    window.showOverlay(style, "01:00:00:00", false);
    EXPECT_EQ(redPixelsInRow(render(window), boxCentreRow), 0);
    style.boxColorHex = "12345"; // unreadable: clear box
    window.showOverlay(style, "01:00:00:00", true);
    EXPECT_EQ(redPixelsInRow(render(window), boxCentreRow), 0);
    // The colour is readable again, so only the switched-off box can explain the missing red.
    style.boxColorHex = "FF0000";
    style.boxEnabled = false;
    window.showOverlay(style, "01:00:00:00", true);
    EXPECT_EQ(redPixelsInRow(render(window), boxCentreRow), 0);
    // Yellow text without a box.
    style.textColorHex = "#FFCC00";
    style.sizeFraction = 0.2;
    window.showOverlay(style, "88:88:88:88", true);
    const QImage image = render(window);
    int yellowAbove = 0;
    int yellowBelow = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            // Requiring strong green as well as red tells yellow text from a red box.
            if (colour.red() > 200 && colour.green() > 150 && colour.blue() < 60)
                ++(y < 240 ? yellowAbove : yellowBelow);
        }
    }
    // The text sits around 90 % of the height, so even at the larger size it must stay within the
    // lowest third, rows 240 to 359.
    EXPECT_GT(yellowBelow, 1000);
    EXPECT_EQ(yellowAbove, 0);
}

TEST_F(VideoWindowTest, DragsMoveOrResizeFromTheCorner)
{
    VideoWindow window;
    window.create(WindowSize{640, 360});
    window.setFrame(WindowRect{100, 100, 640, 360});

    // The first point is relative to the window, the second to the screen: 630 + 100 = 730 and 350
    // + 100 = 450. It lies 10 pixels from both edges of the lower right corner, which starts a
    // resize.
    window.beginDrag(QPointF(630, 350), QPointF(730, 450));
    EXPECT_EQ(window.dragKind(), VideoWindow::DragKind::resize);
    window.continueDrag(QPointF(890, 460));
    // The pointer went 160 right and 10 down. The width follows it to 640 + 160 = 800, and the
    // height comes from the 16:9 shape, 800 x 9 / 16 = 450, not from the 10.
    EXPECT_EQ(window.frame(), (WindowRect{100, 100, 800, 450}));
    window.endDrag();

    window.beginDrag(QPointF(300, 100), QPointF(400, 200));
    EXPECT_EQ(window.dragKind(), VideoWindow::DragKind::move);
    window.continueDrag(QPointF(450, 180));
    // Away from the corner the size stays and the position shifts by the pointer's path: 100 + 50
    // = 150 and 100 - 20 = 80.
    EXPECT_EQ(window.frame(), (WindowRect{150, 80, 800, 450}));
    window.endDrag();

    window.isFullScreen = [] { return true; };
    window.beginDrag(QPointF(300, 100), QPointF(400, 200));
    EXPECT_EQ(window.dragKind(), VideoWindow::DragKind::none) << "no drag in full screen";
}

TEST_F(VideoWindowTest, SizeMenuHandsItsTokenOn)
{
    VideoWindow window;
    std::vector<std::string> chosen;
    window.onSizeChosen = [&](const std::string& token) { chosen.push_back(token); };
    bool fullScreen = false;
    window.isFullScreen = [&] { return fullScreen; };

    QMenu* menu = window.buildSizeMenu();
    QStringList titles;
    for (QAction* action : menu->actions()) titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"25%", "50%", "100%", "-", "Fit to Screen", "Full Screen"}));
    // The separator counts as an action, so index 1 is 50% and index 5 is the full-screen entry.
    menu->actions()[1]->trigger();
    menu->actions()[5]->trigger();
    // The caller owns the menu that buildSizeMenu returns.
    delete menu;

    fullScreen = true;
    // The last entry depends on the state when the menu is built, so a new menu is needed after
    // the change. Leaving full screen sends "fit" rather than "fullscreen" a second time.
    menu = window.buildSizeMenu();
    EXPECT_EQ(menu->actions()[5]->text(), QStringLiteral("Exit Full Screen"));
    menu->actions()[5]->trigger();
    delete menu;
    EXPECT_EQ(chosen, (std::vector<std::string>{"0.5", "fullscreen", "fit"}));
}

// The controller driving the real window on the offscreen screen.
TEST_F(VideoWindowTest, ControllerSizesTheRealWindow)
{
    // The controller keeps pointers to the window, queue and ticker, so they are declared before
    // it and destroyed after it.
    VideoWindow window;
    turnvale::ManualMainQueue queue;
    test::FakeFrameTicker link;
    test::FakeDecoderLog decoders;
    std::vector<std::string> lines;
    MonitorEnvironment environment;
    environment.mainQueue = &queue;
    environment.window = &window;
    environment.frameTicker = &link;
    environment.writeLine = [&](const std::string& line) { lines.push_back(line); };
    environment.hostSeconds = [] { return 0.0; };
    environment.uptimeNanos = [] { return uint64_t{1}; };
    environment.backends.push_back([&] { return std::make_unique<test::FakeDecoder>(decoders, queue); });
    MonitorController controller(std::move(environment));
    // These connections close the loop: a menu choice goes from the window to the controller,
    // which then resizes that same window.
    window.isFullScreen = [&] { return controller.isFullScreen(); };
    window.onSizeChosen = [&](const std::string& token) { controller.setSize(token); };
    window.onUserClosed = [&] { controller.stopForClosedWindow(); };

    controller.handleCommandLine("load /clips/a.mov");
    // Loading waits for the decoder. The test gives the answer by hand, and the "loaded" line is
    // there once the queue has run.
    decoders.openAnswers.front()(OpenOutcome{OpenOutcome::Opened{1920, 1080, 25.0, 10.0}});
    queue.runPending();
    ASSERT_EQ(lines, (std::vector<std::string>{"loaded 1920 1080 25.0 10.0"}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(640, 360));
    const QRect screen = window.screen()->geometry();
    // Halving odd sizes rounds, so the centres may differ by a pixel in each direction.
    EXPECT_LE((window.geometry().center() - window.screen()->availableGeometry().center()).manhattanLength(), 2)
        << "centred on the screen";

    controller.handleCommandLine("setsize fullscreen");
    EXPECT_EQ(window.geometry(), screen);
    QMenu* menu = window.buildSizeMenu();
    menu->actions()[1]->trigger(); // 50 %
    delete menu;
    EXPECT_EQ(lines.back(), "fsstate 0");
    const double scale = window.devicePixelRatioF();
    // 50% means half the video's own pixels, 960 x 540, converted to the window's units: at a
    // scale of 2 that is 480 x 270.
    EXPECT_EQ(
        window.size(), QSize(static_cast<int>(std::lround(960 / scale)), static_cast<int>(std::lround(540 / scale))));
    // A window wider than the screen cannot fit inside it, so that case is let through.
    EXPECT_TRUE(screen.contains(window.geometry()) || window.width() > screen.width());

    // Closing runs through onUserClosed to the controller, which writes the "closed" line.
    window.close();
    EXPECT_EQ(lines.back(), "closed");
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace lumenhold
