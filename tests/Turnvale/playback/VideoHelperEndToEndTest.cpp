// The client and the probe against the real helper program, on short clips
// made here with the ffmpeg command-line tool.
#include "Turnvale/playback/VideoMonitorClient.h"
#include "Turnvale/playback/VideoProbeReader.h"

#include "VideoTestSupport.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace turnvale {
namespace {

using testing::ManualMainDelay;
using testing::PumpedMainQueue;
using LoadedInfo = VideoHelperLink::LoadedInfo;

// The bytes are a left arrow in UTF-8. It marks lines that came from the helper; the client's own
// messages, such as "helper terminated", carry the bare tag.
const std::string arrow = "[VideoMonitor] \xE2\x86\x90 ";

// The clips are made once for the suite, while each test gets a fresh client, queue and log. Tests
// wait by pumping the main queue, since the client's answers and termination reports are delivered
// there.
class HelperEndToEnd : public ::testing::Test {
protected:
    // Qt picks its platform plugin at start-up, so the variable is set before a helper is
    // launched; "offscreen" needs no display.
    static void SetUpTestSuite()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Returning here leaves clipsMade false, and SetUp then skips each test instead of failing
        // it.
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
            return;
        scratch = std::make_unique<testsupport::ScratchFolder>("turnvale-video-e2e");
        folder = scratch->path().string();
        // The quotes are needed: the clip names contain a space, and the drop-frame timecode
        // 01:00:00;00 contains a semicolon, at which the shell would end the command.
        const auto make = [](const std::string& rate, const std::string& timecode, const std::string& name) {
            const std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=" + rate
                + " -t 3 -timecode '" + timecode + "' -c:v mpeg4 '" + folder + "/" + name + "'";
            return std::system(command.c_str()) == 0;
        };
        // Both clips must succeed; if the first fails, the second is not tried and the suite is
        // skipped.
        clipsMade = make("25", "01:00:00:00", "clip 25.mov") && make("30000/1001", "01:00:00;00", "clip 2997.mov");
        std::ofstream(folder + "/notes.txt") << "not a video\n";
    }
    static void TearDownTestSuite()
    {
        scratch.reset();
    }
    void SetUp() override
    {
        if (!clipsMade)
            GTEST_SKIP() << "the ffmpeg command-line tool is needed to make the test clips";
    }

