/*
 * Feeds a pipe to runStdinReader on a second thread and checks that its lines, and then the end of
 * input, reach the main queue in order. The reader's callbacks only post jobs; the jobs run on the
 * test's thread through runOne, so lines and ended need no lock.
 */
#include "Lumenhold/StdinReader.h"
#include "tests/support/WaitingMainQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace lumenhold {
namespace {

using testsupport::WaitingMainQueue;

TEST(StdinReaderConcurrencyTest, ReaderThreadPostsLinesInOrderThenTheEnd)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    WaitingMainQueue mainQueue;
    std::vector<std::string> lines;
    bool ended = false;
    std::thread reader([&] {
        runStdinReader(
            fds[0], [&](std::string line) { mainQueue.post([&lines, line] { lines.push_back(line); }); },
            [&] { mainQueue.post([&ended] { ended = true; }); });
    });
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        const std::string line = "seek " + std::to_string(i) + " 1.0\n";
        ASSERT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    ASSERT_EQ(::write(fds[1], "ping", 4), 4); // the last line needs no line feed
    ::close(fds[1]);
    // Closing the write end above gives the reader its end of input. The end is posted last, so
    // once ended is set, all 501 lines have been stored.
    while (!ended)
        ASSERT_TRUE(mainQueue.runOne());
    reader.join();
    ::close(fds[0]);
    ASSERT_EQ(lines.size(), 501u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(i)], "seek " + std::to_string(i) + " 1.0");
    EXPECT_EQ(lines.back(), "ping");
}

} // namespace
} // namespace lumenhold
