// The real main window with its menus, over the real open coordinator,
// parser, staging and engine (its output pulled by the test, as a device
// would), driven only as a user drives it: QTest mouse and key events sent to
// the top-level window at window coordinates computed from the layout, so
// every event crosses the overlays above the canvas, Qt's shortcut map and
// the focus chain. Each row of the table is a gesture and what it must do to
// the model, the mix and the screen.
#include "Turnvale/main-window/widgets/AudioOutputToast.h"
#include "Turnvale/main-window/widgets/MainContentView.h"
#include "Turnvale/main-window/widgets/MainWindow.h"
#include "Turnvale/main-window/widgets/PreparingPlaybackOverlay.h"
#include "Turnvale/main-window/widgets/TimelineCanvasScrollView.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/QtMainQueue.h"
#include "Turnvale/platform/audio/OfflineAudioGraph.h"
#include "Turnvale/playback/AudioRingBuffer.h"
#include "Turnvale/playback/VideoSyncController.h"
#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/shell/widgets/MenuBarBuilder.h"
#include "Turnvale/timeline-view/TimelineCanvasRenderer.h"
#include "Turnvale/timeline-view/TimelineCanvasView.h"
#include "Turnvale/timeline-view/TimelineMarkerOverlayView.h"
#include "Turnvale/timeline-view/TimelinePlayheadOverlayView.h"
#include "Turnvale/transport/TimelineInspectorView.h"
#include "Turnvale/transport/widgets/CounterWidgets.h"
#include "Turnvale/transport/widgets/DeckControls.h"
#include "Turnvale/transport/widgets/TransportButton.h"
#include "Turnvale/transport/widgets/TransportDeck.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"
#include "tests/Turnvale/playback/VideoTestSupport.h"
#include "tests/support/FixturePaths.h"
#include "tests/support/OffscreenApplication.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QShowEvent>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using testsupport::pumpUntil;

// Tooltips wake at once, so a hover shows one on the next turn of the event
// loop instead of after the style's delay.
class InstantToolTipStyle final : public QProxyStyle {
public:
    int styleHint(
        StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The level of one frequency in a stretch of samples (a single DFT bin).
double toneLevel(const std::vector<float>& samples, double hz, double rateHz)
{
    double re = 0;
    double im = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rateHz;
        re += samples[i] * std::cos(phase);
        im -= samples[i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(samples.size());
}

constexpr double kOutputRate = 48000;

// The window as a user meets it, with the points a user would aim at.
class WindowUser {
public:
    // Without timers, the window's delays and display frames are Qt's.
    explicit WindowUser(const QString& settingsPath, MainWindowTimers* timers = nullptr) : settings(settingsPath)
    {
        auto graph = std::make_unique<OfflineAudioGraph>(kOutputRate);
        output = graph.get();
        window =
            std::make_unique<MainWindow>(std::make_shared<QtMainQueue>(), settings, std::move(graph), &helper, timers);
        MenuContext menus;
        menus.settings = &settings;
        menus.showHelp = [this](const std::optional<std::string>& topic) { helpShown.push_back(topic); };
        buildMenuBar(*window->menuBar(), menus, settings, MenuCommandState::shared());
        guard = makeTextFieldShortcutGuard(nullptr);
        QCoreApplication::instance()->installEventFilter(guard);
    }
    ~WindowUser()
    {
        QCoreApplication::instance()->removeEventFilter(guard);
        delete guard;
        window.reset();
        MainWindowOpener::open() = nullptr;
        QCoreApplication::processEvents();
    }

    bool showAndOpen(const std::filesystem::path& file)
    {
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            return false;
        postOpenAAFFile(file, std::make_shared<InputGrant>(file));
        // An open slow enough to show the preparing overlay (a first open on
        // a busy machine) keeps it up a moment longer so it can be read; a
        // user acts once it has faded out, which hands its focus back to the
        // timeline. A focus move in the middle of a gesture would change it:
        // Qt's menu bar forgets an Alt press when the focus moves before its
        // release.
        return pumpUntil([&] {
            return model().session() != nullptr
                && content().coordinator().preparing().phase() == PreparingPlaybackState::Phase::idle
                && canvas().inputs().document != nullptr && !content().overlayTiming().isOverlayVisible()
                && !content().preparingOverlay()->isVisible();
        });
    }

    MainContentView& content() { return window->content(); }
    MainWindowModel& model() { return content().model(); }
    TimelineCanvasView& canvas() { return *content().timeline()->canvas(); }
    const TimelineDocument& shown() { return *canvas().inputs().document; }
    QWindow* handle() { return window->windowHandle(); }

    // --- Points in window coordinates, from the layout on screen.
    QPoint at(const QWidget& widget, const QPointF& local) { return widget.mapTo(window.get(), local.toPoint()); }
    QPoint clip(std::size_t track, std::size_t clip)
    {
        const TimelineLayout layout = canvas().makeLayout();
        const auto& range = *shown().tracks[track].clips[clip].timelineRange;
        const double x = (layout.xPosition(range.start) + layout.xPosition(range.end())) / 2;
        return at(canvas(), QPointF(x, layout.laneRect(static_cast<std::int64_t>(track)).center().y()));
    }
    QPoint muteButton(std::size_t track)
    {
        const TimelineLayout layout = canvas().makeLayout();
        return at(
            canvas(), muteSoloButtonRects(layout, layout.laneRect(static_cast<std::int64_t>(track))).first.center());
    }
    // The header's name area, clear of its buttons.
    QPoint header(std::size_t track)
    {
        const TimelineLayout layout = canvas().makeLayout();
        const QRectF lane = layout.laneRect(static_cast<std::int64_t>(track));
        return at(canvas(), QPointF(layout.bounds.left() + 60, lane.center().y()));
    }
    // Below the last lane, inside the content.
    QPoint emptyTimeline(double seconds)
    {
        const TimelineLayout layout = canvas().makeLayout();
        const QRectF last = layout.laneRect(static_cast<std::int64_t>(shown().tracks.size()) - 1);
        return at(canvas(), QPointF(layout.xPosition(RationalTime::fromSeconds(seconds)), last.bottom() + 40));
    }
    QPoint marker(std::size_t index)
    {
        const TimelineMarkerOverlayView& overlay = *content().timeline()->markerOverlay();
        const TimelineLayout layout = overlay.makeLayout();
        const double x = layout.xPosition(shown().markers[index].position);
        return at(overlay, QPointF(std::round(x) + 0.5, layout.markerStripRect().center().y()));
    }
    QPoint ruler(double seconds)
    {
        const TimelinePlayheadOverlayView& overlay = *content().timeline()->playheadOverlay();
        const TimelineLayout layout = overlay.makeLayout();
        return at(
            overlay, QPointF(layout.xPosition(RationalTime::fromSeconds(seconds)), layout.rulerRect().center().y()));
    }
    QPoint playheadHandle()
    {
        const TimelinePlayheadOverlayView& overlay = *content().timeline()->playheadOverlay();
        return at(overlay, overlay.playheadHandleHitRect(overlay.makeLayout()).center());
    }
    QPoint mainCounter()
    {
        const QWidget& counter = *content().deck()->mainCounter();
        return at(counter, QRectF(counter.rect()).center());
    }
    // The video lane's eye, left of its remove and overlay buttons.
    QPoint videoEye()
    {
        const TimelineLayout layout = canvas().makeLayout();
        const std::optional<QRectF> gear = layout.videoLaneButtonRect();
        if (!gear)
            return {};
        return at(canvas(), gear->translated(-2 * (gear->width() + 6), 0).center());
    }
    QPoint selectionRow(int row)
    {
        const SelectionCountersWidget& panel = *content().deck()->selectionCounters();
        return at(panel, QPointF(10, panel.row(row)->geometry().center().y()));
    }

    // --- Gestures.
    void click(const QPoint& point, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(handle(), Qt::LeftButton, modifiers, point);
    }
    void doubleClick(const QPoint& point) { QTest::mouseDClick(handle(), Qt::LeftButton, {}, point); }
    void drag(const QPoint& from, const QPoint& to, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mousePress(handle(), Qt::LeftButton, modifiers, from);
        for (int step = 1; step <= 8; ++step) QTest::mouseMove(handle(), from + (to - from) * step / 8);
        QTest::mouseRelease(handle(), Qt::LeftButton, modifiers, to);
    }
    void hover(const QPoint& point)
    {
        QTest::mouseMove(handle(), point + QPoint(3, 0));
        QTest::mouseMove(handle(), point);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(handle(), key, modifiers); }
    void type(const std::string& text)
    {
        for (const char c : text) QTest::keyClick(handle(), c);
    }
    // Clicks a counter and waits for its field to take the keys.
    void editCounter(const QPoint& point, EditableCounterDigits& digits)
    {
        click(point);
        ASSERT_TRUE(pumpUntil([&] { return digits.field()->hasFocus(); }, 5000));
    }

    // --- The menus.
    QMenu* menu(const QString& title)
    {
        for (QAction* action : window->menuBar()->actions())
            if (action->text() == title)
                return action->menu();
        return nullptr;
    }
    // The item of a menu whose title starts with `title` ("Undo" finds "Undo Reorder Tracks").
    QAction* menuItem(const QString& menuTitle, const QString& title)
    {
        if (QMenu* found = menu(menuTitle))
            for (QAction* action : found->actions())
                if (action->text() == title || action->text().startsWith(title + QLatin1Char(' ')))
                    return action;
        ADD_FAILURE() << "no item " << title.toStdString() << " in " << menuTitle.toStdString();
        return nullptr;
    }
    // Opens a menu with a click on its title in the menu bar; null, with a
    // failure, when it did not open.
    QMenu* openMenu(const QString& menuTitle)
    {
        QMenuBar& bar = *window->menuBar();
        QMenu* popup = menu(menuTitle);
        if (popup == nullptr) {
            ADD_FAILURE() << "no menu " << menuTitle.toStdString();
            return nullptr;
        }
        click(at(bar, QRectF(bar.actionGeometry(popup->menuAction())).center()));
        if (!pumpUntil([&] { return popup->isVisible() && QApplication::activePopupWidget() == popup; }, 5000)) {
            ADD_FAILURE() << "the menu " << menuTitle.toStdString() << " did not open";
            return nullptr;
        }
        return popup;
    }
    // The menu open now, if any.
    QMenu* openedMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
    // Opens a menu with a click on its title in the menu bar, and chooses an
    // item with a click in the menu that opened.
    void chooseFromMenu(const QString& menuTitle, const QString& title)
    {
        QAction* item = menuItem(menuTitle, title);
        ASSERT_NE(item, nullptr);
        QMenu* popup = openMenu(menuTitle);
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(item->isEnabled()) << title.toStdString() << " is dimmed";
        QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, popup->actionGeometry(item).center());
        ASSERT_TRUE(pumpUntil([&] { return !popup->isVisible(); }, 5000)) << "the menu stayed open";
    }

    // Opens a menu with a click on its title and closes it with Esc.
    void openMenuAndEscape(const QString& menuTitle)
    {
        QMenu* popup = openMenu(menuTitle);
        ASSERT_NE(popup, nullptr);
        key(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !popup->isVisible(); }, 5000)) << "Esc left the menu open";
        QCoreApplication::processEvents();
    }

