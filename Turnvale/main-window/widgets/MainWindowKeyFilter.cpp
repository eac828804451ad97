#include "Turnvale/main-window/widgets/MainWindowKeyFilter.h"

#include "Turnvale/shell/widgets/MenuBarBuilder.h"
#include "Turnvale/shell/widgets/TextFieldFocus.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace turnvale {

KeyEventInfo keyEventInfo(const QKeyEvent& event)
{
    KeyEventInfo info;
    info.type = event.type() == QEvent::KeyRelease ? KeyEventInfo::Type::keyUp : KeyEventInfo::Type::keyDown;
    info.modifiers = event.modifiers() & chordModifiers;
    info.isRepeat = event.isAutoRepeat();
    // The key's own character, not what Shift or Ctrl made of it.
    const int key = event.key();
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        info.keyText = lowercasedKeyText(std::string(1, static_cast<char>(key)));
    else if (!event.text().isEmpty() && event.text().at(0).isPrint())
        info.keyText = lowercasedKeyText(event.text().toStdString());
    return info;
}

MainWindowKeyFilter::MainWindowKeyFilter(Handler handler, ModifierHandler modifiers, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), modifiers_(std::move(modifiers))
{
}

KeyContext MainWindowKeyFilter::currentContext()
{
    KeyContext context;
    context.applicationActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    QWidget* active = QApplication::activeWindow();
    context.hasActiveWindow = active != nullptr;
    context.activeWindowName = active ? active->objectName().toStdString() : std::string();
    context.textFieldHasFocus = isTextField(QApplication::focusWidget());
    context.menuHasKeys = menuHasTheKeys();
    return context;
}

bool MainWindowKeyFilter::decide(const QKeyEvent& key)
{
    if (modifiers_)
        modifiers_(key.modifiers() & chordModifiers, currentContext());
    const KeyMonitorResult result = handler_ ? handler_(keyEventInfo(key), currentContext()) : KeyMonitorResult::pass;
    // Releases always reach the widgets too.
    return key.type() != QEvent::KeyRelease && result == KeyMonitorResult::consume;
}

bool MainWindowKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::ApplicationStateChange || type == QEvent::WindowActivate || type == QEvent::WindowDeactivate) {
        // Activation reaches every widget of a window; the window's own is enough.
        const bool window = watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow();
        if (modifiers_ && (type == QEvent::ApplicationStateChange || window))
            modifiers_(QGuiApplication::queryKeyboardModifiers() & chordModifiers, currentContext());
        return false;
    }
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);

    // Qt offers one event to each widget up the tree, and this filter sees
    // every offer; the monitors see the event once.
    const bool seen = last_ && last_->event == event && last_->type == type && last_->key == key->key()
        && last_->timestamp == key->timestamp();
    if (!seen) {
        bool consumed = false;
        const bool followsItsOverride = type == QEvent::KeyPress && decided_ && decided_->key == key->key()
            && decided_->modifiers == key->modifiers() && decided_->isAutoRepeat == key->isAutoRepeat();
        if (followsItsOverride) {
            consumed = decided_->consumed;
        } else {
            consumed = decide(*key);
        }
        decided_.reset();
        if (type == QEvent::ShortcutOverride)
            decided_ = Decided{key->key(), key->modifiers(), key->isAutoRepeat(), consumed};
        last_ = Seen{event, type, key->key(), key->timestamp(), consumed};
    }
    if (!last_->consumed)
        return false;
    // An override accepted means "a key press, not a shortcut"; the press
    // itself then stops here.
    key->accept();
    return true;
}

} // namespace turnvale

