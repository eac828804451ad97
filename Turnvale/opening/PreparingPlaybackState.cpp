/*
 * Keeps the figures of one open and signals observers as they change. Leaving idle clears the
 * counters; loader events then move the phase between reading and building, while audio progress
 * updates figures without touching the phase. Reports that arrive while idle are dropped, so
 * setPhase must start an open before progress counts. The clock stamps phase starts and times the
 * reading throughput.
 */
#include "Turnvale/opening/PreparingPlaybackState.h"

#include "Turnvale/platform/SteadyClock.h"

namespace turnvale {

PreparingPlaybackState::PreparingPlaybackState(QObject* parent) : QObject(parent), clock_(steadySeconds) {}

void PreparingPlaybackState::setAafFileSizeBytes(std::uint64_t bytes)
{
    if (bytes == aafFileSizeBytes_)
        return;
    aafFileSizeBytes_ = bytes;
    emit aafFileSizeBytesChanged();
}

void PreparingPlaybackState::setPhase1ExpectedSeconds(double seconds)
{
    if (seconds == phase1ExpectedSeconds_)
        return;
    phase1ExpectedSeconds_ = seconds;
    emit phase1ExpectedSecondsChanged();
}

void PreparingPlaybackState::resetCounters()
{
    // The file size and expected seconds stay as set, since they describe the file and not the
    // progress.
    setBytes(0, 0);
    setThroughput(0);
    if (fractionComplete_ != 0) {
        fractionComplete_ = 0;
        emit progressChanged();
    }
    mobsEnumerated_ = 0;
    // Without this, the first sample of a new open would be measured from the last tick of the one
    // before.
    lastReadingTick_.reset();
}

void PreparingPlaybackState::setBytes(std::uint64_t processed, std::uint64_t total)
{
    if (processed == bytesProcessed_ && total == bytesTotal_)
        return;
    bytesProcessed_ = processed;
    bytesTotal_ = total;
    emit progressChanged();
}

void PreparingPlaybackState::setThroughput(double value)
{
    if (value == throughputBytesPerSecond_)
        return;
    throughputBytesPerSecond_ = value;
    emit progressChanged();
}

void PreparingPlaybackState::setPhase(Phase phase)
{
    // Only the step out of idle resets; moving from one working phase to the next keeps the
    // throughput. The reset comes before phase_ changes, so its progressChanged is seen while
    // phase() is still idle.
    if (phase_ == Phase::idle && phase != Phase::idle)
        resetCounters();
    const bool changed = phase != phase_;
    phase_ = phase;
    // Stamped on each call, even when the phase stays the same; phaseChanged is emitted only on a
    // real change.
    startedAt_ = phase == Phase::idle ? std::nullopt : std::optional<double>(clock_());
    if (changed)
        emit phaseChanged();
}

void PreparingPlaybackState::reportReading(const LoaderProgress& event)
{
    if (phase_ == Phase::idle)
        return;
    if (event.kind == LoaderProgress::Kind::buildingTimeline) {
        // Through setPhase, so that the stage's start is stamped.
        if (phase_ != Phase::buildingTimeline)
            setPhase(Phase::buildingTimeline);
        setBytes(0, 0);
        mobsEnumerated_ = 0;
        return;
    }
    if (phase_ != Phase::readingFile)
        setPhase(Phase::readingFile);
    const double now = clock_();
    setBytes(event.bytesRead, aafFileSizeBytes_);
    // The byte counts are unsigned, so a count that went back would wrap to a huge difference.
    // Ticks a millisecond or less apart give no sample, as the quotient would be mostly noise.
    if (lastReadingTick_ && event.bytesRead >= lastReadingTick_->bytes && now - lastReadingTick_->time > 0.001) {
        const double sample = static_cast<double>(event.bytesRead - lastReadingTick_->bytes) / (now - lastReadingTick_->time);
        // The first sample is taken whole, later ones are smoothed: after 2,000,000 bytes per
        // second, a sample of 4,000,000 gives 1,200,000 + 1,400,000 = 2,600,000.
        setThroughput(throughputBytesPerSecond_ == 0 ? sample : 0.3 * sample + 0.7 * throughputBytesPerSecond_);
    }
    lastReadingTick_ = ReadingTick {event.bytesRead, now};
}

void PreparingPlaybackState::reportAudioProgress(std::uint64_t bytesProcessed, std::uint64_t bytesTotal,
                                                 double throughputBytesPerSecond)
{
    if (phase_ == Phase::idle)
        return;
    setBytes(bytesProcessed, bytesTotal);
    setThroughput(throughputBytesPerSecond);
}

} // namespace turnvale
