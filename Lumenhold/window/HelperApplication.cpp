#include "Lumenhold/window/HelperApplication.h"

#include "Lumenhold/HelperDecoder.h"
#include "Lumenhold/HelperLog.h"
#include "Lumenhold/MonitorController.h"
#include "Lumenhold/ProbeMode.h"
#include "Lumenhold/StdinReader.h"
#include "Lumenhold/window/QtFrameTicker.h"
#include "Lumenhold/window/VideoWindow.h"
#include "Turnvale/platform/QtMainQueue.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/playback/HelperProtocolText.h"

#include <QApplication>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace lumenhold {

namespace {

// One write per event line, straight to the descriptor (no stdio buffer), so
// each line reaches the application at once and whole. A failed write is not
// retried: the application has gone and standard input will end soon.
void writeEventLine(const std::string& line)
{
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

// Whether the application object exists: before it does, a fatal message
// is Qt failing to reach a display.
bool applicationMade = false;

// Standard error carries only the helper's own lines: Qt's notices (the
// offscreen platform's, a missing runtime folder) are dropped, its critical
// messages kept as helper lines. Without a display Qt would abort, which the
// application could only take for a file the helper cannot decode: the
// helper says so and ends with the status the application knows instead.
void qtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg && !applicationMade) {
        helperLog("[helper] could not show a window (no display): " + message.simplified().toStdString());
        std::_Exit(turnvale::helperprotocol::noDisplayExitStatus);
    }
    if (type == QtCriticalMsg || type == QtFatalMsg)
        helperLog("[helper] qt: " + message.toStdString());
}

// Ends the event loop. Quitting makes Qt close the window, which must not read
// as the user closing it.
void endSession(VideoWindow& window)
{
    window.onUserClosed = nullptr;
    QCoreApplication::quit();
}

} // namespace

int helperMain(int argc, char** argv)
{
    for (int index = 0; index < argc; ++index) {
        if (std::strcmp(argv[index], "--probe") != 0)
            continue;
        // FFmpeg's own messages would mix into our standard error.
        av_log_set_level(AV_LOG_QUIET);
        if (index + 1 < argc)
            runProbeMode(argv[index + 1]);
        static constexpr char message[] = "probe: --probe needs a file path\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
        std::_Exit(2);
    }

    av_log_set_level(AV_LOG_QUIET);
    qInstallMessageHandler(qtMessages);
    QApplication application(argc, argv);
    applicationMade = true;
    QApplication::setQuitOnLastWindowClosed(false);

    turnvale::QtMainQueue mainQueue;
    VideoWindow window;
    QtFrameTicker frameTicker;
    MonitorEnvironment environment;
    environment.mainQueue = &mainQueue;
    environment.window = &window;
    environment.frameTicker = &frameTicker;
    environment.writeLine = writeEventLine;
    environment.terminate = [&window] { endSession(window); };
    environment.hostSeconds = turnvale::steadySeconds;
    environment.uptimeNanos = [] { return static_cast<uint64_t>(turnvale::steadyNanos()); };
    environment.backends.push_back([&mainQueue] { return std::make_unique<HelperDecoder>(mainQueue); });
    environment.pid = ::getpid();
    environment.statisticsLoggingEnabled = statisticsLoggingEnabledFromEnvironment();
    MonitorController controller(std::move(environment));
    window.isFullScreen = [&controller] { return controller.isFullScreen(); };
    window.onSizeChosen = [&controller](const std::string& token) { controller.setSize(token); };
    window.onUserClosed = [&controller] { controller.stopForClosedWindow(); };

    QTimer::singleShot(0, &application, [&controller, &mainQueue, &window] {
        std::signal(SIGPIPE, SIG_IGN);
        controller.writeReady();
        // The reader only blocks on standard input and posts; it is left
        // blocked in read when the program ends.
        std::thread reader([&controller, &mainQueue, &window] {
            runStdinReader(
                STDIN_FILENO,
                [&controller, &mainQueue](std::string line) {
                    mainQueue.post([&controller, line = std::move(line)] { controller.handleCommandLine(line); });
                },
                [&mainQueue, &window] { mainQueue.post([&window] { endSession(window); }); });
        });
        reader.detach();
    });

    const int status = QApplication::exec();
    // The reader thread may still be blocked in read or posting: end here,
    // without tearing down what it refers to.
    std::_Exit(status);
}

} // namespace lumenhold
