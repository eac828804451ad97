/*
 * Builds the main window's content and keeps it in step with the model. The constructor wires the
 * open coordinator, the video controller, the model and its handlers together, in an order where
 * each is made from those before it, and then builds the widgets. From there on state flows one
 * way: buttons, keys, menus and drops call the model or its handlers, the model announces a
 * change, and refresh() pushes the new values into the title bar, canvas, deck, inspector, toast
 * and sheets. Two animated values, for the preparing overlay and the inspector, sit between that
 * state and the geometry or opacity on screen. The dialogs, small painted widgets and title bar
 * that the view needs come first.
 */
#include "Turnvale/main-window/widgets/MainContentView.h"

#include "Turnvale/main-window/widgets/AudioOutputToast.h"
#include "Turnvale/main-window/widgets/FailureSheetDialog.h"
#include "Turnvale/main-window/widgets/MainWindowExportSheets.h"
#include "Turnvale/main-window/widgets/MainWindowKeyFilter.h"
#include "Turnvale/main-window/widgets/PreparingPlaybackOverlay.h"
#include "Turnvale/main-window/widgets/ReferenceVideoOpenDialog.h"
#include "Turnvale/main-window/widgets/TimelineCanvasScrollView.h"
#include "Turnvale/main-window/widgets/VideoSpotSheetDialog.h"
#include "Turnvale/main-window/widgets/WindowAnimation.h"
#include "Turnvale/main-window/widgets/WindowIcons.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/playback/ReferenceVideoAlert.h"
#include "Turnvale/playback/VideoEscKeyFilter.h"
#include "Turnvale/playback/VideoMonitorClient.h"
#include "Turnvale/playback/VideoScheduling.h"
#include "Turnvale/playback/VideoSyncController.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/shell/RememberedFolders.h"
#include "Turnvale/shell/ShortcutKeys.h"
#include "Turnvale/staging/WaveformProgressChip.h"
#include "Turnvale/timeline-view/TimeFormatters.h"
#include "Turnvale/timeline-view/TimelineCanvasView.h"
#include "Turnvale/transport/TimelineInspectorView.h"
#include "Turnvale/transport/widgets/HeaderWidgets.h"
#include "Turnvale/transport/widgets/TransportDeck.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace turnvale {

namespace {

// The blur at full fade-in; applyOverlayFade() scales it by the fade value, so halfway through the
// radius is 6.
constexpr double kOverlayBlurRadius = 12;
// The overlay's fade and the inspector's slide.
constexpr int kPaneMilliseconds = 180;

// Delays of the window's own views on the Qt event loop.
class QtViewDelayScheduler final : public DelayScheduler {
public:
    // Seconds become whole milliseconds, held between 0 and 2.0e9 so that the cast fits an int:
    // 0.25 gives 250, and a negative delay gives 0, which fires on the next pass of the event
    // loop. The application object is the timer's context, so nothing fires after it has gone.
    std::shared_ptr<DelayedWork> schedule(double delaySeconds, std::function<void()> work) override
    {
        // Shared by the caller and the pending timer. Cancelling does not stop the timer; the
        // lambda looks at the token when it fires and skips the work.
        auto token = std::make_shared<DelayedWork>();
        const int ms = static_cast<int>(std::lround(std::clamp(delaySeconds * 1000.0, 0.0, 2.0e9)));
        QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), [token, work = std::move(work)] {
            if (!token->isCancelled())
                work();
        });
        return token;
    }
};

std::unique_ptr<AudioGraph> graphOrDefault(std::unique_ptr<AudioGraph> graph, MainQueue& queue)
{
    // Without an output device at launch the graph still comes up: opens are
    // declined with "no audio output device" until a device appears.
    return graph ? std::move(graph) : makeDeviceAudioGraph(queue);
}

// The window's text colour at 60% opacity, read from the palette passed in, so the result fits
// whichever theme that palette carries.
QColor secondaryText(const QPalette& palette)
{
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.6f);
    return colour;
}

// A one-pixel rule. Its colour is taken from the palette at each paint rather than stored, so a
// palette change shows at the next repaint.
class SeparatorLine final : public QWidget {
public:
    explicit SeparatorLine(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.15f);
        painter.fillRect(rect(), line);
    }
};

// The inspector toggle's face: our own sidebar drawing, accent while shown.
class InspectorToggle final : public QToolButton {
public:
    explicit InspectorToggle(QWidget* parent) : QToolButton(parent)
    {
        setFixedSize(26, 24);
        setAutoRaise(true);
        setCursor(Qt::ArrowCursor);
    }
    // A plain field that triggers no repaint: whoever sets it must call update() afterwards, as
    // MainTitleBar::setInspectorShown() does.
    bool shown = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor colour = shown ? palette().color(QPalette::Highlight) : secondaryText(palette());
        drawWindowIcon(painter, "sidebar.trailing", QRectF(rect()).adjusted(4, 4, -4, -4), colour);
    }
};

// The inspector's leading edge: the window's ground, a separator line and
// the pane's ground, 5 + 1 + 5 wide; dragging anywhere on it resizes the
// pane.
class InspectorResizeEdge final : public QWidget {
public:
    // Must equal the 5 + 1 + 5 that paintEvent() fills. layoutInspector() adds it to the pane's
    // width to get the width of the whole body.
    static constexpr int kWidth = 11;

