#pragma once

#include "Turnvale/main-window/KeyMonitors.h"

#include <QEvent>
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
// When Qt first asks whether a key is a shortcut (ShortcutOverride) it asks
// the monitors without effect, so a monitor's key wins over a menu shortcut;
// the press and the release then reach the monitors once each, however far
// the event travels up the widgets. A consumed key goes no further.
// Main thread.
class MainWindowKeyFilter final : public QObject {
public:
    using Handler = std::function<KeyMonitorResult(const KeyEventInfo&, const KeyContext&)>;
    using ModifierHandler = std::function<void(std::uint32_t, const KeyContext&)>;

    // `peek` answers what `handler` would, changing nothing.
    MainWindowKeyFilter(Handler handler, Handler peek, ModifierHandler modifiers, QObject* parent = nullptr);

    // Where the key went now: the active window, its identifier, the focus.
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

    Handler handler_;
    Handler peek_;
    ModifierHandler modifiers_;
    std::optional<Seen> last_;
};

} // namespace turnvale
