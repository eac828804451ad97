#pragma once

namespace turnvale {

// One meter channel's ballistics: rises at once, falls at a fixed rate, holds
// its peak for a while; -70 dB floor, 0 dB ceiling. Main thread.
struct MeterBallistics {
    static constexpr double floorDB = -70;

    double decayDBPerSecond = 24;
    double peakHoldSeconds = 3;
    double displayDB = floorDB;
    double peakHoldDB = floorDB;
    double holdRemaining = 0;

    // One display tick: `peak` is the linear peak since the last tick (1.0 is
    // full scale), `dt` the seconds since it.
    void update(double peak, double dt);

    bool operator==(const MeterBallistics&) const = default;
};

// Where along the meter (0 to 1) a level in dB is drawn; the quiet range gets
// less room than the top 20 dB.
double meterDeflection(double db);

} // namespace turnvale