    InspectorResizeEdge(InspectorPaneWidth& width, const QWidget& pane, std::function<void()> onLive,
        std::function<void()> onEnd, QWidget* parent)
        : QWidget(parent), width_(width), pane_(pane), onLive_(std::move(onLive)), onEnd_(std::move(onEnd))
    {
        setFixedWidth(kWidth);
        setCursor(Qt::SplitHCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, 5, height()), palette().color(QPalette::Window));
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.15f);
        painter.fillRect(QRect(5, 0, 1, height()), line);
        painter.fillRect(QRect(6, 0, 5, height()), pane_.palette().color(QPalette::Window));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Global coordinates, because the edge itself moves while the pane is resized; a position
        // local to this widget would shift under the pointer and make the drag jitter.
        grabX_ = event->globalPosition().x();
        width_.beginResize();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!grabX_)
            return;
        // The distance is measured from the press, not from the last move. With a grab at x = 900
        // and the pointer now at 870 it passes -30, however many moves came between.
        width_.updateResize(event->globalPosition().x() - *grabX_);
        onLive_();
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        if (!grabX_)
            return;
        // Cleared before onEnd_ runs, since that callback refreshes the whole view; by then the
        // drag already counts as over.
        grabX_.reset();
        onEnd_();
    }

private:
    InspectorPaneWidth& width_;
    const QWidget& pane_;
    std::function<void()> onLive_;
    std::function<void()> onEnd_;
    // Where the drag was grabbed, in global x. Empty means no drag is under way, and moves and
    // releases are then ignored.
    std::optional<double> grabX_;
};

// The inspector's slot in the timeline row. Its width goes from 0 to the
// edge and pane's; they keep their width at its trailing side, so they slide
// in from the window's edge and out to it.
class TrailingSlidePane final : public QWidget {
public:
    explicit TrailingSlidePane(QWidget* parent) : QWidget(parent), body_(new QWidget(this)) {}
    QWidget* body() const { return body_; }
    void setBodyWidth(int width)
    {
        // The slot may keep its size while the body's width changes, and then no resize event
        // comes, so the body has to be placed here as well as in resizeEvent().
        body_->setFixedWidth(width);
        placeBody();
    }

protected:
    void resizeEvent(QResizeEvent*) override { placeBody(); }

private:
    // Lines up the right edges of body and slot. A 311-wide body in a slot 100 wide gets x = -211,
    // and the slot clips what lies to its left.
    void placeBody() { body_->setGeometry(width() - body_->width(), 0, body_->width(), height()); }
    QWidget* body_;
};

} // namespace

