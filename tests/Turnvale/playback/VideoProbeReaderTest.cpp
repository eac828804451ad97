/*
 * Pins down how a reference video's properties are obtained: the parsing of key=value probe text
 * and of timecodes, the lookup of the helper beside the program, and the running of that helper as
 * a child process. The parsing tests feed strings straight in, while the fixture writes small
 * shell scripts and runs them through runHelperProbe, so output, exit status and deadline meet in
 * one Outcome. A default Outcome, with no probe and timedOut false, stands for every failure but
 * the deadline.
 */
#include "Turnvale/playback/VideoProbeReader.h"

#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/playback/VideoMonitorClient.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace turnvale {
namespace {

namespace vpr = VideoProbeReader;

TEST(VideoProbeReaderTest, ParsingProbeOutput)
{
    const auto full = vpr::parseProbeOutput("width=1920\nheight=1080\nfps=25.0\nduration=12.0\ntimecode=01:00:00:00\n");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->naturalSize, (VideoProbe::Size{1920, 1080}));
    EXPECT_EQ(full->nominalFrameRate, 25.0);
    EXPECT_EQ(full->durationSeconds, 12.0);
    EXPECT_EQ(full->startTimecodeSeconds, 3600.0);

    // Only width, height and fps are required. The blank line, the line without "=" and the
    // unknown key, whose value itself holds "=", are all skipped, and the two absent fields fall
    // back to 0 and to nothing.
    const auto bare = vpr::parseProbeOutput("width=1920\n\nheight=1080\nfps=25.0\nnoise line\nother=a=b\n");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->durationSeconds, 0.0);
    EXPECT_EQ(bare->startTimecodeSeconds, std::nullopt);

    struct Row {
        const char* what;
        std::string text;
    };
    // One bad required field rejects the whole text. A repeated key is refused even when both
    // values agree, and keys and values are not trimmed, so a space or a carriage return is enough
    // to fail.
    const std::vector<Row> rejected = {
        {"no fps", "width=1920\nheight=1080\n"},
        {"width twice", "width=1920\nwidth=1920\nheight=1080\nfps=25\n"},
        {"space before =", "width =1920\nheight=1080\nfps=25\n"},
        {"carriage returns", "width=1920\r\nheight=1080\r\nfps=25\r\n"},
        {"zero width", "width=0\nheight=1080\nfps=25\n"},
        {"fps above 1000", "width=1920\nheight=1080\nfps=1000.5\n"},
        {"height above 65536", "width=1920\nheight=65537\nfps=25\n"},
        {"nan fps", "width=1920\nheight=1080\nfps=nan\n"},
    };
    for (const auto& row : rejected)
        EXPECT_EQ(vpr::parseProbeOutput(row.text), std::nullopt) << row.what;

    // Optional fields are lenient: a negative or huge duration becomes 0 and an unreadable
    // timecode becomes nothing, while the probe itself still stands.
    EXPECT_EQ(vpr::parseProbeOutput("width=2\nheight=2\nfps=25\nduration=-1\n")->durationSeconds, 0.0);
    EXPECT_EQ(vpr::parseProbeOutput("width=2\nheight=2\nfps=25\nduration=4e7\n")->durationSeconds, 0.0);
    EXPECT_EQ(vpr::parseProbeOutput("width=2\nheight=2\nfps=25\ntimecode=junk\n")->startTimecodeSeconds, std::nullopt);
}

