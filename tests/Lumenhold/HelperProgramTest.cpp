// The real lumenhold program over its pipes, on the offscreen platform.

#include "Turnvale/playback/HelperProtocolText.h"
#include "tests/Lumenhold/HelperProcess.h"
#include "tests/Lumenhold/LumenholdTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumenhold {
namespace {

using Line = std::optional<std::string>;

// Skips without the ffmpeg tool, since the clip has to be made first. The clip is 64x48 at 25 fps
// and 2 seconds long, which is the "loaded" line the tests expect.
class HelperProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::haveFfmpegTool())
            GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
        clip = test::sharedNumberedClip(test::ClipOptions{});
        ASSERT_FALSE(clip.empty());
    }
    std::filesystem::path clip;
};

TEST_F(HelperProgramTest, ASessionFromReadyToBye)
{
    // German number formatting writes a decimal comma, yet the replies must keep the point, as in
    // "25.0 2.0".
    test::HelperProcess helper({}, {"LC_ALL=de_DE.UTF-8"});
    ASSERT_TRUE(helper.started());
    const std::string pid = std::to_string(helper.pid());
    EXPECT_EQ(helper.readLine(), Line("ready " + pid));

    helper.send("ping");
    EXPECT_EQ(helper.readLine(), Line("pong " + pid));
    // Commands are case sensitive, and the error repeats the word as it was sent.
    helper.send("Ping");
    EXPECT_EQ(helper.readLine(), Line("err unknown Ping"));
    helper.send("setsize fullscreen"); // no video yet: ignored
    helper.send("load " + clip.string());
    // The next line being this one also shows that the earlier setsize gave no answer.
    EXPECT_EQ(helper.readLine(), Line("loaded 64 48 25.0 2.0"));
    helper.send("tcstyle on=1 size=0.1");
    helper.send("seek 10 0.0 01:00:00:10");
    helper.send("setsize fullscreen");
    EXPECT_EQ(helper.readLine(), Line("fsstate 1"));
    // Already full screen, so no second "fsstate 1" comes: the next line read is the 0 for leaving
    // it.
    helper.send("setsize fullscreen");
    helper.send("setsize 0.5");
    EXPECT_EQ(helper.readLine(), Line("fsstate 0"));
    helper.send("load " + (clip.parent_path() / "missing.mov").string());
    EXPECT_EQ(helper.readLine(), Line("loadfail open"));
    // Full screen is still granted after the failed load. The load that follows leaves it again,
    // and says so before its own "loaded" line.
    helper.send("setsize fullscreen");
    EXPECT_EQ(helper.readLine(), Line("fsstate 1"));
    helper.send("load " + clip.string());
    EXPECT_EQ(helper.readLine(), Line("fsstate 0"));
    EXPECT_EQ(helper.readLine(), Line("loaded 64 48 25.0 2.0"));
    helper.send("close");
    helper.send("crash");
    // Neither close nor anything before it left a reply waiting, or that would be read here
    // instead.
    EXPECT_EQ(helper.readLine(), Line("err crash ignored (release build)"));
    helper.send("quit");
    EXPECT_EQ(helper.readLine(), Line("bye"));
    // The input stays open: quit alone has to end the program.
    const auto ending = helper.finish();
    EXPECT_EQ(ending.standardOutput, "") << "nothing after bye";
    ASSERT_TRUE(WIFEXITED(ending.status));
    EXPECT_EQ(WEXITSTATUS(ending.status), 0);
    EXPECT_EQ(ending.standardError.find("[helper] no backend could open the file: ffmpeg open") == std::string::npos,
              false);
    // Standard error holds the helper's own lines only.
    std::size_t start = 0;
    // Walks the text line by line and compares the 9 characters of "[helper] " at each start. A
    // last line without a line feed ends the loop through the npos case.
    while (start < ending.standardError.size()) {
        const std::size_t end = ending.standardError.find('\n', start);
        EXPECT_TRUE(ending.standardError.compare(start, 9, "[helper] ") == 0)
            << ending.standardError.substr(start, end - start);
        start = end == std::string::npos ? ending.standardError.size() : end + 1;
    }
}

