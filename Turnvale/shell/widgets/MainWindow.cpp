/*
 * Hosts the main content view and keeps MainWindowOpener informed about the window. Each show
 * installs the callback that brings the window back and marks it mounted; each hide clears only
 * the mark.
 */
#include "Turnvale/shell/widgets/MainWindow.h"

#include "Turnvale/main-window/widgets/MainContentView.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/shell/AppCommand.h"

#include <QCloseEvent>

namespace turnvale {

MainWindow::MainWindow(std::shared_ptr<MainQueue> mainQueue, AppSettings& settings,
                       std::unique_ptr<AudioGraph> audioGraph, QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("turnvale.main"));
    setWindowTitle(QStringLiteral("Turnvale"));
    content_ = new MainContentView(MainContentView::Services {std::move(mainQueue), settings, std::move(audioGraph)});
    setCentralWidget(content_);
    resize(1500, 820);
}

MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The callback stays installed after a hide, since that is when it is needed to reopen the
    // window. It captures this window, so it is usable only while the window exists.
    MainWindowOpener::open() = [this] {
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
