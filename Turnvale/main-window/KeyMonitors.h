#pragma once

#include "Turnvale/shell/AppCommand.h"

#include <cstdint>
#include <functional>
#include <string>

namespace turnvale {

// Modifier bits of a key event, as the monitors read them. The widgets layer
// maps Qt's modifiers onto these (Ctrl is Command, Alt is Option).
namespace keyModifier {
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;
inline constexpr std::uint32_t all = 0x1E0000;
} // namespace keyModifier

// One key event as the monitors see it.
struct KeyEventInfo {
    enum class Type { keyDown, keyUp };
    Type type = Type::keyDown;
    // The text of the key without modifiers ("k", "3"), empty for keys without text.
    std::string charactersIgnoringModifiers;
    std::uint32_t modifierFlags = 0;
    bool isRepeat = false;
};

// Where the key went: the application's state, its key window and whether a
// text field is being edited there (then single keys never fire).
struct KeyContext {
    bool applicationActive = true;
    bool hasKeyWindow = true;
    std::string keyWindowIdentifier = "turnvale.main";
    bool textFieldHasFocus = false;
};

enum class KeyMonitorResult { pass, consume };

using PostCommand = std::function<void(const AppCommand&)>;

// K held with J or L: slow shuttle. Main thread.
class ShuttleKeyMonitor final {
public:
    void install() { installed_ = true; }
    void stop();
    bool isInstalled() const { return installed_; }
    bool isKHeld() const { return isKHeld_; }
    KeyMonitorResult handle(const KeyEventInfo& event, const PostCommand& post);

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
    // Called with the event's flags on a modifier change, and with the
    // keyboard's flags when a window becomes or resigns key or the
    // application deactivates.
    void evaluate(std::uint32_t modifierFlags, const KeyContext& context);

private:
    bool installed_ = false;
    bool current_ = false;
    std::function<void(bool)> onChange_;
};

// The lower-cased text of a key (ASCII and other scripts alike).
std::string lowercasedKeyText(const std::string& text);

} // namespace turnvale