    // --- What the model, the mix and the screen say.
    TimelineSelection selection() { return model().sessionViewState()->selection; }
    ClipSelectionSet selectedClips()
    {
        const TimelineSelection now = selection();
        const auto* clips = std::get_if<ClipSelectionSet>(&now.value);
        return clips ? *clips : ClipSelectionSet{};
    }
    TimelineClipSelection clipID(std::size_t track, std::size_t clip)
    {
        return {shown().tracks[track].id, shown().tracks[track].clips[clip].id};
    }
    bool isMuted(std::size_t track)
    {
        for (const TrackMonitorState& state : content().coordinator().monitorStates())
            if (state.id == shown().tracks[track].id)
                return state.isMuted;
        return false;
    }
    std::vector<std::string> trackNames()
    {
        std::vector<std::string> names;
        for (const TimelineTrack& track : shown().tracks) names.push_back(track.name.value_or(""));
        return names;
    }
    double playheadSeconds() { return model().currentPlayheadPosition().seconds(); }
    // The width of one point of the timeline, in seconds.
    double secondsPerPoint()
    {
        const TimelineLayout layout = canvas().makeLayout();
        return layout.timeAtX(layout.contentRect().left() + 100).seconds()
            - layout.timeAtX(layout.contentRect().left()).seconds();
    }
    // The tooltip that comes up after the one shown before, if any.
    QString toolTipShown(const QString& before = {})
    {
        pumpUntil([&] { return QToolTip::isVisible() && QToolTip::text() != before; }, 5000);
        return QToolTip::text();
    }
    QString statusLine() { return window->statusBar()->currentMessage(); }
    // The colour the canvas paints just inside the left edge of a track's M button.
    QColor muteButtonFace(std::size_t track)
    {
        const TimelineLayout layout = canvas().makeLayout();
        const QRectF button = muteSoloButtonRects(layout, layout.laneRect(static_cast<std::int64_t>(track))).first;
        const QPoint inside(static_cast<int>(button.left()) + 4, static_cast<int>(button.center().y()));
        return canvas().grab(QRect(inside, QSize(1, 1))).toImage().pixelColor(0, 0);
    }
    // The next `seconds` of the mix, pulled as the device would once every
    // track's ring holds them.
    std::vector<float> pullMix(double seconds)
    {
        const auto frames = static_cast<std::uint64_t>(seconds * kOutputRate);
        auto& engine = content().coordinator().engine();
        const bool filled = pumpUntil([&] {
            for (const auto& ring : engine.rings())
                if (ring->writeIdx.load() - ring->readIdx.load() < frames)
                    return false;
            return true;
        });
        EXPECT_TRUE(filled) << "the rings were not filled ahead";
        std::vector<float> left(static_cast<std::size_t>(frames));
        std::vector<float> right(left.size());
        for (std::size_t done = 0; done < left.size(); done += 480)
            output->pull(left.data() + done, right.data() + done,
                static_cast<std::uint32_t>(std::min<std::size_t>(480, left.size() - done)));
        return left;
    }