    std::vector<std::string> logged()
    {
        std::lock_guard guard(logMutex);
        return logLines;
    }
    // Matches whole lines over the entire log, so a line logged earlier in the test satisfies the
    // wait at once.
    bool waitForLog(const std::string& line)
    {
        return mainQueue.pumpUntil([&] {
            const auto lines = logged();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    std::optional<LoadedInfo> loadAndWait(const std::string& path, bool isRecovery = false)
    {
        // Kept apart from `info`, because an empty answer is a valid result (the load failed) and
        // must not look like no answer yet.
        bool done = false;
        std::optional<LoadedInfo> info;
        client.load(path, isRecovery, [&](std::optional<LoadedInfo> answer) {
            done = true;
            info = answer;
        });
        EXPECT_TRUE(mainQueue.pumpUntil([&] { return done; }));
        return info;
    }

    static inline std::unique_ptr<testsupport::ScratchFolder> scratch;
    static inline std::string folder;
    static inline bool clipsMade = false;

    PumpedMainQueue mainQueue;
    ManualMainDelay mainDelay;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    int unexpected = 0;
    // Declared last so that it is destroyed first: the queue, the delay, the mutex and the log it
    // refers to are still there while it shuts down.
    VideoMonitorClient client{VideoMonitorClient::Environment{
        mainQueue, mainDelay, [] { return 0.0; },
        []() -> std::optional<std::string> { return std::string(TURNVALE_LUMENHOLD); },
        [this](std::string_view line) {
            // The client also logs from its reader thread, so the vector is locked here and in
            // logged().
            std::lock_guard guard(logMutex);
            logLines.emplace_back(line);
        },
        {}}};
};

// One client goes through loads, refused files, a kill, a relaunch and a quit. The order matters:
// the kill counts as a crash only with a video loaded, so the 29.97 clip is loaded after the two
// failures and before the kill.
TEST_F(HelperEndToEnd, TheClientDrivesTheRealHelper)
{
    client.onUnexpectedTermination = [this] { ++unexpected; };

    const auto info = loadAndWait(folder + "/clip 25.mov");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 320);
    EXPECT_EQ(info->height, 240);
    EXPECT_EQ(info->fps, 25.0);
    EXPECT_NEAR(info->durationSeconds, 3.0, 0.05);
    // Kept by value to show later that failed loads keep this process and that a kill replaces it.
    const pid_t pid = *client.helperPid();
    EXPECT_TRUE(waitForLog(arrow + "ready " + std::to_string(pid)));

    client.feedSeek(10, "01:00:00:10", 0.0);
    client.feedSeek(11, std::nullopt, 1.0);
    client.send("crash");
    // A pong carrying the first pid shows that "crash" did not end the process. It also follows
    // the seeks, so a complaint about them would be logged before the lines are copied below.
    client.send("ping");
    ASSERT_TRUE(waitForLog(arrow + "pong " + std::to_string(pid)));
    EXPECT_TRUE(waitForLog(arrow + "err crash ignored (release build)"));
    const auto lines = logged();
    // The seeks were understood: no complaint about them.
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("err unknown") != std::string::npos; }));

    EXPECT_EQ(loadAndWait(folder + "/notes.txt"), std::nullopt);
    EXPECT_TRUE(waitForLog(arrow + "loadfail open"));
    EXPECT_EQ(loadAndWait(folder + "/missing.mov"), std::nullopt);

    const auto ntsc = loadAndWait(folder + "/clip 2997.mov");
    ASSERT_TRUE(ntsc);
    EXPECT_NEAR(ntsc->fps, 30000.0 / 1001.0, 1e-9);
    // Neither the text file nor the missing one cost a restart.
    EXPECT_EQ(client.helperPid(), pid);

    // A helper killed with a video loaded is a crash the controller recovers from.
    ::kill(pid, SIGKILL);
    // The kill is noticed off the main thread, so the callback runs only while the queue is
    // pumped.
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return unexpected == 1; }));
    EXPECT_TRUE(waitForLog("[VideoMonitor] helper terminated (signal 9)"));
    const auto again = loadAndWait(folder + "/clip 25.mov", true);
    ASSERT_TRUE(again);
    ASSERT_TRUE(client.helperPid());
    EXPECT_NE(*client.helperPid(), pid);

    // Closed, then asked to quit: it says goodbye and ends, which is no crash.
    client.setHasLoadedFile(false);
    // The loaded mark is cleared before this; with it still set, the coming exit would be reported
    // as unexpected.
    client.send("close");
    client.send("quit");
    EXPECT_TRUE(waitForLog(arrow + "bye"));
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return !client.helperPid(); }));
    EXPECT_TRUE(waitForLog("[VideoMonitor] helper terminated (exit 0)"));
    // Still the one from SIGKILL; the clean exit added nothing.
    EXPECT_EQ(unexpected, 1);
}

TEST_F(HelperEndToEnd, TheProbeReadsTheHelpersAnswer)
{
    const auto log = [](std::string_view) {};
    const auto pal = VideoProbeReader::runHelperProbe(TURNVALE_LUMENHOLD, folder + "/clip 25.mov", log);
    ASSERT_TRUE(pal.probe);
    EXPECT_EQ(pal.probe->naturalSize, (VideoProbe::Size{320, 240}));
    EXPECT_EQ(pal.probe->nominalFrameRate, 25.0);
    EXPECT_NEAR(pal.probe->durationSeconds, 3.0, 0.05);
    ASSERT_TRUE(pal.probe->startTimecodeSeconds);
    // 01:00:00:00 at 25 frames a second is 90,000 frames, or exactly 3600 s.
    EXPECT_DOUBLE_EQ(*pal.probe->startTimecodeSeconds, 3600.0);

    // 01:00:00;00 is 107,892 frames, counted at the real 30000/1001 rate.
    const auto ntsc = VideoProbeReader::runHelperProbe(TURNVALE_LUMENHOLD, folder + "/clip 2997.mov", log);
    ASSERT_TRUE(ntsc.probe);
    ASSERT_TRUE(ntsc.probe->startTimecodeSeconds);
    // Drop-frame skips two numbers in each minute except every tenth: 108,000 - 54 * 2 = 107,892.
    // At the real rate that is 3599.9964 s, just short of the hour.
    EXPECT_NEAR(*ntsc.probe->startTimecodeSeconds, 107892.0 * 1001.0 / 30000.0, 1e-6);

    // A file that is no video and a file that is missing give the same default outcome, without a
    // probe.
    EXPECT_EQ(VideoProbeReader::runHelperProbe(TURNVALE_LUMENHOLD, folder + "/notes.txt", log),
              VideoProbeReader::Outcome{});
    EXPECT_EQ(VideoProbeReader::runHelperProbe(TURNVALE_LUMENHOLD, folder + "/missing.mov", log),
              VideoProbeReader::Outcome{});
}

} // namespace
} // namespace turnvale
