#include "Turnvale/opening/PreparingPlaybackState.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using Phase = PreparingPlaybackState::Phase;

TEST(PreparingPlaybackState, ReadingTicksSmoothThroughputAndPhasesResetCounters)
{
    PreparingPlaybackState state;
    double now = 10.0;
    state.setClock([&now] { return now; });
    int phaseSignals = 0;
    QObject::connect(&state, &PreparingPlaybackState::phaseChanged, [&phaseSignals] { ++phaseSignals; });

    state.reportReading(LoaderProgress::readingFile(100)); // idle: ignored
    EXPECT_EQ(state.bytesProcessed(), 0U);

    state.setAafFileSizeBytes(4000);
    state.setPhase(Phase::readingFile);
    EXPECT_EQ(state.startedAt(), 10.0);
    state.reportReading(LoaderProgress::readingFile(1000));
    EXPECT_EQ(state.bytesTotal(), 4000U);
    EXPECT_EQ(state.fractionComplete(), 0); // the view derives it from the bytes
    EXPECT_EQ(state.throughputBytesPerSecond(), 0); // no earlier tick
    now = 11.0;
    state.reportReading(LoaderProgress::readingFile(2000));
    EXPECT_DOUBLE_EQ(state.throughputBytesPerSecond(), 1000); // first sample taken unchanged
    now = 12.0;
    state.reportReading(LoaderProgress::readingFile(4000));
    EXPECT_DOUBLE_EQ(state.throughputBytesPerSecond(), 0.3 * 2000 + 0.7 * 1000);
    now = 12.0005; // within 1 ms: no new sample
    state.reportReading(LoaderProgress::readingFile(4000));
    EXPECT_DOUBLE_EQ(state.throughputBytesPerSecond(), 1300);

    now = 13.0;
    state.reportReading(LoaderProgress::buildingTimeline());
    EXPECT_EQ(state.phase(), Phase::buildingTimeline);
    EXPECT_EQ(state.bytesProcessed(), 0U);
    EXPECT_EQ(state.startedAt(), 13.0); // the new stage is stamped
    EXPECT_DOUBLE_EQ(state.throughputBytesPerSecond(), 1300); // the last rate stays

    state.setPhase(Phase::readingAudio);
    state.reportAudioProgress(5, 10, 2.5);
    EXPECT_EQ(state.bytesProcessed(), 5U);
    EXPECT_DOUBLE_EQ(state.throughputBytesPerSecond(), 2.5);
    state.setPhase(Phase::idle);
    EXPECT_FALSE(state.startedAt());
    state.setPhase(Phase::readingFile); // leaving idle resets the counters
    EXPECT_EQ(state.bytesProcessed(), 0U);
    EXPECT_EQ(state.throughputBytesPerSecond(), 0);
    EXPECT_EQ(phaseSignals, 5);
}

} // namespace
} // namespace turnvale
