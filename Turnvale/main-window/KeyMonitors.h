#pragma once

#include "Turnvale/shell/AppCommand.h"

#include <Qt>

#include <functional>
#include <string>

namespace turnvale {

// The modifiers a chord is made of. Keypad and group switch only say where a
// key sits or which layout typed it, so the monitors never see them.
inline constexpr Qt::KeyboardModifiers chordModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// One key event as the monitors see it.
struct KeyEventInfo {
    enum class Type { keyDown, keyUp };
    Type type = Type::keyDown;
    // The text of the key without modifiers ("k", "3"), empty for keys without text.
    std::string keyText;
    // Only chordModifiers.
    Qt::KeyboardModifiers modifiers;
    bool isRepeat = false;
};

// Where the key went: the application's state, its active window and whether
// a text field is being edited there or a menu has the keys (then single keys
// never fire).
struct KeyContext {
    bool applicationActive = true;
    bool hasActiveWindow = true;
    // The active window's object name.
    std::string activeWindowName = "turnvale.main";
    bool textFieldHasFocus = false;
    // A menu is open, or the menu bar has the keys after Alt alone.
    bool menuHasKeys = false;
};

enum class KeyMonitorResult { pass, consume };

using PostCommand = std::function<void(const AppCommand&)>;

// K held with J or L: slow shuttle. Presses made while a menu has the keys
// are the menu's; a release always counts. Main thread.
class ShuttleKeyMonitor final {
public:
    void install() { installed_ = true; }
    void stop();
    bool isInstalled() const { return installed_; }
    bool isKHeld() const { return isKHeld_; }
    KeyMonitorResult handle(const KeyEventInfo& event, const KeyContext& context, const PostCommand& post);

private:
    bool installed_ = false;
    bool isKHeld_ = false;
};

// The plain digits 1 to 5: zoom presets. Main thread.
class ZoomKeyMonitor final {
public:
    void start() { installed_ = true; }
    void stop() { installed_ = false; }
    bool isInstalled() const { return installed_; }
    KeyMonitorResult handle(const KeyEventInfo& event, const KeyContext& context, const PostCommand& post);
    KeyMonitorResult peek(const KeyEventInfo& event, const KeyContext& context) const;

private:
    bool installed_ = false;
};

// Shift alone retargets the deck's zoom stack from track height to waveforms.
// Main thread.
class ZoomModifierMonitor final {
public:
    // Takes `onChange` only when not yet installed.
    void start(std::function<void(bool)> onChange);
    // Uninstalls and forgets the callback; `current` goes false silently.
    void stop();
    bool isInstalled() const { return installed_; }
    bool current() const { return current_; }
    // Called with the event's modifiers on a modifier change, and with the
    // keyboard's when a window is activated or deactivated or the
    // application deactivates.
    void evaluate(Qt::KeyboardModifiers modifiers, const KeyContext& context);

private:
    bool installed_ = false;
    bool current_ = false;
    std::function<void(bool)> onChange_;
};

// The lower-cased text of a key (ASCII and other scripts alike).
std::string lowercasedKeyText(const std::string& text);

} // namespace turnvale
