#include "Turnvale/playback/VideoMonitorClient.h"

#include "Turnvale/playback/HelperCommand.h"
#include "VideoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace turnvale {
namespace {

using testing::ManualMainDelay;
using testing::PumpedMainQueue;
using LoadedInfo = VideoHelperLink::LoadedInfo;

// The client against a stand-in helper process: its reader thread, its write
// lock and its hand-over to the main thread are real.
struct ClientFixture : ::testing::Test {
    PumpedMainQueue mainQueue;
    ManualMainDelay mainDelay;
    // The client's clock. Tests set it before a death to place that death inside or outside the
    // crash window.
    double uptime = 0.0;
    // Read again at each launch, so a test can change it between loads; empty stands for a helper
    // that was not found.
    std::string helperPath = TURNVALE_FAKE_VIDEO_HELPER;
    // The listener the client hands over; calling it plays the application becoming active or
    // inactive. Empty until the client installs it.
    std::function<void(bool)> activationChanged;
    std::mutex logMutex;
    std::vector<std::string> logLines;

    // Declared after the queue, delay, mutex and log it uses, so these outlive it. Held by pointer
    // so that a test can destroy it early.
    std::unique_ptr<VideoMonitorClient> client = std::make_unique<VideoMonitorClient>(VideoMonitorClient::Environment{
        mainQueue, mainDelay, [this] { return uptime; },
        [this]() -> std::optional<std::string> {
            if (helperPath.empty())
                return std::nullopt;
            return helperPath;
        },
        [this](std::string_view line) {
            std::lock_guard guard(logMutex);
            logLines.emplace_back(line);
        },
        [this](std::function<void(bool)> changed) { activationChanged = std::move(changed); }});

    int unexpected = 0;
    int repeated = 0;
    std::string repeatedTag;
    std::vector<bool> fullScreen;

    void SetUp() override
    {
        client->onUnexpectedTermination = [this] { ++unexpected; };
        // Like the controller, the callback clears itself while it runs.
        client->onDecodeRepeatedlyCrashed = [this, tag = std::string(64, 'r')] {
            // Clearing the member drops the function that is running, yet `tag` is read
            // afterwards, so the client must keep its own copy alive during the call. Sixty-four
            // characters are too long for the usual small-string buffer, so the text lives on the
            // heap and is really freed if that copy is missing.
            client->onDecodeRepeatedlyCrashed = nullptr;
            repeatedTag = tag;
            ++repeated;
        };
        client->onFullScreenChanged = [this](bool b) { fullScreen.push_back(b); };
    }

    std::vector<std::string> logged()
    {
        std::lock_guard guard(logMutex);
        return logLines;
    }
    bool hasLogged(const std::string& line)
    {
        const auto lines = logged();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Waits until the helper has echoed `line` back, so everything sent
    // before it has been read too.
    void waitForEcho(const std::string& line)
    {
        const std::string echo = "[VideoMonitor] \xE2\x86\x90 err got " + line;
        ASSERT_TRUE(mainQueue.pumpUntil([&] { return hasLogged(echo); })) << "no echo of " << line;
    }

    // Shared between the test and the completion callback, so an answer that comes after the test
    // stopped waiting still has somewhere to go.
    struct LoadResult {
        bool done = false;
        std::optional<LoadedInfo> info;
    };
    std::shared_ptr<LoadResult> startLoad(const std::string& path, bool isRecovery = false)
    {
        auto result = std::make_shared<LoadResult>();
        client->load(path, isRecovery, [result](std::optional<LoadedInfo> info) {
            // A load can be ended by an answer, a time-out, a newer load or the helper's death;
            // whichever comes first must be the only one to complete it.
            EXPECT_FALSE(result->done) << "completed twice";
            result->done = true;
            result->info = info;
        });
        return result;
    }
    std::optional<LoadedInfo> loadAndWait(const std::string& path, bool isRecovery = false)
    {
        auto result = startLoad(path, isRecovery);
        EXPECT_TRUE(mainQueue.pumpUntil([&] { return result->done; }));
        return result->info;
    }
    void killHelperWith(const std::string& how)
    {
        const int before = unexpected + repeated;
        client->send("setsize " + how);
        ASSERT_TRUE(mainQueue.pumpUntil([&] { return !client->helperPid() || unexpected + repeated > before; }));
    }
};

TEST_F(ClientFixture, LaunchesLoadsAndDispatchesEvents)
{
    // The path has spaces and a two-byte UTF-8 letter; the echo below shows that both reach the
    // helper unchanged.
    const auto info = loadAndWait("/media/ref/Reel 1 caf\xC3\xA9.mov");
    EXPECT_EQ(info, (LoadedInfo{1920, 1080, 25.0, 12.5}));
    EXPECT_TRUE(client->hasLoadedFile());
    ASSERT_TRUE(client->helperPid());
    const auto pid = *client->helperPid();
    EXPECT_TRUE(hasLogged("[VideoMonitor] launched helper pid=" + std::to_string(pid) + " at " + helperPath));
    EXPECT_TRUE(hasLogged("[VideoMonitor] \xE2\x86\x90 ready " + std::to_string(pid)));
    EXPECT_TRUE(hasLogged("[VideoMonitor] \xE2\x86\x90 err got load /media/ref/Reel 1 caf\xC3\xA9.mov"));
    EXPECT_TRUE(hasLogged("[VideoMonitor] \xE2\x86\x90 loaded 1920 1080 25.0 12.5"));

    client->send("setsize fullscreen");
    waitForEcho("setsize fullscreen");
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return !fullScreen.empty(); }));
    EXPECT_EQ(fullScreen, std::vector<bool>{true});
    const auto lines = logged();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("fsstate") != std::string::npos; }), 0);

    // The same process serves the next video.
    EXPECT_EQ(loadAndWait("/media/ref/second.mov"), (LoadedInfo{1920, 1080, 25.0, 12.5}));
    EXPECT_EQ(client->helperPid(), pid);
}

