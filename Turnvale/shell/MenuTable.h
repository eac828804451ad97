#pragma once

#include "Turnvale/shell/AppCommand.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

class AppSettings;

// What Edit's clipboard items do to the text field that has the focus.
enum class FieldEdit { cut, copy, paste, selectAll };

// One entry of the menu bar, as data: the widgets build QActions from it and
// tests drive its actions without widgets.
struct MenuItemSpec {
    enum class Type { action, toggle, separator, submenu };
    // focusedField: as the focused text field allows `fieldEdit`.
    enum class Enabled { always, canExportSelection, hasSelectedClips, canUndo, canRedo, focusedField };
    enum class Action {
        none, post, postZoomPreset, postSetVideoSize, openMainWindowThenPost, newWindow, showHelp,
        showAcknowledgements, openProductPage, sendSupportMail, toggleSetting, closeWindow, quit, about,
        undo, redo, editField,
    };

    Type type = Type::action;
    std::string title;
    // Key sequences in Qt's portable text; the first is the one menus and the
    // README show, the others are alternates for keyboards that report the
    // same key differently.
    std::vector<std::string> shortcuts;
    Enabled enabled = Enabled::always;
    Action action = Action::none;
    AppCommand::Kind command = AppCommand::Kind::togglePlayback;
    int zoomLevel = 0;
    VideoSizeMode videoSize = VideoSizeMode::actual;
    std::optional<std::string> helpTopic;
    std::string settingKey;
    bool settingDefault = false;
    FieldEdit fieldEdit = FieldEdit::copy;
    std::vector<MenuItemSpec> children;
};

struct MenuSpec {
    std::string title;
    std::vector<MenuItemSpec> items;
};

// File, Edit, View, Transport, Video, Help. Built once.
const std::vector<MenuSpec>& menuTable();

// Keys the main view handles itself (no menu item), kept here so the
// collision check and the README see the whole map.
struct ViewShortcut {
    std::string keys;
    std::string action;
};
const std::vector<ViewShortcut>& viewHandledShortcuts();

// What the menu actions reach. Every member may be empty (tests).
struct MenuContext {
    MainQueue* mainQueue = nullptr;
    AppSettings* settings = nullptr;
    std::function<void(std::optional<std::string>)> showHelp;
    std::function<void()> showAcknowledgements;
    std::function<void()> openProductPage;
    std::function<void()> sendSupportMail;
    std::function<void()> closeWindow;
    std::function<void()> quit;
    std::function<void()> about;
    // The text field that has the keyboard focus: whether it allows an edit,
    // and making it (false when no field has the focus). The menu bar builder
    // fills these in over the focused widget when they are empty.
    std::function<bool(FieldEdit)> canEditFocusedField;
    std::function<bool(FieldEdit)> editFocusedField;
};

// Runs one item's action, synchronously on the main thread. Select All
// selects the focused field's text, else asks for the timeline's select all.
void performMenuItem(const MenuItemSpec& item, const MenuContext& context);
bool isMenuItemEnabled(const MenuItemSpec& item, const MenuCommandState& state, const MenuContext& context = {});
// The shown title: Undo and Redo name the move they act on ("Undo Reorder
// Tracks"), every other item its own title.
std::string menuItemTitle(const MenuItemSpec& item, const MenuCommandState& state);
// A toggle's check mark: its stored setting.
bool isMenuItemChecked(const MenuItemSpec& item, const AppSettings& settings);

} // namespace turnvale
