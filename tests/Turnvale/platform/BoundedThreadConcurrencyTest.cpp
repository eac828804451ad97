#include "Turnvale/platform/BoundedThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

using namespace turnvale;

namespace {

// What the thread owns: tells when it is freed.
struct Owned {
    std::promise<void> freed;
    ~Owned() { freed.set_value(); }
};

// Holds a thread where a busy machine would keep it off a processor, until let go.
// A thread nobody lets go goes on by itself after a long while, so that an owner that
// waits for it shows as red rather than as a hang.
class Hold {
public:
    void wait()
    {
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, std::chrono::seconds(20), [this] { return letGo_; });
    }
    void letGo()
    {
        {
            std::lock_guard guard(mutex_);
            letGo_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool letGo_ = false;
};

} // namespace

// A thread that ends when asked is waited for and has freed what it owns when the stop
// returns; one held past the bound (after it saw the stop, as a machine keeps a woken
// thread waiting for a processor) is handed over: the stop returns without it, and the
// thread, let go later, still ends and frees what it owns.
TEST(BoundedThread, AStopWaitsOnlyUpToItsBoundAndAThreadHandedOverStillFreesWhatItOwns)
{
    struct Row {
        std::string name;
        bool held;
        std::chrono::milliseconds bound;
    };
    const std::vector<Row> rows{{"ends when asked", false, std::chrono::milliseconds(20000)},
        {"held off after the stop", true, std::chrono::milliseconds(10)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto owned = std::make_shared<Owned>();
        std::future<void> freed = owned->freed.get_future();
        auto hold = std::make_shared<Hold>();
        std::promise<void> started;
        std::future<void> running = started.get_future();
        BoundedThread thread([owned = std::move(owned), hold, held = row.held, &started](std::stop_token stop) {
            started.set_value();
            std::mutex mutex;
            std::condition_variable_any asked;
            std::unique_lock guard(mutex);
            asked.wait(guard, stop, [] { return false; });
            if (held)
                hold->wait();
        });
        running.wait();

        const bool ended = thread.stopWithin(row.bound);
        const bool freedAtReturn = freed.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        hold->letGo();
        const bool freedLater = freed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;

        EXPECT_EQ(ended, !row.held) << (row.held ? "the stop waited for a thread held past its bound"
                                                 : "the stop did not wait for a thread that ended");
        EXPECT_EQ(freedAtReturn, !row.held);
        EXPECT_TRUE(freedLater) << "the thread did not free what it owns";
    }
}

// An owner that goes away stops its thread the same way: it does not wait for one held.
TEST(BoundedThread, DestroyingTheOwnerHandsAHeldThreadOver)
{
    auto owned = std::make_shared<Owned>();
    std::future<void> freed = owned->freed.get_future();
    auto hold = std::make_shared<Hold>();
    std::promise<void> sawStop;
    std::future<void> stopSeen = sawStop.get_future();
    {
        BoundedThread thread([owned = std::move(owned), hold, &sawStop](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any asked;
            std::unique_lock guard(mutex);
            asked.wait(guard, stop, [] { return false; });
            sawStop.set_value();
            hold->wait();
        });
    }
    stopSeen.wait();
    EXPECT_NE(freed.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the owner's end waited for a thread held off";
    hold->letGo();
    EXPECT_EQ(freed.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the thread did not free what it owns";
}