TEST_F(ClientFixture, LoadFailuresAnswerNone)
{
    // A refused file is an answer, not a crash: the helper goes on running.
    EXPECT_EQ(loadAndWait("/media/ref/fail.mov"), std::nullopt);
    EXPECT_FALSE(client->hasLoadedFile());
    EXPECT_TRUE(client->isHelperRunning());
    EXPECT_FALSE(client->helperLackedDisplay());
}

TEST_F(ClientFixture, AHelperWithoutADisplayIsToldApartFromAFileItCannotOpen)
{
    EXPECT_EQ(loadAndWait("/media/ref/nodisplay.mov"), std::nullopt);
    EXPECT_TRUE(client->helperLackedDisplay());
    EXPECT_EQ(unexpected + repeated, 0);
    // This load fails as well, but for the file's sake. The flag describes the latest helper, so
    // it must not stick from the previous one.
    EXPECT_EQ(loadAndWait("/media/ref/fail.mov"), std::nullopt);
    EXPECT_FALSE(client->helperLackedDisplay()) << "a new helper started";
}

TEST_F(ClientFixture, PathsWithControlCharactersAreRefusedBeforeStarting)
{
    // Commands are lines, so a newline in a path would end the load early and make "quit" a
    // command of its own.
    for (const std::string path : {"/tmp/a\nquit", "/tmp/a\tb", "/tmp/a\x7F"}) {
        auto result = startLoad(path);
        // Already done without pumping the queue: the refusal happens inside load(), before a
        // helper is launched.
        EXPECT_TRUE(result->done);
        EXPECT_EQ(result->info, std::nullopt);
        EXPECT_TRUE(hasLogged("[VideoMonitor] refusing to load path with control characters: " + path));
    }
    EXPECT_FALSE(client->helperPid());
}

TEST_F(ClientFixture, AMissingOrUnstartableHelperAnswersNone)
{
    helperPath.clear();
    EXPECT_EQ(loadAndWait("/media/a.mov"), std::nullopt);
    EXPECT_TRUE(hasLogged("[VideoMonitor] helper executable not found in app bundle"));

    // Here a path is supplied but nothing can be started from it, which takes a different failure
    // branch from the empty path above.
    helperPath = "/nonexistent/lumenhold";
    EXPECT_EQ(loadAndWait("/media/a.mov"), std::nullopt);
    const auto lines = logged();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("[VideoMonitor] failed to launch helper: ", 0) == 0;
    }));
    client->send("front");
    EXPECT_TRUE(hasLogged("[VideoMonitor] send ignored \xE2\x80\x94 helper not running: front"));
}

TEST_F(ClientFixture, TheTimeOutEndsALoadAndTellsTheHelperToDropIt)
{
    auto result = startLoad("/media/ref/silent.mov");
    // The echo proves that the helper has the load and is merely silent, so what follows tests the
    // time-out and not a slow start.
    waitForEcho("load /media/ref/silent.mov");
    EXPECT_FALSE(result->done);
    ASSERT_EQ(mainDelay.scheduled.size(), 1u);
    EXPECT_EQ(mainDelay.scheduled[0].first, std::chrono::seconds(10));
    // Runs the ten-second time-out now, without waiting.
    mainDelay.fireAll();
    EXPECT_TRUE(result->done);
    EXPECT_EQ(result->info, std::nullopt);
    EXPECT_FALSE(client->hasLoadedFile());
    // The helper may still be opening the file, so it is told to drop it; otherwise it could show
    // a video the client has given up on.
    waitForEcho("close");
}

