/*
 * Checks the deck's key groups: transport keys that call handlers, zoom keys whose action depends
 * on the modifiers held, and toggle keys that write to the settings. State goes in through the
 * setters, clicks come out as handler calls or stored values, and the keys' help and active look
 * must follow. Settings changes travel both ways, since a key writes the store and also reacts
 * when something else does. The tests that need settings use a file in a temporary directory, so
 * runs do not affect each other.
 */
#include "Turnvale/transport/widgets/DeckControls.h"
#include "Turnvale/transport/widgets/DeckPainting.h"

#include "WidgetTestSupport.h"

#include "Turnvale/shell/AppSettings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using test::application;

// With just the third state flag on, rewind reacts and play ignores the click, so one call is
// recorded. With all four on, the play key turns into a pause key with its active colours, yet
// still calls the same play handler.
TEST(TransportControlsWidget, EnabledKeysCallTheirHandlerOnceAndDisabledOnesIgnoreClicks)
{
    application();
    TransportControlsWidget controls;
    std::vector<std::string> calls;
    // Handlers are matched by position: zero, rewind, fast forward, end, stop, play. Swapping two
    // would compile and send a key to the wrong action.
    controls.setHandlers({[&] { calls.push_back("zero"); }, [&] { calls.push_back("rew"); },
        [&] { calls.push_back("ff"); }, [&] { calls.push_back("end"); }, [&] { calls.push_back("stop"); },
        [&] { calls.push_back("play"); }});
    controls.adjustSize();
    controls.setState({false, false, true, false});
    QTest::mouseClick(controls.button(TransportAction::rewind), Qt::LeftButton);
    QTest::mouseClick(controls.button(TransportAction::play), Qt::LeftButton);
    EXPECT_EQ(calls, std::vector<std::string>{"rew"});
    EXPECT_EQ(controls.button(TransportAction::play)->toolTip(), "Play (Space) — open an AAF first");

    controls.setState({true, true, true, true});
    QTest::mouseClick(controls.button(TransportAction::play), Qt::LeftButton);
    EXPECT_EQ(calls.back(), "play");
    auto* play = controls.button(TransportAction::play);
    EXPECT_EQ(play->symbol(), "pause.fill");
    EXPECT_EQ(play->accessibleName(), "Pause");
    EXPECT_EQ(play->accessibleDescription(), "Loop enabled");
    EXPECT_EQ(play->currentColors().fillTop, deck_palette::activePlayTop.resolve(appearanceOf(*play)));
}

// The directory is declared first because the settings path is built from it. It is also destroyed
// last, so the file's folder is still there while the settings object closes.
struct SettingsFixture {
    QTemporaryDir dir;
    AppSettings settings{dir.filePath("deck.ini")};
};

// Keys 3 and 4 are the two halves of one stack, and the modifiers held at the click choose what
// they do. Key 5 turns rendered effects on or off in the settings.
TEST(ZoomControlsWidget, StackHalvesDispatchByModifiersAndFxFlipsTheSetting)
{
    application();
    SettingsFixture s;
    ZoomControlsWidget zoom(s.settings);
    std::vector<std::string> calls;
    ZoomControlsHandlers h;
    h.onVerticalZoomIn = [&] { calls.push_back("vin"); };
    h.onVerticalZoomOut = [&] { calls.push_back("vout"); };
    h.onWaveformZoomIn = [&] { calls.push_back("win"); };
    h.onWaveformZoomReset = [&] { calls.push_back("wreset"); };
    h.onTrackHeightReset = [&] { calls.push_back("treset"); };
    std::optional<bool> fxChanged;
    h.onPlayRenderedEffectsChanged = [&](bool on) { fxChanged = on; };
    zoom.setHandlers(h);
    ZoomModifiers mods;
    // The source is asked at click time, so changing `mods` between clicks is enough and no new
    // setState is needed.
    zoom.setModifierSource([&] { return mods; });
    ZoomControlsState state;
    state.canOperate = true;
    state.canGrowTracks = true;
    state.canShrinkTracks = true;
    state.hasRenderedEffects = true;
    zoom.setState(state);
    zoom.adjustSize();

    EXPECT_EQ(zoom.key(0)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Minus));
    EXPECT_EQ(zoom.key(3)->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal));
    zoom.key(3)->click();
    // The flags work as follows: the second alone on key 4 resets the track height, the first
    // alone on key 3 zooms the waveform in, and both together on key 4 reset the waveform. With
    // the first and third on, key 4 is back to plain vertical zoom out.
    mods = {false, true, false};
    zoom.key(4)->click();
    mods = {true, false, false};
    zoom.key(3)->click();
    mods = {true, true, false};
    zoom.key(4)->click();
    mods = {true, false, true};
    zoom.key(4)->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"vin", "treset", "win", "wreset", "vout"}));

    // Nothing has been written to the new settings file yet, so an active key here means that
    // rendered effects are on by default. The click passes the new value, false, to the handler
    // and stores it.
    EXPECT_TRUE(zoom.key(5)->buttonStyle().isActive);
    zoom.key(5)->click();
    EXPECT_EQ(fxChanged, std::optional<bool>(false));
    EXPECT_FALSE(s.settings.settings().value("TurnvalePlayRenderedEffects").toBool());
    EXPECT_FALSE(zoom.key(5)->buttonStyle().isActive);
    EXPECT_EQ(zoom.key(5)->toolTip(), "Enable rendered effects playback (Ctrl+Alt+E)");

    zoom.setState({});
    EXPECT_FALSE(zoom.key(0)->isEnabled());
    EXPECT_TRUE(zoom.key(3)->toolTip().endsWith(" — open an AAF first"));
}

TEST(TimelineToggleControlsWidget, PressFlipsTheStoredSettingAndItsHelp)
{
    application();
    SettingsFixture s;
    TimelineToggleControlsWidget toggles(s.settings);
    // Needed before the first tooltip check, since a key that cannot operate adds the hint about
    // opening an AAF to its help.
    toggles.setCanOperate(true);
    EXPECT_EQ(toggles.key(0)->toolTip(), "Show volume automation lanes (Ctrl+Shift+A) — off");
    QStringList heard;
    QObject::connect(&s.settings, &AppSettings::changed, [&](const QString& key) { heard << key; });
    toggles.key(0)->click();
    // Comparing the whole list also proves that one press announces one change, not several.
    EXPECT_EQ(heard, QStringList{"TurnvaleShowAutomationLanes"}); // every reader hears the flip
    EXPECT_EQ(toggles.key(0)->toolTip(), "Show volume automation lanes (Ctrl+Shift+A) — on");
    EXPECT_TRUE(s.settings.settings().value("TurnvaleShowAutomationLanes").toBool());

    // The key was not clicked here; it picks up the new value from the settings object.
    s.settings.setBool("TurnvaleSnapToClipBoundary", true); // written by the menus
    EXPECT_TRUE(toggles.key(2)->buttonStyle().isActive);

    toggles.setCanOperate(false);
    EXPECT_FALSE(toggles.key(1)->isEnabled());
    // The stored state stays in the help while the key is disabled, with the hint added after it.
    EXPECT_EQ(toggles.key(1)->toolTip(), "Show clip gain info (Ctrl+Shift+G) — on — open an AAF first");
}

} // namespace
} // namespace turnvale
