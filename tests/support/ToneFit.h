// Measures a converted tone: the least-squares fit of a sine and cosine of a
// known frequency, and what is left besides it (distortion and noise).
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace testsupport {

struct ToneFit {
    double amplitude = 0;   // peak of the fitted tone
    double residualRMS = 0; // RMS of everything else

    // Distortion and noise beside the tone, in dB (THD+N).
    double distortionAndNoiseDecibels() const
    {
        return 20 * std::log10(residualRMS / (amplitude / std::numbers::sqrt2));
    }
};

// A tone of `hz` at `rate`, `frames` long, of the given peak.
inline std::vector<float> makeTone(double hz, double rate, std::size_t frames, double peak = 0.5)
{
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(peak * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return out;
}

// Fits over the middle of the samples, the first and last tenth left out
// (where a converter's filter starts and stops). `stride` and `offset` pick
// one channel of interleaved samples.
inline ToneFit fitTone(
    const std::vector<float>& samples, double hz, double rate, std::size_t stride = 1, std::size_t offset = 0)
{
    const std::size_t frames = samples.size() / stride;
    const std::size_t from = frames / 10;
    const std::size_t to = frames - from;
    const auto phase = [&](std::size_t i) { return 2 * std::numbers::pi * hz * static_cast<double>(i) / rate; };
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double s = std::sin(phase(i)), c = std::cos(phase(i)), y = samples[i * stride + offset];
        ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    if (to <= from || det == 0)
        return {};
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double e = samples[i * stride + offset] - (a * std::sin(phase(i)) + b * std::cos(phase(i)));
        residual += e * e;
    }
    return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(to - from))};
}

} // namespace testsupport