// Blocks in a nested event loop until the dialog ends. Cancelling and accepting with nothing
// selected both come back as nullopt, so a caller has one case to handle. Without a start folder
// the dialog picks its own directory.
std::optional<std::filesystem::path> QtMainWindowDialogs::runOpenAAFDialog(
    const std::optional<std::filesystem::path>& startFolder)
{
    QFileDialog dialog(window_, QStringLiteral("Open AAF"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("AAF files (*.aaf *.AAF)"));
    if (startFolder)
        dialog.setDirectory(QString::fromStdString(startFolder->string()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

void QtMainWindowDialogs::beep() { QApplication::beep(); }

void QtMainWindowDialogs::printLine(std::string_view line)
{
    // Whole and at once: stdout is block-buffered when piped.
    std::string whole(line);
    // The newline joins the text before the single write, so the line and its end go to stdout in
    // one call.
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

MainTitleBar::MainTitleBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(33);
    title_ = new QLabel(this);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(13);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    title_->setAlignment(Qt::AlignCenter);
    // File names are shown literally: with automatic format detection, a name that looks like
    // markup would be rendered as rich text.
    title_->setTextFormat(Qt::PlainText);
    title_->setAccessibleName(QStringLiteral("Document title"));
    toggle_ = new InspectorToggle(this);
    connect(toggle_, &QToolButton::clicked, this, [this] {
        if (onToggleInspector)
            onToggleInspector();
    });
    // These two come last because both use the children made above: setting the title runs the
    // layout, which places the toggle as well as the label.
    setDocumentTitle(std::nullopt);
    setInspectorShown(false);
}

void MainTitleBar::setDocumentTitle(const std::optional<QString>& name)
{
    // The full name is kept apart from the label's text, which may be elided. titleText(), the
    // tooltip and each new layout start from this copy.
    fullTitle_ = name.value_or(QStringLiteral("No AAF loaded"));
    QPalette pal = title_->palette();
    // A real name takes the full text colour, the "No AAF loaded" placeholder the dimmed one.
    pal.setColor(QPalette::WindowText,
                 name ? palette().color(QPalette::WindowText) : secondaryText(palette()));
    title_->setPalette(pal);
    title_->setToolTip(fullTitle_);
    // Runs the layout again so that the new name is elided to the current width. The handler never
    // reads its event, so null is fine here; an override that does read it would break this call.
    resizeEvent(nullptr);
}

void MainTitleBar::setInspectorShown(bool shown)
{
    inspectorShown_ = shown;
    // The cast relies on the constructor having made toggle_ an InspectorToggle; a different
    // button class there would make this undefined behaviour.
    static_cast<InspectorToggle*>(toggle_)->shown = shown;
    toggle_->setToolTip(
        QString::fromStdString(withShortcut(shown ? "Hide Inspector" : "Show Inspector", ShortcutKey::showInspector)));
    toggle_->setAccessibleName(shown ? QStringLiteral("Hide Inspector") : QStringLiteral("Show Inspector"));
    toggle_->update();
}

QString MainTitleBar::titleText() const { return fullTitle_; }

void MainTitleBar::resizeEvent(QResizeEvent*)
{
    // Row 1: the name, centred, at most 600 wide with 88 on each side.
    const int rowWidth = std::max(0, std::min(600, width() - 2 * 88));
    // At a width of 1270 the row is 600 wide and starts at 335. At 700 it is 700 - 176 = 524 wide
    // and starts at 88. Below 176 the width is held at 0 rather than going negative.
    const QRect row((width() - rowWidth) / 2, 5, rowWidth, 16);
    title_->setGeometry(row.adjusted(0, -2, 0, 2));
    title_->setText(title_->fontMetrics().elidedText(fullTitle_, Qt::ElideMiddle, rowWidth));
    // Row 2: the inspector toggle at the trailing edge.
    toggle_->move(width() - 10 - toggle_->width(), height() - toggle_->height() - 1);
}

// The order of these steps matters. The coordinator precedes its port, port and video controller
// precede the model, and the model precedes the handlers and export sheets that refer to it.
// buildWidgets() needs the handlers, readouts and coordinator, and the first refresh() needs the
// widgets.
MainContentView::MainContentView(Services services, QWidget* parent)
    : QWidget(parent)
    , mainQueue_(std::move(services.mainQueue))
    , settings_(services.settings)
{
    DocumentOpenCoordinator::Services coordinatorServices;
    coordinatorServices.mainQueue = mainQueue_;
    // The queue is read from the member, because services.mainQueue was moved from in the
    // initialiser list.
    coordinatorServices.audioGraph = graphOrDefault(std::move(services.audioGraph), *mainQueue_);
    coordinator_ = std::make_unique<DocumentOpenCoordinator>(std::move(coordinatorServices));
    coordinatorPort_ = std::make_unique<DocumentOpenCoordinatorPort>(*coordinator_);

    videoTimers_ = std::make_unique<ThreadRepeatingTimerFactory>();
    // The alert is a sheet that nothing waits for: it may come from inside
    // the helper client's callbacks.
    VideoHelperLink& videoHelper =
        services.videoHelper != nullptr ? *services.videoHelper : VideoMonitorClient::shared();
    video_ = std::make_unique<VideoSyncController>(VideoSyncController::Environment{videoHelper, *mainQueue_,
        *videoTimers_, [](const std::string& text) { showReferenceVideoAlert(text); }, {},
        [](std::string_view line) { writeStandardOutputLine(line); }});
    // Only created here. showEvent() installs it on the application and hideEvent() takes it off
    // again; the same goes for keyFilter_ below.
    escFilter_ = new VideoEscKeyFilter(*video_, this);
    if (!services.timers)
        ownTimers_ = std::make_unique<QtMainWindowTimers>();
    MainWindowTimers& timers = services.timers ? *services.timers : *ownTimers_;
    // The dialogs, like the sheets further down, belong to this view's window. The model reaches
    // them through its environment and so creates no widgets for them itself.
    dialogs_ = std::make_unique<QtMainWindowDialogs>(this);

    termination_ = makeTerminationPort(services.termination);
    MainWindowModel::Environment environment(*coordinatorPort_, *video_, timers, settings_, *dialogs_, *termination_);
    environment.rememberedAAFFolder = [] { return rememberedFolder(RememberedFolderKind::aaf); };
    environment.rememberAAFFolder = [](const std::filesystem::path& folder) {
        rememberFolder(folder, RememberedFolderKind::aaf);
    };
    // Captures the shared stack rather than this view, so the callback holds what it uses.
    environment.clearReorderUndo = [undo = undoStack_] { undo->clear(); };
    // Judges by the file's bytes and not by its extension. Content of type video/mp4 gives true
    // and image/png gives false. Unrecognised content, which Qt reports as its default type, gives
    // nullopt, so that "cannot tell" stays distinct from "not a movie".
    environment.isMovieByContentType = [](const std::filesystem::path& path) -> std::optional<bool> {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path.string()),
                                                               QMimeDatabase::MatchContent);
        if (!type.isValid() || type.isDefault())
            return std::nullopt;
        return type.name().startsWith(QStringLiteral("video/"));
    };
    model_ = std::make_unique<MainWindowModel>(std::move(environment));

    MainWindowHandlers::Services handlerServices;
    handlerServices.undoStack = undoStack_;
    handlerServices.runOpenVideoDialog =
        [this](const std::optional<std::filesystem::path>& start) -> std::optional<std::filesystem::path> {
        // window() is asked when the dialog opens, not when the lambda is made: during
        // construction this view may not yet sit in its final window.
        QFileDialog dialog(window());
        prepareReferenceVideoOpenDialog(dialog, start);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().front().toStdString());
    };
    handlerServices.mainQueue = mainQueue_;
    // A raw pointer to the port owned by termination_; the export services below get the same one.
    // The port has to stay alive as long as either of them can use it.
    handlerServices.termination = termination_.get();
    handlers_ = std::make_unique<MainWindowHandlers>(*model_, std::move(handlerServices));
    MainWindowExportSheets::Services exportServices;
    exportServices.window = this;
    exportServices.exportServices.mainQueue = mainQueue_;
    exportServices.exportServices.termination = termination_.get();
    exportServices.exportServices.appTermination = services.termination;
    exportSheets_ = std::make_unique<MainWindowExportSheets>(*model_, std::move(exportServices));
    // The lambda holds its own copy of the armer. The destructor detaches the armer and clears
    // this callback, so the link between model and canvas ends there.
    model_->cancelPlayheadAnimation = [armer = armer_](const std::string& reason) {
        armer->cancelPlaybackAnimation(reason);
    };

    // An injected scheduler or clock takes precedence. Otherwise the view owns a Qt-based
    // scheduler and reads the steady clock, which does not jump when the wall clock is changed.
    if (!services.overlayScheduler)
        ownOverlayScheduler_ = std::make_unique<QtViewDelayScheduler>();
    DelayScheduler& overlayScheduler = services.overlayScheduler ? *services.overlayScheduler : *ownOverlayScheduler_;
    auto overlayClock =
        services.overlayClock ? std::move(services.overlayClock) : std::function<double()>(steadySeconds);
    overlayTiming_ = std::make_unique<PreparingOverlayTiming>(
        overlayScheduler, std::move(overlayClock), [this](bool visible) { setOverlayVisible(visible); });
    // A change of phase does not show or hide the overlay directly. It goes to the timing object,
    // which calls setOverlayVisible() when the overlay is due to appear or go.
    model_->handlers().preparingPhaseChanged = [this](bool preparing) { overlayTiming_->update(preparing); };

    readouts_ = std::make_shared<LiveReadoutDriver>(makeQtReadoutTicker());
    handlers_->updateLiveReadouts(*readouts_);

    keyFilter_ = new MainWindowKeyFilter(
        [this](const KeyEventInfo& event, const KeyContext& context) { return model_->handleKeyEvent(event, context); },
        [this](Qt::KeyboardModifiers modifiers, const KeyContext& context) {
            model_->evaluateZoomModifier(modifiers, context);
        },
        this);

    buildWidgets();
    // Has to follow buildWidgets(), which creates timeline_.
    timeline_->bind(handlers_->canvasCallbacks());
    setAcceptDrops(true);
    // Edit's Undo and Redo take track moves back and make them again; their
    // titles name the move.
    undoStack_->onChanged = [undo = undoStack_.get()] {
        // The callback is stored inside the stack itself, so it captures a raw pointer; a shared
        // one would make the stack keep itself alive.
        MenuCommandState::shared().setUndoActionNames(undo->undoActionName(), undo->redoActionName());
    };
    // Called once by hand so that the menu titles match the stack from the start, without waiting
    // for its first change.
    undoStack_->onChanged();
    connect(&AppCommandBus::shared(), &AppCommandBus::undoRequested, this, [this] { undoStack_->undo(); });
    connect(&AppCommandBus::shared(), &AppCommandBus::redoRequested, this, [this] { undoStack_->redo(); });
    // Select All outside a text field is the timeline's.
    connect(&AppCommandBus::shared(), &AppCommandBus::selectAllRequested, this, [this] {
        // The callback is looked up at each request, and an empty one is skipped, since calling an
        // empty std::function throws.
        if (const auto& selectAll = handlers_->canvasCallbacks().onSelectAll)
            selectAll();
    });
    connect(model_.get(), &MainWindowModel::changed, this, &MainContentView::refresh);
    // The stress-scroll measurement, asked for from the menus.
    connect(&AppCommandBus::shared(), &AppCommandBus::stressScrollRequested, this,
            [this] { timeline_->canvas()->startStressScroll(10); });
    // Every command of the menus and keys reaches the one main view.
    connect(&AppCommandBus::shared(), &AppCommandBus::appCommand, this,
            [this](const AppCommand& command) { model_->handleAppCommand(command); });
    // Waveforms finish without any change in the model, so their count triggers a refresh of its
    // own.
    connect(&coordinator_->waveforms(), &WaveformComputeService::completedEssenceCountChanged, this,
            &MainContentView::refresh);
    refresh();
}

// This body runs while the members and child widgets still exist. It cuts the paths by which the
// bus, services, filters and undo stack could call back into a view that is being taken apart.
MainContentView::~MainContentView()
{
    // The services go before the child widgets: nothing they announce while
    // going may reach this view's refresh.
    refreshing_ = true;
    QObject::disconnect(&AppCommandBus::shared(), nullptr, this, nullptr);
    QObject::disconnect(&coordinator_->waveforms(), nullptr, this, nullptr);
    QObject::disconnect(model_.get(), nullptr, this, nullptr);
    // The application would otherwise go on passing events to the filters. Removing one that
    // hideEvent() has already taken off does nothing.
    if (keyFilter_)
        QCoreApplication::instance()->removeEventFilter(keyFilter_);
    QCoreApplication::instance()->removeEventFilter(escFilter_);
    armer_->detach();
    model_->cancelPlayheadAnimation = nullptr;
    // Nothing is left to undo once the window has gone.
    undoStack_->onChanged = nullptr;
    // The menu state is shared and outlives this view, so the names of the last track move have to
    // be cleared from it.
    MenuCommandState::shared().setUndoActionNames(std::nullopt, std::nullopt);
}

// Two layers make up the view: column_ holds the ordinary content, and overlay_ is its sibling.
// They must stay siblings, because the blur is applied to column_ and takes in all its
// descendants; an overlay inside it would be blurred too.
void MainContentView::buildWidgets()
{
    setMinimumSize(1270, 700);
    setAutoFillBackground(true);

    column_ = new QWidget(this);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    titleBar_ = new MainTitleBar(column_);
    // The toggle changes only the model's flag. The button's look and the slide follow from
    // refreshInspector(), so the menu, the keys and this button all lead to the same result.
    titleBar_->onToggleInspector = [this] { model_->setShowInspector(!model_->showInspector()); };
    column->addWidget(titleBar_);

    notice_ = new SessionNoticeStrip(EngineFallbackInfo {}, column_);
    // Hidden, with empty text, until refresh() finds a mixed-rate notice in the model.
    notice_->setVisible(false);
    column->addWidget(notice_);

    deck_ = new TransportModuleWidget(readouts_, settings_);
    waveformChip_ = new WaveformProgressChip(&coordinator_->waveforms());
    header_ = new TransportHeaderWidget(deck_, waveformChip_, column_);
    header_->setOnOpenAAF([this] { model_->requestOpenDialog(); });
    // These lambdas look up model_ and handlers_ at the moment of the click. They hold no state of
    // their own, so the deck's buttons and the menu commands act on the same model.
    TransportDeckHandlers handlers;
    handlers.transport.onReturnToZero = [this] { model_->returnToStart(); };
    handlers.transport.onRewind = [this] { model_->rewind(5); };
    handlers.transport.onFastForward = [this] { model_->fastForward(5); };
    handlers.transport.onGoToEnd = [this] { model_->goToEnd(); };
    handlers.transport.onStop = [this] { model_->stopTransport(); };
    handlers.transport.onPlay = [this] { model_->togglePlayback(); };
    // The factor runs against the name: zooming out passes 2.0 and zooming in passes its
    // reciprocal, 0.5.
    handlers.zoom.onZoomOut = [this] { handlers_->zoom().zoomTimeline(2.0); };
    handlers.zoom.onZoomIn = [this] { handlers_->zoom().zoomTimeline(0.5); };
    handlers.zoom.onFit = [this] { handlers_->zoom().zoomToFit(); };
    handlers.zoom.onVerticalZoomOut = [this] { handlers_->zoom().trackHeightZoomOut(); };
    handlers.zoom.onVerticalZoomIn = [this] { handlers_->zoom().trackHeightZoomIn(); };
    handlers.zoom.onWaveformZoomIn = [this] { model_->waveformZoomIn(); };
    handlers.zoom.onWaveformZoomOut = [this] { model_->waveformZoomOut(); };
    handlers.zoom.onWaveformZoomReset = [this] { handlers_->zoom().resetWaveformZoom(); };
    handlers.zoom.onTrackHeightReset = [this] { handlers_->zoom().resetTrackHeightZoom(); };
    handlers.onSubCounterModeSelected = [this](SubCounterMode mode) {
        model_->subCounterMode = mode;
        model_->settle();
    };
    handlers.onTogglePlayback = [this] { model_->togglePlayback(); };
    deck_->setHandlers(handlers);
    auto* headerRow = new QWidget(column_);
    auto* headerLayout = new QHBoxLayout(headerRow);
    headerLayout->setContentsMargins(20, 8, 16, 12);
    headerLayout->addWidget(header_);
    column->addWidget(headerRow);
    column->addWidget(new SeparatorLine(column_));

    auto* area = new QWidget(column_);
    auto* areaLayout = new QHBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    timeline_ = new TimelineCanvasScrollView(area);
    timeline_->setMinimumHeight(360);
    areaLayout->addWidget(timeline_, 1);
    auto* slot = new TrailingSlidePane(area);
    // Kept under a general widget type. layoutInspector() casts it back to TrailingSlidePane, so
    // nothing else may be put in this member.
    inspectorPane_ = slot;
    auto* paneLayout = new QHBoxLayout(slot->body());
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(0);
    inspector_ = new TimelineInspectorView(slot->body());
    // The inspector is created before the edge, although it stands after it in the layout, because
    // the edge takes its ground colour from it. During a drag only the layout is redone; the full
    // refresh waits for the release.
    inspectorEdge_ = new InspectorResizeEdge(
        handlers_->inspectorWidth(), *inspector_, [this] { layoutInspector(); },
        [this] {
            handlers_->endInspectorResize();
            refresh();
        },
        slot->body());
    paneLayout->addWidget(inspectorEdge_);
    paneLayout->addWidget(inspector_, 1);
    // Hidden and zero wide, which agrees with the reveal's starting value of 0. If the inspector
    // is to be shown, the first refresh() starts the slide.
    inspectorPane_->setVisible(false);
    inspectorPane_->setFixedWidth(0);
    areaLayout->addWidget(inspectorPane_);
    inspectorReveal_ = new AnimatedValue(
        0, kPaneMilliseconds, easeInOutCurve(), [this](double) { layoutInspector(); }, this);
    column->addWidget(area, 1);

    // setGraphicsEffect() hands the effect to column_. It stays disabled at rest because an
    // enabled effect renders the whole column through an off-screen image at every repaint.
    blur_ = new QGraphicsBlurEffect(this);
    blur_->setBlurRadius(0);
    blur_->setBlurHints(QGraphicsBlurEffect::QualityHint);
    blur_->setEnabled(false);
    column_->setGraphicsEffect(blur_);

    overlay_ = new PreparingPlaybackOverlay(coordinator_->preparing(), [this] { model_->cancelPreparingOpen(); }, this);
    overlay_->setVisible(false);
    overlayOpacity_ = new QGraphicsOpacityEffect(overlay_);
    // Off until a fade begins; applyOverlayFade() turns it on below full opacity and off again at
    // 1.
    overlayOpacity_->setEnabled(false);
    overlay_->setGraphicsEffect(overlayOpacity_);
    overlayFade_ = new AnimatedValue(
        0, kPaneMilliseconds, easeInOutCurve(), [this](double value) { applyOverlayFade(value); }, this);
    // Gives column and overlay a geometry now, ahead of the first resize event. Both have to exist
    // by this point.
    layoutFloating();
}

// Neither column, overlay nor toast is in a layout, so this places them by hand. It runs after
// each resize and at the end of each refreshToast(), which may have made a new toast.
void MainContentView::layoutFloating()
{
    column_->setGeometry(rect());
    overlay_->setGeometry(rect());
    if (toast_) {
        // 14 below the canvas's top, centred on it, and no wider: a long
        // device name is elided rather than pushing the card off the canvas.
        const QRect canvas(timeline_->mapTo(this, QPoint(0, 0)), timeline_->size());
        const QSize hint = toast_->sizeHint();
        const int width = std::min(hint.width(), canvas.width());
        // The rectangle is in this view's coordinates while the toast is a child of column_. The
        // two agree because column_ was just set to fill rect() from 0, 0. With a canvas 900 wide
        // and a hint of 300, the card starts 300 in from the canvas's left.
        toast_->setGeometry(
            canvas.left() + (canvas.width() - width) / 2, canvas.top() + 14 - 18 + 6, width, hint.height());
        toast_->raise();
    }
    overlay_->raise();
}

void MainContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutFloating();
}

