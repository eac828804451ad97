#pragma once

#include "Turnvale/playback/EngineInternals.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace turnvale {

// One producer: an initial fill after an arm, then passes that repair, plan
// and fill the rings until it is cancelled or a newer arm or producer makes it
// stale. Its own steps run on the main thread, posted through the main queue;
// only the fills run on the worker pool.
class ProducerLoop final : public std::enable_shared_from_this<ProducerLoop> {
public:
    using Engine = RingBufferPlaybackEngine;

    // The snapshot the loop works from, taken when it starts.
    struct Setup {
        std::shared_ptr<const Engine::FillCycleInputs> inputs;
        std::int64_t trackCount = 0;
        std::uint64_t seekGeneration = 0;
        std::uint64_t butlerGeneration = 0;
        std::shared_ptr<Engine::Anchor> anchor; // the engine, or null once it is gone
        MainQueue* queue = nullptr;
        WorkerPool* pool = nullptr;
        Engine::DelayedPoster* delayed = nullptr; // valid while the anchor holds an engine
        std::shared_ptr<Engine::InFlight> inFlight;
    };

    // Starts a loop with the fill plans of its initial fill; the task is its
    // handle (cancel, and when it has finished). Main thread.
    static std::shared_ptr<ProducerTask> start(Setup setup, std::vector<Engine::RingFillPlan> initialPlans);

    explicit ProducerLoop(Setup setup);

private:
    void begin(std::vector<Engine::RingFillPlan> initialPlans);
    void afterInitialFill();
    void end();
    void pass();
    std::chrono::nanoseconds idleSleep(Engine& engine);
    void afterIdle(double passStart);
    void afterPark();
    void afterGroup(
        double passStart, double groupStart, std::int64_t planCount, std::int64_t chunkSum, Engine::FillResult slowest);
    void logCountersDelta(const EngineCounters::Snapshot& current, std::int64_t dtMilliseconds) const;

    const Setup setup_;
    const std::shared_ptr<ProducerTask> task_ = std::make_shared<ProducerTask>();
    bool log_ = false;
    double loopStart_ = 0;
    double fillStart_ = 0;
    double lastDelta_ = 0;
    double previousPassEnd_ = 0;
    std::chrono::nanoseconds plannedIdleSleep_{std::chrono::milliseconds(5)};
    std::int64_t cycle_ = 0;
    EngineCounters::Snapshot previous_;
};

} // namespace turnvale
