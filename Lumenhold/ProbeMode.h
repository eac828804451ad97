#pragma once

#include <string>

namespace lumenhold {

// What a probe run prints and how it ends.
struct ProbeReport {
    std::string standardOutput;
    std::string standardError;
    int exitStatus = 0;
    bool operator==(const ProbeReport&) const = default;
};

// The facts of one video file as "key=value" lines: width, height, fps,
// duration and, when well formed, timecode. Reads nothing but the file.
ProbeReport probeVideo(const std::string& path);

// The probe mode: prints the report (each stream in one write) and exits.
[[noreturn]] void runProbeMode(const std::string& path);

} // namespace lumenhold
