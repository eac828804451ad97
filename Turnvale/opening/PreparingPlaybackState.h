#pragma once

#include "Turnvale/opening/AAFParserSelector.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

namespace turnvale {

// The observable progress of the open in flight, shown by the preparing-
// playback overlay. Observers are told only of values that change. Main
// thread.
class PreparingPlaybackState final : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, readingFile, buildingTimeline, readingAudio };

    explicit PreparingPlaybackState(QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    std::uint64_t bytesProcessed() const { return bytesProcessed_; }
    std::uint64_t bytesTotal() const { return bytesTotal_; }
    // Only ever 0 here: the overlay's fallback when a stage has no byte total.
    double fractionComplete() const { return fractionComplete_; }
    double throughputBytesPerSecond() const { return throughputBytesPerSecond_; }
    std::int64_t mobsEnumerated() const { return mobsEnumerated_; }
    std::optional<double> startedAt() const { return startedAt_; } // monotonic seconds
    std::uint64_t aafFileSizeBytes() const { return aafFileSizeBytes_; }
    double phase1ExpectedSeconds() const { return phase1ExpectedSeconds_; }

    void setAafFileSizeBytes(std::uint64_t bytes);
    void setPhase1ExpectedSeconds(double seconds);
    void setPhase(Phase phase);
    void reportReading(const LoaderProgress& event);
    void reportAudioProgress(std::uint64_t bytesProcessed, std::uint64_t bytesTotal, double throughputBytesPerSecond);

    // The clock the throughput is measured with; monotonic seconds (tests set it).
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

signals:
    void phaseChanged();
    void progressChanged();
    void aafFileSizeBytesChanged();
    void phase1ExpectedSecondsChanged();

private:
    void resetCounters();
    void setBytes(std::uint64_t processed, std::uint64_t total);
    void setThroughput(double value);

    Phase phase_ = Phase::idle;
    std::uint64_t bytesProcessed_ = 0;
    std::uint64_t bytesTotal_ = 0;
    double fractionComplete_ = 0;
    double throughputBytesPerSecond_ = 0;
    std::int64_t mobsEnumerated_ = 0;
    std::optional<double> startedAt_;
    std::uint64_t aafFileSizeBytes_ = 0;
    double phase1ExpectedSeconds_ = 1.0;
    struct ReadingTick {
        std::uint64_t bytes = 0;
        double time = 0;
    };
    std::optional<ReadingTick> lastReadingTick_;
    std::function<double()> clock_;
};

} // namespace turnvale