// Called by overlayTiming_. Input switches over at once, while the look follows gradually through
// applyOverlayFade().
void MainContentView::setOverlayVisible(bool visible)
{
    // The window below takes no clicks from the first frame of the fade-in;
    // a fading-out overlay takes none either.
    column_->setAttribute(Qt::WA_TransparentForMouseEvents, visible);
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
    overlayFade_->animateTo(visible ? 1 : 0);
}

// Runs for each step of the fade. At 0.5 the blur is 6 and the opacity 0.5 with both effects on;
// at 1 the blur is 12 and the opacity effect is off; at 0 the blur is off and the overlay is
// hidden.
void MainContentView::applyOverlayFade(double value)
{
    blur_->setBlurRadius(kOverlayBlurRadius * value);
    blur_->setEnabled(value > 0);
    // Opaque, the overlay draws itself; the effect only serves the fade.
    overlayOpacity_->setOpacity(value);
    overlayOpacity_->setEnabled(value < 1);
    const bool shown = value > 0;
    // The visibility tests keep show, raise and hide to the steps where the state really changes,
    // not each frame of the fade.
    if (shown && !overlay_->isVisible()) {
        overlay_->setVisible(true);
        overlay_->raise();
    } else if (!shown && overlay_->isVisible()) {
        // Its Esc focus goes back to the timeline, not along the focus chain.
        if (overlay_->hasFocus())
            timeline_->canvas()->setFocus(Qt::OtherFocusReason);
        overlay_->setVisible(false);
    }
}

