#include "Turnvale/main-window/widgets/MainContentView.h"

#include "Turnvale/main-window/widgets/AudioOutputToast.h"
#include "Turnvale/main-window/widgets/FailureSheetDialog.h"
#include "Turnvale/main-window/widgets/MainWindowKeyFilter.h"
#include "Turnvale/main-window/widgets/PreparingPlaybackOverlay.h"
#include "Turnvale/main-window/widgets/TimelineCanvasScrollView.h"
#include "Turnvale/main-window/widgets/WindowAnimation.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/QtMainQueue.h"
#include "Turnvale/platform/audio/OfflineAudioGraph.h"
#include "Turnvale/playback/VideoSyncController.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/timeline-view/DelayScheduler.h"
#include "Turnvale/timeline-view/TimelineCanvasView.h"
#include "Turnvale/timeline-view/TimelinePlayheadOverlayView.h"
#include "Turnvale/transport/TimelineInspectorView.h"
#include "Turnvale/transport/widgets/HeaderWidgets.h"
#include "Turnvale/transport/widgets/TransportDeck.h"
#include "tests/Turnvale/main-window/widgets/WidgetTestSupport.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace turnvale {
namespace {

std::filesystem::path generatedFixture(const std::string& stem)
{
    return std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / (stem + ".aaf");
}

using testsupport::pumpUntil;

class MainContentViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing_widgets::application();
        settings = std::make_unique<AppSettings>(dir.filePath("settings.ini"));
        auto graph = std::make_unique<OfflineAudioGraph>(48000);
        offline = graph.get();
        MainContentView::Services services{std::make_shared<QtMainQueue>(), *settings, std::move(graph)};
        services.overlayScheduler = &overlayScheduler;
        services.overlayClock = [this] { return overlayScheduler.now(); };
        view = std::make_unique<MainContentView>(std::move(services));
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
    ManualDelayScheduler overlayScheduler;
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
    // Half a second of output pulled from the device: the playhead moves on
    // the window's next display frame.
    std::vector<float> left(480), right(480);
    for (int block = 0; block < 50; ++block)
        offline->pull(left.data(), right.data(), 480);
    EXPECT_TRUE(pumpUntil([&] { return view->model().currentPlayheadPosition() > RationalTime::zero; }, 5000));
    view->model().togglePlayback();
    EXPECT_FALSE(view->model().isTransportActive());
    // The device goes on asking after the stop, as a real one does: the
    // render fades out and the playhead parks on the last frame heard.
    for (int block = 0; block < 10; ++block)
        offline->pull(left.data(), right.data(), 480);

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

// At the window's least width the header's tiles stand whole inside the
// header, and a time in a tile is shown whole or not at all: a start
// timecode or a duration cut in the middle reads as another time.
TEST_F(MainContentViewTest, AtTheLeastWidthTheTilesShowTimesWholeOrNotAtAll)
{
    const auto fixture = generatedFixture("mc_turnover_25fps");
    if (!std::filesystem::exists(fixture))
        GTEST_SKIP() << "generated AAF fixtures not found under " << TURNVALE_FIXTURES_DIR;
    ASSERT_TRUE(open(fixture));
    for (const int width : {view->minimumWidth(), view->minimumWidth() + 40, 1500}) {
        SCOPED_TRACE(width);
        view->resize(width, view->minimumHeight());
        QCoreApplication::processEvents();
        const MetadataTileGridWidget& tiles = *view->header()->tiles();
        const auto& items = tiles.items();
        const auto rects = tiles.tileRects();
        ASSERT_EQ(rects.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(items[i].id);
            if (rects[i].isNull())
                continue; // left out
            EXPECT_LE(rects[i].right(), tiles.width()) << "a tile cut by the header's edge";
            const QString shown = tiles.shownValue(items[i], rects[i].width());
            if (items[i].id == "tc-start" || items[i].id == "duration") {
                EXPECT_EQ(shown.toStdString(), items[i].value);
            }
        }
    }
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
    testing_widgets::finishAnimations(*view);
    QCoreApplication::processEvents(); // the row lays out the slot's new width
    // The pane at its stored width, behind an edge of 5 + 1 + 5.
    EXPECT_EQ(view->inspector()->width(), 280);
    EXPECT_EQ(view->inspectorEdge()->width(), 11);
    EXPECT_EQ(view->inspectorPane()->width(), 291);
    EXPECT_EQ(view->titleBar()->inspectorToggle()->toolTip(), QStringLiteral("Hide Inspector (Ctrl+Shift+I)"));

    view->model().confirmRemoveVideo = true;
    view->model().settle();
    ASSERT_TRUE(pumpUntil([&] { return view->removeVideoAlert() != nullptr; }, 5000));
    EXPECT_EQ(view->removeVideoAlert()->text(), QStringLiteral("Remove \u201Creference video\u201D?"));
    view->removeVideoAlert()->reject();
    ASSERT_TRUE(pumpUntil([&] { return view->removeVideoAlert() == nullptr; }, 5000));
    EXPECT_FALSE(view->model().confirmRemoveVideo);
}

// The video controller as the window wires it: a failed open shows the
// "Reference Video" alert as a sheet nothing waits for, and the controller's
// log lines reach standard output.
TEST_F(MainContentViewTest, ReferenceVideoAlertAndLogLines)
{
    view->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return view->isActiveWindow(); }, 5000));
    VideoSyncController& video = view->model().videoController();
    video.currentURL = "/media/reel 1.mov"; // no helper beside the test program: the open fails at once
    ::testing::internal::CaptureStdout();
    video.open();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[VideoSync] helper failed to open reel 1.mov\n"), std::string::npos) << out;
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto boxes = view->window()->findChildren<QMessageBox*>();
            for (QMessageBox* box : boxes)
                if (box->isVisible() && box->text() == QStringLiteral("Reference Video"))
                    alert = box;
            return alert != nullptr;
        },
        5000));
    EXPECT_EQ(alert->informativeText(),
        QString::fromUtf8("Couldn't open \u201Creel 1.mov\u201D.\nThe codec may be unsupported."));
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    alert->close();
    video.close();
}

