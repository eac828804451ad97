/*
 * Finds steps on the track-height and waveform ladders and builds the texts and end state of a
 * zoom button. Indices are clamped before they become a zoom value, so one out of range lands on
 * the nearest end. The button face is made from the zoom state passed in and stores nothing
 * between calls, so it has to be made again when that state or the target changes.
 */
#include "Turnvale/main-window/ZoomSteps.h"

#include "Turnvale/shell/ShortcutKeys.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace turnvale {

int TrackHeightZoom::defaultIndex()
{
    int best = 0;
    for (int i = 1; i < static_cast<int>(ladder.size()); ++i) {
        // Looks for the step nearest 1, so the ladder need not hold 1 exactly. The strict
        // comparison keeps the earlier step on a tie: of 0.5 and 1.5, 0.5 wins.
        if (std::fabs(ladder[static_cast<std::size_t>(i)] - 1.0) < std::fabs(ladder[static_cast<std::size_t>(best)] - 1.0))
            best = i;
    }
    return best;
}

TrackHeightZoom TrackHeightZoom::at(int index)
{
    return TrackHeightZoom{std::clamp(index, 0, static_cast<int>(ladder.size()) - 1)};
}

int WaveformZoom::defaultIndex()
{
    // Searched once, on first use, and then kept. The first step is the fallback when no step
    // equals 1.
    static const int index = [] {
        for (std::size_t i = 0; i < ladder.size(); ++i) {
            if (ladder[i] == 1.0)
                return static_cast<int>(i);
        }
        return 0;
    }();
    return index;
}

WaveformZoom WaveformZoom::at(int index)
{
    return WaveformZoom{std::clamp(index, 0, static_cast<int>(ladder.size()) - 1)};
}

std::string WaveformZoom::label(int index)
{
    // Goes through at, so an index past either end is labelled as that end.
    const double scale = at(index).scale();
    // Scales below 1 keep their decimals, since whole-number formatting would lose them: 0.25
    // reads "0.25" and 4 reads "4".
    const std::string number = scale >= 1 ? fmt::format("{:.0f}", scale) : fmt::format("{:g}", scale);
    return number + "\u00D7";
}

ZoomStackFace ZoomStackFace::make(
    bool isUp, bool targetsWaveform, const WaveformZoom& waveform, bool canGrowTracks, bool canShrinkTracks)
{
    const std::string L = WaveformZoom::label(waveform.index);
    const std::string W = "waveforms at " + L;
    ZoomStackFace face;
    if (targetsWaveform) {
        face.label = isUp ? "Larger waveforms" : "Smaller waveforms";
        face.help = (isUp ? withShortcut("Larger waveforms", ShortcutKey::largerWaveforms)
                          : withShortcut("Smaller waveforms", ShortcutKey::smallerWaveforms))
            + " \u2014 now " + L + "; Shift-Alt-click resets to 1\u00D7";
        face.endReason = isUp ? "waveforms are at their largest" : "waveforms are at their smallest";
        // Going up needs a step above the current one, going down a step below it. For tracks the
        // caller supplies the answer, as no track index is passed in.
        face.hasStopLeft = isUp ? waveform.index < static_cast<int>(WaveformZoom::ladder.size()) - 1 : waveform.index > 0;
        face.accessibilityValue = W;
    } else {
        // While the button acts on tracks, the waveform scale is mentioned only when it differs
        // from the default, both in the help and in the accessibility value.
        const bool notDefault = waveform.index != WaveformZoom::defaultIndex();
        face.label = isUp ? "Taller tracks" : "Shorter tracks";
        face.help = (isUp ? withShortcut("Taller track height", ShortcutKey::tallerTracks)
                          : withShortcut("Shorter track height", ShortcutKey::shorterTracks))
            + " \u2014 " + (isUp ? "hold Shift for larger waveforms" : "hold Shift for smaller waveforms") + "; "
            + "Alt-click resets the height";
        if (notDefault)
            face.help += "; " + W;
        face.endReason = isUp ? "tracks are at their tallest" : "tracks are at their shortest";
        face.hasStopLeft = isUp ? canGrowTracks : canShrinkTracks;
        face.accessibilityValue = notDefault ? W : std::string();
    }
    face.looksDisabledAtEnd = !face.hasStopLeft;
    return face;
}

} // namespace turnvale
