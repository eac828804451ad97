/*
 * Gives the export widget tests one shared offscreen application and a way to send key presses
 * straight to a widget.
 */
#pragma once

#include "tests/support/OffscreenApplication.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace turnvale::exportwidgettest {

inline QApplication& application()
{
    return testsupport::offscreenApplication("TurnvaleExportWidgetsTests");
}

inline void press(QWidget& widget, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    // sendEvent delivers before it returns, so the event can live on the stack.
    QApplication::sendEvent(&widget, &down);
}

} // namespace turnvale::exportwidgettest