// Runs on the first show and again on each later one, such as after a restore. It pairs with
// hideEvent(), which removes both filters, so keys are not filtered while the window is hidden.
void MainContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QCoreApplication::instance()->installEventFilter(keyFilter_);
    // Installed last, so asked first: Esc leaves the helper's full screen
    // before the window's own Esc ("Deselect All") sees it.
    QCoreApplication::instance()->installEventFilter(escFilter_);
    // Keys start on the timeline, not on whichever field comes first in the
    // focus chain (a text field would take Space as typing).
    if (!window()->focusWidget())
        timeline_->canvas()->setFocus(Qt::ActiveWindowFocusReason);
    readouts_->setRunning(true);
    model_->windowShown();
    refresh();
}

void MainContentView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    QCoreApplication::instance()->removeEventFilter(keyFilter_);
    QCoreApplication::instance()->removeEventFilter(escFilter_);
    // The one rule for what a hide is. Qt marks spontaneous the hides the
    // window system makes (minimised, left on another desktop); every close
    // (the close button, Close Window, quit) ends in a hide from our code.
    model_->windowHidden(
        event->spontaneous() ? MainWindowModel::WindowHide::byWindowManager : MainWindowModel::WindowHide::closed);
}

// Accepts a drag with URLs of whatever kind, so the cursor may promise more than the drop takes:
// local files are picked out and judged in dropEvent().
void MainContentView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

