#include "Turnvale/platform/QtMainQueue.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace turnvale;

namespace {

// What happened to one piece of work posted from a thread of its own: whether the
// queue still held it when post returned, and whether it ran.
struct Posted {
    bool heldAfterPost = false;
    bool ran = false;
    std::optional<std::thread::id> ranOn;
};

Posted postFromAnotherThread(QtMainQueue& queue, std::optional<QCoreApplication>& application)
{
    Posted posted;
    auto token = std::make_shared<int>(0);
    std::thread poster([&queue, &posted, work = token] {
        queue.post([&posted, work] {
            posted.ran = true;
            posted.ranOn = std::this_thread::get_id();
        });
    });
    poster.join();
    posted.heldAfterPost = token.use_count() > 1;
    if (application)
        QCoreApplication::processEvents();
    return posted;
}

} // namespace

// The program's main loop ends while threads it does not wait for still post: once the
// queue is closed, and once the application is gone, what they post is dropped as it is
// posted (its captures let go), and never run; before, it runs on the main thread.
TEST(QtMainQueue, WorkPostedOnceClosedOrWithTheApplicationGoneIsDroppedAndNeverRuns)
{
    struct Row {
        std::string name;
        bool close;
        bool destroyApplication;
    };
    const std::vector<Row> rows{{"closed, the application still there", true, false},
        {"closed, then the application gone", true, true}, {"the application gone", false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int argc = 1;
        char name[] = "QtMainQueueTest";
        char* argv[] = {name, nullptr};
        std::optional<QCoreApplication> application;
        application.emplace(argc, argv);
        QtMainQueue queue;

        const Posted open = postFromAnotherThread(queue, application);
        EXPECT_TRUE(open.ran) << "work posted to the open queue did not run";
        EXPECT_EQ(open.ranOn, std::this_thread::get_id()) << "work ran off the main thread";

        if (row.close)
            queue.close();
        if (row.destroyApplication)
            application.reset();
        const Posted late = postFromAnotherThread(queue, application);
        EXPECT_FALSE(late.ran) << "work posted after the main loop ended ran";
        EXPECT_FALSE(late.heldAfterPost) << "work posted after the main loop ended was kept, not dropped";
    }
}

// The program's queue is one for the whole process, and outlives every holder.
TEST(QtMainQueue, TheProcessQueueIsOneAndOutlivesItsHolders)
{
    const std::weak_ptr<QtMainQueue> first = QtMainQueue::forProcess();
    EXPECT_FALSE(first.expired()) << "the process's queue was freed once no caller held it";
    EXPECT_EQ(first.lock(), QtMainQueue::forProcess());
}
