/*
 * Checks that posted work waits for runPending and then runs in posting order, including an item
 * posted meanwhile: two posts outside and one inside make three.
 */
#include "Turnvale/platform/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <vector>

using namespace turnvale;

TEST(ManualMainQueue, RunsInOrderWithWhatIsPostedWhileRunning)
{
    ManualMainQueue queue;
    std::vector<int> order;
    queue.post([&] {
        order.push_back(1);
        queue.post([&] { order.push_back(3); }); // posted while running: runs in the same pump
    });
    queue.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(queue.runPending(), 3u);
    EXPECT_EQ(order, (std::vector<int> {1, 2, 3}));
}
