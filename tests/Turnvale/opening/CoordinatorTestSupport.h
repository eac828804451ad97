#pragma once

#include "OpeningTestSupport.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/platform/audio/OfflineAudioGraph.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace openingtest {

// Background work queued until the test runs it, so that a whole open runs
// on the test thread, step by step.
class ManualBackground {
public:
    void submit(std::function<void()> work) { queue_.push_back(std::move(work)); }
    std::size_t runPending()
    {
        std::size_t count = 0;
        while (!queue_.empty()) {
            auto work = std::move(queue_.front());
            queue_.pop_front();
            work();
            ++count;
        }
        return count;
    }
    std::size_t pendingCount() const { return queue_.size(); }

private:
    std::deque<std::function<void()>> queue_;
};

// Delayed work held until the test fires it, as a clock advanced by hand.
class ManualDelays {
public:
    void schedule(double seconds, std::function<void()> work) { pending_.push_back({seconds, std::move(work)}); }
    // Runs what is scheduled now (not what that schedules); answers how many ran.
    std::size_t fireAll()
    {
        auto due = std::move(pending_);
        pending_.clear();
        for (auto& entry : due)
            entry.second();
        return due.size();
    }
    std::size_t pendingCount() const { return pending_.size(); }
    double nextDelay() const { return pending_.empty() ? 0 : pending_.front().first; }

private:
    std::vector<std::pair<double, std::function<void()>>> pending_;
};

// The engine's producer work that is still in flight when a test ends posts
// to the main queue from worker threads, so a queue outlives its test, as
// the application's main queue outlives every engine.
inline std::shared_ptr<turnvale::ManualMainQueue> keptAlive(std::shared_ptr<turnvale::ManualMainQueue> queue)
{
    static auto* kept = new std::vector<std::shared_ptr<turnvale::ManualMainQueue>>();
    kept->push_back(queue);
    return queue;
}

// A headless coordinator: manual main queue and background, the offline
// audio graph, its own retirement tracker and staging root.
struct CoordinatorHarness {
    ScratchFolder scratch;
    std::shared_ptr<turnvale::ManualMainQueue> main = keptAlive(std::make_shared<turnvale::ManualMainQueue>());
    std::shared_ptr<ManualBackground> background = std::make_shared<ManualBackground>();
    std::shared_ptr<ManualDelays> delays = std::make_shared<ManualDelays>();
    std::shared_ptr<turnvale::EssenceCacheRetirementTracker> tracker =
        std::make_shared<turnvale::EssenceCacheRetirementTracker>();
    std::unique_ptr<turnvale::DocumentOpenCoordinator> coordinator;

    // outputRateHz 0: a machine without an audio output device.
    explicit CoordinatorHarness(double outputRateHz = 48000, std::optional<std::filesystem::path> stagingRoot = std::nullopt)
    {
        std::filesystem::create_directory(scratch.path() / "staging");
        turnvale::DocumentOpenCoordinator::Services services;
        services.mainQueue = main;
        services.audioGraph = std::make_unique<turnvale::OfflineAudioGraph>(outputRateHz);
        auto queue = background;
        services.runInBackground = [queue](std::function<void()> work) { queue->submit(std::move(work)); };
        services.runLoader = services.runInBackground;
        auto later = delays;
        services.scheduleAfter = [later](double seconds, std::function<void()> work) {
            later->schedule(seconds, std::move(work));
        };
        services.retirementTracker = tracker;
        services.stagingRoot = stagingRoot ? *stagingRoot : scratch.path() / "staging";
        coordinator = std::make_unique<turnvale::DocumentOpenCoordinator>(std::move(services));
    }

    ~CoordinatorHarness()
    {
        coordinator.reset();
        main->runPending();
    }

    // Runs main-thread and background work until neither has any left.
    void settle()
    {
        for (int i = 0; i < 100000; ++i) {
            const std::size_t ran = main->runPending() + background->runPending();
            if (ran == 0)
                return;
        }
    }
};

struct GrantCounter {
    int stops = 0;
    std::shared_ptr<turnvale::InputGrant> make(const std::filesystem::path& url)
    {
        return std::make_shared<turnvale::InputGrant>(url, [this](const std::filesystem::path&) { ++stops; });
    }
};

} // namespace openingtest
