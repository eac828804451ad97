#pragma once

#include "Turnvale/main-window/KeyMonitors.h"

#include <QEvent>
#include <QObject>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace turnvale {

// A key press or release as the monitors see it.
KeyEventInfo keyEventInfo(const QKeyEvent& event);

// The application event filter in front of the main window's key monitors.
// The monitors see every key before the menus do: a press reaches them when
// Qt first shows it, as the shortcut map's ShortcutOverride, so a key that is
// also a menu shortcut (K, "Shuttle Stop") is still seen, and a key they
// consume (L while K is held) fires no shortcut. The press that follows the
// override is not handed to them again; a press that comes without one, and
// every release, reach them once however far the event travels up the
// widgets. A consumed press goes no further. While a menu has the keys the
// monitors let every press go to it. Main thread.
class MainWindowKeyFilter final : public QObject {
public:
    using Handler = std::function<KeyMonitorResult(const KeyEventInfo&, const KeyContext&)>;
    using ModifierHandler = std::function<void(Qt::KeyboardModifiers, const KeyContext&)>;

    MainWindowKeyFilter(Handler handler, ModifierHandler modifiers, QObject* parent = nullptr);

    // Where the key went now: the active window, its name, the focus.
    static KeyContext currentContext();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The key event last handed on, as it travels up the widget tree.
    struct Seen {
        const QEvent* event = nullptr;
        QEvent::Type type = QEvent::None;
        int key = 0;
        quint64 timestamp = 0;
        bool consumed = false;
    };
    // A press the monitors decided on at its override, until it arrives.
    struct Decided {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        bool isAutoRepeat = false;
        bool consumed = false;
    };

    // The monitors' answer for a first-seen key event.
    bool decide(const QKeyEvent& key);

    Handler handler_;
    ModifierHandler modifiers_;
    std::optional<Seen> last_;
    std::optional<Decided> decided_;
};

} // namespace turnvale
