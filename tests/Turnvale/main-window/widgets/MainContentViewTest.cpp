#include "Turnvale/main-window/widgets/MainContentView.h"

#include "Turnvale/main-window/widgets/FailureSheetDialog.h"
#include "Turnvale/main-window/widgets/MainWindowKeyFilter.h"
#include "Turnvale/main-window/widgets/PreparingPlaybackOverlay.h"
#include "Turnvale/main-window/widgets/TimelineCanvasScrollView.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/QtMainQueue.h"
#include "Turnvale/platform/audio/OfflineAudioGraph.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/InputGrant.h"
#include "Turnvale/timeline-view/TimelineCanvasView.h"
#include "Turnvale/timeline-view/TimelinePlayheadOverlayView.h"
#include "Turnvale/transport/widgets/HeaderWidgets.h"
#include "Turnvale/transport/widgets/TransportDeck.h"
#include "tests/Turnvale/main-window/widgets/WidgetTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace turnvale {
namespace {

std::filesystem::path generatedFixture(const std::string& stem)
{
    return std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / (stem + ".aaf");
}

// Runs the event loop until `done` holds; false when it never did (a generous bound).
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class MainContentViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing_widgets::application();
        settings = std::make_unique<AppSettings>(dir.filePath("settings.ini"));
        auto graph = std::make_unique<OfflineAudioGraph>(48000);
        offline = graph.get();
        view = std::make_unique<MainContentView>(
            MainContentView::Services {std::make_shared<QtMainQueue>(), *settings, std::move(graph)});
        view->resize(1500, 820);
        view->show();
    }
    void TearDown() override
    {
        // Gone with a document open and its waveforms built: the services
        // announce their last changes while the view is going.
        view.reset();
        QCoreApplication::processEvents();
    }

    bool open(const std::filesystem::path& url)
    {
        view->model().openDocument(url, std::make_shared<InputGrant>(url));
        return pumpUntil([&] {
            // Shown, not merely opened: the window draws after the model settles.
            return view->model().session() != nullptr
                && view->coordinator().preparing().phase() == PreparingPlaybackState::Phase::idle
                && view->timeline()->canvas()->inputs().document != nullptr;
        });
    }

    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    OfflineAudioGraph* offline = nullptr;
    std::unique_ptr<MainContentView> view;
};

TEST_F(MainContentViewTest, WithoutADocumentTheWindowSaysSoAndTheHeaderIsEmpty)
{
    EXPECT_EQ(view->minimumSize(), QSize(1270, 700));
    EXPECT_EQ(view->titleBar()->titleText(), QStringLiteral("No AAF loaded"));
    EXPECT_TRUE(view->header()->tiles()->items().empty());
    EXPECT_EQ(view->timeline()->canvas()->inputs().document, nullptr);
    EXPECT_FALSE(view->preparingOverlay()->isVisible());
}

TEST_F(MainContentViewTest, OpensAFixtureAndShowsItsTracksTilesAndPlays)
{
    const auto fixture = generatedFixture("pt_session_48k");
    if (!std::filesystem::exists(fixture))
        GTEST_SKIP() << "generated AAF fixtures not found under " << TURNVALE_FIXTURES_DIR;
    ASSERT_TRUE(open(fixture));
    const DocumentSession& session = *view->model().session();
    ASSERT_FALSE(session.document->tracks.empty());

    EXPECT_EQ(view->titleBar()->titleText(), QStringLiteral("pt_session_48k.aaf"));
    const auto& shown = view->timeline()->canvas()->inputs().document;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, session.document); // shared, not copied
    EXPECT_EQ(view->timeline()->canvas()->inputs().viewport, view->model().effectiveViewport());
    EXPECT_FALSE(view->header()->tiles()->items().empty());
    // The overlay has gone (or never came): the window takes clicks again.
    ASSERT_TRUE(pumpUntil([&] { return !view->preparingOverlay()->isVisible(); }, 5000));
    EXPECT_TRUE(view->openSheets().isEmpty());

    // Once the waveforms are built the canvas draws them.
    WaveformComputeService& waveforms = view->coordinator().waveforms();
    ASSERT_TRUE(pumpUntil([&] {
        return waveforms.totalEssenceCount() > 0 && waveforms.completedEssenceCount() == waveforms.totalEssenceCount();
    }, 20000));
    QCoreApplication::processEvents();
    const QImage image = view->grab().toImage();
    if (const char* path = std::getenv("TURNVALE_WINDOW_GRAB"))
        image.save(QString::fromLocal8Bit(path));
    EXPECT_FALSE(image.isNull());

    view->model().togglePlayback();
    EXPECT_TRUE(view->model().isTransportActive());
    ASSERT_TRUE(pumpUntil([&] { return view->timeline()->playheadOverlay()->isPlaybackAnimating(); }, 5000));
    // Half a second of output pulled from the device: the playhead moves.
    std::vector<float> left(480), right(480);
    for (int block = 0; block < 50; ++block)
        offline->pull(left.data(), right.data(), 480);
    EXPECT_GT(view->model().currentPlayheadPosition(), RationalTime::zero);
    view->model().togglePlayback();
    EXPECT_FALSE(view->model().isTransportActive());

    // Paused: the playhead stands in the column of the transport clock.
    TimelinePlayheadOverlayView& overlay = *view->timeline()->playheadOverlay();
    ASSERT_TRUE(pumpUntil([&] { return !overlay.isPlaybackAnimating(); }, 5000));
    QCoreApplication::processEvents();
    const RationalTime clock = view->model().currentPlayheadPosition();
    const double x = overlay.makeLayout().xPosition(clock);
    EXPECT_NEAR(overlay.displayedPlayhead(overlay.makeLayout()), x, 1.0);
    const QImage paused = view->grab().toImage();
    const QPoint column = overlay.mapTo(view.get(), QPoint(static_cast<int>(x), 300));
    const QColor line = paused.pixelColor(column);
    EXPECT_GT(line.red(), 2 * line.green()) << "the playhead's red at the clock's x";
}