TEST_F(MainContentViewTest, TheInspectorSlidesInFromTheTrailingEdgeAndOut)
{
    AnimatedValue& reveal = *view->inspectorReveal();
    EXPECT_EQ(reveal.duration(), 180);
    view->model().setShowInspector(true);
    view->model().settle();
    ASSERT_TRUE(reveal.isRunning());
    QWidget& pane = *view->inspectorPane();
    const QWidget& edge = *view->inspectorEdge();
    // Half-way the slot is half as wide, and the pane keeps its width at its
    // trailing side: it is partly out of sight, not squeezed.
    reveal.setCurrentTime(90);
    EXPECT_TRUE(pane.isVisible());
    EXPECT_NEAR(pane.minimumWidth(), 145.5, 1);
    EXPECT_EQ(view->inspector()->width() + edge.width(), 291);
    EXPECT_EQ(edge.mapTo(&pane, QPoint(0, 0)).x(), pane.minimumWidth() - 291);

    reveal.finish();
    EXPECT_EQ(pane.minimumWidth(), 291);
    EXPECT_EQ(edge.mapTo(&pane, QPoint(0, 0)).x(), 0);

    view->model().setShowInspector(false);
    view->model().settle();
    ASSERT_TRUE(reveal.isRunning());
    EXPECT_TRUE(pane.isVisible()); // on its way out
    reveal.finish();
    EXPECT_FALSE(pane.isVisible());
    EXPECT_EQ(pane.minimumWidth(), 0);
}