// Non-local URLs are left out. If none remain, the model is not asked at all. Its answer decides
// whether the source is told that the drop was taken.
void MainContentView::dropEvent(QDropEvent* event)
{
    std::vector<std::filesystem::path> urls;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            urls.emplace_back(url.toLocalFile().toStdString());
    if (!urls.empty() && model_->handleDrop(urls))
        event->acceptProposedAction();
    else
        event->ignore();
}

// The guarded pointer turns null by itself once the dialog is deleted, so this returns null after
// a close.
VideoSpotSheetDialog* MainContentView::spotSheet() const { return spotSheet_.data(); }
QMessageBox* MainContentView::removeVideoAlert() const { return removeVideoAlert_.data(); }

// The failure sheet comes before the notice. The visibility test leaves out a sheet that was
// hidden and is still waiting for its deferred deletion.
QList<FailureSheetDialog*> MainContentView::openSheets() const
{
    QList<FailureSheetDialog*> sheets;
    for (const auto& sheet : {failureSheet_, noticeSheet_})
        if (sheet && sheet->isVisible())
            sheets.append(sheet.data());
    return sheets;
}

// The state's store pointer is built on an empty owner: it points at the coordinator's store but
// counts no references and never deletes it. Holding a copy does not keep the store alive, so the
// canvas must not use it after the coordinator has gone.
TimelineCanvasState MainContentView::canvasValue()
{
    TimelineCanvasState value = handlers_->timelineCanvas(model_->currentPlayheadPosition());
    // The coordinator owns the store for the window's life.
    value.waveformStore = std::shared_ptr<WaveformPeakStore>(std::shared_ptr<void>(), &coordinator_->waveformStore());
    value.playbackArmer = armer_;
    return value;
}