    AppSettings settings;
    // The reference picture's helper program, answered by the rows.
    testing::FakeHelperLink helper;
    // The help topics the Help menu was asked to show.
    std::vector<std::optional<std::string>> helpShown;
    OfflineAudioGraph* output = nullptr;
    std::unique_ptr<MainWindow> window;
    QObject* guard = nullptr;
};

// mc_turnover_25fps: tracks A1 (440 Hz, clips 0-2 s and 3-5 s), A2 (220 Hz,
// 0.4-4.4 s and 3.6-6.8 s), A3 (1000 Hz, 0-3 s), A4 (110 Hz, 0.2-8.2 s);
// markers at 1 s and 5 s; timecode 01:00:00:00 at 25 fps.
struct Gesture {
    std::string name;
    std::function<void(WindowUser&)> performAndCheck;
};

std::ostream& operator<<(std::ostream& out, const Gesture& gesture) { return out << gesture.name; }

std::vector<Gesture> gestures()
{
    return {
        {"ClickOnAClipSelectsItAndTheInspectorShowsIt",
            [](WindowUser& u) {
                u.key(Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier); // View > Show Inspector
                ASSERT_TRUE(u.model().showInspector());
                u.click(u.clip(1, 0));
                EXPECT_EQ(u.selectedClips(), ClipSelectionSet{u.clipID(1, 0)});
                const auto& content = u.content().inspector()->content();
                ASSERT_TRUE(content.has_value());
                EXPECT_EQ(content->title, "music");
                // Export Selected… is offered for the clicked clip.
                EXPECT_TRUE(u.model().canExportSelection());
            }},
        {"PlayingASelectedClipStopsAtItsEndAndTheCounterShowsItsStart",
            [](WindowUser& u) {
                u.click(u.clip(0, 0)); // A1's first clip, 0-2 s
                ASSERT_EQ(u.selectedClips(), ClipSelectionSet{u.clipID(0, 0)});
                u.key(Qt::Key_Space);
                ASSERT_TRUE(u.model().isTransportActive());
                u.pullMix(2.2);
                ASSERT_TRUE(pumpUntil([&] { return !u.model().isTransportActive(); }, 5000))
                    << "playing went on past the selected clip's end";
                EXPECT_EQ(u.playheadSeconds(), 0.0);
                QCoreApplication::processEvents();
                EXPECT_EQ(u.content().deck()->mainCounter()->digits()->label()->text(), QStringLiteral("01:00:00:00"));
                EXPECT_EQ(u.content().timeline()->playheadOverlay()->currentPlayheadTime().seconds(), 0.0);
            }},
        {"ClickOnMMutesOnceAndTheMixLosesThatTrack",
            [](WindowUser& u) {
                const QColor unmuted = u.muteButtonFace(0);
                u.click(u.muteButton(0));
                EXPECT_TRUE(u.isMuted(0));
                EXPECT_FALSE(u.isMuted(2));
                // Painted red now.
                const QColor red = u.muteButtonFace(0);
                EXPECT_GT(red.red(), red.green() + 80) << red.name().toStdString();
                EXPECT_LT(unmuted.red(), unmuted.green() + 30) << unmuted.name().toStdString();
                u.key(Qt::Key_Space);
                ASSERT_TRUE(u.model().isTransportActive());
                // A1's 440 Hz is gone, A3's 1000 Hz plays (past the start's fade).
                u.pullMix(0.1);
                const std::vector<float> muted = u.pullMix(0.4);
                EXPECT_LT(toneLevel(muted, 440, kOutputRate), 1e-4);
                EXPECT_GT(toneLevel(muted, 1000, kOutputRate), 0.05);
                u.click(u.muteButton(0));
                EXPECT_FALSE(u.isMuted(0));
                u.pullMix(0.1);
                EXPECT_GT(toneLevel(u.pullMix(0.4), 440, kOutputRate), 0.05);
            }},
        {"ShiftClickExtendsCtrlClickAddsAltClickSubtractsAndShiftMMutesWithAStatusLine",
            [](WindowUser& u) {
                u.click(u.clip(0, 0));
                // Shift: every clip of tracks A1 to A3 overlapping 0-3 s.
                u.click(u.clip(2, 0), Qt::ShiftModifier);
                EXPECT_EQ(u.selectedClips(), (ClipSelectionSet{u.clipID(0, 0), u.clipID(1, 0), u.clipID(2, 0)}));
                u.click(u.clip(3, 0), Qt::ControlModifier);
                u.click(u.clip(1, 0), Qt::AltModifier);
                EXPECT_EQ(u.selectedClips(), (ClipSelectionSet{u.clipID(0, 0), u.clipID(2, 0), u.clipID(3, 0)}));
                u.key(Qt::Key_M, Qt::ShiftModifier); // Edit > Mute / Unmute Selected Tracks
                EXPECT_TRUE(u.isMuted(0));
                EXPECT_FALSE(u.isMuted(1));
                EXPECT_TRUE(u.isMuted(2));
                EXPECT_TRUE(u.isMuted(3));
                EXPECT_EQ(u.statusLine(), QStringLiteral("3 tracks muted."));
            }},
        {"AMarqueeSelectsAndWithShiftExtends",
            [](WindowUser& u) {
                // From empty timeline below the lanes up across A3 and A4 at 1 s.
                u.drag(u.emptyTimeline(1.0), u.clip(2, 0) + QPoint(4, 0));
                EXPECT_EQ(u.selectedClips(), (ClipSelectionSet{u.clipID(2, 0), u.clipID(3, 0)}));
                EXPECT_EQ(u.canvas().marqueeRect(), std::nullopt);
                u.click(u.clip(0, 1));
                u.drag(u.emptyTimeline(7.5), u.clip(3, 0), Qt::ShiftModifier);
                EXPECT_EQ(u.selectedClips(), (ClipSelectionSet{u.clipID(0, 1), u.clipID(3, 0)}));
            }},
        {"DraggingAHeaderReordersAndEditUndoAndRedoNameTheMove",
            [](WindowUser& u) {
                const std::vector<std::string> original{"A1", "A2", "A3", "A4"};
                const std::vector<std::string> moved{"A2", "A3", "A1", "A4"};
                QAction* undo = u.menuItem(QStringLiteral("Edit"), QStringLiteral("Undo"));
                QAction* redo = u.menuItem(QStringLiteral("Edit"), QStringLiteral("Redo"));
                ASSERT_TRUE(undo && redo);
                EXPECT_FALSE(undo->isEnabled());
                EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
                u.drag(u.header(0), u.header(2) + QPoint(0, 12));
                EXPECT_EQ(u.trackNames(), moved);
                EXPECT_TRUE(undo->isEnabled());
                EXPECT_EQ(undo->text(), QStringLiteral("Undo Reorder Tracks"));
                EXPECT_FALSE(redo->isEnabled());
                u.key(Qt::Key_Z, Qt::ControlModifier);
                EXPECT_EQ(u.trackNames(), original);
                EXPECT_FALSE(undo->isEnabled());
                EXPECT_EQ(redo->text(), QStringLiteral("Redo Reorder Tracks"));
                u.key(Qt::Key_Y, Qt::ControlModifier);
                EXPECT_EQ(u.trackNames(), moved);
                u.chooseFromMenu(QStringLiteral("Edit"), QStringLiteral("Undo"));
                EXPECT_EQ(u.trackNames(), original);
                u.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
                EXPECT_EQ(u.trackNames(), moved);
                EXPECT_EQ(redo->text(), QStringLiteral("Redo"));
                EXPECT_FALSE(redo->isEnabled());
            }},
        {"CtrlAInTheTimelineFillsOutTheSelectedClipsTracks",
            [](WindowUser& u) {
                u.click(u.clip(0, 0));
                u.key(Qt::Key_A, Qt::ControlModifier); // Edit > Select All
                EXPECT_EQ(u.selectedClips(), (ClipSelectionSet{u.clipID(0, 0), u.clipID(0, 1)}));
            }},
        {"EditCutCopyPasteAndSelectAllActOnTheCounterBeingTyped",
            [](WindowUser& u) {
                EditableCounterDigits& digits = *u.content().deck()->mainCounter()->digits();
                QLineEdit& field = *digits.field();
                u.editCounter(u.mainCounter(), digits);
                const QString shown = field.text();
                ASSERT_FALSE(shown.isEmpty());
                u.key(Qt::Key_End);
                EXPECT_FALSE(field.hasSelectedText());
                u.key(Qt::Key_A, Qt::ControlModifier);
                EXPECT_EQ(field.selectedText(), shown);
                EXPECT_FALSE(u.selectedClips().size() > 0) << "Ctrl+A in the field reached the timeline";

                QApplication::clipboard()->setText(QStringLiteral("before"));
                u.chooseFromMenu(QStringLiteral("Edit"), QStringLiteral("Copy"));
                EXPECT_EQ(QApplication::clipboard()->text().toStdString(), shown.toStdString());
                ASSERT_TRUE(digits.isEditing()) << "opening the menu ended the typing";
                u.chooseFromMenu(QStringLiteral("Edit"), QStringLiteral("Cut"));
                EXPECT_EQ(field.text().toStdString(), "");
                EXPECT_EQ(QApplication::clipboard()->text().toStdString(), shown.toStdString());
                EXPECT_FALSE(u.menuItem(QStringLiteral("Edit"), QStringLiteral("Copy"))->isEnabled());

                QApplication::clipboard()->setText(QStringLiteral("01000300"));
                u.chooseFromMenu(QStringLiteral("Edit"), QStringLiteral("Paste"));
                u.key(Qt::Key_Return);
                EXPECT_NEAR(u.playheadSeconds(), 3.0, 1e-9);
            }},
        {"EscThatClosesAMenuLeavesTheCountersTypingAsItWas",
            [](WindowUser& u) {
                EditableCounterDigits& digits = *u.content().deck()->mainCounter()->digits();
                u.editCounter(u.mainCounter(), digits);
                u.type("01000500");
                for (const QString& title : {QStringLiteral("Edit"), QStringLiteral("View")}) {
                    SCOPED_TRACE(title.toStdString());
                    u.openMenuAndEscape(title);
                    EXPECT_TRUE(digits.isEditing()) << "the menu's Esc ended the typing";
                    EXPECT_EQ(digits.field()->text().toStdString(), "01000500");
                    EXPECT_EQ(u.playheadSeconds(), 0.0) << "the menu's Esc committed the entry";
                }
                // The keys are back in the field: the typing goes on where it was.
                ASSERT_TRUE(pumpUntil([&] { return digits.field()->hasFocus(); }, 5000));
                u.key(Qt::Key_Backspace);
                u.type("4");
                u.key(Qt::Key_Return);
                EXPECT_NEAR(u.playheadSeconds(), 5.16, 1e-9);
                EXPECT_FALSE(digits.isEditing());

                // A selection counter's typing stays the same way.
                EditableCounterDigits& end = *u.content().deck()->selectionCounters()->row(1);
                u.editCounter(u.selectionRow(1), end);
                u.type("01000600");
                u.openMenuAndEscape(QStringLiteral("Edit"));
                EXPECT_TRUE(end.isEditing());
                EXPECT_EQ(u.selection(), TimelineSelection::none());
                u.key(Qt::Key_Return);
                EXPECT_NE(u.selection(), TimelineSelection::none());
            }},
        {"AltAloneLeavesTheCountersTypingUntilTheKeysGoElsewhere",
            [](WindowUser& u) {
                EditableCounterDigits& digits = *u.content().deck()->mainCounter()->digits();
                u.editCounter(u.mainCounter(), digits);
                u.type("01000500");
                // Alt alone hands the keys to the menu bar; Esc hands them back.
                u.key(Qt::Key_Alt);
                QCoreApplication::processEvents();
                EXPECT_TRUE(digits.isEditing()) << "Alt ended the typing";
                EXPECT_EQ(u.playheadSeconds(), 0.0) << "Alt committed the entry";
                u.key(Qt::Key_Escape);
                ASSERT_TRUE(pumpUntil([&] { return digits.field()->hasFocus(); }, 5000));
                EXPECT_EQ(digits.field()->text().toStdString(), "01000500");
                u.key(Qt::Key_Return);
                EXPECT_NEAR(u.playheadSeconds(), 5.0, 1e-9);

                // When the keys go on from the menu bar to the timeline, the
                // typing ends as a click there would end it.
                u.editCounter(u.mainCounter(), digits);
                u.type("01000300");
                u.key(Qt::Key_Alt);
                QCoreApplication::processEvents();
                EXPECT_TRUE(digits.isEditing());
                u.click(u.header(1));
                ASSERT_TRUE(pumpUntil([&] { return !digits.isEditing(); }, 5000)) << "the typing never ended";
                EXPECT_NEAR(u.playheadSeconds(), 3.0, 1e-9);
            }},
        {"AClickOnAHeaderSelectsItsTrackWithoutMovingIt",
            [](WindowUser& u) {
                u.click(u.header(1));
                EXPECT_EQ(u.trackNames(), (std::vector<std::string>{"A1", "A2", "A3", "A4"}));
                EXPECT_EQ(u.selectedClips(), (ClipSelectionSet{u.clipID(1, 0), u.clipID(1, 1)}));
            }},
        {"DoubleClickOnAMarkerSelectsItAndSeeksThere",
            [](WindowUser& u) {
                u.doubleClick(u.marker(1));
                EXPECT_EQ(u.selection(), TimelineSelection::ofMarker(u.shown().markers[1].id));
                EXPECT_NEAR(u.playheadSeconds(), 5.0, 1e-9);
            }},
        {"AClickOnTheRulerSeeksAndADragThereSelectsARange",
            [](WindowUser& u) {
                u.click(u.ruler(2.0));
                EXPECT_NEAR(u.playheadSeconds(), 2.0, u.secondsPerPoint());
                u.drag(u.ruler(3.0), u.ruler(6.0));
                const TimelineSelection selection = u.selection();
                const auto* range = std::get_if<TimelineTimeSelection>(&selection.value);
                ASSERT_NE(range, nullptr);
                EXPECT_NEAR(range->start.seconds(), 3.0, 0.04 + u.secondsPerPoint());
                EXPECT_NEAR(range->end.seconds(), 6.0, 0.04 + u.secondsPerPoint());
            }},
        {"DraggingThePlayheadHandleMovesThePlayhead",
            [](WindowUser& u) {
                u.click(u.ruler(2.0));
                u.drag(u.playheadHandle(), u.ruler(4.0));
                EXPECT_NEAR(u.playheadSeconds(), 4.0, 2 * u.secondsPerPoint());
            }},
        {"HoveringShowsTheTooltipsOfTheCanvasAndOfTheMarkers",
            [](WindowUser& u) {
                u.hover(u.muteButton(1));
                const QString mute = u.toolTipShown();
                EXPECT_TRUE(mute.startsWith(QStringLiteral("Mute track"))) << mute.toStdString();
                u.hover(u.marker(0));
                const QString marker = u.toolTipShown(mute);
                EXPECT_TRUE(marker.startsWith(QStringLiteral("Line starts\n01:00:01:00"))) << marker.toStdString();
            }},
        {"KHeldWithLShuttlesForwardAtHalfSpeed",
            [](WindowUser& u) {
                QTest::keyPress(u.handle(), Qt::Key_K);
                QTest::keyClick(u.handle(), Qt::Key_L);
                QTest::keyRelease(u.handle(), Qt::Key_K);
                EXPECT_TRUE(u.model().isTransportActive());
                EXPECT_EQ(u.model().shuttleRate, 0.5);
                EXPECT_EQ(u.output->varispeedRate(), 0.5f);
                u.key(Qt::Key_K); // Shuttle Stop
                EXPECT_FALSE(u.model().isTransportActive());
                u.key(Qt::Key_L); // plain L: Shuttle Forward
                EXPECT_EQ(u.model().shuttleRate, 1.0);
            }},
        {"TypingIntoEachCounterReplacesItsValue",
            [](WindowUser& u) {
                TransportModuleWidget& deck = *u.content().deck();
                u.editCounter(u.mainCounter(), *deck.mainCounter()->digits());
                u.type("01000300");
                u.key(Qt::Key_Return);
                EXPECT_NEAR(u.playheadSeconds(), 3.0, 1e-9);
                u.editCounter(u.selectionRow(1), *deck.selectionCounters()->row(1));
                u.type("01000500");
                u.key(Qt::Key_Return);
                EXPECT_EQ(u.selection(), TimelineSelection::ofTimeRange({RationalTime(3, 1), RationalTime(5, 1)}));
                u.editCounter(u.selectionRow(0), *deck.selectionCounters()->row(0));
                u.type("01000100");
                u.key(Qt::Key_Return);
                EXPECT_EQ(u.selection(), TimelineSelection::ofTimeRange({RationalTime(1, 1), RationalTime(5, 1)}));
                u.editCounter(u.selectionRow(2), *deck.selectionCounters()->row(2));
                u.type("00000200");
                u.key(Qt::Key_Return);
                EXPECT_EQ(u.selection(), TimelineSelection::ofTimeRange({RationalTime(1, 1), RationalTime(3, 1)}));
                EXPECT_NEAR(u.playheadSeconds(), 1.0, 1e-9);
            }},
        {"EscDeselects",
            [](WindowUser& u) {
                u.click(u.clip(0, 0));
                ASSERT_FALSE(u.selectedClips().empty());
                u.key(Qt::Key_Escape);
                EXPECT_EQ(u.selection(), TimelineSelection::none());
            }},
        {"EscLeavesTheReferenceVideosFullScreenBeforeItDeselects",
            [](WindowUser& u) {
                u.click(u.clip(0, 0));
                ASSERT_FALSE(u.selectedClips().empty());
                // A spotted video whose helper fills the screen.
                VideoSyncController& video = u.model().videoController();
                video.currentURL = "/media/reel.mov";
                video.installEscMonitor();
                video.setSize("fullscreen");
                u.key(Qt::Key_Escape);
                EXPECT_FALSE(video.isFullScreen());
                EXPECT_FALSE(u.selectedClips().empty()) << "the first Esc only left full screen";
                u.key(Qt::Key_Escape);
                EXPECT_EQ(u.selection(), TimelineSelection::none());
                video.close();
            }},
        {"TheVideoLanesEyeShowsAPictureTheUserClosedAgain",
            [](WindowUser& u) {
                const VideoHelperLink::LoadedInfo loaded{320, 240, 25.0, 8.0};
                u.content().handlers().video().commitVideoSpot("/media/reel.mov", std::nullopt, 0, 8);
                ASSERT_EQ(u.helper.loads.size(), 1u);
                u.helper.answer(loaded);
                // The user closes the helper's window: it says so and drops the file.
                const auto closed = u.helper.onClosed;
                ASSERT_TRUE(closed);
                closed();
                QCoreApplication::processEvents();
                u.hover(u.videoEye());
                EXPECT_EQ(u.toolTipShown().toStdString(), "Show the video window");
                u.click(u.videoEye());
                ASSERT_EQ(u.helper.loads.size(), 2u) << "the eye did not open the picture again";
                EXPECT_EQ(u.helper.loads[1].path, "/media/reel.mov");
                u.helper.answer(loaded);
                EXPECT_FALSE(u.model().videoHidden);
                EXPECT_TRUE(u.model().videoController().isFeedRunning());
                u.content().handlers().video().removeReferenceVideo();
            }},
        {"SpacePlaysFromAFreshlyShownWindow",
            [](WindowUser& u) {
                u.key(Qt::Key_Space);
                EXPECT_TRUE(u.model().isTransportActive());
                u.pullMix(0.2);
                // Shown from the window's next display frame on.
                EXPECT_TRUE(pumpUntil([&] { return u.playheadSeconds() > 0.1; }, 5000));
            }},
        // The sound server has not answered yet: Space tells the output is coming
        // up, not that there is none; the output that comes up says so.
        {"SpaceWhileTheOutputComesUpSaysSo",
            [](WindowUser& u) {
                u.output->setComingUp(true);
                u.key(Qt::Key_Space);
                EXPECT_FALSE(u.model().isTransportActive());
                ASSERT_TRUE(u.content().toast());
                EXPECT_EQ(u.content().toast()->accessibleName().toStdString(),
                    "Audio output coming up. The sound server has not answered yet — press Space again in a "
                    "moment.");
                u.output->setComingUp(false);
                u.output->simulateConfigurationChange();
                ASSERT_TRUE(u.content().toast());
                EXPECT_EQ(u.content().toast()->accessibleName().toStdString(),
                    "Output: Offline output. Playback will continue on this device.");
                u.key(Qt::Key_Space);
                EXPECT_TRUE(u.model().isTransportActive());
            }},
        // A chord on a shifted symbol as X hands it to Qt: the symbol the key
        // makes with Shift held ("Shift+[" comes as Shift and "{").
        {"ShiftedChordsFireAsTheKeyboardReportsThem",
            [](WindowUser& u) {
                VideoSyncController& video = u.model().videoController();
                video.currentURL = "/media/reel.mov";
                u.key(Qt::Key_BracketLeft); // Video > Nudge Video -1 Frame
                u.key(Qt::Key_BracketLeft);
                EXPECT_EQ(video.nudgeFrames, -2);
                u.key(Qt::Key_BraceLeft, Qt::ShiftModifier); // Video > Reset Video Nudge
                EXPECT_EQ(video.nudgeFrames, 0);
                video.currentURL.reset();

                // The deck's track-height halves take their keys as a press. The pressed look lasts
                // only a moment, so a loaded machine may have let go again by the check: count presses.
                const ZoomControlsWidget& zoom = *u.content().deck()->zoomControls();
                QSignalSpy taller(zoom.key(3), &QAbstractButton::pressed);
                QSignalSpy shorter(zoom.key(4), &QAbstractButton::pressed);
                u.key(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
                EXPECT_EQ(taller.count(), 1) << "Ctrl+Shift+= did not press Taller tracks";
                u.key(Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier);
                EXPECT_EQ(shorter.count(), 1) << "Ctrl+Shift+- did not press Shorter tracks";

                u.key(Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier); // Help > Turnvale Help
                EXPECT_EQ(u.helpShown, (std::vector<std::optional<std::string>>{std::nullopt}));
            }},
        {"ZoomKeysAndDigitsSayWhatTheyShowInTheStatusLine",
            [](WindowUser& u) {
                u.key(Qt::Key_T); // View > Zoom > Zoom In
                EXPECT_TRUE(u.statusLine().startsWith(QStringLiteral("Timeline zoom in: visible ")))
                    << u.statusLine().toStdString();
                u.key(Qt::Key_1);
                EXPECT_EQ(u.statusLine(), QStringLiteral("Zoom 1: visible 8.200s."));
            }},
    };
}

// While a menu is open its keys are its own, whatever the window binds them
// to: Space plays, Left and Right step the playhead. Each row opens Edit and
// then View with a click on the title, the playhead parked at 2 s, presses
// the key and checks what the menu did with it.
std::vector<Gesture> keysOfAnOpenMenu()
{
    // What the menu did with the key: the user, the menu opened and its title.
    using Check = std::function<void(WindowUser&, QMenu&, const QString&)>;
    auto row = [](std::string name, Qt::Key key, Check check) {
        return Gesture{std::move(name), [key, check](WindowUser& u) {
                           u.click(u.ruler(2.0));
                           const double parked = u.playheadSeconds();
                           ASSERT_GT(parked, 1.0);
                           for (const QString& title : {QStringLiteral("Edit"), QStringLiteral("View")}) {
                               SCOPED_TRACE(title.toStdString());
                               QMenu* opened = u.openMenu(title);
                               ASSERT_NE(opened, nullptr);
                               u.key(key);
                               QCoreApplication::processEvents();
                               EXPECT_FALSE(u.model().isTransportActive()) << "the key played behind the menu";
                               EXPECT_EQ(u.playheadSeconds(), parked) << "the key moved the playhead behind the menu";
                               check(u, *opened, title);
                               if (u.openedMenu() != nullptr) {
                                   u.key(Qt::Key_Escape);
                                   ASSERT_TRUE(pumpUntil([&] { return u.openedMenu() == nullptr; }, 5000))
                                       << "Esc left the menu open";
                               }
                               QCoreApplication::processEvents();
                           }
                       }};
    };
    // The menu beside `title` in the menu bar, `step` titles along.
    auto neighbour = [](const QString& title, int step) {
        const QStringList titles{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("View"),
            QStringLiteral("Transport"), QStringLiteral("Video"), QStringLiteral("Help")};
        return titles.value(titles.indexOf(title) + step);
    };
    return {
        row("SpaceInAnOpenMenuIsTheMenus", Qt::Key_Space,
            [](WindowUser& u, QMenu& opened, const QString&) {
                // A Qt menu with no item active makes its first one active.
                EXPECT_EQ(u.openedMenu(), &opened) << "Space closed the menu";
                EXPECT_NE(opened.activeAction(), nullptr) << "the menu never got Space";
            }),
        row("LeftInAnOpenMenuOpensTheMenuBeforeIt", Qt::Key_Left,
            [neighbour](WindowUser& u, QMenu&, const QString& title) {
                ASSERT_TRUE(pumpUntil([&] { return u.openedMenu() == u.menu(neighbour(title, -1)); }, 5000))
                    << "Left did not open " << neighbour(title, -1).toStdString();
            }),
        row("RightInAnOpenMenuOpensTheMenuAfterIt", Qt::Key_Right,
            [neighbour](WindowUser& u, QMenu&, const QString& title) {
                ASSERT_TRUE(pumpUntil([&] { return u.openedMenu() == u.menu(neighbour(title, 1)); }, 5000))
                    << "Right did not open " << neighbour(title, 1).toStdString();
            }),
        row("ReturnInAnOpenMenuTriggersTheActiveItem", Qt::Key_Return,
            [](WindowUser& u, QMenu& opened, const QString&) {
                // Return with no item active makes the first one active; the
                // next Return triggers the item the pointer rests on.
                EXPECT_EQ(u.openedMenu(), &opened);
                const bool edit = opened.title() == QStringLiteral("Edit");
                QAction* item = u.menuItem(
                    opened.title(), edit ? QStringLiteral("Select All Tracks") : QStringLiteral("Show Inspector"));
                ASSERT_NE(item, nullptr);
                QTest::mouseMove(opened.windowHandle(), opened.actionGeometry(item).center());
                ASSERT_TRUE(pumpUntil([&] { return opened.activeAction() == item; }, 5000));
                u.key(Qt::Key_Return);
                ASSERT_TRUE(pumpUntil([&] { return u.openedMenu() == nullptr; }, 5000)) << "Return left the menu open";
                if (edit)
                    EXPECT_EQ(u.selectedClips().size(), 6u) << "Select All Tracks was not triggered";
                else
                    EXPECT_TRUE(u.model().showInspector()) << "Show Inspector was not triggered";
                EXPECT_FALSE(u.model().isTransportActive());
            }),
        row("ADigitInAnOpenMenuPicksNoZoom", Qt::Key_1,
            [](WindowUser& u, QMenu& opened, const QString&) {
                EXPECT_EQ(u.openedMenu(), &opened);
                EXPECT_FALSE(u.statusLine().startsWith(QStringLiteral("Zoom 1")))
                    << "1 picked a zoom behind the menu: " << u.statusLine().toStdString();
            }),
    };
}

// Alt alone hands the keys to the menu bar: Left and Right move along its
// titles, Space opens the one shown, and none of them reaches the timeline.
Gesture keysOfTheMenuBar()
{
    return {"AltHandsLeftRightAndSpaceToTheMenuBar", [](WindowUser& u) {
                u.click(u.ruler(2.0));
                const double parked = u.playheadSeconds();
                QMenuBar& bar = *u.window->menuBar();
                u.key(Qt::Key_Alt);
                ASSERT_TRUE(pumpUntil([&] { return bar.activeAction() != nullptr; }, 5000))
                    << "Alt did not hand the keys to the menu bar";
                EXPECT_EQ(bar.activeAction(), u.menu(QStringLiteral("File"))->menuAction());
                u.key(Qt::Key_Right);
                u.key(Qt::Key_Right);
                u.key(Qt::Key_Left);
                EXPECT_EQ(bar.activeAction(), u.menu(QStringLiteral("Edit"))->menuAction());
                EXPECT_EQ(u.playheadSeconds(), parked) << "an arrow moved the playhead behind the menu bar";
                u.key(Qt::Key_Space);
                ASSERT_TRUE(pumpUntil([&] { return u.openedMenu() == u.menu(QStringLiteral("Edit")); }, 5000))
                    << "Space did not open the menu shown";
                EXPECT_FALSE(u.model().isTransportActive()) << "Space played behind the menu bar";
                u.key(Qt::Key_Escape);
                u.key(Qt::Key_Escape);
                ASSERT_TRUE(pumpUntil([&] { return u.openedMenu() == nullptr; }, 5000));
                // The menus closed, the keys are the window's again.
                u.key(Qt::Key_Space);
                EXPECT_TRUE(u.model().isTransportActive()) << "Space did not play once the menus had closed";
            }};
}

// Once no menu is open the keys are the window's again at once: Space plays
// and stops, L shuttles, a digit picks a zoom.
void expectTheKeysAreTheWindows(WindowUser& u)
{
    EXPECT_EQ(u.window->menuBar()->activeAction(), nullptr) << "the menu bar kept a title";
    u.key(Qt::Key_Space);
    EXPECT_EQ(u.openedMenu(), nullptr) << "Space opened a menu";
    ASSERT_TRUE(u.model().isTransportActive()) << "Space did not play";
    u.key(Qt::Key_Space);
    ASSERT_FALSE(u.model().isTransportActive()) << "Space did not stop";
    u.key(Qt::Key_L);
    EXPECT_TRUE(u.model().isTransportActive()) << "L did not shuttle";
    EXPECT_EQ(u.model().shuttleRate, 1.0);
    u.key(Qt::Key_K);
    EXPECT_FALSE(u.model().isTransportActive());
    u.key(Qt::Key_1);
    EXPECT_EQ(u.statusLine(), QStringLiteral("Zoom 1: visible 8.200s."));
    EXPECT_EQ(u.openedMenu(), nullptr);
}

// How much of a menu title's box the menu bar paints in the highlight colour.
double titleHighlight(QMenuBar& bar, QAction* title)
{
    const QImage image = bar.grab(bar.actionGeometry(title)).toImage();
    const QColor highlight = bar.palette().color(QPalette::Highlight);
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            lit += std::abs(pixel.red() - highlight.red()) + std::abs(pixel.green() - highlight.green())
                    + std::abs(pixel.blue() - highlight.blue())
                < 30;
        }
    return image.isNull() ? 0.0 : static_cast<double>(lit) / (image.width() * image.height());
}

