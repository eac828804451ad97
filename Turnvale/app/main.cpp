// The turnvale program: one main window with its menus; files on the command
// line open in it, or are handed to an instance that is already running.

#include "Keelson/storage/HugePageMemory.h"
#include "Turnvale/main-window/widgets/MainWindow.h"
#include "Turnvale/opening/EarlyDocumentLoad.h"
#include "Turnvale/platform/QtMainQueue.h"
#include "Turnvale/platform/WorkerPool.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/shell/Acknowledgements.h"
#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/shell/AppLifecycle.h"
#include "Turnvale/shell/AppPalette.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/AppTerminationCoordinator.h"
#include "Turnvale/shell/HelpSearch.h"
#include "Turnvale/shell/widgets/HelpWindow.h"
#include "Turnvale/shell/widgets/MenuBarBuilder.h"
#include "Turnvale/shell/widgets/QtShellDelayScheduler.h"
#include "Turnvale/shell/widgets/SignalQuitNotifier.h"
#include "Turnvale/shell/widgets/SingleInstanceChannel.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMenuBar>
#include <QPalette>
#include <QSessionManager>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <vector>

#ifndef TURNVALE_VERSION
#define TURNVALE_VERSION "0"
#endif

namespace {

using namespace turnvale;

QStringList absoluteArguments(const QStringList& arguments)
{
    QStringList files;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        files.append(QDir::current().absoluteFilePath(arguments[i]));
    return files;
}

std::vector<std::filesystem::path> toPaths(const QStringList& files)
{
    std::vector<std::filesystem::path> paths;
    for (const QString& file : files)
        paths.emplace_back(file.toStdString());
    return paths;
}

// 1 forces the light look, 2 the dark one; anything else follows the system.
void applyDebugAppearance(int setting)
{
    if (setting != 1 && setting != 2)
        return;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = QApplication::style()->standardPalette();
    if (setting == 2) {
        const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::AlternateBase, window);
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Button, window);
        palette.setColor(QPalette::ButtonText, text);
        palette.setColor(QPalette::ToolTipBase, base);
        palette.setColor(QPalette::ToolTipText, text);
        palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
        palette.setColor(QPalette::HighlightedText, Qt::white);
    }
    QApplication::setPalette(palette);
}

int runTurnvale(int argc, char** argv);

} // namespace

