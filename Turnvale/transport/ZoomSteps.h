#pragma once

#include <array>
#include <string>

namespace turnvale {

// A step on the track-height ladder; always within it.
struct TrackHeightZoom {
    static constexpr std::array<double, 7> ladder{0.5, 0.75, 1.0, 1.5, 2.25, 3.4, 5.0};

    int index = defaultIndex();

    static int defaultIndex();
    static TrackHeightZoom at(int index);
    double scale() const { return ladder[static_cast<std::size_t>(index)]; }
    bool canGrow() const { return index < static_cast<int>(ladder.size()) - 1; }
    bool canShrink() const { return index > 0; }

    bool operator==(const TrackHeightZoom&) const = default;
};

// A step on the waveform-amplitude ladder (powers of two); always within it.
struct WaveformZoom {
    static constexpr std::array<double, 9> ladder{0.125, 0.25, 0.5, 1, 2, 4, 8, 16, 32};

    int index = defaultIndex();

    static int defaultIndex();
    static WaveformZoom at(int index);
    // "0.125×" ... "32×".
    static std::string label(int index);
    double scale() const { return ladder[static_cast<std::size_t>(index)]; }

    bool operator==(const WaveformZoom&) const = default;
};

// What one half of the deck's zoom-stack button shows.
struct ZoomStackFace {
    std::string label;
    std::string help;
    std::string endReason;
    bool hasStopLeft = false;
    bool looksDisabledAtEnd = true;
    std::string accessibilityValue;

    static ZoomStackFace make(
        bool isUp, bool targetsWaveform, const WaveformZoom& waveform, bool canGrowTracks, bool canShrinkTracks);

    bool operator==(const ZoomStackFace&) const = default;
};

} // namespace turnvale