TEST(VideoProbeReaderTest, ParsingTimecodes)
{
    struct Row {
        const char* text;
        double fps;
        std::optional<double> seconds;
    };
    // With ";" at 29.97, two frame numbers are dropped each minute except every tenth: one hour is
    // 108000 - 2 * 54 = 107892 frames. At 59.94 four are dropped. With ":" the count is plain at
    // the rounded rate, so 00:01:00:02 at 23.976 is 24 * 60 + 2 = 1442, yet the division uses the
    // real rate.
    const std::vector<Row> rows = {
        {"01:00:00;00", 29.97, 107892 / 29.97},
        {"00:01:00;02", 29.97, 1800 / 29.97},
        {"00:01:00;04", 59.94, (3600 + 4 - 4) / 59.94},
        {"00:01:00:02", 23.976, 1442 / 23.976},
        {"00:01:00:02", 25.0, 1502 / 25.0},
        {"10:00:00:00", 23.976, 864000 / 23.976},
        {"01:00:00:25", 25.0, std::nullopt},
        {"01:00:00.00", 25.0, std::nullopt},
        {"24:00:00:00", 25.0, 86400.0},
        {"1:2:3:4", 25.0, (25 * (60 * 62 + 3) + 4) / 25.0},
        {"01:60:00:00", 25.0, std::nullopt},
        {"-1:00:00:00", 25.0, std::nullopt},
        {"01:00:00:00:00", 25.0, std::nullopt},
        {"01:00:00:00", 0.3, std::nullopt},
        {"01:00:00:00", 0.0, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " @ " + std::to_string(row.fps));
        const auto seconds = vpr::parseTimecode(row.text, row.fps);
        // Must be an ASSERT: the values are dereferenced below, and an empty one has none to
        // compare.
        ASSERT_EQ(seconds.has_value(), row.seconds.has_value());
        if (seconds) {
            EXPECT_DOUBLE_EQ(*seconds, *row.seconds);
        }
    }
    EXPECT_NEAR(*vpr::parseTimecode("01:00:00;00", 29.97), 3600.0, 1e-9);
}

TEST(VideoProbeReaderTest, AMissingHelperAnswersNothing)
{
    // No helper sits beside the test executable: no probe, not timed out, on the main queue.
    ManualMainQueue mainQueue;
    std::optional<vpr::Outcome> outcome;
    vpr::probeViaHelper("/media/a.mov", mainQueue, [&](vpr::Outcome o) { outcome = o; });
    // Still empty here: the answer may not arrive inside the call, only once the queue runs.
    EXPECT_FALSE(outcome);
    mainQueue.runPending();
    EXPECT_EQ(outcome, vpr::Outcome{});
}

TEST(VideoHelperLocationTest, TheHelperIsFoundBesideTheProgramOnly)
{
    const testsupport::ScratchFolder scratch("turnvale-beside");
    const std::string folder = scratch.path().string();
    EXPECT_EQ(VideoMonitorClient::helperExecutableBeside(folder + "/turnvale"), std::nullopt);
    std::filesystem::create_directory(folder + "/lumenhold");
    EXPECT_EQ(VideoMonitorClient::helperExecutableBeside(folder + "/turnvale"), std::nullopt); // a folder is no helper
    std::filesystem::remove(folder + "/lumenhold");
    // The temporary stream closes at the end of this statement, so the file exists before the
    // lookup. It gets no execute permission, and is found all the same.
    std::ofstream(folder + "/lumenhold") << "#!/bin/sh\n";
    EXPECT_EQ(VideoMonitorClient::helperExecutableBeside(folder + "/turnvale"), folder + "/lumenhold");
    // A program path that is not absolute finds nothing, with or without a folder in it.
    EXPECT_EQ(VideoMonitorClient::helperExecutableBeside("turnvale"), std::nullopt);
    EXPECT_EQ(VideoMonitorClient::helperExecutableBeside("bin/turnvale"), std::nullopt);
}

// Stand-in helpers written as shell scripts, so that exit codes, signals and
// deadlines can be shown without the real helper.
class HelperProbeFixture : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& body)
    {
        // The stream must be closed before the script is launched, as Linux refuses to execute a
        // file still open for writing; the temporary sees to that. The mode then lets the owner
        // execute it.
        const std::string path = folder_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0700);
        return path;
    }

    vpr::Outcome run(const std::string& helper, vpr::HelperProbeLimits limits = {})
    {
        return vpr::runHelperProbe(helper, "/media/ref clip.mov", [this](std::string_view line) {
            logged.emplace_back(line);
        }, limits);
    }

    // Declared before folder_, which is initialised from it; members are built in declaration
    // order.
    const testsupport::ScratchFolder scratch_{"turnvale-probe"};
    const std::string folder_ = scratch_.path().string();
    std::vector<std::string> logged;
};