int main(int argc, char** argv)
{
    keelson::configureProcessHeap(); // before any thread has a heap
    const int status = runTurnvale(argc, argv);
    // An open abandoned at quit may still be parsing on the pool, or reading a
    // file that never answers; it must end before the process's static objects
    // are destroyed. It gets as long as the staging folders do, then the
    // process ends without destroying them.
    const std::chrono::duration<double> limit(turnvale::AppTerminationCoordinator::kQuiescenceLimitSeconds);
    if (!turnvale::WorkerPool::waitUntilEveryPoolIdle(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit))) {
        turnvale::terminationLog(fmt::format("background work did not end within {}s — exiting without it",
                                             static_cast<int>(turnvale::AppTerminationCoordinator::kQuiescenceLimitSeconds)));
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

namespace {

int runTurnvale(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Turnvale"));
    QApplication::setApplicationName(QStringLiteral("Turnvale"));
    QApplication::setApplicationVersion(QStringLiteral(TURNVALE_VERSION));
    QApplication::setQuitOnLastWindowClosed(AppLifecycle::quitsOnLastWindowClosed());
    // Threads that outlive the main loop post to its queue: the queue outlives them, and
    // closes before the application object goes (declared after it, so undone first).
    const std::shared_ptr<QtMainQueue> mainQueue = QtMainQueue::forProcess();
    struct CloseFirst {
        QtMainQueue& queue;
        ~CloseFirst() { queue.close(); }
    } const closeFirst{*mainQueue};

    const QStringList files = absoluteArguments(QApplication::arguments());
    SingleInstanceChannel channel(SingleInstanceChannel::defaultSocketPath());
    SingleInstanceChannel::HandOver handed = channel.handOver(files);
    // A launch beside this one may have come up since none answered: the files go to it.
    if (handed == SingleInstanceChannel::HandOver::noInstance && !channel.listen())
        handed = channel.handOver(files);
    switch (handed) {
    case SingleInstanceChannel::HandOver::handedOver:
        return 0; // the running instance opens them and shows its window
    case SingleInstanceChannel::HandOver::noAnswer:
        std::fputs("turnvale: a running Turnvale did not answer; try again when it is responsive\n", stderr);
        return 1;
    case SingleInstanceChannel::HandOver::noInstance:
        break;
    }
    // The sound server is asked for its output device, and the file the
    // lifecycle will open starts loading, while the window is built; a launch
    // that hands its files over does neither.
    std::shared_ptr<OutputDeviceSearch> deviceSearch = startOutputDeviceSearch();
    const std::vector<std::filesystem::path> paths = toPaths(files);
    if (const auto chosen = std::find_if(paths.begin(), paths.end(), hasAAFExtension); chosen != paths.end())
        EarlyDocumentLoad::start(*chosen);

    AppSettings& settings = AppSettings::shared();
    // The inspector starts hidden at every launch.
    settings.setBool(QString::fromLatin1(settingKeys::showInspector), false);

    QtShellDelayScheduler scheduler;
    auto tracker = EssenceCacheRetirementTracker::shared();

    AppTerminationCoordinator::Environment termination;
    termination.tracker = tracker;
    termination.replySink = [](bool quit) {
        if (quit)
            QCoreApplication::exit(0);
    };
    termination.hideWindows = [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible())
                window->hide();
    };
    termination.hasModalWindow = [] { return QApplication::activeModalWidget() != nullptr; };
    termination.scheduler = &scheduler;
    termination.awaitQuiescence = AppTerminationCoordinator::backgroundQuiescenceWaiter(tracker, mainQueue);
    AppTerminationCoordinator::configureShared(std::move(termination));

    // Ctrl+Q, SIGTERM, SIGINT and the session's end all ask the coordinator.
    auto requestQuit = [] {
        if (!AppTerminationCoordinator::shared().shouldTerminate())
            QCoreApplication::exit(0);
    };
    SignalQuitNotifier signalNotifier;
    QObject::connect(&signalNotifier, &SignalQuitNotifier::quitRequested, &app, [requestQuit](int) { requestQuit(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [requestQuit](QSessionManager&) { requestQuit(); });

    app.installEventFilter(makeTextFieldShortcutGuard(&app));

    MainWindow window(mainQueue, settings, makeDeviceAudioGraph(*mainQueue, std::move(deviceSearch)));
    MenuContext menuContext;
    menuContext.mainQueue = mainQueue.get();
    menuContext.settings = &settings;
    menuContext.showHelp = [](std::optional<std::string> topic) { showHelpWindow(topic); };
    menuContext.showAcknowledgements = [] { showAcknowledgementsWindow(); };
    menuContext.openProductPage = [] { openProductPage(); };
    menuContext.sendSupportMail = [] { openSupportMail(kSupportMailSubject); };
    menuContext.closeWindow = [] {
        if (QWidget* active = QApplication::activeWindow())
            active->close();
    };
    menuContext.quit = requestQuit;
    menuContext.about = [] { showAboutBox(); };
    buildMenuBar(*window.menuBar(), menuContext, settings, MenuCommandState::shared());

    AppLifecycle::Environment lifecycleEnvironment;
    lifecycleEnvironment.mainQueue = mainQueue.get();
    lifecycleEnvironment.isTerminating = [] { return AppTerminationCoordinator::shared().isTerminating(); };
    lifecycleEnvironment.ignoreBrokenPipe = [] { std::signal(SIGPIPE, SIG_IGN); };
    lifecycleEnvironment.applyDebugAppearance = [&settings] {
        applyDebugAppearance(settings.intValue(QString::fromLatin1(settingKeys::debugAppearance), 0));
    };
    lifecycleEnvironment.sweepStaleFolders = [] { EssenceCache::scheduleStaleFolderSweep(); };
    lifecycleEnvironment.registerHelpSearch = [] { registerHelpMenuSearchHandler(); };
    lifecycleEnvironment.schedulePrewarmOpenDialog = [&scheduler] {
        // Loads the file dialog's code once, so the first Open is quick.
        scheduler.scheduleAfter(1.0, [] { QFileDialog prewarm; });
    };
    AppLifecycle lifecycle(std::move(lifecycleEnvironment));

    QObject::connect(&channel, &SingleInstanceChannel::filesHandedOver, &app, [&lifecycle](const QStringList& handed) {
        lifecycle.handleOpenURLs(toPaths(handed));
        if (!AppTerminationCoordinator::shared().isTerminating())
            lifecycle.handleReopen(false); // the second launch asks for the window
    });

    window.show();
    lifecycle.handleOpenURLs(paths); // held until launching has finished
    mainQueue->post([&lifecycle] { lifecycle.finishLaunching(); });

    const int status = QApplication::exec();
    EarlyDocumentLoad::discard(); // quit before the open took it
    return status;
}

} // namespace