// The menu bar keeps the window's keys only while the user entered it on
// purpose, with Alt alone, and shows a title active while it has them.
std::vector<Gesture> keysAfterTheMenus()
{
    return {
        {"AMenuClosedWithOneEscGivesTheKeysBack",
            [](WindowUser& u) {
                for (const QString& title : {QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("View")}) {
                    SCOPED_TRACE(title.toStdString());
                    u.openMenuAndEscape(title); // one Esc only
                    expectTheKeysAreTheWindows(u);
                }
            }},
        {"AnAltWheelZoomLeavesTheKeysWithTheWindow",
            [](WindowUser& u) {
                const double before = u.secondsPerPoint();
                // X11 hands Alt+wheel to Qt as a horizontal wheel over the lanes.
                const QPoint over = u.clip(3, 0);
                QTest::keyPress(u.handle(), Qt::Key_Alt);
                QWheelEvent wheel(over, u.window->mapToGlobal(over), QPoint(), QPoint(120, 0), Qt::NoButton,
                    Qt::AltModifier, Qt::NoScrollPhase, false);
                // As the window system sends it, so it goes on up from the widget under the pointer.
                QSpontaneKeyEvent::setSpontaneous(&wheel);
                QCoreApplication::instance()->notify(u.handle(), &wheel);
                QTest::keyRelease(u.handle(), Qt::Key_Alt);
                ASSERT_LT(u.secondsPerPoint(), before) << "Alt+wheel did not zoom";
                expectTheKeysAreTheWindows(u);
            }},
        {"AltAloneShowsATitleActiveAndEscGivesTheKeysBack",
            [](WindowUser& u) {
                QMenuBar& bar = *u.window->menuBar();
                QAction* file = u.menu(QStringLiteral("File"))->menuAction();
                EXPECT_LT(titleHighlight(bar, file), 0.1);
                u.key(Qt::Key_Alt);
                ASSERT_EQ(bar.activeAction(), file) << "Alt did not hand the keys to the menu bar";
                EXPECT_GT(titleHighlight(bar, file), 0.3) << "the title with the keys is not drawn active";
                for (const Qt::Key key : {Qt::Key_Space, Qt::Key_L, Qt::Key_1}) {
                    u.key(key);
                    EXPECT_FALSE(u.model().isTransportActive()) << "a key reached the timeline behind the menu bar";
                    if (u.openedMenu() != nullptr) { // Space opens the title shown
                        u.key(Qt::Key_Escape);
                        ASSERT_TRUE(pumpUntil([&] { return u.openedMenu() == nullptr; }, 5000));
                        EXPECT_EQ(bar.activeAction(), file) << "the menu's Esc left the menu bar";
                        EXPECT_GT(titleHighlight(bar, file), 0.3) << "the title with the keys is not drawn active";
                    }
                }
                EXPECT_NE(u.statusLine(), QStringLiteral("Zoom 1: visible 8.200s."));
                u.key(Qt::Key_Escape);
                EXPECT_LT(titleHighlight(bar, file), 0.1);
                expectTheKeysAreTheWindows(u);
                // Nothing stays of what Alt gave the menu bar: one Esc still
                // closes a menu and gives the keys back.
                u.openMenuAndEscape(QStringLiteral("Edit"));
                expectTheKeysAreTheWindows(u);
            }},
    };
}

