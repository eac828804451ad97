/*
 * Checks what probing a video reports: its size, frame rate, duration and timecode on standard
 * output, or one error line and a non-zero exit status. Clips are made with the ffmpeg tool, then
 * read either by calling probeVideo in this process or by starting the helper program with
 * --probe. The in-process tests compare whole reports, so the order of the lines and their line
 * feeds count as well. The helper tests add what only a real process can show, namely argument
 * handling, the environment and the exit status.
 */
#include "Lumenhold/ProbeMode.h"

#include "tests/Lumenhold/HelperProcess.h"
#include "tests/Lumenhold/LumenholdTestSupport.h"

#include <gtest/gtest.h>

namespace lumenhold {
namespace {

class ProbeModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so the tests below need no
        // check of their own.
        if (!test::haveFfmpegTool())
            GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    }

    // The framework builds a new fixture object for each test, so no test sees files another one
    // wrote here.
    test::TemporaryFolder folder;
};

TEST_F(ProbeModeTest, PrintsTheFactsAndAWellFormedTimecode)
{
    test::ClipOptions options;
    options.extraArguments = "-timecode 01:00:00:00";
    const auto path = test::sharedNumberedClip(options);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(probeVideo(path),
              (ProbeReport{"width=64\nheight=48\nfps=25.0\nduration=2.0\ntimecode=01:00:00:00\n", "", 0}));

    options.rate = "30000/1001";
    options.extraArguments = "-timecode '00:59:58;02'";
    const auto dropFrame = test::sharedNumberedClip(options);
    ASSERT_FALSE(dropFrame.empty());
    const ProbeReport report = probeVideo(dropFrame);
    EXPECT_EQ(report.exitStatus, 0);
    // The rate is printed in full rather than as 29.97. The duration is matched only by its start:
    // 50 frames at 30000/1001 last 50 x 1001 / 30000 = 1.668 seconds.
    EXPECT_TRUE(report.standardOutput.starts_with("width=64\nheight=48\nfps=29.97002997002997\nduration=1.66"))
        << report.standardOutput;
    EXPECT_TRUE(report.standardOutput.ends_with("\ntimecode=00:59:58;02\n")) << report.standardOutput;
}

// A tag is printed only if it has at most 16 characters and none that the table shows refused: a
// space, a letter or a plus sign. Digits, colons and a full stop pass. The container's tag wins
// over the video stream's, which is used when the container has none. A refused tag drops just its
// own line; the report still succeeds with status 0.
TEST_F(ProbeModeTest, TimecodeTagRules)
{
    struct Row {
        std::string name;
        std::string tags;
        std::string timecodeLine; // empty: no line
    };
    const std::vector<Row> rows = {
        {"dot.mkv", "-metadata timecode=01:00:00.05", "timecode=01:00:00.05\n"},
        {"stream.mkv", "-metadata:s:v:0 timecode=02:00:00:00", "timecode=02:00:00:00\n"},
        {"both.mkv", "-metadata timecode=01:00:00:00 -metadata:s:v:0 timecode=02:00:00:00",
         "timecode=01:00:00:00\n"},
        {"space.mkv", "-metadata 'timecode=01 00 00 00'", ""},
        {"letter.mkv", "-metadata timecode=01:00:00:0A", ""},
        {"plus.mkv", "-metadata timecode=+01:00:00:00", ""},
        {"long.mkv", "-metadata timecode=01:00:00:00:00:00", ""}, // 17 characters
        {"sixteen.mkv", "-metadata timecode=1:00:00:00:00:00", "timecode=1:00:00:00:00:00\n"},
        {"none.mkv", "", ""},
    };
    // One ffmpeg run writes every clip.
    std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=0.2";
    // ffmpeg applies output options to the next file name only, so the codec is repeated for each
    // clip. The single quotes keep the shell from splitting the path.
    for (const Row& row : rows)
        command += " -c:v mpeg4 " + row.tags + " '" + (folder.path() / row.name).string() + "'";
    ASSERT_EQ(std::system((command + " </dev/null").c_str()), 0) << command;
    for (const Row& row : rows) {
        const auto path = folder.path() / row.name;
        EXPECT_EQ(probeVideo(path),
                  (ProbeReport{"width=64\nheight=48\nfps=25.0\nduration=0.2\n" + row.timecodeLine, "", 0}))
            << row.name;
    }
}