TEST_F(MainContentViewTest, ThePreparingOverlayFadesInOverABlurAndOut)
{
    AnimatedValue& fade = *view->overlayFade();
    EXPECT_EQ(fade.duration(), 180);
    PreparingPlaybackState& preparing = view->coordinator().preparing();
    preparing.setPhase(PreparingPlaybackState::Phase::readingFile);
    view->model().settle();
    overlayScheduler.advance(PreparingOverlayTiming::kRevealDelaySeconds);
    ASSERT_TRUE(fade.isRunning());
    fade.setCurrentTime(90);
    EXPECT_TRUE(view->preparingOverlay()->isVisible());
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(view->preparingOverlay()->graphicsEffect());
    ASSERT_NE(opacity, nullptr);
    EXPECT_NEAR(opacity->opacity(), 0.5, 1e-3);
    EXPECT_NEAR(view->blur()->blurRadius(), 6, 1e-2);
    fade.finish();
    EXPECT_NEAR(view->blur()->blurRadius(), 12, 1e-9);
    EXPECT_FALSE(opacity->isEnabled()); // opaque: no effect left to pay for

    preparing.setPhase(PreparingPlaybackState::Phase::idle);
    view->model().settle();
    overlayScheduler.advance(PreparingOverlayTiming::kMinimumVisibleSeconds);
    ASSERT_TRUE(fade.isRunning());
    EXPECT_TRUE(view->preparingOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    fade.finish();
    EXPECT_FALSE(view->preparingOverlay()->isVisible());
    EXPECT_FALSE(view->blur()->isEnabled());
}

TEST_F(MainContentViewTest, TheToastArrivesAndLeavesOnItsSpring)
{
    view->model().presentAudioOutputNotice(AudioOutputNotice::make(AudioOutputNotice::Kind::noOutput()));
    QPointer<AudioOutputToast> first = view->toast();
    ASSERT_TRUE(first);
    AnimatedValue& presence = *first->presence();
    EXPECT_EQ(presence.duration(), kToastSpringMilliseconds);
    ASSERT_TRUE(presence.isRunning());
    presence.setCurrentTime(50); // 0.05 s of the spring: about a quarter of the way
    EXPECT_NEAR(presence.value(), 0.275, 0.01);
    EXPECT_LT(first->dismissRect().top(), 0); // still above its place
    presence.finish();
    EXPECT_EQ(presence.value(), 1);
    EXPECT_GT(first->dismissRect().top(), 0);

    // Hovering fades the dismiss button in, ease-out over 0.12 s.
    EXPECT_EQ(first->hover()->duration(), 120);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(first, &enter);
    first->hover()->finish();
    EXPECT_EQ(first->hover()->value(), 1);

    // A newer notice: the old toast leaves, taking no clicks, and is gone at
    // the end of its spring; the new one arrives.
    view->model().presentAudioOutputNotice(
        AudioOutputNotice::make(AudioOutputNotice::Kind::changed("Speakers", false)));
    ASSERT_TRUE(view->toast());
    EXPECT_NE(view->toast(), first.data());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isLeaving());
    EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
    testing_widgets::finishAnimations(*view);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_EQ(view->toast()->presence()->value(), 1);
}

