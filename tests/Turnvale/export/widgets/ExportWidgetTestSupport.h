#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <cstdlib>

namespace turnvale::exportwidgettest {

// The executable's one offscreen application, whichever test makes it first.
inline QApplication& application()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    static int argc = 1;
    static char name[] = "TurnvaleExportWidgetsTests";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

inline void press(QWidget& widget, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &down);
}

} // namespace turnvale::exportwidgettest
