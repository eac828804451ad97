#pragma once

#include <QApplication>
#include <QByteArray>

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

} // namespace testsupport
