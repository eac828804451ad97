/*
 * Drives a video sync controller through open, nudge, clock change and close, and judges it by the
 * lines the helper echoes into the log. The log sink fills a vector under a mutex, which the test
 * polls while it pumps the main queue, so work handed to the main thread runs between polls. Each
 * change waits for its own seek before the next is made, which gives the final list a fixed order.
 */
#include "Turnvale/playback/VideoMonitorClient.h"
#include "Turnvale/playback/VideoSyncController.h"

#include "VideoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>

namespace turnvale {
namespace {

using testing::ManualMainDelay;
using testing::PumpedMainQueue;

// The controller's feed on its own thread, against the stand-in helper: it
// sends a seek only when the frame or rate changes while the main thread
// moves the offset under it.
TEST(VideoFeedConcurrencyTest, TheFeedThreadSendsChangesToTheHelper)
{
    PumpedMainQueue mainQueue;
    ManualMainDelay mainDelay;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    // Keeps the tail from "seek " on, so "err got seek 50 0.0 01:00:02:00" counts as "seek 50 0.0
    // 01:00:02:00".
    const auto seeksLogged = [&] {
        std::lock_guard guard(logMutex);
        std::vector<std::string> seeks;
        for (const auto& line : logLines)
            if (line.find("err got seek ") != std::string::npos)
                seeks.push_back(line.substr(line.find("seek ")));
        return seeks;
    };
    VideoMonitorClient client(VideoMonitorClient::Environment{
        mainQueue, mainDelay, [] { return 0.0; },
        []() -> std::optional<std::string> { return std::string(TURNVALE_FAKE_VIDEO_HELPER); },
        [&](std::string_view line) {
            std::lock_guard guard(logMutex);
            logLines.emplace_back(line);
        },
        {}});
    ThreadRepeatingTimerFactory timers;
    VideoSyncController controller(VideoSyncController::Environment{
        client, mainQueue, timers, [](const std::string&) {}, {}, [](std::string_view) {}});

    // Boxed with a lock because the feed thread reads the position while the test replaces it.
    LockedBox<std::optional<HeardPosition>> clock(HeardPosition{2.0, 0.0, {}});
    controller.renderedClock = [&clock] { return clock.get(); };
    controller.timecodeFormatter = [](double) { return std::string("01:00:02:00"); };
    controller.currentURL = "/media/ref/a.mov";
    controller.open();
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return controller.isFeedRunning(); }));
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return seeksLogged().size() == 1; }));
    // The clock stands at 2.0 s, which is frame 50 at 25 frames a second.
    EXPECT_EQ(seeksLogged()[0], "seek 50 0.0 01:00:02:00");

    controller.nudge(2);
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return seeksLogged().size() == 2; }));
    // Only the rate differs here: the position stays at 2.0 s, so the frame stays 52.
    clock.set(HeardPosition{2.0, 1.0, {}});
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return seeksLogged().size() == 3; }));
    controller.close();
    // Sent after the close on the same input, so once its echo is logged, a surplus seek sent
    // earlier would be in the list too.
    client.send("ping");
    ASSERT_TRUE(mainQueue.pumpUntil([&] {
        std::lock_guard guard(logMutex);
        return std::find(logLines.begin(), logLines.end(), "[VideoMonitor] \xE2\x86\x90 err got ping") != logLines.end();
    }));
    EXPECT_EQ(seeksLogged(), (std::vector<std::string>{"seek 50 0.0 01:00:02:00", "seek 52 0.0 01:00:02:00",
                                                       "seek 52 1.0 01:00:02:00"}));
}

} // namespace
} // namespace turnvale