TEST_F(ClientFixture, ANewerLoadEndsThePendingOneAndItsTimeOutDoesNothing)
{
    auto first = startLoad("/media/ref/silent one.mov");
    // Starting this load completes the first one at once, with no answer, before the queue is
    // pumped.
    auto second = startLoad("/media/ref/two.mov");
    EXPECT_TRUE(first->done);
    EXPECT_EQ(first->info, std::nullopt);
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return second->done; }));
    EXPECT_TRUE(second->info);
    mainDelay.fireAll(); // both time-outs: stale or nothing pending
    EXPECT_TRUE(client->hasLoadedFile());
    // A wrongly sent "close" would have been written before this ping, so its absence means
    // something once the ping is echoed.
    client->send("ping");
    waitForEcho("ping");
    EXPECT_FALSE(hasLogged("[VideoMonitor] \xE2\x86\x90 err got close"));
}

TEST_F(ClientFixture, ALoadedLineWithNothingPendingIsOnlyLogged)
{
    // Loading and timing out first leaves the client with a running helper and no pending load.
    auto result = startLoad("/media/ref/silent.mov");
    waitForEcho("load /media/ref/silent.mov");
    mainDelay.fireAll();
    waitForEcho("close");
    // The helper answers late: an unasked "loaded" must not mark a file loaded.
    client->send("load /media/ref/late.mov");
    // The line went through send() and not load(), so no completion was registered for its answer.
    // The silent load produced no "loaded" line, which makes this the first and only one.
    ASSERT_TRUE(mainQueue.pumpUntil([&] {
        const auto lines = logged();
        return std::count(lines.begin(), lines.end(), "[VideoMonitor] \xE2\x86\x90 loaded 1920 1080 25.0 12.5") == 1;
    }));
    EXPECT_FALSE(client->hasLoadedFile());
}

// Deaths at 0, 5 and 10 s: the first two are reported as unexpected, and the third within ten
// seconds is reported as repeated instead, never as both.
TEST_F(ClientFixture, DeathsInsideTheWindowEndInTheRepeatedCrash)
{
    uptime = 0.0;
    ASSERT_TRUE(loadAndWait("/media/a.mov"));
    killHelperWith("abort");
    EXPECT_TRUE(hasLogged("[VideoMonitor] helper terminated (signal 9)"));
    EXPECT_EQ(unexpected, 1);
    EXPECT_FALSE(client->helperPid());

    uptime = 5.0;
    ASSERT_TRUE(loadAndWait("/media/a.mov", true)); // a recovery keeps the count
    killHelperWith("die");
    EXPECT_TRUE(hasLogged("[VideoMonitor] helper terminated (exit 3)"));
    EXPECT_EQ(unexpected, 2);

    // 10.0 - 0.0 equals the window, so this fixes the limit as inclusive; the count reaches three.
    uptime = 10.0; // the first death is exactly 10 s old: it still counts
    ASSERT_TRUE(loadAndWait("/media/a.mov", true));
    killHelperWith("die");
    EXPECT_EQ(unexpected, 2);
    EXPECT_EQ(repeated, 1);
    EXPECT_EQ(repeatedTag, std::string(64, 'r'));
    EXPECT_FALSE(client->hasLoadedFile());
}

// The window slides, and a user's load empties it, so five deaths in 13 s never put three in the
// count.
TEST_F(ClientFixture, OldDeathsLeaveTheWindowAndUserLoadsStartAfresh)
{
    // At 11 s the death at 0 is 11 s old and drops out; at 12 s only those at 11 and 12 remain, so
    // the limit is not reached.
    for (const double at : {0.0, 11.0, 12.0}) {
        uptime = at;
        ASSERT_TRUE(loadAndWait("/media/a.mov", at > 0));
        killHelperWith("die");
    }
    EXPECT_EQ(unexpected, 3);
    EXPECT_EQ(repeated, 0);

    // A load the user asks for clears the count: two more deaths are recoveries.
    for (const double at : {12.5, 13.0}) {
        uptime = at;
        // Only the load at 13.0 is a recovery. Had the one at 12.5 been a recovery too, the deaths
        // at 11, 12 and 12.5 would have made three.
        ASSERT_TRUE(loadAndWait("/media/a.mov", at == 13.0));
        killHelperWith("die");
    }
    EXPECT_EQ(unexpected, 5);
    EXPECT_EQ(repeated, 0);
}

