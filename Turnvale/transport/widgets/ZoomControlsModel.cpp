/*
 * Works out, without drawing anything, how the zoom, fx and toggle keys look and what they tell
 * the user, and which action a click on the zoom stack stands for. The face functions depend only
 * on the state passed in and return a button style together with help and accessibility texts. The
 * on/off settings are read and flipped through AppSettings, with one key and one default for each.
 */
#include "Turnvale/transport/widgets/ZoomControlsModel.h"

#include "Turnvale/transport/TransportControls.h"

#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/ShortcutKeys.h"

namespace turnvale {

// These strings name the stored values, so changing one would lose touch with what users have
// already saved.
const char* deckSettingKey(DeckSetting setting)
{
    // With no default case, the compiler can warn when a new enumerator has no key.
    switch (setting) {
    case DeckSetting::playRenderedEffects: return "TurnvalePlayRenderedEffects";
    case DeckSetting::showAutomationLanes: return "TurnvaleShowAutomationLanes";
    case DeckSetting::showClipGainInfo: return "TurnvaleShowClipGainInfo";
    case DeckSetting::snapToClipBoundary: return "TurnvaleSnapToClipBoundary";
    }
    return "";
}

// Rendered effects and clip gain info start on, automation lanes and snapping start off. While the
// fallback applies, the first flip of snapping therefore stores true.
bool deckSettingDefault(DeckSetting setting)
{
    return setting == DeckSetting::playRenderedEffects || setting == DeckSetting::showClipGainInfo;
}

bool readDeckSetting(const AppSettings& settings, DeckSetting setting)
{
    return settings.boolValue(deckSettingKey(setting), deckSettingDefault(setting));
}

bool flipDeckSetting(AppSettings& settings, DeckSetting setting)
{
    // Through AppSettings so the menus, the window and the timeline hear it.
    const bool next = !readDeckSetting(settings, setting);
    settings.setBool(deckSettingKey(setting), next);
    return next;
}

namespace {

// Builds a plain key with no on/off state, so its accessibility value and selected flag keep their
// defaults. When disabled, its help also gives the reason.
DeckKeyFace key(std::string symbol, bool enabled, double width, std::string label, std::string help)
{
    DeckKeyFace out;
    out.symbol = std::move(symbol);
    out.enabled = enabled;
    out.style.width = width;
    out.style.height = 30;
    out.accessibilityLabel = std::move(label);
    out.help = std::move(help);
    if (!enabled)
        out.help += openAAFFirstSuffix;
    return out;
}

DeckKeyFace half(bool upper, const ZoomControlsState& s)
{
    const ZoomStackFace face =
        ZoomStackFace::make(upper, s.targetsWaveform, s.waveformZoom, s.canGrowTracks, s.canShrinkTracks);
    DeckKeyFace out;
    out.symbol = upper ? "arrowtriangle.up.fill" : "arrowtriangle.down.fill";
    out.enabled = s.canOperate;
    out.style.width = 32;
    // Two halves of 15 stack to the 30 height of the other keys, each with its own outer corners.
    out.style.height = 15;
    out.style.corners = upper ? TransportButtonCorners::top : TransportButtonCorners::bottom;
    // The full look means the halves act on the waveform. Otherwise the faint look is active only
    // while the waveform zoom differs from its default, so a changed zoom stays visible when the
    // halves act on something else.
    if (s.targetsWaveform) {
        out.style.activeFamily = TransportActiveFamily::waveformZoom;
        out.style.isActive = true;
    } else {
        out.style.activeFamily = TransportActiveFamily::waveformZoomFaint;
        out.style.isActive = !(s.waveformZoom == WaveformZoom{});
    }
    // Separate from enabled: a half with no step left can look disabled yet still accept clicks,
    // since enabled follows canOperate alone.
    out.style.looksDisabled = face.looksDisabledAtEnd;
    out.accessibilityLabel = face.label;
    out.accessibilityValue = face.accessibilityValue;
    // A deck that cannot operate is the first reason given; the end-of-range reason is added only
    // when the deck works but this half has no step left.
    if (!s.canOperate)
        out.help = face.help + openAAFFirstSuffix;
    else if (face.hasStopLeft)
        out.help = face.help;
    else
        out.help = face.help + " — " + face.endReason;
    return out;
}

} // namespace

std::array<DeckKeyFace, 6> zoomControlFaces(const ZoomControlsState& s)
{
    DeckKeyFace fx;
    fx.symbol = "fx";
    fx.enabled = s.canOperate && s.hasRenderedEffects;
    fx.style.isActive = s.playRenderedEffects;
    fx.style.activeFamily = TransportActiveFamily::renderedGold;
    fx.style.width = 31.5;
    fx.style.height = 30;
    fx.accessibilityLabel = "Play rendered effects";
    fx.accessibilityValue = s.playRenderedEffects ? "On" : "Off";
    fx.selected = s.playRenderedEffects;
    fx.italic = !s.playRenderedEffects;
    // Being disabled outranks being on, so an fx key that is on but unusable still gets the
    // disabled label colour.
    if (!s.canOperate || !s.hasRenderedEffects)
        fx.labelColor = deck_palette::glyphDisabled;
    else
        fx.labelColor = s.playRenderedEffects ? deck_palette::glyphOnGold : deck_palette::glyph;
    fx.help =
        withShortcut(s.playRenderedEffects ? "Disable rendered effects playback" : "Enable rendered effects playback",
            ShortcutKey::playRenderedEffects);
    // Gives at most one reason, and the lack of rendered effects is mentioned only when the deck
    // can operate.
    if (!s.canOperate)
        fx.help += openAAFFirstSuffix;
    else if (!s.hasRenderedEffects)
        fx.help += " — no rendered effects in this session";

    return {
        key("minus.magnifyingglass", s.canOperate, 32, "Zoom out", withShortcut("Zoom out", ShortcutKey::deckZoomOut)),
        key("plus.magnifyingglass", s.canOperate, 32, "Zoom in", withShortcut("Zoom in", ShortcutKey::deckZoomIn)),
        key("arrow.up.left.and.arrow.down.right", s.canOperate, 32, "Zoom timeline to fit", "Zoom timeline to fit"),
        half(true, s),
        half(false, s),
        fx,
    };
}

std::array<DeckKeyFace, 3> timelineToggleFaces(
    bool canOperate, bool showAutomationLanes, bool showClipGainInfo, bool snapToClipBoundary)
{
    // The on state is filled in even when the key is disabled, so the help reads "on" or "off"
    // first and the reason for being disabled follows.
    auto toggle = [canOperate](std::string symbol, bool on, std::string label, const std::string& help) {
        DeckKeyFace out;
        out.symbol = std::move(symbol);
        out.enabled = canOperate;
        out.style.isActive = on;
        out.style.width = 31.5;
        out.style.height = 30;
        out.accessibilityLabel = std::move(label);
        out.accessibilityValue = on ? "On" : "Off";
        out.selected = on;
        out.help = help + " — " + (on ? "on" : "off");
        if (!canOperate)
            out.help += openAAFFirstSuffix;
        return out;
    };
    return {
        toggle("point.topleft.down.to.point.bottomright.curvepath", showAutomationLanes, "Show volume automation lanes",
            withShortcut("Show volume automation lanes", ShortcutKey::showAutomationLanes)),
        toggle("slider.horizontal.below.rectangle", showClipGainInfo, "Show clip gain info",
            withShortcut("Show clip gain info", ShortcutKey::showClipGainInfo)),
        toggle("dot.scope", snapToClipBoundary, "Snap to clip boundary",
            withShortcut("Snap to clip boundary", ShortcutKey::snapToClipBoundary)),
    };
}

// The tests run from the most specific modifiers down, and their order decides the overlaps:
// shift, alt and ctrl together on the upper half match the first test and give verticalZoomIn, not
// a reset. Both resets ignore which half was clicked.
ZoomStackAction zoomStackAction(bool upperHalf, ZoomModifiers m)
{
    const auto vertical = upperHalf ? ZoomStackAction::verticalZoomIn : ZoomStackAction::verticalZoomOut;
    if (m.shift && m.ctrl)
        return vertical;
    if (m.shift && m.alt)
        return ZoomStackAction::waveformZoomReset;
    if (m.shift)
        return upperHalf ? ZoomStackAction::waveformZoomIn : ZoomStackAction::waveformZoomOut;
    if (m.alt && !m.ctrl)
        return ZoomStackAction::trackHeightReset;
    // Reached with no modifiers, with ctrl alone, or with ctrl and alt.
    return vertical;
}

} // namespace turnvale
