#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace turnvale::test {

// A source for the render chain: a sine at a fixed frequency and level, counting the
// frames it was asked for (so tests can check what the varispeed consumed). While
// `silent` it gives zeros and says so, as a stopped transport does.
struct SineSource {
    double frequencyHz = 1000;
    double sampleRateHz = 48000;
    float level = 0.5f;
    std::atomic<std::uint64_t> framesRendered{0};
    std::atomic<bool> silent{false};

    static bool render(void* context, float* left, float* right, std::uint32_t frameCount)
    {
        auto& self = *static_cast<SineSource*>(context);
        const std::uint64_t first = self.framesRendered.load(std::memory_order_relaxed);
        if (self.silent.load()) {
            std::fill(left, left + frameCount, 0.0f);
            std::fill(right, right + frameCount, 0.0f);
            self.framesRendered.store(first + frameCount, std::memory_order_relaxed);
            return true;
        }
        for (std::uint32_t i = 0; i < frameCount; ++i) {
            const double t = static_cast<double>(first + i) / self.sampleRateHz;
            const auto value = static_cast<float>(self.level * std::sin(2 * std::numbers::pi * self.frequencyHz * t));
            left[i] = value;
            right[i] = -value;
        }
        self.framesRendered.store(first + frameCount, std::memory_order_relaxed);
        return false;
    }
};

// Frequency of a clean periodic signal from its rising zero crossings (linearly
// interpolated between samples); 0 when there are fewer than two.
inline double estimateFrequency(const std::vector<float>& samples, double sampleRateHz)
{
    double firstCrossing = -1;
    double lastCrossing = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float a = samples[i - 1];
        const float b = samples[i];
        if (a < 0 && b >= 0) {
            const double at = static_cast<double>(i - 1) + static_cast<double>(-a / (b - a));
            if (crossings == 0)
                firstCrossing = at;
            lastCrossing = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return (crossings - 1) * sampleRateHz / (lastCrossing - firstCrossing);
}

// Frequency from the median length of the cycles between rising zero crossings: a
// recording with a dropout still gives the tone's pitch. 0 without a full cycle.
inline double medianCycleFrequency(const std::vector<float>& samples, double sampleRateHz)
{
    std::vector<double> cycles;
    double previous = -1;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float a = samples[i - 1];
        const float b = samples[i];
        if (a < 0 && b >= 0) {
            const double at = static_cast<double>(i - 1) + static_cast<double>(-a / (b - a));
            if (previous >= 0)
                cycles.push_back(at - previous);
            previous = at;
        }
    }
    if (cycles.empty())
        return 0;
    std::nth_element(cycles.begin(), cycles.begin() + static_cast<std::ptrdiff_t>(cycles.size() / 2), cycles.end());
    return sampleRateHz / cycles[cycles.size() / 2];
}

inline float peakOf(const std::vector<float>& samples, std::size_t from = 0)
{
    float peak = 0;
    for (std::size_t i = from; i < samples.size(); ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

} // namespace turnvale::test