std::vector<Gesture> allGestures()
{
    std::vector<Gesture> all = gestures();
    for (Gesture& gesture : keysOfAnOpenMenu()) all.push_back(std::move(gesture));
    all.push_back(keysOfTheMenuBar());
    for (Gesture& gesture : keysAfterTheMenus()) all.push_back(std::move(gesture));
    return all;
}

void setUpTheApplication()
{
    static QTemporaryDir cache;
    // Staging folders of this run stay in a folder of its own.
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    testsupport::offscreenApplication("TurnvaleMainWindowUserTests");
    QApplication::setStyle(new InstantToolTipStyle);
}

class MainWindowUserTest : public ::testing::TestWithParam<Gesture> {
protected:
    static void SetUpTestSuite() { setUpTheApplication(); }
};

TEST_P(MainWindowUserTest, Gesture)
{
    const auto fixture = testsupport::generatedAAFFixturesFolder() / "mc_turnover_25fps.aaf";
    REQUIRE_FIXTURE(fixture);
    QTemporaryDir dir;
    WindowUser user(dir.filePath(QStringLiteral("settings.ini")));
    ASSERT_TRUE(user.showAndOpen(fixture)) << "the fixture did not open";
    ASSERT_EQ(user.trackNames(), (std::vector<std::string>{"A1", "A2", "A3", "A4"}));
    GetParam().performAndCheck(user);
}

