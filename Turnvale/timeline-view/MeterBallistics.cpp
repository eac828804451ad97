/*
 * Turns linear peaks into a falling level and a held peak in dB, and maps dB to a position along
 * the meter.
 */
#include "Turnvale/timeline-view/MeterBallistics.h"

#include <algorithm>
#include <cmath>

namespace turnvale {

void MeterBallistics::update(double peak, double dt)
{
    double level = floorDB;
    if (peak > 0) {
        level = std::max(20 * std::log10(peak), floorDB);
        if (level >= 0)
            level = 0;
    }

    // A louder level shows at once; a quieter one is approached by dt times the decay rate,
    // without undershooting it.
    if (displayDB <= level)
        displayDB = level;
    else
        displayDB = std::max(displayDB - dt * decayDBPerSecond, level);

    if (level >= peakHoldDB) {
        peakHoldDB = level;
        holdRemaining = peakHoldSeconds;
    } else {
        holdRemaining -= dt;
        if (holdRemaining <= 0) {
            // Once the hold runs out, the held peak follows the falling display until a level
            // reaches it again.
            peakHoldDB = displayDB;
            holdRemaining = 0;
        }
    }
}

double meterDeflection(double db)
{
    // Each branch starts where the quieter one ends, so the scale has no jumps: -25 dB gives 30 +
    // 5 * 2 = 40 percent, drawn at 0.4.
    double percent = 100;
    if (db < -70)
        percent = 0;
    else if (db < -60)
        percent = (db + 70) * 0.25;
    else if (db < -50)
        percent = 2.5 + (db + 60) * 0.5;
    else if (db < -40)
        percent = 7.5 + (db + 50) * 0.75;
    else if (db < -30)
        percent = 15 + (db + 40) * 1.5;
    else if (db < -20)
        percent = 30 + (db + 30) * 2;
    else if (db < 0)
        percent = 50 + (db + 20) * 2.5;
    return std::clamp(percent / 100, 0.0, 1.0);
}

} // namespace turnvale
