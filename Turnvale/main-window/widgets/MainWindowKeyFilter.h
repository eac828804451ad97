#pragma once

#include "Turnvale/main-window/KeyMonitors.h"

#include <QObject>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace turnvale {

// Qt's modifiers as the key monitors read them: Ctrl is Command, Alt is
// Option, Meta is Control.
std::uint32_t keyModifierFlags(Qt::KeyboardModifiers modifiers);
// A key press or release as the monitors see it.
KeyEventInfo keyEventInfo(const QKeyEvent& event);
// Whether `widget` takes typed text (then single keys never fire).
bool isTextField(const QWidget* widget);

// The application event filter in front of the main window's key monitors.
// It sees a key when Qt first asks whether it is a shortcut
// (ShortcutOverride), so a monitor's key wins over a menu shortcut, and
// again as a key press; each key reaches the monitors once. A consumed key
// goes no further. Main thread.
class MainWindowKeyFilter final : public QObject {
public:
    using Handler = std::function<KeyMonitorResult(const KeyEventInfo&, const KeyContext&)>;
    using ModifierHandler = std::function<void(std::uint32_t, const KeyContext&)>;

    MainWindowKeyFilter(Handler handler, ModifierHandler modifiers, QObject* parent = nullptr);

    // Where the key went now: the active window, its identifier, the focus.
    static KeyContext currentContext();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Seen {
        int key = 0;
        quint64 timestamp = 0;
        bool consumed = false;
    };

    Handler handler_;
    ModifierHandler modifiers_;
    std::optional<Seen> lastPress_;
    const QEvent* lastRelease_ = nullptr;
    quint64 lastReleaseTimestamp_ = 0;
};

} // namespace turnvale