INSTANTIATE_TEST_SUITE_P(TheWindow, MainWindowUserTest, ::testing::ValuesIn(allGestures()),
    [](const ::testing::TestParamInfo<Gesture>& info) { return info.param.name; });

// The widgets of a window as Qt hands them a hide or show that the window
// system made (another desktop): each widget not hidden on purpose, inside
// out, marked spontaneous.
void sendAsTheWindowSystem(MainWindow& window, QEvent::Type type)
{
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    std::reverse(widgets.begin(), widgets.end());
    widgets.append(&window);
    for (QWidget* widget : widgets) {
        if (widget != &window && (widget->isWindow() || widget->isHidden()))
            continue;
        QEvent* event = type == QEvent::Hide ? static_cast<QEvent*>(new QHideEvent) : new QShowEvent;
        QSpontaneKeyEvent::setSpontaneous(event);
        QCoreApplication::instance()->notify(widget, event);
        delete event;
    }
}

// One way a playing window leaves the screen, how it comes back, and whether
// leaving was a close.
struct WindowHide {
    std::string name;
    std::function<void(MainWindow&)> hide;
    std::function<void(MainWindow&)> bringBack;
    bool closes = false;
};

std::ostream& operator<<(std::ostream& out, const WindowHide& hide) { return out << hide.name; }

