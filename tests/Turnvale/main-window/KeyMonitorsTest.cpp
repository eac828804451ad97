/*
 * Feeds made-up key events to the three key monitors and checks what they consume, what they post
 * and what they remember. The shuttle monitor tracks whether K is held and turns J or L into slow
 * shuttling, the zoom monitor turns a digit into a preset, and the modifier monitor reports when
 * Shift starts or stops counting. The first two act only between being started and stopped, and a
 * KeyContext passed with each event says who has the keys. Whatever a monitor does not use is
 * passed on.
 */
#include "Turnvale/main-window/KeyMonitors.h"

#include <gtest/gtest.h>

#include <vector>

using namespace turnvale;

namespace {

KeyEventInfo down(const std::string& text, Qt::KeyboardModifiers modifiers = {}, bool repeat = false)
{
    return KeyEventInfo{KeyEventInfo::Type::keyDown, text, modifiers, repeat};
}
// A real release, with the repeat flag off. The repeated release that X11 sends is built by hand
// in the test below.
KeyEventInfo up(const std::string& text) { return KeyEventInfo{KeyEventInfo::Type::keyUp, text, {}, false}; }

} // namespace

TEST(KeyMonitorsTest, KHeldWithJOrLShuttlesSlowly)
{
    ShuttleKeyMonitor monitor;
    monitor.install();
    std::vector<AppCommand::Kind> posted;
    const PostCommand post = [&](const AppCommand& command) { posted.push_back(command.kind); };
    // The default context: no menu has the keys, no text field has the focus and the application
    // is active.
    const KeyContext plain;

    EXPECT_EQ(monitor.handle(down("l"), plain, post), KeyMonitorResult::pass); // plain L passes
    EXPECT_EQ(monitor.handle(down("k"), plain, post), KeyMonitorResult::pass); // K itself always passes
    EXPECT_TRUE(monitor.isKHeld());
    EXPECT_TRUE(posted.empty());
    // X11 repeats a held key as release-press pairs: K is still held.
    EXPECT_EQ(
        monitor.handle(KeyEventInfo{KeyEventInfo::Type::keyUp, "k", {}, true}, plain, post), KeyMonitorResult::pass);
    EXPECT_TRUE(monitor.isKHeld());
    EXPECT_EQ(monitor.handle(down("l"), plain, post), KeyMonitorResult::consume);
    EXPECT_EQ(monitor.handle(down("l", {}, true), plain, post), KeyMonitorResult::pass); // auto-repeat
    // Shift gives a capital J, which still counts as J.
    EXPECT_EQ(monitor.handle(down("J", Qt::ShiftModifier), plain, post), KeyMonitorResult::consume);
    EXPECT_EQ(monitor.handle(up("k"), plain, post), KeyMonitorResult::pass);
    EXPECT_FALSE(monitor.isKHeld());
    EXPECT_EQ(monitor.handle(down("j"), plain, post), KeyMonitorResult::pass);
    // Two commands from the whole sequence: L posted forward and J reverse, while the auto-repeat
    // of L and the J after K's release posted nothing.
    EXPECT_EQ(posted, (std::vector{AppCommand::Kind::shuttleSlowForward, AppCommand::Kind::shuttleSlowReverse}));

    // Ctrl+K changes nothing; Shift+K counts as K.
    EXPECT_EQ(monitor.handle(down("k", Qt::ControlModifier), plain, post), KeyMonitorResult::pass);
    EXPECT_FALSE(monitor.isKHeld());
    monitor.handle(down("K", Qt::ShiftModifier), plain, post);
    EXPECT_TRUE(monitor.isKHeld());
    // Stopping also forgets a held K, since the release would no longer be seen and K would stay
    // held after the next install.
    monitor.stop();
    EXPECT_FALSE(monitor.isKHeld());
    EXPECT_EQ(monitor.handle(down("l"), plain, post), KeyMonitorResult::pass); // not installed
}