// A file that exists but holds only sound gets the same answer as one that is missing.
TEST_F(ProbeModeTest, UnreadableFilesSayCannotRead)
{
    const auto audio = folder.path() / "tone.wav";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i sine=duration=0.2 '" + audio.string()
                           + "' </dev/null")
                              .c_str()),
              0);
    for (const std::filesystem::path& path : {folder.path() / "missing.mov", audio}) {
        EXPECT_EQ(probeVideo(path), (ProbeReport{"", "probe: cannot read " + path.string() + "\n", 1}));
    }
}

// A list that names another file is not followed: the helper reads the one
// file it was given and nothing else.
TEST_F(ProbeModeTest, OpensNoFileBesidesTheOneGiven)
{
    const auto clip = test::sharedNumberedClip(test::ClipOptions{});
    ASSERT_FALSE(clip.empty());
    std::filesystem::copy_file(clip, folder.path() / "clip.mov");
    // The temporary stream is closed at the end of this statement, so the list is complete on disk
    // before the helper starts. The clip it names really exists beside it, so a missing target
    // cannot be what causes the refusal.
    std::ofstream(folder.path() / "list.ffconcat") << "ffconcat version 1.0\nfile clip.mov\n";
    test::HelperProcess helper({"--probe", "list.ffconcat"}, {}, folder.path().string());
    ASSERT_TRUE(helper.started());
    const auto ending = helper.finish();
    EXPECT_EQ(ending.standardOutput, "");
    EXPECT_EQ(ending.standardError, "probe: cannot read list.ffconcat\n");
    // WEXITSTATUS has a meaning only after a normal exit, so a helper killed by a signal has to
    // stop the test here.
    ASSERT_TRUE(WIFEXITED(ending.status));
    EXPECT_EQ(WEXITSTATUS(ending.status), 1);
}

TEST_F(ProbeModeTest, TheProgramsProbeModeExitStatuses)
{
    test::ClipOptions options;
    options.extraArguments = "-timecode 01:00:00:00";
    const auto clip = test::sharedNumberedClip(options);
    ASSERT_FALSE(clip.empty());
    const auto missing = folder.path() / "missing file.mov";
    struct Row {
        std::vector<std::string> arguments;
        std::string standardOutput;
        std::string standardError;
        int exitStatus;
    };
    // Arguments around --probe and its path are ignored. An unreadable file ends with status 1, a
    // missing path argument with status 2.
    const std::vector<Row> rows = {
        {{"--probe", clip.string()}, "width=64\nheight=48\nfps=25.0\nduration=2.0\ntimecode=01:00:00:00\n", "", 0},
        {{"ignored", "--probe", clip.string(), "more"},
         "width=64\nheight=48\nfps=25.0\nduration=2.0\ntimecode=01:00:00:00\n", "", 0},
        {{"--probe", missing.string()}, "", "probe: cannot read " + missing.string() + "\n", 1},
        {{"--probe"}, "", "probe: --probe needs a file path\n", 2},
        {{"x", "--probe"}, "", "probe: --probe needs a file path\n", 2},
    };
    for (const Row& row : rows) {
        // German number formatting writes a decimal comma, yet the expected output keeps the point
        // in 25.0 and 2.0.
        test::HelperProcess helper(row.arguments, {"LC_ALL=de_DE.UTF-8"});
        ASSERT_TRUE(helper.started());
        const auto ending = helper.finish();
        EXPECT_EQ(ending.standardOutput, row.standardOutput);
        EXPECT_EQ(ending.standardError, row.standardError);
        ASSERT_TRUE(WIFEXITED(ending.status));
        EXPECT_EQ(WEXITSTATUS(ending.status), row.exitStatus);
    }
}

} // namespace
} // namespace lumenhold
