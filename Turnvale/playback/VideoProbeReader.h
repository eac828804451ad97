#pragma once

#include "Turnvale/playback/VideoProbe.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace turnvale {

class MainQueue;

// Reads a video's facts through the helper program's probe mode, the one
// decoder the program has (FFmpeg). No state.
namespace VideoProbeReader {

struct Outcome {
    std::optional<VideoProbe> probe;
    bool timedOut = false; // the helper probe was stopped at its deadline
    bool operator==(const Outcome&) const = default;
};

inline constexpr double maximumSeconds = 3.16224e7; // 366 days
inline constexpr double maximumPixels = 65536;
inline constexpr double maximumFrameRate = 1000;

// Runs the helper's probe on the shared worker pool; `completion` runs once on
// the main queue. No helper beside the executable: no probe, not timed out.
void probeViaHelper(const std::string& path, MainQueue& mainQueue, std::function<void(Outcome)> completion);

struct HelperProbeLimits {
    std::chrono::milliseconds deadline{10'000};
    // After SIGTERM at the deadline, how long the helper may take before
    // SIGKILL; then the pipe is closed even if a grandchild still holds it.
    std::chrono::milliseconds killGrace{1'000};
};

// Blocking; a background thread. `log` receives the launch-failure line.
Outcome runHelperProbe(const std::string& helperExecutable, const std::string& path,
                       const std::function<void(std::string_view)>& log, HelperProbeLimits limits = {});

std::optional<VideoProbe> parseProbeOutput(std::string_view text);
std::optional<double> parseTimecode(std::string_view text, double fps);

} // namespace VideoProbeReader
} // namespace turnvale
