#pragma once

#include "Turnvale/timeline-view/MeterBallistics.h"
#include "Turnvale/transport/DeckPalette.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace turnvale {

// Linear peaks of the master's left and right channel since the last call.
using MasterMeterDrain = std::function<std::pair<float, float>()>;

// The two channels' ballistics of the deck's master meter.
class MasterMeterModel {
public:
    using Clock = std::chrono::steady_clock;

    struct Lane {
        double displayDB = MeterBallistics::floorDB;
        double peakDB = MeterBallistics::floorDB;
        bool operator==(const Lane&) const = default;
    };
    struct Lanes {
        Lane left;
        Lane right;
        bool operator==(const Lanes&) const = default;
    };

    MasterMeterModel() { reset(); }

    void reset();

    // Calls `drain` once; the first update after creation or a reset counts
    // 1/60 s, a gap counts at most 0.1 s and a clock going back counts 0.
    Lanes update(Clock::time_point now, const MasterMeterDrain& drain);

    const MeterBallistics& left() const { return left_; }
    const MeterBallistics& right() const { return right_; }

private:
    MeterBallistics left_;
    MeterBallistics right_;
    std::optional<Clock::time_point> lastDate_;
};

// The meter palette shared with the track meters' look.
namespace meter_palette {
inline constexpr std::array<DeckColor, 3> segmentColors{
    DeckColor::rgb(0.16, 0.42, 0.24), DeckColor::rgb(0.38, 0.76, 0.44), DeckColor::rgb(0.93, 0.55, 0.14)};
inline constexpr DynamicColor clip{DeckColor::rgb(0.92, 0.24, 0.22), DeckColor::rgb(0.92, 0.24, 0.22)};
inline constexpr DynamicColor trough{DeckColor::white(0.66), DeckColor::white(0.07)};
inline constexpr DynamicColor outline{deck_palette::black(0.28), deck_palette::black(0.6)};
inline constexpr DynamicColor topEdge{deck_palette::black(0.24), deck_palette::black(0.55)};
inline constexpr DynamicColor bottomEdge{DeckColor::white(1, 0.55), DeckColor::white(1, 0.1)};
inline constexpr DynamicColor peakHold{DeckColor::white(0.96), DeckColor::white(0.96)};
} // namespace meter_palette

// The gradient's stops are the track meters' (meterGradientStops).

// Where one horizontal bar's parts go in a rectangle (x, width).
struct MasterMeterBarGeometry {
    double fillWidth = 0;              // 0 when too thin to draw
    std::optional<double> peakTickX;   // left edge of the 1.5-point tick
    bool clipBand = false;             // 6-point band at the right end
};
MasterMeterBarGeometry masterMeterBarGeometry(double minX, double width, double displayDB, double peakDB);

} // namespace turnvale