TEST_F(MainContentViewTest, ADigitKeyOnTheTimelineZoomsThroughTheModelsMonitor)
{
    const auto fixture = generatedFixture("mc_turnover_25fps");
    if (!std::filesystem::exists(fixture))
        GTEST_SKIP() << "generated AAF fixtures not found under " << TURNVALE_FIXTURES_DIR;
    view->setObjectName(QStringLiteral("turnvale.main")); // the monitors act in the main window only
    view->activateWindow();
    ASSERT_TRUE(open(fixture));
    TimelineCanvasView* canvas = view->timeline()->canvas();
    canvas->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == view.get() && canvas->hasFocus(); }, 5000));
    const auto before = canvas->inputs().viewport;
    ASSERT_TRUE(before);

    QTest::keyClick(canvas, Qt::Key_5);
    ASSERT_TRUE(pumpUntil([&] { return canvas->inputs().viewport != before; }, 5000));
    EXPECT_LT(canvas->inputs().viewport->visibleDuration, before->visibleDuration);
}

TEST_F(MainContentViewTest, TheInspectorToggleAndTheRemoveVideoAlert)
{
    EXPECT_FALSE(view->inspectorPane()->isVisible());
    view->titleBar()->inspectorToggle()->click();
    ASSERT_TRUE(pumpUntil([&] { return view->inspectorPane()->isVisible(); }, 5000));
    EXPECT_EQ(view->inspectorPane()->width(), 280);
    EXPECT_EQ(view->titleBar()->inspectorToggle()->toolTip(), QStringLiteral("Hide Inspector (\u2303\u2318I)"));

    view->model().confirmRemoveVideo = true;
    view->model().settle();
    ASSERT_TRUE(pumpUntil([&] { return view->removeVideoAlert() != nullptr; }, 5000));
    EXPECT_EQ(view->removeVideoAlert()->text(), QStringLiteral("Remove \u201Creference video\u201D?"));
    view->removeVideoAlert()->reject();
    ASSERT_TRUE(pumpUntil([&] { return view->removeVideoAlert() == nullptr; }, 5000));
    EXPECT_FALSE(view->model().confirmRemoveVideo);
}

TEST_F(MainContentViewTest, AFileThatIsNotAnAAFShowsTheFailureSheet)
{
    view->model().openDocument("/tmp/picture.mov", nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !view->openSheets().isEmpty(); }, 10000));
    FailureSheetDialog* sheet = view->openSheets().front();
    EXPECT_EQ(sheet->sheet().title(), "Unsupported file type");
    sheet->okButton()->click();
    pumpUntil([&] { return view->openSheets().isEmpty(); }, 5000);
    EXPECT_FALSE(view->model().documentFailure.has_value());
}

TEST_F(MainContentViewTest, KeysReachTheMonitorsOnceButNeverFromATextField)
{
    std::vector<KeyEventInfo> seen;
    int peeks = 0;
    const auto decide = [](const KeyEventInfo& event, const KeyContext& context) {
        if (context.textFieldHasFocus)
            return KeyMonitorResult::pass;
        return event.charactersIgnoringModifiers == "3" ? KeyMonitorResult::consume : KeyMonitorResult::pass;
    };
    MainWindowKeyFilter filter(
        [&](const KeyEventInfo& event, const KeyContext& context) {
            if (!context.textFieldHasFocus)
                seen.push_back(event);
            return decide(event, context);
        },
        [&](const KeyEventInfo& event, const KeyContext& context) {
            ++peeks;
            return decide(event, context);
        },
        nullptr);
    // The key goes to a child that ignores it and travels on to its parent.
    QWidget parent;
    QWidget* child = new QWidget(&parent);
    parent.show();
    QCoreApplication::instance()->installEventFilter(&filter);

    // Qt first asks whether "3" is a shortcut: a monitor key, so not one.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    override.setTimestamp(100);
    QCoreApplication::sendEvent(child, &override);
    EXPECT_TRUE(override.isAccepted());
    EXPECT_EQ(peeks, 1);
    EXPECT_TRUE(seen.empty());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    press.setTimestamp(100);
    QCoreApplication::sendEvent(child, &press);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, KeyEventInfo::Type::keyDown);

    // Shift+K reads as "k" with the shift flag, once though it travels to
    // the parent; its release as a key-up.
    QKeyEvent k(QEvent::KeyPress, Qt::Key_K, Qt::ShiftModifier, QStringLiteral("K"));
    k.setTimestamp(200);
    QCoreApplication::sendEvent(child, &k);
    QKeyEvent kUp(QEvent::KeyRelease, Qt::Key_K, Qt::ShiftModifier, QStringLiteral("K"));
    kUp.setTimestamp(210);
    QCoreApplication::sendEvent(child, &kUp);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].charactersIgnoringModifiers, "k");
    EXPECT_EQ(seen[1].modifierFlags, keyModifier::shift);
    EXPECT_EQ(seen[2].type, KeyEventInfo::Type::keyUp);

    // Typing in a field reaches the field, not the monitors.
    QLineEdit field;
    field.show();
    field.activateWindow();
    field.setFocus();
    ASSERT_TRUE(pumpUntil([&] { return field.hasFocus(); }, 2000));
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    typed.setTimestamp(300);
    QCoreApplication::sendEvent(&field, &typed);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(field.text(), QStringLiteral("3"));
    QCoreApplication::instance()->removeEventFilter(&filter);
}

} // namespace
} // namespace turnvale