TEST_F(HelperProbeFixture, AGoodProbe)
{
    // The arguments arrive as two words, the path with its space intact.
    const auto helper = script("good", R"([ "$1" = "--probe" ] && [ "$2" = "/media/ref clip.mov" ] || exit 9
echo "noise on stderr" >&2
printf 'width=1280\nheight=720\nfps=29.97\nduration=4.004\ntimecode=00:59:59;28\n')");
    const auto outcome = run(helper);
    ASSERT_TRUE(outcome.probe);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.probe->naturalSize, (VideoProbe::Size{1280, 720}));
    // 00:59:59;28 counts 107998 frames less 108 dropped, 107890 in all, which is two frames short
    // of the hour.
    EXPECT_NEAR(*outcome.probe->startTimecodeSeconds, 3600.0 - 2 / 29.97, 0.001);
}

TEST_F(HelperProbeFixture, FailuresGiveNoProbe)
{
    // Complete, valid output, so that only the exit status or the signal can be what loses the
    // probe.
    const std::string good = "printf 'width=1\\nheight=1\\nfps=25\\n'";
    EXPECT_EQ(run(script("status", good + "; exit 1")), vpr::Outcome{});
    EXPECT_EQ(run(script("signal", good + "; kill -9 $$")), vpr::Outcome{});
    // Byte 0xFF never occurs in UTF-8. As an unknown key the line would otherwise be ignored, yet
    // here it costs the whole answer.
    EXPECT_EQ(run(script("utf8", "printf 'width=1\\nheight=1\\nfps=25\\nx=\\377\\n'")), vpr::Outcome{});
    EXPECT_EQ(run(script("rejected", "echo width=1")), vpr::Outcome{});
    EXPECT_TRUE(logged.empty());

    EXPECT_EQ(run(folder_ + "/missing"), vpr::Outcome{});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("helper probe failed to launch: ", 0), 0u);
}

// A helper that ignores SIGTERM, or leaves a grandchild holding the pipe, must
// not keep the caller waiting past the deadline and its grace period.
TEST_F(HelperProbeFixture, TheDeadlineEndsAStuckHelper)
{
    const vpr::HelperProbeLimits quick{std::chrono::milliseconds(200), std::chrono::milliseconds(200)};
    // An ignored signal stays ignored in child processes, so neither the shell nor its sleep
    // reacts to SIGTERM.
    const auto stubborn = run(script("stubborn", "trap '' TERM\nwhile :; do sleep 1; done"), quick);
    EXPECT_EQ(stubborn, (vpr::Outcome{std::nullopt, true}));

    // exec replaces the shell, so the signal reaches sleep itself, which dies of it; the outcome
    // is a time-out all the same.
    const auto polite = run(script("polite", "exec sleep 30"), quick);
    EXPECT_EQ(polite, (vpr::Outcome{std::nullopt, true}));

}

// The helper answered and exited, but left a process holding the pipe: its
// answer counts at once, without waiting for the deadline.
TEST_F(HelperProbeFixture, AGrandchildHoldingThePipeDoesNotDelayTheAnswer)
{
    const auto started = std::chrono::steady_clock::now();
    // The background subshell inherits stdout, so the pipe reaches no end of file when the script
    // exits.
    const auto orphan = run(script("orphan", "printf 'width=1\\nheight=1\\nfps=25\\n'\n(trap '' TERM; sleep 8) &\nexit 0"));
    ASSERT_TRUE(orphan.probe);
    EXPECT_FALSE(orphan.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)); // the grandchild lives 8 s
}

} // namespace
} // namespace turnvale