std::vector<WindowHide> windowHides()
{
    // A second launch asking for the window (a closed window has no menu
    // to choose New Window from).
    const auto reopen = [](MainWindow&) { MainWindowOpener::openIfNeeded(); };
    return {
        {"TheWindowManagerHidesIt", [](MainWindow& w) { sendAsTheWindowSystem(w, QEvent::Hide); },
            [](MainWindow& w) { sendAsTheWindowSystem(w, QEvent::Show); }, false},
        {"ItIsMinimised", [](MainWindow& w) { w.showMinimized(); }, reopen, false},
        // The close button and Close Window both close it.
        {"ItIsClosedWhilePlaying", [](MainWindow& w) { w.close(); }, reopen, true},
        // Quit hides every window from code.
        {"ItIsHiddenFromCodeWhilePlaying", [](MainWindow& w) { w.hide(); }, reopen, true},
        // From the task bar.
        {"ItIsClosedWhileMinimised",
            [](MainWindow& w) {
                w.showMinimized();
                w.close();
            },
            reopen, true},
    };
}

class MainWindowHideTest : public ::testing::TestWithParam<WindowHide> {
protected:
    static void SetUpTestSuite() { setUpTheApplication(); }
};

// A window hidden by the window manager keeps its document and plays on; a
// closed one lets it go 0.3 s later, and comes back at rest, ready to open
// and play again.
TEST_P(MainWindowHideTest, OnlyACloseTakesTheDocument)
{
    const WindowHide& row = GetParam();
    const auto fixture = testsupport::generatedAAFFixturesFolder() / "mc_turnover_25fps.aaf";
    REQUIRE_FIXTURE(fixture);
    QTemporaryDir dir;
    QtMainQueue queue;
    testing_window::QueueWindowTimers timers(queue);
    WindowUser user(dir.filePath(QStringLiteral("settings.ini")), &timers);
    const auto counter = [&] { return user.content().deck()->mainCounter()->digits()->label()->text(); };
    const auto playKey = [&] {
        return user.content().deck()->transportControls()->button(TransportAction::play)->symbol();
    };
    user.window->show();
    QCoreApplication::processEvents();
    const QString atRest = counter();
    ASSERT_TRUE(user.showAndOpen(fixture)) << "the fixture did not open";
    const Uuid opened = user.model().session()->id;
    user.click(user.muteButton(0)); // A1's 440 Hz
    ASSERT_TRUE(user.isMuted(0));
    user.key(Qt::Key_Space);
    ASSERT_TRUE(user.model().isTransportActive());

    row.hide(*user.window);
    QCoreApplication::processEvents();
    timers.advance(0.29);
    QCoreApplication::processEvents();
    ASSERT_NE(user.model().session(), nullptr) << "torn down before its delay";

    timers.advance(0.02);
    QCoreApplication::processEvents();
    if (!row.closes) {
        timers.advance(2.0);
        QCoreApplication::processEvents();
        ASSERT_NE(user.model().session(), nullptr) << "the document went with the window";
        EXPECT_EQ(user.model().session()->id, opened);
        EXPECT_TRUE(user.model().isTransportActive());
        // Heard while hidden: A3's 1000 Hz, with A1 still muted.
        user.pullMix(0.1);
        const std::vector<float> heard = user.pullMix(0.4);
        EXPECT_GT(toneLevel(heard, 1000, kOutputRate), 0.05);
        EXPECT_LT(toneLevel(heard, 440, kOutputRate), 1e-4);

        row.bringBack(*user.window);
        QCoreApplication::processEvents();
        EXPECT_TRUE(user.window->isVisible() && !user.window->isMinimized()) << "the window did not come back";
        ASSERT_NE(user.model().session(), nullptr);
        EXPECT_EQ(user.model().session()->id, opened);
        EXPECT_TRUE(user.isMuted(0));
        EXPECT_TRUE(user.model().isTransportActive());
        EXPECT_EQ(playKey(), "pause.fill");
        return;
    }

    ASSERT_TRUE(pumpUntil([&] { return user.model().session() == nullptr; }, 5000)) << "not torn down";
    EXPECT_EQ(user.content().titleBar()->titleText(), QStringLiteral("No AAF loaded"));
    row.bringBack(*user.window);
    ASSERT_TRUE(pumpUntil([&] { return user.window->isVisible() && !user.window->isMinimized(); }, 5000))
        << "the window did not come back";
    QCoreApplication::processEvents();
    EXPECT_FALSE(user.model().isTransportActive());
    EXPECT_EQ(user.model().transportClock.position().seconds(), 0.0);
    EXPECT_EQ(playKey(), "play.fill");
    EXPECT_EQ(counter(), atRest);

    // What the user does next: open it again and play from the start.
    ASSERT_TRUE(user.showAndOpen(fixture)) << "the fixture did not open again";
    user.key(Qt::Key_Space);
    ASSERT_TRUE(user.model().isTransportActive());
    user.pullMix(0.1);
    EXPECT_GT(toneLevel(user.pullMix(0.4), 440, kOutputRate), 0.05);
}

INSTANTIATE_TEST_SUITE_P(TheWindow, MainWindowHideTest, ::testing::ValuesIn(windowHides()),
    [](const ::testing::TestParamInfo<WindowHide>& info) { return info.param.name; });

} // namespace
} // namespace turnvale
