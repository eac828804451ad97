#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace turnvale {

// What the clip audio exporter reports: files and source frames.
struct ClipExportProgress {
    std::int64_t filesCompleted = 0;
    std::int64_t fileCount = 0;
    std::int64_t framesWritten = 0;
    std::int64_t totalFrames = 0;
    std::string currentFileName;

    bool operator==(const ClipExportProgress&) const = default;
};

// What the AAF writing library reports: a phase and bytes handed over.
struct AAFExportProgress {
    enum class Phase { planning, copying, finishing };
    Phase phase = Phase::planning;
    std::uint64_t bytesCopied = 0;
    std::uint64_t totalBytes = 0;

    bool operator==(const AAFExportProgress&) const = default;
};

// The latest progress of one export, written by the worker's thread and read
// by the main-thread ticker. Only the latest value matters. Any thread.
class ExportProgressInbox final {
public:
    void storeAAF(AAFExportProgress::Phase phase, std::uint64_t bytesCopied, std::uint64_t totalBytes);
    void storeAudio(const ClipExportProgress& progress);
    // The audio value when there is one, else the AAF value, else nothing.
    std::variant<std::monostate, ClipExportProgress, AAFExportProgress> latest() const;

private:
    mutable std::mutex lock_;
    std::optional<AAFExportProgress> aaf_;
    std::optional<ClipExportProgress> audio_;
};

// Bytes the destination's block device has written, from the kernel's
// statistics (sectors written x 512); the total covers every writer of that
// device. Sampled at most every 0.2 s; never decreases. Main thread.
class DurableWriteMeter final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Reader = std::function<std::optional<std::uint64_t>()>;

    // Nothing when the path's device has no block statistics (tmpfs, overlay).
    static std::unique_ptr<DurableWriteMeter> open(const std::string& path, Clock now = std::chrono::steady_clock::now);
    // From a reader of the running total; nothing when the first reading fails.
    static std::unique_ptr<DurableWriteMeter> fromReader(Reader read, Clock now);

    std::uint64_t sample();

    static constexpr std::chrono::milliseconds minimumSampleInterval{200};

private:
    DurableWriteMeter(Reader read, Clock now) : read_(std::move(read)), now_(std::move(now)) {}

    Reader read_;
    Clock now_;
    std::chrono::steady_clock::time_point lastSampledAt_{};
    std::uint64_t lastValue_ = 0;
};

// Bytes written since the baseline, or nothing without a meter or baseline.
std::function<std::optional<std::uint64_t>()> durableBytesSinceStart(DurableWriteMeter* meter,
                                                                      std::optional<std::uint64_t> baseline);

// The progress sheet's text and fraction (nothing: indeterminate).
struct ExportProgressStatus {
    std::string text;
    std::optional<double> fraction;
    bool operator==(const ExportProgressStatus&) const = default;
};

// Turns progress values into the sheet's text and a fraction that never goes
// back. For AAF export it blends the bytes handed over with the bytes the
// disk has written, and says "Writing to disk" once the writer goes quiet
// while the disk is still catching up. Main thread only.
class ExportProgressTracker final {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    ExportProgressTracker(std::function<std::optional<std::uint64_t>()> durableBytesSinceStart,
                          std::function<TimePoint()> now = std::chrono::steady_clock::now);

    ExportProgressStatus aafStatus(AAFExportProgress::Phase phase, std::uint64_t copied, std::uint64_t total);
    ExportProgressStatus audioStatus(const ClipExportProgress& progress);

    bool writerIsSilent(std::uint64_t copied);
    std::uint64_t durableBytesEstimate(bool silent);
    double unmeasurableFlushRate() const;

private:
    static double secondsBetween(TimePoint from, TimePoint to);

    std::function<std::optional<std::uint64_t>()> durableBytesSinceStart_;
    std::function<TimePoint()> now_;
    std::uint64_t lastDurable_ = 0;
    std::optional<TimePoint> lastDurableAt_;
    double flushRateBytesPerSecond_ = 0;
    std::optional<std::uint64_t> lastCopied_;
    std::optional<TimePoint> lastCopiedChangeAt_;
    double writerSilenceThreshold_ = 0.4;
    std::optional<TimePoint> copyStartedAt_;
    double unmeasurableFlushRateShare_ = 1.0 / 3.0;
    double highWaterMark_ = 0;
    std::optional<AAFExportProgress> latestAAF_;
};

} // namespace turnvale
