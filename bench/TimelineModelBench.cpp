/*
 * Measures the cost of single operations on rational times (add, compare, convert to edit units)
 * and of window queries on a track's lookup index. The input is built before each timed loop, from
 * a fixed seed or from plain arithmetic, so runs see the same values. The loops then cycle through
 * it with a bit mask, which needs power-of-two sizes: 1024 times, 64 windows and 4 rates.
 */
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineLookupIndex.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using turnvale::RationalTime;
using turnvale::TimelineRational;

// Times as the mapping makes them: edit units at 48 kHz and 29.97 fps, and
// nanosecond values from the transport clock.
std::vector<RationalTime> sampleTimes()
{
    std::vector<RationalTime> times;
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < 1024; ++i) {
        // Unsigned arithmetic wraps modulo 2^64, which this generator relies on. The shift keeps
        // the top 24 bits, so units lies in 0 to 16,777,215, at most about 349.5 s at 48 kHz.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const auto units = static_cast<std::int64_t>(state >> 40);
        switch (i % 3) {
        case 0:
            times.push_back(*RationalTime::fromEditUnits(units, TimelineRational{48000, 1}));
            break;
        case 1:
            times.push_back(*RationalTime::fromEditUnits(units, TimelineRational{30000, 1001}));
            break;
        default:
            times.push_back(RationalTime::fromSeconds(static_cast<double>(units) / 48000.0));
            break;
        }
    }
    return times;
}

void BM_RationalTimeAdd(benchmark::State& state)
{
    const auto times = sampleTimes();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(times[i & 1023] + times[(i + 1) & 1023]);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RationalTimeAdd);

void BM_RationalTimeCompare(benchmark::State& state)
{
    const auto times = sampleTimes();
    std::size_t i = 0;
    for (auto _ : state) {
        // Since 7 leaves 1 when divided by 3, the operands come from different cases of
        // sampleTimes, such as 0 (48 kHz) with 7 (29.97 fps), except where the index wraps.
        benchmark::DoNotOptimize(times[i & 1023] < times[(i + 7) & 1023]);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RationalTimeCompare);

void BM_RationalTimeEditUnits(benchmark::State& state)
{
    const auto times = sampleTimes();
    const TimelineRational rates[] = {{48000, 1}, {30000, 1001}, {25, 1}, {96000, 1}};
    std::size_t i = 0;
    for (auto _ : state) {
        // The cycles of 3 kinds of time and 4 rates share no factor, so all 12 pairings occur.
        benchmark::DoNotOptimize(times[i & 1023].editUnits(rates[i & 3]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RationalTimeEditUnits);

// One track of `count` one-second clips with half-second gaps, at 48 kHz;
// optionally one clip spanning the whole track (a room tone bed).
turnvale::TimelineLookupIndex makeIndex(std::int64_t count, bool withLongClip)
{
    const TimelineRational rate{48000, 1};
    turnvale::TimelineDocument document;
    turnvale::TimelineTrack track;
    track.editRate = rate;
    std::int64_t clipIndex = 1;
    if (withLongClip) {
        turnvale::TimelineClip bed;
        bed.index = clipIndex++;
        // A clip and its gap take 72000 units (1.5 s), so 10,000 clips give a bed of 15,000 s that
        // outlasts the last clip.
        bed.timelineRange = turnvale::TimelineTimeRange{RationalTime::zero, *RationalTime::fromEditUnits(count * 72000, rate)};
        track.clips.push_back(bed);
    }
    for (std::int64_t i = 0; i < count; ++i) {
        turnvale::TimelineClip clip;
        clip.id = i;
        clip.index = clipIndex++;
        // The offsets keep edges off whole seconds: clip 1 starts at 72017, lasts 47969 and ends
        // at 119986.
        clip.timelineRange = turnvale::TimelineTimeRange{
            *RationalTime::fromEditUnits(i * 72000 + 17, rate), *RationalTime::fromEditUnits(48000 - 31, rate)};
        track.clips.push_back(clip);
    }
    document.tracks.push_back(track);
    return turnvale::buildLookupIndex(document);
}

// Visible windows of 20 s at positions spread over the whole track.
std::vector<turnvale::TimelineTimeRange> windows(std::int64_t count)
{
    std::vector<turnvale::TimelineTimeRange> result;
    for (std::int64_t i = 0; i < 64; ++i) {
        // For 10,000 clips, window 1 starts at 234,375 + 333 = 234,708 ms. The last one ends at
        // about 14,786 s, still inside the 15,000 s track.
        const std::int64_t startMilliseconds = (count * 1500 * i) / 64 + 333;
        result.push_back({RationalTime(startMilliseconds, 1000), RationalTime(20, 1)});
    }
    return result;
}

void BM_ClipsIntersecting(benchmark::State& state)
{
    const auto index = makeIndex(state.range(0), state.range(1) != 0);
    const auto queries = windows(state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.clipsIntersecting(0, queries[i & 63]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
// Four runs, each size with and without the bed, which overlaps every window although it starts at
// zero.
BENCHMARK(BM_ClipsIntersecting)->ArgNames({"clips", "longClip"})->ArgsProduct({{10'000, 100'000}, {0, 1}});

void BM_NeighbouringClips(benchmark::State& state)
{
    const auto index = makeIndex(state.range(0), state.range(1) != 0);
    const auto queries = windows(state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.neighbouringClips(0, queries[i & 63]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NeighbouringClips)->ArgNames({"clips", "longClip"})->ArgsProduct({{10'000, 100'000}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
