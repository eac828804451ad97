#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lumenhold {

// Where a backend runs its work, one item at a time in posting order.
class WorkQueue {
public:
    virtual ~WorkQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

// One worker thread that runs posted work one item at a time, in posting
// order. Destruction runs what is still queued, then joins. post: any thread.
class SerialQueue final : public WorkQueue {
public:
    SerialQueue();
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> work) override;

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> queue_;
    std::jthread worker_;
};

} // namespace lumenhold
