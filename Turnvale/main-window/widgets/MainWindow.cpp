#include "Turnvale/main-window/widgets/MainWindow.h"

#include "Turnvale/main-window/widgets/MainContentView.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/shell/AppCommand.h"

#include <QCloseEvent>
#include <QStatusBar>

namespace turnvale {

namespace {

// Long enough to read a short sentence, short enough not to linger.
constexpr int kStatusTextMilliseconds = 4000;

} // namespace

MainWindow::MainWindow(std::shared_ptr<MainQueue> mainQueue, AppSettings& settings,
    std::unique_ptr<AudioGraph> audioGraph, VideoHelperLink* videoHelper, MainWindowTimers* timers, QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("turnvale.main"));
    setWindowTitle(QStringLiteral("Turnvale"));
    MainContentView::Services services{std::move(mainQueue), settings, std::move(audioGraph)};
    services.videoHelper = videoHelper;
    services.timers = timers;
    content_ = new MainContentView(std::move(services));
    setCentralWidget(content_);
    // The status line, from the start, so a first message does not resize the content.
    QStatusBar* status = statusBar();
    content_->onStatusText = [status](const QString& text) { status->showMessage(text, kStatusTextMilliseconds); };
    resize(1500, 820);
}

MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window that appears takes the keyboard, so Space plays without a click
    // first; without a window manager nothing else would give it focus. Qt
    // defers the request until the window is on screen.
    activateWindow();
    MainWindowOpener::open() = [this] {
        // A minimised window is still shown as far as Qt is concerned, and
        // the window system defers activating it until it is back.
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
    };
    MainWindowOpener::isMounted() = true;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing only hides: the window comes back through MainWindowOpener.
    event->accept();
    hide();
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    MainWindowOpener::isMounted() = false;
}

} // namespace turnvale
