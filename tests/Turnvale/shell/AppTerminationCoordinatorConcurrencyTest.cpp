#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/shell/AppTerminationCoordinator.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace turnvale {
namespace {

// A main queue the test thread waits on: post from any thread.
class WaitableMainQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override
    {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        ready_.notify_all();
    }
    // Runs the next item, waiting for one to arrive.
    void runNext()
    {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !queue_.empty(); });
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

// The drain waits for the staging folders on a background thread while
// another thread retires them; the answer comes back through the main queue.
TEST(AppTerminationDrain, FoldersRetiredOnAnotherThreadSettleTheQuit)
{
    for (int round = 0; round < 20; ++round) {
        auto tracker = std::make_shared<EssenceCacheRetirementTracker>();
        auto queue = std::make_shared<WaitableMainQueue>();
        std::vector<EssenceCacheRetirementTracker::Token> tokens;
        for (int i = 0; i < 3; ++i)
            tokens.push_back(*tracker->registerToken());

        std::vector<std::string> lines;
        std::vector<bool> replies;
        AppTerminationCoordinator::Environment env;
        env.tracker = tracker;
        env.replySink = [&](bool quit) { replies.push_back(quit); };
        env.awaitQuiescence = AppTerminationCoordinator::backgroundQuiescenceWaiter(tracker, queue);
        env.log = [&](std::string_view line) { lines.emplace_back(line); };
        AppTerminationCoordinator coordinator(env);

        std::jthread retirer;
        coordinator.mountParticipant([&](std::function<void()> done) {
            // The document's teardown hands its folders to a worker and returns.
            retirer = std::jthread([tracker, tokens] {
                for (const auto& token : tokens)
                    tracker->resolveToken(token, false, false, false);
            });
            done();
        });
        ASSERT_TRUE(coordinator.shouldTerminate());
        queue->runNext(); // the quiescence answer
        ASSERT_EQ(replies, std::vector<bool>{true});
        EXPECT_EQ(lines.back(), "every staged-audio folder settled — replying to Qt");
        EXPECT_EQ(tracker->snapshot().activeCount, 0u);
    }
}

} // namespace
} // namespace turnvale