void MainContentView::refreshDeck()
{
    // The readouts stop first: a stopped driver lets the counters take the
    // static texts below, so a stop made by the model (the end of a selection)
    // shows where the playhead went instead of the last live frame.
    handlers_->updateLiveReadouts(*readouts_);
    deck_->setValues(handlers_->transportDeckValues());
}

// Shared by the slide's steps, the edge's live drag and refreshInspector(). With an effective
// width of 300 the body is 311; at a reveal of 0.5 the slot is 155.5 rounded to 156. The clamp
// keeps the slot between nothing and the full body.
void MainContentView::layoutInspector()
{
    // The pane keeps its width while it slides; only the slot grows.
    const int full = InspectorResizeEdge::kWidth + static_cast<int>(handlers_->inspectorWidth().effectiveWidth());
    static_cast<TrailingSlidePane*>(inspectorPane_)->setBodyWidth(full);
    const double reveal = inspectorReveal_->value();
    inspectorPane_->setFixedWidth(static_cast<int>(std::lround(full * std::clamp(reveal, 0.0, 1.0))));
    inspectorPane_->setVisible(reveal > 0);
}

// Reads the document from the canvas's inputs, so refresh() must configure the timeline first;
// otherwise the inspector would get the previous document.
void MainContentView::refreshInspector()
{
    const bool shown = model_->showInspector();
    titleBar_->setInspectorShown(shown);
    inspectorReveal_->animateTo(shown ? 1 : 0);
    // Needed besides the animation, because the pane's width can change while the reveal stays at
    // 1.
    layoutInspector();
    // A hidden pane keeps its last content, so it does not go blank while sliding out. Changes
    // made meanwhile are picked up by the comparison below when it is shown again.
    if (!shown)
        return;
    const auto displayed = model_->displayedDocument();
    const InspectorPaneContent content = handlers_->inspectorContent();
    std::shared_ptr<const TimelineDocument> document;
    if (displayed)
        document = timeline_->canvas()->inputs().document;
    // Documents are compared by pointer: a new document object counts as a change even if its
    // contents are equal.
    if (lastInspected_ && lastInspected_->first == content && lastInspected_->second == document)
        return; // the pane rebuilds its whole content on every set
    lastInspected_ = std::make_pair(content, document);
    inspector_->setInputs(document, content.inspectedItem, content.placeholderKind,
                          [this](std::int64_t essence) { return model_->inspectorMediaStatus(essence); });
}

void MainContentView::refreshToast()
{
    const auto& notice = model_->audioOutputNotice;
    // Notices are told apart by id, so a repeated refresh with the same one leaves the card alone.
    // A different id sends the old card off and the block below makes the new one in the same
    // pass.
    if (toast_ && (!notice || toast_->notice().id != notice->id)) {
        toast_->leave(); // deletes itself once it has gone
        toast_ = nullptr;
    }
    if (notice && !toast_) {
        // Part of the main column: blurred and covered by the preparing overlay with it.
        toast_ = new AudioOutputToast(*notice, [this] { model_->dismissAudioOutputNotice(); }, column_);
        toast_->show();
    }
    layoutFloating();
}

