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
// has focus or a menu has the keys: install on the application.
QObject* makeTextFieldShortcutGuard(QObject* parent);
// Whether a key with these modifiers, pressed in this widget, belongs to the
// widget rather than to a shortcut.
bool keyBelongsToTextField(const QObject* focusWidget, int key, Qt::KeyboardModifiers modifiers);
// A popup is open (a menu, the window-burn form) or the menu bar has the keys
// after Alt alone. Asked of the application, not of the widget a key is sent
// to: an open menu hands a key it has no use of (Space, Left at the first
// menu's edge) on to the menu bar, and Qt offers a key sent on like that to
// the shortcuts again, this time from the menu bar.
bool menuHasTheKeys();
// Whether a key with these modifiers belongs to the open menu rather than to
// a shortcut beneath it: Esc closes the menu rather than running "Deselect
// All", Space and the arrows move in it rather than playing and stepping.
// Chords with Ctrl or Alt still reach their shortcuts.
bool keyBelongsToMenu(int key, Qt::KeyboardModifiers modifiers);

} // namespace turnvale
