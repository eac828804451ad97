#pragma once

#include "Turnvale/shell/MenuTable.h"

class QMenuBar;
class QObject;
class QEvent;
#include <Qt>

namespace turnvale {

class AppSettings;
class MenuCommandState;

// Fills the menu bar from the menu table: one QAction per item with its
// shortcuts, check mark (toggles), title and enabled state kept in step with
// the settings, MenuCommandState and the focused text field. Main thread.
void buildMenuBar(QMenuBar& menuBar, const MenuContext& context, AppSettings& settings, MenuCommandState& state);

// Keeps single-key shortcuts (no Ctrl or Alt) from firing while a text field
// has focus or a popup is open: install on the application.

QObject* makeTextFieldShortcutGuard(QObject* parent);
// Whether a key with these modifiers, pressed in this widget, belongs to the
// widget rather than to a shortcut.
bool keyBelongsToTextField(const QObject* focusWidget, int key, Qt::KeyboardModifiers modifiers);
// The same for a widget in an open popup (a menu, the window-burn form): Esc
// closes the popup rather than running "Deselect All" beneath it.
bool keyBelongsToPopup(const QObject* focusWidget, int key, Qt::KeyboardModifiers modifiers);

} // namespace turnvale