TEST_F(ClientFixture, DeathWithoutAVideoCountsForNothing)
{
    // The failed load leaves a running helper with no file, so its death loses nothing that would
    // need recovery.
    ASSERT_FALSE(loadAndWait("/media/fail.mov"));
    client->send("setsize die");
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return !client->helperPid(); }));
    EXPECT_EQ(unexpected + repeated, 0);
    // A seek to the dead helper is dropped without a trace.
    client->feedSeek(12, "01:00:00:12", 1.0);
}

TEST_F(ClientFixture, ADeathDuringALoadEndsIt)
{
    auto result = startLoad("/media/ref/silent.mov");
    waitForEcho("load /media/ref/silent.mov");
    client->send("setsize die");
    // The time-out is never fired here, so only the death can have completed the load.
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return result->done; }));
    EXPECT_EQ(result->info, std::nullopt);
}

TEST_F(ClientFixture, ActivationSendsFrontAndHideOnlyWhileTheHelperRuns)
{
    EXPECT_FALSE(activationChanged); // installed with the first launch
    ASSERT_TRUE(loadAndWait("/media/a.mov"));
    ASSERT_TRUE(activationChanged);
    activationChanged(false);
    waitForEcho("hide");
    activationChanged(true);
    waitForEcho("front");

    client->send("setsize die");
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return !client->helperPid(); }));
    // The listener outlives the helper. It must check for a running one before sending, because a
    // plain send() would log "send ignored".
    activationChanged(true);
    const auto lines = logged();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("send ignored") != std::string::npos;
    }));
}

// Seek lines from feed threads and long command lines from the main thread
// share the helper's input: every line must arrive whole.
TEST_F(ClientFixture, WritersFromSeveralThreadsNeverInterleave)
{
    ASSERT_TRUE(loadAndWait("/media/a.mov"));
    // Longer than the 65,536 bytes a Linux pipe holds by default, so on a pipe the line cannot go
    // out in one piece, and without the write lock a seek could land in its middle.
    const std::string longStyle = "tcstyle font=" + std::string(70000, 'x');
    std::atomic<bool> go{false};
    std::vector<std::jthread> feeders;
    constexpr int perThread = 200;
    // Each thread has its own range of frames (0 to 199, 1000 to 1199, 2000 to 2199), so no two
    // seeks are equal.
    for (int thread = 0; thread < 3; ++thread) {
        feeders.emplace_back([&, thread] {
            // Holds the feeders until all are created, so that their writes overlap each other and
            // the long lines.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < perThread; ++i)
                client->feedSeek(thread * 1000 + i, "01:00:00:00", 1.0);
        });
    }
    go = true;
    for (int i = 0; i < 5; ++i)
        client->send(longStyle);
    // Destroying a jthread joins it, so all seeks are written before the ping that marks the end.
    feeders.clear();
    client->send("ping");
    waitForEcho("ping");

    const auto lines = logged();
    int seeks = 0;
    int styles = 0;
    for (const auto& line : lines) {
        const std::string prefix = "[VideoMonitor] \xE2\x86\x90 err got ";
        if (line.rfind(prefix, 0) != 0)
            continue;
        const std::string command = line.substr(prefix.size());
        if (command.rfind("seek ", 0) == 0) {
            // A seek cut by another line would fail to parse or carry a different timecode.
            const auto parsed = HelperCommand::parse(command);
            ASSERT_TRUE(parsed) << command;
            EXPECT_EQ(parsed->tc, "01:00:00:00");
            ++seeks;
        } else if (command.rfind("tcstyle ", 0) == 0) {
            EXPECT_EQ(command, longStyle);
            ++styles;
        }
    }
    // 600 seeks and 5 styles: the exact counts also catch lines that were lost or swallowed by a
    // neighbour.
    EXPECT_EQ(seeks, 3 * perThread);
    EXPECT_EQ(styles, 5);
}

TEST_F(ClientFixture, DestroyingTheClientEndsTheHelper)
{
    ASSERT_TRUE(loadAndWait("/media/a.mov"));
    // Copied out first, since the client that knows it is about to go.
    const pid_t pid = *client->helperPid();
    client.reset(); // closes the helper's input; the helper exits and is reaped
    // Signal 0 only asks whether the process exists. One that has exited but was not reaped still
    // does, so the call fails only after the client has waited for it.
    EXPECT_NE(::kill(pid, 0), 0);
}

} // namespace
} // namespace turnvale