// While a menu has the keys, the presses are the menu's: K held with L, or a
// digit, does nothing beneath it. A release still counts, so K let go inside
// a menu is not held afterwards.
TEST(KeyMonitorsTest, PressesWhileAMenuHasTheKeysAreTheMenus)
{
    ShuttleKeyMonitor shuttle;
    shuttle.install();
    ZoomKeyMonitor zoom;
    zoom.start();
    std::vector<AppCommand::Kind> posted;
    const PostCommand post = [&](const AppCommand& command) { posted.push_back(command.kind); };
    const KeyContext plain;
    KeyContext menu;
    menu.menuHasKeys = true;

    // The menu check applies to peek as well as handle, so both give the same answer for a digit.
    EXPECT_EQ(zoom.peek(down("2"), menu), KeyMonitorResult::pass);
    EXPECT_EQ(zoom.handle(down("2"), menu, post), KeyMonitorResult::pass);
    EXPECT_EQ(shuttle.handle(down("k"), menu, post), KeyMonitorResult::pass);
    EXPECT_FALSE(shuttle.isKHeld()) << "K pressed in a menu counted as held";

    // K held before the menu opened: L in the menu is the menu's, and the
    // release in the menu lets K go.
    shuttle.handle(down("k"), plain, post);
    EXPECT_EQ(shuttle.handle(down("l"), menu, post), KeyMonitorResult::pass);
    EXPECT_EQ(shuttle.handle(up("k"), menu, post), KeyMonitorResult::pass);
    EXPECT_FALSE(shuttle.isKHeld());
    // K was let go inside the menu, so L is an ordinary key again. Had the release been ignored,
    // this press would start a slow shuttle.
    EXPECT_EQ(shuttle.handle(down("l"), plain, post), KeyMonitorResult::pass);
    EXPECT_TRUE(posted.empty());
}

TEST(KeyMonitorsTest, DigitsOneToFivePickZoomPresets)
{
    ZoomKeyMonitor monitor;
    monitor.start();
    std::vector<int> presets;
    const PostCommand post = [&](const AppCommand& command) { presets.push_back(command.zoomLevel); };
    const KeyContext plain;
    KeyContext editing;
    editing.textFieldHasFocus = true;

    // peek tells what handle would do without posting anything, which is why presets is still
    // empty afterwards.
    EXPECT_EQ(monitor.peek(down("3"), plain), KeyMonitorResult::consume);
    EXPECT_TRUE(presets.empty());
    EXPECT_EQ(monitor.handle(down("3"), plain, post), KeyMonitorResult::consume);
    // Digits outside 1 to 5, a digit with Shift or Alt, and texts that are not a single character
    // are all left for others.
    for (const auto& event :
        {down("6"), down("0"), down("3", Qt::ShiftModifier), down("3", Qt::AltModifier), down("12"), down("")}) {
        EXPECT_EQ(monitor.peek(event, plain), KeyMonitorResult::pass) << event.keyText;
        EXPECT_EQ(monitor.handle(event, plain, post), KeyMonitorResult::pass) << event.keyText;
    }
    EXPECT_EQ(monitor.handle(down("3"), editing, post), KeyMonitorResult::pass);
    EXPECT_EQ(monitor.handle(up("3"), plain, post), KeyMonitorResult::pass);
    // Only the first press of 3 got through; the same key with a modifier, in a text field or as a
    // release added nothing.
    EXPECT_EQ(presets, std::vector<int>{3});
    monitor.stop();
    EXPECT_EQ(monitor.handle(down("1"), plain, post), KeyMonitorResult::pass);
}

TEST(KeyMonitorsTest, ShiftRetargetsTheZoomStackOnlyInTheMainWindow)
{
    ZoomModifierMonitor monitor;
    std::vector<bool> changes;
    monitor.start([&](bool value) { changes.push_back(value); });
    monitor.start([](bool) { FAIL() << "a second start keeps the first callback"; });
    const KeyContext main;
    KeyContext editing;
    editing.textFieldHasFocus = true;
    KeyContext inactive;
    inactive.applicationActive = false;
    KeyContext help;
    help.activeWindowName = "turnvale.help";

    // The callback runs when the value changes, not on each call. Shift gives true, adding Ctrl
    // false, Shift alone true, and the inactive application false. The text field and the help
    // window keep it false and so are silent, the main window gives true, and no modifiers false:
    // six changes from eight calls.
    monitor.evaluate(Qt::ShiftModifier, main);
    monitor.evaluate(Qt::ShiftModifier | Qt::ControlModifier, main); // the track-height chord
    monitor.evaluate(Qt::ShiftModifier, main);
    monitor.evaluate(Qt::ShiftModifier, inactive);
    monitor.evaluate(Qt::ShiftModifier, editing);
    monitor.evaluate(Qt::ShiftModifier, help);
    monitor.evaluate(Qt::ShiftModifier, main);
    monitor.evaluate({}, main);
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false, true, false}));

    monitor.evaluate(Qt::ShiftModifier, main);
    monitor.stop(); // silent
    EXPECT_FALSE(monitor.current());
    // Six changes from before plus the one for pressing Shift again. Stopping set the value back
    // to false without an eighth call.
    EXPECT_EQ(changes.size(), 7u);
}
