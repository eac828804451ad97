#include "Keelson/parse/AAFParsedText.h"
#include "Keelson/parse/DictDecoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace keelson {
namespace {

// One thread per text copies and drops it many times, then lets go of it,
// while `release` runs on this thread; every copy must read `expected`.
template <class Release>
void churnOnThreads(std::vector<AAFParsedText>& perThread, const std::string& expected, Release&& release) {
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
    release();
    for (std::thread& thread : threads) thread.join();
    for (const int count : mismatches) EXPECT_EQ(count, 0);
}

// Threads copy and drop one shared text while its maker lets go of it: the
// count must stay exact, so the block lives until the last copy goes.
TEST(AAFParsedTextConcurrencyTest, CopiesOnManyThreadsKeepTheTextAlive) {
    const std::string expected(80, 'u');
    std::optional<AAFParsedText> maker(expected);
    std::vector<AAFParsedText> perThread(4, *maker);
    churnOnThreads(perThread, expected, [&] { maker.reset(); });
}

// Texts handed out by a sharing scope are copied and dropped on other threads
// while the scope closes and gives back the references it kept: the last
// owner, whichever thread, frees the block once.
TEST(AAFParsedTextConcurrencyTest, TextsOfAScopeOutliveItsCloseOnOtherThreads) {
    const std::string expected(80, 'p');
    const DictValue value(expected);
    std::vector<AAFParsedText> perThread;
    auto scope = std::make_unique<AAFParsedText::SharingScope>();
    for (int t = 0; t < 4; ++t) perThread.push_back(DictDecoder(value).decode<AAFParsedText>());
    ASSERT_EQ(perThread.front().data(), perThread.back().data());
    churnOnThreads(perThread, expected, [&] { scope.reset(); });
}

} // namespace
} // namespace keelson