// Matches the open dialogs to the model's state. They are opened with open(), which returns at
// once, so a refresh never waits for an answer; the answer comes back later through callbacks.
void MainContentView::refreshSheets()
{
    const auto present = [this](QPointer<FailureSheetDialog>& slot, std::optional<Uuid>& shown,
                                const std::optional<UserFacingFailure>& failure, std::function<void()> clear) {
        // The id in shown marks what was already presented, so a failure still set in the model
        // does not bring up a second sheet. Clearing the failure also clears the id, so the same
        // one could be shown again later.
        if (!failure) {
            shown.reset();
            if (slot) {
                // hide() does not pass through done(), which close() would reach by way of
                // reject(). The model has already dropped the failure, so no dismissal is sent
                // back. Since no close happens, deletion is asked for explicitly, and deferred
                // because the sheet's own button may still be on the call stack.
                slot->hide();
                slot->deleteLater();
            }
            return;
        }
        if (shown == failure->id)
            return;
        shown = failure->id;
        if (slot)
            slot->deleteLater();
        slot = new FailureSheetDialog(FailureSheet(*failure, std::move(clear)), window());
        slot->setAttribute(Qt::WA_DeleteOnClose);
        slot->open();
    };
    present(failureSheet_, shownFailure_, model_->documentFailure, [this] { model_->dismissDocumentFailure(); });
    present(noticeSheet_, shownNotice_, model_->documentNotice, [this] { model_->dismissDocumentNotice(); });

    // The video spot sheet, while a probed video waits to be spotted.
    const auto& pending = handlers_->video().pendingVideoSpot();
    if (pending != shownSpot_) {
        // Recorded before the sheet is built. If videoSpotSheet() has nothing to give, no sheet
        // opens, and there is no new attempt until the pending spot changes.
        shownSpot_ = pending;
        if (spotSheet_) {
            spotSheet_->hide(); // gone with its spot: no cancel
            spotSheet_->deleteLater();
        }
        if (pending) {
            if (auto model = handlers_->video().videoSpotSheet()) {
                spotSheet_ = new VideoSpotSheetDialog(std::move(*model), window());
                spotSheet_->setAttribute(Qt::WA_DeleteOnClose);
                spotSheet_->open();
            }
        }
    }

    // The remove-video alert.
    if (model_->confirmRemoveVideo && !removeVideoAlert_) {
        auto* alert = new QMessageBox(window());
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->setIcon(QMessageBox::Warning);
        alert->setText(removeVideoAlertTitle(model_->loadedVideo));
        alert->setInformativeText(QString::fromUtf8(ReferenceVideoHandling::removeAlertMessage));
        QPushButton* remove = alert->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
        alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        connect(alert, &QMessageBox::finished, this, [this, alert, remove] {
            // Only the Remove button removes; Cancel, Esc and a close from the code all count as
            // no.
            const bool removing = alert->clickedButton() == remove;
            // Cleared before the removal, so that a refresh set off by it sees the question as
            // answered and opens no second alert.
            model_->confirmRemoveVideo = false;
            if (removing)
                handlers_->video().removeReferenceVideo();
            model_->settle();
        });
        removeVideoAlert_ = alert;
        alert->open();
    } else if (!model_->confirmRemoveVideo && removeVideoAlert_) {
        // The model withdrew the question. Closing ends in the finished handler above with Remove
        // not clicked, so the video stays.
        removeVideoAlert_->close();
    }
}

// Calls that arrive while a refresh is running are dropped, not queued, which stops a setter that
// signals a change from recursing. The destructor sets the same flag for good.
void MainContentView::refresh()
{
    if (refreshing_)
        return;
    refreshing_ = true;
    const auto displayed = model_->displayedDocument();
    std::optional<QString> title;
    if (const auto name = handlers_->displayedFileName())
        title = QString::fromStdString(*name);
    titleBar_->setDocumentTitle(title);

    if (const auto banner = model_->mixedRateNotice()) {
        notice_->setInfo(EngineFallbackInfo {banner->title, banner->detail, banner->recoveryHint});
        notice_->setVisible(true);
    } else {
        notice_->setVisible(false);
    }

    const bool preparing = coordinator_->preparing().phase() != PreparingPlaybackState::Phase::idle;
    // While a document is being prepared the header shows no metadata, even if an earlier document
    // is still displayed.
    header_->setMetadataItems(preparing || !displayed ? std::vector<TransportHeaderItem> {}
                                                      : model_->sessionDerivedValues().headerItems);
    timeline_->configure(canvasValue());
    refreshDeck();
    refreshInspector();
    refreshToast();
    refreshSheets();
    // The serial, not the text, marks a new status, so the same words sent twice are reported
    // twice. It is recorded even when there is no listener or text, and such a status is not
    // delivered later.
    if (handlers_->statusSerial() != shownStatusSerial_) {
        shownStatusSerial_ = handlers_->statusSerial();
        if (onStatusText && handlers_->statusText())
            onStatusText(QString::fromStdString(*handlers_->statusText()));
    }
    refreshing_ = false;
}

} // namespace turnvale