TEST_F(HelperProgramTest, LoadsSupersededOrClosedGetNoAnswer)
{
    test::HelperProcess helper;
    ASSERT_TRUE(helper.readLine());
    helper.send("load " + clip.string());
    helper.send("load " + clip.string());
    helper.send("load " + clip.string());
    helper.send("close");
    helper.send("load " + clip.string());
    helper.send("ping");
    // One loaded line, for the last load, and the pong, in either order.
    std::vector<std::string> replies = {helper.readLine().value_or(""), helper.readLine().value_or("")};
    // Sorted, "loaded" comes before "pong", so one comparison covers both orders of arrival.
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<std::string>{"loaded 64 48 25.0 2.0", "pong " + std::to_string(helper.pid())}));
    // A late answer to one of the dropped loads would turn up ahead of this second pong.
    helper.send("ping");
    EXPECT_EQ(helper.readLine(), Line("pong " + std::to_string(helper.pid())));
}

TEST_F(HelperProgramTest, EndOfInputEndsThePlayingProgramSilently)
{
    // With its "=" the entry is passed on as set but empty; the bare name would remove the
    // variable.
    test::HelperProcess helper({}, {"TURNVALE_RINGBUF_LOG="});
    ASSERT_TRUE(helper.readLine());
    helper.send("load " + clip.string());
    EXPECT_EQ(helper.readLine(), Line("loaded 64 48 25.0 2.0"));
    // An empty TURNVALE_RINGBUF_LOG still turns the statistics line on. It
    // comes once frames have been presented for a second: the feed goes on
    // until it does (the helper idles at rest).
    std::optional<std::string> statistics;
    // Each turn waits up to 40 ms for an error line, so 400 turns allow about 16 seconds. Other
    // lines, such as the one for opening the file, are read and passed over. The remainder by 50
    // keeps the frames within the clip, 0 to 49.
    for (int frame = 0; frame < 400 && !(statistics && statistics->starts_with("[helper] shown=")); ++frame) {
        helper.send("seek " + std::to_string(frame % 50) + " 1.0");
        statistics = helper.readErrorLine(std::chrono::milliseconds(40));
    }
    ASSERT_TRUE(statistics && statistics->starts_with("[helper] shown="));
    EXPECT_TRUE(statistics->find("/s vsyncs=") != std::string::npos) << *statistics;
    // No quit was sent, so there is no "bye" either, and the output left must be empty.
    helper.closeInput();
    const auto ending = helper.finish();
    EXPECT_EQ(ending.standardOutput, "");
    ASSERT_TRUE(WIFEXITED(ending.status));
    EXPECT_EQ(WEXITSTATUS(ending.status), 0);
}

// Without a display the helper cannot show its window: it says so and ends
// with the status the application tells apart from a file it cannot decode.
TEST_F(HelperProgramTest, WithoutADisplayItSaysSoAndEndsWithItsOwnStatus)
{
    // The first entry replaces the offscreen default; the two without "=" remove any display
    // inherited from the desktop running the test.
    test::HelperProcess helper({}, {"QT_QPA_PLATFORM=xcb", "DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(helper.started());
    // Nothing was read before this, so the empty output below also means that "ready" was never
    // sent.
    const auto ending = helper.finish();
    EXPECT_EQ(ending.standardOutput, "");
    ASSERT_TRUE(WIFEXITED(ending.status)) << "ended by signal " << WTERMSIG(ending.status);
    EXPECT_EQ(WEXITSTATUS(ending.status), turnvale::helperprotocol::noDisplayExitStatus);
    EXPECT_TRUE(ending.standardError.starts_with("[helper] could not show a window (no display): "))
        << ending.standardError;
    // Exactly one line feed: messages from the toolkit itself must not appear beside the helper's
    // line.
    EXPECT_EQ(std::count(ending.standardError.begin(), ending.standardError.end(), '\n'), 1) << ending.standardError;
}

} // namespace
} // namespace lumenhold
