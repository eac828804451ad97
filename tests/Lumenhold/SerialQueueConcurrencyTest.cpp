// The decode queue's order and its drain on destruction, posted to from
// several threads.

#include "Lumenhold/SerialQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace lumenhold {
namespace {

TEST(SerialQueueConcurrencyTest, RunsEachPostersWorkInOrderAndFinishesOnDestruction)
{
    std::vector<std::pair<int, int>> ran; // touched only on the queue's thread
    {
        SerialQueue queue;
        std::vector<std::thread> posters;
        for (int poster = 0; poster < 4; ++poster) {
            posters.emplace_back([&queue, &ran, poster] {
                for (int item = 0; item < 200; ++item)
                    queue.post([&ran, poster, item] { ran.emplace_back(poster, item); });
            });
        }
        for (std::thread& poster : posters)
            poster.join();
    } // destruction runs what is still queued
    ASSERT_EQ(ran.size(), 800u);
    std::vector<int> next(4, 0);
    for (const auto& [poster, item] : ran) {
        EXPECT_EQ(item, next[static_cast<std::size_t>(poster)]);
        next[static_cast<std::size_t>(poster)] = item + 1;
    }
}

} // namespace
} // namespace lumenhold
