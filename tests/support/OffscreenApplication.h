#pragma once

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>

#include <functional>
#include <string>

namespace testsupport {

// The process's one QApplication, on the offscreen platform, made by
// whichever test asks first (`programName` is its argv[0]). Test thread only.
inline QApplication& offscreenApplication(const char* programName)
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    static std::string name = programName;
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the Qt event loop until `done` holds; false when it never did within
// `milliseconds` (a generous bound, not a delay). Test thread only.
inline bool pumpUntil(const std::function<bool()>& done, int milliseconds = 60000)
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

} // namespace testsupport
