#pragma once

#include "Turnvale/playback/VideoHelperLink.h"
#include "Turnvale/playback/VideoScheduling.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace turnvale::testing {

// A MainDelay whose work the test fires by hand.
class ManualMainDelay final : public MainDelay {
public:
    void after(std::chrono::steady_clock::duration delay, std::function<void()> work) override
    {
        scheduled.emplace_back(delay, std::move(work));
    }
    // Runs and forgets everything scheduled so far.
    void fireAll()
    {
        auto due = std::move(scheduled);
        scheduled.clear();
        for (auto& entry : due)
            entry.second();
    }
    std::vector<std::pair<std::chrono::steady_clock::duration, std::function<void()>>> scheduled;
};

// Timers that never run on their own: the test calls tick() as the feed thread.
class ManualTimerFactory final : public RepeatingTimerFactory {
public:
    struct Timer final : RepeatingTimer {
        explicit Timer(ManualTimerFactory& owner) : owner(owner) {}
        ~Timer() override { owner.tick = nullptr; }
        ManualTimerFactory& owner;
    };
    std::unique_ptr<RepeatingTimer> start(std::chrono::microseconds interval, std::function<void()> tickWork) override
    {
        intervals.push_back(interval);
        tick = std::move(tickWork);
        return std::make_unique<Timer>(*this);
    }
    std::vector<std::chrono::microseconds> intervals;
    std::function<void()> tick; // empty while no timer runs
};

// Records what the controller asks of the video client.
class FakeHelperLink final : public VideoHelperLink {
public:
    struct Load {
        std::string path;
        bool isRecovery = false;
        LoadCompletion completion;
    };
    struct Seek {
        std::int64_t frame = 0;
        std::optional<std::string> text;
        double rate = 0.0;
        bool operator==(const Seek&) const = default;
    };

    void load(const std::string& path, bool isRecovery, LoadCompletion completion) override
    {
        // Like the client: a newer load ends the pending one with none.
        if (!loads.empty() && loads.back().completion)
            std::exchange(loads.back().completion, nullptr)(std::nullopt);
        loads.push_back({path, isRecovery, std::move(completion)});
    }
    void answer(std::optional<LoadedInfo> info)
    {
        std::exchange(loads.back().completion, nullptr)(info);
    }
    void send(std::string_view line) override { sent.emplace_back(line); }
    void feedSeek(std::int64_t frame, std::optional<std::string> text, double rate) override
    {
        seeks.push_back({frame, std::move(text), rate});
    }
    bool isHelperRunning() const override { return running; }
    bool hasLoadedFile() const override { return loadedFile; }
    void setHasLoadedFile(bool value) override { loadedFile = value; }
    bool helperLackedDisplay() const override { return lackedDisplay; }

    std::vector<Load> loads;
    std::vector<std::string> sent;
    std::vector<Seek> seeks;
    bool running = true;
    bool loadedFile = false;
    bool lackedDisplay = false;
};

} // namespace turnvale::testing

#include "tests/support/WaitingMainQueue.h"

namespace turnvale::testing {

// The test thread plays the main thread for work other threads post.
using PumpedMainQueue = testsupport::WaitingMainQueue;

} // namespace turnvale::testing
