#include "Keelson/parse/AAFParsedText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace keelson {
namespace {

// Threads copy and drop one shared text while its maker lets go of it: the
// count must stay exact, so the block lives until the last copy goes.
TEST(AAFParsedTextConcurrencyTest, CopiesOnManyThreadsKeepTheTextAlive) {
    const std::string expected(80, 'u');
    std::optional<AAFParsedText> maker(expected);
    std::vector<AAFParsedText> perThread(4, *maker);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(perThread.size(), 0);
    for (std::size_t t = 0; t < perThread.size(); ++t) {
        threads.emplace_back([&, t] {
            std::vector<AAFParsedText> copies;
            for (int round = 0; round < 2000; ++round) {
                copies.assign(8, perThread[t]);
                if (copies.back() != expected) ++mismatches[t];
                copies.clear();
            }
            perThread[t] = AAFParsedText();
        });
    }
    maker.reset();
    for (std::thread& thread : threads) thread.join();
    for (const int count : mismatches) EXPECT_EQ(count, 0);
}

} // namespace
} // namespace keelson
