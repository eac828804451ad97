// A device test that has not ended this long after it began ends here, saying so: CTest's
// timeout (120 s) would end it without a word. Built into every device suite.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Gives each test a watcher thread that sleeps on the condition variable until the test ends or
// the limit passes. `ended_` is shared between the two threads and guarded by the mutex.
class DeviceTestDeadline final : public ::testing::EmptyTestEventListener {
public:
    // Ten seconds under CTest's limit, which leaves time for the message to get out.
    static constexpr auto kLimit = std::chrono::seconds(110);

    void OnTestStart(const ::testing::TestInfo& test) override
    {
        const std::string name = std::string(test.test_suite_name()) + "." + test.name();
        {
            // Cleared before the watcher starts; left true from the test before, it would make the
            // watcher return at once.
            std::lock_guard guard(mutex_);
            ended_ = false;
        }
        watch_ = std::thread([this, name] {
            std::unique_lock guard(mutex_);
            // The predicate also covers a test that ends before the wait begins, when the
            // notification finds nobody waiting.
            if (ended_changed_.wait_for(guard, kLimit, [this] { return ended_; }))
                return;
            // _Exit does not flush streams, so buffered test output would be lost.
            std::fflush(stdout);
            std::fprintf(stderr,
                "%s had not ended %lld s after it began: it cannot make its case in the time CTest gives it, and "
                "fails here\n",
                name.c_str(), static_cast<long long>(kLimit.count()));
            std::fflush(stderr);
            // Ends the process without running destructors or exit handlers, which could block on
            // the stuck test.
            std::_Exit(1);
        });
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        {
            std::lock_guard guard(mutex_);
            ended_ = true;
        }
        ended_changed_.notify_all();
        // The next test assigns a new thread to `watch_`, and assigning over a joinable one
        // terminates the process.
        if (watch_.joinable())
            watch_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = true;
    std::thread watch_;
};

// Initialised before main runs the tests, which registers the listener without any call from the
// suites; GoogleTest takes ownership of it.
const bool deviceTestDeadlineWatches = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeviceTestDeadline);
    return true;
}();

} // namespace
