/*
 * Checks the zoom and timeline keys as plain data, with no widget built. Each test fills in a
 * state, asks for the faces and compares enabled flag, style and help text; the faces are a
 * snapshot, so every change of state needs a new call. The remaining tests cover which action the
 * modifier keys select and how the stored settings start out and flip.
 */
#include "Turnvale/transport/widgets/ZoomControlsModel.h"

#include "Turnvale/shell/AppSettings.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace turnvale {
namespace {

TEST(ZoomControls, WithoutDocumentEveryKeyIsDisabledWithTheSuffix)
{
    const auto zoom = zoomControlFaces({});
    for (const auto& f : zoom) {
        EXPECT_FALSE(f.enabled);
        EXPECT_TRUE(f.help.ends_with(" — open an AAF first")) << f.help;
    }
    const auto toggles = timelineToggleFaces(false, false, false, true);
    // The missing-document suffix comes after the on/off state, so the help text carries both.
    EXPECT_EQ(toggles[1].help, "Show clip gain info (Ctrl+Shift+G) — off — open an AAF first");
    EXPECT_TRUE(toggles[2].style.isActive); // stored states still show
    EXPECT_EQ(toggles[2].accessibilityValue, "On");
}

TEST(ZoomControls, FxKeyWithoutRenderedEffects)
{
    ZoomControlsState s;
    s.canOperate = true;
    s.playRenderedEffects = true;
    // Index 5 is the effects key; 3 and 4 are the upper and lower halves of the zoom stack.
    const auto fx = zoomControlFaces(s)[5];
    EXPECT_FALSE(fx.enabled);
    EXPECT_EQ(fx.labelColor, deck_palette::glyphDisabled);
    EXPECT_EQ(fx.help, "Disable rendered effects playback (Ctrl+Alt+E) — no rendered effects in this session");
    // The key cannot be clicked, yet it still shows the stored choice to play effects.
    EXPECT_TRUE(fx.style.isActive);
    EXPECT_EQ(fx.style.activeFamily, TransportActiveFamily::renderedGold);

    s.hasRenderedEffects = true;
    s.playRenderedEffects = false;
    const auto off = zoomControlFaces(s)[5];
    EXPECT_TRUE(off.enabled);
    EXPECT_TRUE(off.italic);
    EXPECT_EQ(off.labelColor, deck_palette::glyph);
    EXPECT_EQ(off.help, "Enable rendered effects playback (Ctrl+Alt+E)");
}

TEST(ZoomControls, StackHalvesFollowWaveformTargetAndEnds)
{
    ZoomControlsState s;
    s.canOperate = true;
    s.canGrowTracks = false;
    s.canShrinkTracks = true;
    // One step from the default zoom is enough to light both halves, in the faint colour while the
    // keys do not target the waveform.
    s.waveformZoom = WaveformZoom::at(WaveformZoom::defaultIndex() + 1);
    // Kept in a variable because the two references below point into it.
    auto faces = zoomControlFaces(s);
    const auto& upper = faces[3];
    const auto& lower = faces[4];
    EXPECT_EQ(upper.style.corners, TransportButtonCorners::top);
    EXPECT_EQ(lower.style.corners, TransportButtonCorners::bottom);
    EXPECT_EQ(upper.style.activeFamily, TransportActiveFamily::waveformZoomFaint);
    EXPECT_TRUE(upper.style.isActive && lower.style.isActive);
    // The expected face is built directly, so the checks below compare the two results and do not
    // repeat the texts.
    const ZoomStackFace upFace = ZoomStackFace::make(true, false, s.waveformZoom, false, true);
    EXPECT_EQ(upper.style.looksDisabled, upFace.looksDisabledAtEnd);
    EXPECT_TRUE(upper.enabled); // looks disabled at its end, still clickable
    EXPECT_FALSE(upFace.hasStopLeft); // tallest tracks
    EXPECT_EQ(upper.help, upFace.help + " — " + upFace.endReason);

    // Back at the default zoom the stack goes dark; targeting the waveform then lights it again,
    // now in the full colour.
    s.waveformZoom = WaveformZoom{};
    EXPECT_FALSE(zoomControlFaces(s)[3].style.isActive);
    s.targetsWaveform = true;
    EXPECT_EQ(zoomControlFaces(s)[3].style.activeFamily, TransportActiveFamily::waveformZoom);
    EXPECT_TRUE(zoomControlFaces(s)[3].style.isActive);
}

TEST(ZoomControls, StackActionByModifiers)
{
    struct Case {
        ZoomModifiers m;
        ZoomStackAction upper;
        ZoomStackAction lower;
    };
    using A = ZoomStackAction;
    // All eight modifier combinations. The third flag wins over the other two and gives vertical
    // zoom. Without it, the first alone zooms the waveform, the second alone resets the track
    // height, and both together reset the waveform zoom. A reset is the same on either half.
    const Case cases[] = {
        {{}, A::verticalZoomIn, A::verticalZoomOut},
        {{false, false, true}, A::verticalZoomIn, A::verticalZoomOut},
        {{false, true, true}, A::verticalZoomIn, A::verticalZoomOut},
        {{true, false, true}, A::verticalZoomIn, A::verticalZoomOut},
        {{true, true, true}, A::verticalZoomIn, A::verticalZoomOut},
        {{true, true, false}, A::waveformZoomReset, A::waveformZoomReset},
        {{true, false, false}, A::waveformZoomIn, A::waveformZoomOut},
        {{false, true, false}, A::trackHeightReset, A::trackHeightReset},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoomStackAction(true, c.m), c.upper);
        EXPECT_EQ(zoomStackAction(false, c.m), c.lower);
    }
}

TEST(DeckSettings, DefaultsAndFlip)
{
    QTemporaryDir dir;
    // A new file in an empty folder, so the first reads return the defaults. The folder is
    // declared first and therefore removed last.
    AppSettings settings(dir.filePath("deck.ini"));
    EXPECT_TRUE(readDeckSetting(settings, DeckSetting::playRenderedEffects));
    EXPECT_FALSE(readDeckSetting(settings, DeckSetting::showAutomationLanes));
    EXPECT_TRUE(readDeckSetting(settings, DeckSetting::showClipGainInfo));
    EXPECT_FALSE(readDeckSetting(settings, DeckSetting::snapToClipBoundary));
    // Flipping returns the new value: snap goes from its default false to true, and clip gain
    // below from true to false.
    EXPECT_TRUE(flipDeckSetting(settings, DeckSetting::snapToClipBoundary));
    EXPECT_TRUE(settings.settings().value("TurnvaleSnapToClipBoundary").toBool());
    EXPECT_FALSE(flipDeckSetting(settings, DeckSetting::showClipGainInfo));
    const auto toggles = timelineToggleFaces(true, false, false, true);
    EXPECT_EQ(toggles[2].help, "Snap to clip boundary (Ctrl+Shift+N) — on");
}

} // namespace
} // namespace turnvale
