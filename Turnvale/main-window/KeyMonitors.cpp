/*
 * Decides for a key event whether one of the window's single-key shortcuts takes it or lets it
 * pass. The shuttle monitor remembers whether K is down and turns J or L into slow shuttle
 * commands, while the zoom monitor keeps no key state and maps digits to presets. The modifier
 * monitor consumes nothing and reports only changes of its Shift state. Each one is inert until
 * installed.
 */
#include "Turnvale/main-window/KeyMonitors.h"

#include <QString>

namespace turnvale {

std::string lowercasedKeyText(const std::string& text)
{
    return QString::fromStdString(text).toLower().toStdString();
}

void ShuttleKeyMonitor::stop()
{
    installed_ = false;
    isKHeld_ = false;
}

KeyMonitorResult ShuttleKeyMonitor::handle(
    const KeyEventInfo& event, const KeyContext& context, const PostCommand& post)
{
    if (!installed_ || (event.modifiers & Qt::ControlModifier))
        return KeyMonitorResult::pass;
    const std::string text = lowercasedKeyText(event.keyText);
    if (text.empty())
        return KeyMonitorResult::pass;
    // Releases are handled before the menu check, so that letting go of K inside a menu still
    // clears the flag; otherwise a later L would shuttle without K.
    if (event.type == KeyEventInfo::Type::keyUp) {
        // X11 repeats a held key as release-press pairs; only the real release lets go.
        if (text == "k" && !event.isRepeat)
            isKHeld_ = false;
        return KeyMonitorResult::pass;
    }
    if (context.menuHasKeys)
        return KeyMonitorResult::pass;
    if (text == "k") {
        isKHeld_ = true; // the K press itself always passes
        return KeyMonitorResult::pass;
    }
    AppCommand::Kind kind;
    if (text == "l")
        kind = AppCommand::Kind::shuttleSlowForward;
    else if (text == "j")
        kind = AppCommand::Kind::shuttleSlowReverse;
    else
        return KeyMonitorResult::pass;
    // With K down, the first L press posts shuttleSlowForward and is consumed; its repeats pass
    // and post nothing.
    if (!isKHeld_ || event.isRepeat)
        return KeyMonitorResult::pass;
    if (post)
        post(AppCommand::plain(kind));
    return KeyMonitorResult::consume;
}

KeyMonitorResult ZoomKeyMonitor::peek(const KeyEventInfo& event, const KeyContext& context) const
{
    if (!installed_ || event.type != KeyEventInfo::Type::keyDown)
        return KeyMonitorResult::pass;
    if (event.modifiers & chordModifiers)
        return KeyMonitorResult::pass;
    const auto& text = event.keyText;
    if (text.size() != 1 || text[0] < '1' || text[0] > '5')
        return KeyMonitorResult::pass;
    if (context.textFieldHasFocus || context.menuHasKeys)
        return KeyMonitorResult::pass;
    return KeyMonitorResult::consume;
}

KeyMonitorResult ZoomKeyMonitor::handle(const KeyEventInfo& event, const KeyContext& context, const PostCommand& post)
{
    if (peek(event, context) == KeyMonitorResult::pass)
        return KeyMonitorResult::pass;
    // peek let through only a single character from 1 to 5, so the subtraction stays in range: '3'
    // - '0' gives preset 3.
    if (post)
        post(AppCommand::zoomPreset(event.keyText[0] - '0'));
    return KeyMonitorResult::consume;
}

void ZoomModifierMonitor::start(std::function<void(bool)> onChange)
{
    if (installed_)
        return;
    installed_ = true;
    onChange_ = std::move(onChange);
}

void ZoomModifierMonitor::stop()
{
    installed_ = false;
    onChange_ = nullptr;
    current_ = false;
}

void ZoomModifierMonitor::evaluate(Qt::KeyboardModifiers modifiers, const KeyContext& context)
{
    if (!installed_)
        return;
    // rfind with position 0 tests for a prefix, so a name such as turnvale.main.2 also qualifies.
    const bool qualifies = context.applicationActive && context.hasActiveWindow
        && context.activeWindowName.rfind("turnvale.main", 0) == 0 && !context.textFieldHasFocus;
    // Shift with Ctrl is the track-height chord, not a retarget.
    const bool target = qualifies && (modifiers & Qt::ShiftModifier) && !(modifiers & Qt::ControlModifier);
    if (target == current_)
        return;
    // Stored before the callback, so current() already agrees with the value passed.
    current_ = target;
    if (onChange_)
        onChange_(target);
}

} // namespace turnvale
