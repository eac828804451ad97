#include "Turnvale/transport/widgets/MasterMeterModel.h"
#include "Turnvale/timeline-view/TimelineTrackMeterView.h"
#include "Turnvale/transport/widgets/ZoomControlsModel.h"

#include "Turnvale/shell/AppSettings.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace turnvale {
namespace {

using namespace std::chrono_literals;
using Clock = MasterMeterModel::Clock;

TEST(MasterMeterModel, TimeStepsFirstGapAndBackwardsClock)
{
    MasterMeterModel model;
    const Clock::time_point t0{};
    MasterMeterDrain full = [] { return std::pair<float, float>{1.0f, 0.5f}; };
    MasterMeterDrain silent = [] { return std::pair<float, float>{0.0f, 0.0f}; };

    auto lanes = model.update(t0, full);
    EXPECT_DOUBLE_EQ(lanes.left.displayDB, 0);
    EXPECT_NEAR(lanes.right.displayDB, 20 * std::log10(0.5), 1e-9);
    EXPECT_DOUBLE_EQ(lanes.left.peakDB, 0);

    lanes = model.update(t0 + 50ms, silent); // falls 24 dB/s
    EXPECT_NEAR(lanes.left.displayDB, -24 * 0.05, 1e-9);
    lanes = model.update(t0 + 2s, silent); // a long gap counts 0.1 s
    EXPECT_NEAR(lanes.left.displayDB, -24 * 0.15, 1e-9);
    lanes = model.update(t0 + 1s, silent); // going back counts 0
    EXPECT_NEAR(lanes.left.displayDB, -24 * 0.15, 1e-9);

    model.reset();
    EXPECT_EQ(model.left(), MeterBallistics{});
    lanes = model.update(t0 + 10s, silent);
    EXPECT_DOUBLE_EQ(lanes.left.displayDB, -70);
    EXPECT_DOUBLE_EQ(lanes.left.peakDB, -70);
}

TEST(MasterMeterModel, BarGeometry)
{
    const double w = 294;
    auto floor = masterMeterBarGeometry(0, w, -70, -70);
    EXPECT_EQ(floor.fillWidth, 0);
    EXPECT_FALSE(floor.peakTickX);
    EXPECT_FALSE(floor.clipBand);

    auto top = masterMeterBarGeometry(10, w, 0, 0);
    EXPECT_DOUBLE_EQ(top.fillWidth, w);
    ASSERT_TRUE(top.peakTickX);
    EXPECT_DOUBLE_EQ(*top.peakTickX, 10 + w - 1.5);
    EXPECT_TRUE(top.clipBand);

    auto low = masterMeterBarGeometry(10, w, -69.99, -69.99);
    ASSERT_TRUE(low.peakTickX);
    EXPECT_DOUBLE_EQ(*low.peakTickX, 10); // never left of the bar
    EXPECT_EQ(low.fillWidth, 0);          // half a point or less draws nothing

    auto mid = masterMeterBarGeometry(0, w, -12, -6);
    EXPECT_DOUBLE_EQ(mid.fillWidth, meterDeflection(-12) * w);
    EXPECT_DOUBLE_EQ(*mid.peakTickX, meterDeflection(-6) * w - 0.75);
    EXPECT_FALSE(mid.clipBand);
}

TEST(MasterMeterModel, GradientStops)
{
    const auto stops = meterGradientStops();
    EXPECT_NEAR(stops[1].location, 0.6125, 1e-9);
    EXPECT_NEAR(stops[2].location, 0.7875, 1e-9);
    EXPECT_NEAR(stops[3].location, 0.9125, 1e-9);
    EXPECT_EQ(stops[4].colourIndex, 2);
}

TEST(ZoomControls, WithoutDocumentEveryKeyIsDisabledWithTheSuffix)
{
    const auto zoom = zoomControlFaces({});
    for (const auto& f : zoom) {
        EXPECT_FALSE(f.enabled);
        EXPECT_TRUE(f.help.ends_with(" — open an AAF first")) << f.help;
    }
    const auto toggles = timelineToggleFaces(false, false, false, true);
    EXPECT_EQ(toggles[1].help, "Show clip gain info (⌃⌘G) — off — open an AAF first");
    EXPECT_TRUE(toggles[2].style.isActive); // stored states still show
    EXPECT_EQ(toggles[2].accessibilityValue, "On");
}

TEST(ZoomControls, FxKeyWithoutRenderedEffects)
{
    ZoomControlsState s;
    s.canOperate = true;
    s.playRenderedEffects = true;
    const auto fx = zoomControlFaces(s)[5];
    EXPECT_FALSE(fx.enabled);
    EXPECT_EQ(fx.labelColor, deck_palette::glyphDisabled);
    EXPECT_EQ(fx.help, "Disable rendered effects playback (⌃⌘E) — no rendered effects in this session");
    EXPECT_TRUE(fx.style.isActive);
    EXPECT_EQ(fx.style.activeFamily, TransportActiveFamily::renderedGold);

    s.hasRenderedEffects = true;
    s.playRenderedEffects = false;
    const auto off = zoomControlFaces(s)[5];
    EXPECT_TRUE(off.enabled);
    EXPECT_TRUE(off.italic);
    EXPECT_EQ(off.labelColor, deck_palette::glyph);
    EXPECT_EQ(off.help, "Enable rendered effects playback (⌃⌘E)");
}

TEST(ZoomControls, StackHalvesFollowWaveformTargetAndEnds)
{
    ZoomControlsState s;
    s.canOperate = true;
    s.canGrowTracks = false;
    s.canShrinkTracks = true;
    s.waveformZoom = WaveformZoom::at(WaveformZoom::defaultIndex() + 1);
    auto faces = zoomControlFaces(s);
    const auto& upper = faces[3];
    const auto& lower = faces[4];
    EXPECT_EQ(upper.style.corners, TransportButtonCorners::top);
    EXPECT_EQ(lower.style.corners, TransportButtonCorners::bottom);
    EXPECT_EQ(upper.style.activeFamily, TransportActiveFamily::waveformZoomFaint);
    EXPECT_TRUE(upper.style.isActive && lower.style.isActive);
    const ZoomStackFace upFace = ZoomStackFace::make(true, false, s.waveformZoom, false, true);
    EXPECT_EQ(upper.style.looksDisabled, upFace.looksDisabledAtEnd);
    EXPECT_TRUE(upper.enabled); // looks disabled at its end, still clickable
    EXPECT_FALSE(upFace.hasStopLeft); // tallest tracks
    EXPECT_EQ(upper.help, upFace.help + " — " + upFace.endReason);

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
    AppSettings settings(dir.filePath("deck.ini"));
    EXPECT_TRUE(readDeckSetting(settings, DeckSetting::playRenderedEffects));
    EXPECT_FALSE(readDeckSetting(settings, DeckSetting::showAutomationLanes));
    EXPECT_TRUE(readDeckSetting(settings, DeckSetting::showClipGainInfo));
    EXPECT_FALSE(readDeckSetting(settings, DeckSetting::snapToClipBoundary));
    EXPECT_TRUE(flipDeckSetting(settings, DeckSetting::snapToClipBoundary));
    EXPECT_TRUE(settings.settings().value("TurnvaleSnapToClipBoundary").toBool());
    EXPECT_FALSE(flipDeckSetting(settings, DeckSetting::showClipGainInfo));
    const auto toggles = timelineToggleFaces(true, false, false, true);
    EXPECT_EQ(toggles[2].help, "Snap to clip boundary (⌃⌘N) — on");
}

} // namespace
} // namespace turnvale