// A device name of any length leaves the card on the canvas with its icon,
// hint and dismiss button in it. A line that fits is drawn whole, whichever
// of the two is wider; only a name too long for the canvas gives way, and the
// title's tooltip then holds it whole.
TEST_F(MainContentViewTest, TheToastStaysOnTheCanvasWhateverTheDeviceName)
{
    std::string sink = "USB Audio Interface";
    for (int pair = 1; sink.size() < 300; ++pair) sink += " Line Output Channel Pair " + std::to_string(pair);
    sink.resize(300); // as a sink's description may read
    const QRect canvas(view->timeline()->mapTo(view.get(), QPoint(0, 0)), view->timeline()->size());
    using Kind = AudioOutputNotice::Kind;
    const struct Row {
        const char* name;
        Kind kind;
        bool nameElided;
    } rows[] = {
        {"short name, playing on", Kind::changed("Speakers", false), false},
        {"short name, paused", Kind::changed("Speakers", true), false},
        {"a name of two letters, paused", Kind::changed("TV", true), false},
        {"no name, paused", Kind::changed(std::nullopt, true), false},
        {"no output", Kind::noOutput(), false},
        {"long name, playing on", Kind::changed(sink, false), true},
        {"long name, paused", Kind::changed(sink, true), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const AudioOutputNotice notice = AudioOutputNotice::make(row.kind);
        view->model().presentAudioOutputNotice(notice);
        AudioOutputToast* toast = view->toast();
        ASSERT_NE(toast, nullptr);
        testing_widgets::finishAnimations(*toast);
        EXPECT_GE(toast->geometry().left(), canvas.left());
        EXPECT_LE(toast->geometry().right(), canvas.right());

        const AudioOutputToast::Layout layout = toast->contentLayout();
        EXPECT_TRUE(QRectF(toast->rect()).contains(layout.card));
        EXPECT_TRUE(layout.card.contains(layout.icon));
        EXPECT_TRUE(layout.card.contains(layout.dismiss));
        EXPECT_GE(layout.text.left(), layout.icon.right());
        EXPECT_LE(layout.text.right(), layout.dismiss.left());
        const QString title = QString::fromStdString(notice.title());
        const QString hint = QString::fromStdString(notice.hint());
        EXPECT_EQ(layout.hint, hint);
        const QPointF onTitle = layout.titleLine.center();
        const QPointF onHint(layout.titleLine.center().x(), layout.text.bottom() - 2);
        EXPECT_EQ(toast->toolTipAt(onHint), QString());
        EXPECT_EQ(toast->toolTipAt(layout.dismiss.center()), QStringLiteral("Dismiss"));
        if (!row.nameElided) {
            EXPECT_EQ(layout.title, title);
            EXPECT_FALSE(layout.title.contains(QChar(0x2026)) || layout.hint.contains(QChar(0x2026)));
            EXPECT_EQ(toast->toolTipAt(onTitle), QString());
        } else {
            EXPECT_TRUE(layout.title.startsWith(QStringLiteral("Output: USB Audio"))) << layout.title.toStdString();
            EXPECT_TRUE(layout.title.contains(QChar(0x2026))) << layout.title.toStdString();
            EXPECT_EQ(layout.titleToolTip, title);
            EXPECT_EQ(toast->toolTipAt(onTitle), title);
        }
    }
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
    MainWindowKeyFilter filter(
        [&](const KeyEventInfo& event, const KeyContext& context) {
            if (context.textFieldHasFocus)
                return KeyMonitorResult::pass;
            seen.push_back(event);
            return event.keyText == "3" ? KeyMonitorResult::consume : KeyMonitorResult::pass;
        },
        nullptr);
    // The key goes to a child that ignores it and travels on to its parent.
    QWidget parent;
    QWidget* child = new QWidget(&parent);
    parent.show();
    QCoreApplication::instance()->installEventFilter(&filter);

    // Qt first asks whether "3" is a shortcut: the monitors take it there,
    // so it is a key press, not a shortcut.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    QCoreApplication::sendEvent(child, &override);
    EXPECT_TRUE(override.isAccepted());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, KeyEventInfo::Type::keyDown);
    // A press sent by hand gets its own override from Qt first: the monitors
    // see it once there, not again as the press, which goes no further.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    press.setTimestamp(100);
    press.ignore();
    EXPECT_TRUE(QCoreApplication::sendEvent(child, &press));
    EXPECT_TRUE(press.isAccepted());
    EXPECT_EQ(seen.size(), 2u);

    // Shift+K reads as "k" with the shift flag, once though it travels to
    // the parent; its release as a key-up.
    QKeyEvent k(QEvent::KeyPress, Qt::Key_K, Qt::ShiftModifier, QStringLiteral("K"));
    k.setTimestamp(200);
    QCoreApplication::sendEvent(child, &k);
    QKeyEvent kUp(QEvent::KeyRelease, Qt::Key_K, Qt::ShiftModifier, QStringLiteral("K"));
    kUp.setTimestamp(210);
    QCoreApplication::sendEvent(child, &kUp);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].keyText, "k");
    EXPECT_EQ(seen[2].modifiers, Qt::ShiftModifier);
    EXPECT_EQ(seen[3].type, KeyEventInfo::Type::keyUp);

    // Typing in a field reaches the field, not the monitors.
    QLineEdit field;
    field.show();
    field.activateWindow();
    field.setFocus();
    ASSERT_TRUE(pumpUntil([&] { return field.hasFocus(); }, 2000));
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    typed.setTimestamp(300);
    QCoreApplication::sendEvent(&field, &typed);
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(field.text(), QStringLiteral("3"));
    QCoreApplication::instance()->removeEventFilter(&filter);
}

} // namespace
} // namespace turnvale
