/*
 * Drives the monitor controller through text commands, with a test rig in place of the window,
 * decoders, display refresh and clocks. A test sends a line, answers a pending open or decode by
 * hand, ticks the refresh link, then compares the reply lines, the decode requests and the
 * window's recorded state. Because answers arrive only when the test gives them, late, superseded
 * and missing ones can be staged exactly. Order matters: a load must be answered before a seek can
 * lead to a decode, and a tick is what first turns the seek into a request.
 */
#include "Lumenhold/MonitorController.h"

#include "Lumenhold/HelperLog.h"
#include "Lumenhold/StdinReader.h"
#include "tests/Lumenhold/FakeMonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <unistd.h>

namespace lumenhold {
namespace {

using Lines = std::vector<std::string>;
using test::ControllerRig;

const OpenOutcome opened1080{OpenOutcome::Opened{1920, 1080, 25.0, 10.0}};

// Collects helper log lines while it is in scope. The installed hook holds this object's address,
// so the destructor removes the hook before lines is destroyed. The tests declare it ahead of the
// rig, so it also outlives the rig.
class LogCapture {
public:
    LogCapture()
    {
        setHelperLogCaptureForTesting([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { setHelperLogCaptureForTesting({}); }
    Lines lines;
};

TEST(MonitorControllerCommandTest, RepliesAndErrorsFollowTheTable)
{
    struct Row {
        std::string line;
        Lines replies;
    };
    // The command is the text up to the first space and is case-sensitive. A known command whose
    // argument is missing or unreadable gets the same "err unknown" reply as an unknown one, and a
    // blank line gives an empty name. Leading spaces are skipped when naming the command, yet "
    // load /a.mov" is refused, so load must begin the line. Commands that have nothing to act on
    // before a load stay silent.
    const std::vector<Row> rows = {
        {"ping", {"pong 4242"}},
        {"ping extra words", {"pong 4242"}},
        {"crash", {"err crash ignored (release build)"}},
        {"foo bar", {"err unknown foo"}},
        {"Ping", {"err unknown Ping"}},
        {"", {"err unknown "}},
        {"   ", {"err unknown "}},
        {"seek", {"err unknown seek"}},
        {"seek x", {"err unknown seek"}},
        {"setvisible", {"err unknown setvisible"}},
        {"setvisible yes", {"err unknown setvisible"}},
        {"setsize", {"err unknown setsize"}},
        {" load /a.mov", {"err unknown load"}},
        {"seek 10 1.0 01:00:00:00", {}},
        {"tcstyle on=1", {}},
        {"setvisible 1", {}},
        {"setsize 0.5", {}},
        {"close", {}},
        {"front", {}},
        {"hide", {}},
        {"ping\t", {"err unknown ping\t"}}, // a tab belongs to the token
    };
    for (const Row& row : rows) {
        // A new rig for each row keeps one command's effect, such as a fed seek, out of the next
        // row.
        ControllerRig rig;
        rig.send(row.line);
        EXPECT_EQ(rig.lines, row.replies) << "'" << row.line << "'";
        EXPECT_EQ(rig.terminations, 0);
    }
}

TEST(MonitorControllerCommandTest, QuitSaysByeThenTerminates)
{
    ControllerRig rig;
    // The ready line comes from this call, not from building the controller; the command tests
    // above see no such line.
    rig.controller->writeReady();
    rig.send("quit");
    EXPECT_EQ(rig.lines, (Lines{"ready 4242", "bye"}));
    EXPECT_EQ(rig.terminations, 1);
}

TEST(MonitorControllerCommandTest, SeekFeedsTheClock)
{
    struct Row {
        std::string line;
        int64_t frame;
        double rate;
    };
    // The frame may carry a sign. A missing or unreadable rate counts as 1.0, an exponent is
    // accepted, and words after the timecode are ignored. No load is needed: the clock takes the
    // seek before any window exists.
    for (const Row& row : {Row{"seek 10", 10, 1.0}, Row{"seek 10 abc", 10, 1.0}, Row{"seek -3 -1.0", -3, -1.0},
                           Row{"seek +7 0 01:00:00:07 extra", 7, 0.0}, Row{"seek 5 2.5e-1", 5, 0.25}}) {
        ControllerRig rig;
        rig.hostSeconds = 12.5;
        rig.send(row.line);
        EXPECT_TRUE(rig.controller->haveTarget()) << row.line;
        EXPECT_EQ(rig.controller->lastFedFrame(), row.frame) << row.line;
        EXPECT_EQ(rig.controller->lastFedRate(), row.rate) << row.line;
    }
}

TEST(MonitorControllerCommandTest, TimecodeTextNeedsTheWindow)
{
    ControllerRig rig;
    rig.send("tcstyle on=1");
    // Unlike the style, this text is not kept for later: it arrives before there is an overlay to
    // hold it.
    rig.send("seek 1 1.0 01:00:00:01");
    EXPECT_EQ(rig.controller->timecodeText(), "") << "no overlay exists before the first load";
    rig.loadOpened();
    rig.send("seek 2 1.0 01:00:00:02");
    EXPECT_EQ(rig.window.overlayText, "01:00:00:02");
    EXPECT_TRUE(rig.window.overlayShown);
    EXPECT_TRUE(rig.window.overlayStyle.enabled) << "the style sent before the load holds";
    // With no timecode token the seek leaves the previous text standing instead of blanking it.
    rig.send("seek 3 1.0 ");
    EXPECT_EQ(rig.window.overlayText, "01:00:00:02") << "trailing space gives no token";
    rig.send("tcstyle on=0");
    EXPECT_FALSE(rig.window.overlayShown);
}

// The whole loop: lines written to a pipe, read back as the reader thread
// does (here on the test thread, after the writer has closed), handled in
// order.
TEST(MonitorControllerCommandTest, LinesFromAPipeAreHandledInOrderThenInputEndTerminates)
{
    ControllerRig rig;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Six lines cover a carriage return that must not stay in the command name, an empty line,
    // bytes that are not valid UTF-8 and a last line without a line feed. The seek succeeds
    // silently, so five replies are expected.
    const std::string input = "ping\r\nfoo\n\nseek 12 0.0 01:00:00:12\nbad \xff\xfe word\ncrash";
    // The whole input is small enough to sit in the pipe, so it can be written before anything
    // reads. Closing the write end afterwards is what lets the reader return.
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    bool ended = false;
    runStdinReader(
        fds[0], [&](std::string line) { rig.controller->handleCommandLine(line); }, [&] { ended = true; });
    ::close(fds[0]);
    EXPECT_TRUE(ended);
    EXPECT_EQ(rig.lines, (Lines{"pong 4242", "err unknown foo", "err unknown ", "err unknown bad",
                                "err crash ignored (release build)"}));
    EXPECT_EQ(rig.controller->lastFedFrame(), 12);
}

// Loading -------------------------------------------------------------------

TEST(MonitorControllerLoadTest, ASuccessfulLoadShowsTheWindowAndAnswersLoaded)
{
    ControllerRig rig;
    // Withdraws the wish to be visible first, so that the check below shows the load itself
    // restored it.
    rig.send("setvisible 0");
    rig.send("load /clips/my clip.mov");
    // The path is the rest of the line, spaces included, so it needs no quoting.
    EXPECT_EQ(rig.decoders.opened, (Lines{"/clips/my clip.mov"}));
    EXPECT_TRUE(rig.lines.empty());
    rig.answerOpen(opened1080);
    EXPECT_EQ(rig.lines, (Lines{"loaded 1920 1080 25.0 10.0"}));
    EXPECT_TRUE(rig.window.created);
    EXPECT_TRUE(rig.window.visible);
    // The first window is 640 wide and takes its height from the picture: 640 * 1080 / 1920 = 360.
    EXPECT_EQ(rig.window.frameRect.width, 640);
    EXPECT_EQ(rig.window.frameRect.height, 360);
    EXPECT_EQ(rig.window.aspect, (WindowSize{640, 360}));
    EXPECT_TRUE(rig.controller->wantsVisible()) << "a successful load wants the window shown again";
    EXPECT_TRUE(rig.controller->presenting());
    EXPECT_TRUE(rig.link.running());
    // The refresh link already runs, but there is no target until a seek arrives.
    EXPECT_FALSE(rig.controller->haveTarget());
}

TEST(MonitorControllerLoadTest, FailuresAnswerLoadfailWithTheLastReason)
{
    struct Row {
        std::vector<OpenOutcome> answers;
        std::string loggedReason;
    };
    const OpenOutcome unsupported{OpenOutcome::Unsupported{}};
    // Each row answers two backends in turn. A Failed reason is remembered and a later Unsupported
    // does not replace it, so "first" survives in the second row. When neither gives a reason, the
    // general text is logged.
    const std::vector<Row> rows = {
        {{unsupported, OpenOutcome{OpenOutcome::Failed{"ffmpeg open"}}}, "ffmpeg open"},
        {{OpenOutcome{OpenOutcome::Failed{"first"}}, unsupported}, "first"},
        {{unsupported, unsupported}, "no decoder could open the file"},
    };
    for (const Row& row : rows) {
        LogCapture log;
        ControllerRig rig(2);
        rig.send("load");
        for (const OpenOutcome& answer : row.answers)
            rig.answerOpen(answer);
        // A bare "load" is accepted with an empty path, and both backends are tried with it.
        EXPECT_EQ(rig.decoders.opened, (Lines{"", ""}));
        // The reply is the same for all three rows; the particular reason goes to the log alone.
        EXPECT_EQ(rig.lines, (Lines{"loadfail open"}));
        EXPECT_EQ(log.lines, (Lines{"[helper] no backend could open the file: " + row.loggedReason}));
        EXPECT_FALSE(rig.window.created);
    }
}

TEST(MonitorControllerLoadTest, TheFirstBackendThatOpensWins)
{
    ControllerRig rig(2);
    rig.send("load /a.mov");
    rig.answerOpen(opened1080);
    // The second backend is not asked once the first has opened the file.
    EXPECT_EQ(rig.decoders.opened.size(), 1u);
    EXPECT_EQ(rig.lines, (Lines{"loaded 1920 1080 25.0 10.0"}));
}

TEST(MonitorControllerLoadTest, OnlyTheNewestLoadIsAnswered)
{
    ControllerRig rig;
    rig.send("load /first.mov");
    rig.send("load /second.mov");
    // The rig answers the oldest pending open. That load has been replaced, so the answer must
    // produce no reply, and the decoder it opened must be closed or it would stay open unused.
    rig.answerOpen(opened1080); // the first answers late
    EXPECT_TRUE(rig.lines.empty());
    EXPECT_EQ(rig.decoders.closes, 1) << "a superseded decoder that opened is closed";
    rig.answerOpen(OpenOutcome{OpenOutcome::Opened{720, 576, 25.0, 4.0}});
    EXPECT_EQ(rig.lines, (Lines{"loaded 720 576 25.0 4.0"}));
    // 640 * 576 / 720 = 512.
    EXPECT_EQ(rig.window.frameRect.height, 512);

    rig.send("load /third.mov");
    rig.send("close");
    // Even a failure must stay silent here: a "loadfail" after "close" would answer a load that
    // has been withdrawn.
    rig.answerOpen(OpenOutcome{OpenOutcome::Failed{"ffmpeg open"}});
    EXPECT_EQ(rig.lines.size(), 1u) << "a load cancelled by close is never answered";
    EXPECT_FALSE(rig.window.visible);
    EXPECT_FALSE(rig.controller->wantsVisible());
}

TEST(MonitorControllerLoadTest, LoadingWhileFullScreenLeavesItFirst)
{
    ControllerRig rig;
    rig.loadOpened();
    rig.send("setsize fullscreen");
    rig.lines.clear();
    rig.send("load /b.mov");
    rig.answerOpen(OpenOutcome{OpenOutcome::Opened{1440, 1080, 25.0, 1.0}});
    // Full screen is left before the new size is applied, and the reader of these lines learns of
    // it before "loaded". The window then gets the normal first size, 640 * 1080 / 1440 = 480
    // high.
    EXPECT_EQ(rig.lines, (Lines{"fsstate 0", "loaded 1440 1080 25.0 1.0"}));
    EXPECT_FALSE(rig.controller->isFullScreen());
    EXPECT_EQ(rig.window.frameRect.width, 640);
    EXPECT_EQ(rig.window.frameRect.height, 480);
}

TEST(MonitorControllerLoadTest, UserClosingTheWindowSaysClosed)
{
    ControllerRig rig;
    rig.loadOpened();
    rig.send("seek 10 1.0");
    // Called directly, in place of the user closing the window. It closes the decoder, drops the
    // target and withdraws the wish to be visible, so a later "front" does not bring the window
    // back by itself.
    rig.controller->stopForClosedWindow();
    EXPECT_EQ(rig.lines.back(), "closed");
    EXPECT_FALSE(rig.controller->presenting());
    EXPECT_FALSE(rig.controller->haveTarget());
    EXPECT_EQ(rig.decoders.closes, 1);
    const std::size_t callsBefore = rig.window.calls.size();
    rig.send("front");
    EXPECT_EQ(rig.window.calls.size(), callsBefore) << "front does nothing while the window is not wanted";
    rig.send("setvisible 1");
    rig.send("front");
    EXPECT_EQ(rig.window.calls.back(), "show") << "the empty window shows once wanted again";
}

TEST(MonitorControllerLoadTest, VisibilityCommands)
{
    // Two things are kept apart: whether the window is wanted and whether it is on screen. "hide"
    // changes only the second, "setvisible" changes both, and "front" shows the window only while
    // it is wanted.
    ControllerRig rig;
    rig.send("front");
    rig.send("hide");
    EXPECT_TRUE(rig.window.calls.empty()) << "no window yet";
    rig.loadOpened();
    rig.send("hide");
    EXPECT_FALSE(rig.window.visible);
    EXPECT_TRUE(rig.controller->wantsVisible()) << "hide keeps the wish";
    rig.send("front");
    EXPECT_TRUE(rig.window.visible);
    rig.send("setvisible 0");
    EXPECT_FALSE(rig.window.visible);
    rig.send("front");
    EXPECT_FALSE(rig.window.visible);
    // A number other than 0 or 1 is accepted and counts as on, whereas a word such as "yes" is
    // refused.
    rig.send("setvisible 2");
    EXPECT_TRUE(rig.window.visible);
}

// Presentation ---------------------------------------------------------------

TEST(MonitorControllerPresentationTest, TargetFollowsTheFedClockForHalfASecond)
{
    struct Row {
        int64_t frame;
        double rate;
        double after; // seconds after the seek arrived
        std::optional<int64_t> target;
    };
    // The target is the fed frame plus seconds * rate * 25, with the part frame dropped: 0.2 s at
    // rate 1 adds 5, and 0.0399 s adds 0.9975, hence still 100. At the 0.5 s cap it adds 12.5,
    // giving 112. A tick from before the seek counts as no time passed, and running backwards
    // stops at frame 0. A rate that is not finite, or a sum beyond int64_t, gives no target at
    // all.
    const std::vector<Row> rows = {
        {100, 1.0, 0.2, 105},
        {100, 1.0, 0.9, 112}, // capped at 0.5 s
        {100, 1.0, -0.1, 100},
        {100, 0.0, 0.3, 100},
        {100, -1.0, 0.2, 95},
        {2, -1.0, 0.5, 0},
        {100, 2.0, 0.1, 105},
        {100, 1.0, 0.0399, 100},
        {100, std::nan(""), 0.2, std::nullopt},
        {100, std::numeric_limits<double>::infinity(), 0.2, std::nullopt},
        {INT64_MAX - 1, 1.0, 0.2, std::nullopt},
    };
    for (const Row& row : rows) {
        ControllerRig rig;
        rig.loadOpened();
        rig.hostSeconds = 50.0;
        // The rate goes through the command text, so "nan" and "inf" also pass the parser instead
        // of being set directly.
        rig.controller->handleCommandLine(fmt::format("seek {} {}", row.frame, row.rate));
        EXPECT_EQ(rig.controller->targetFrame(50.0 + row.after), row.target)
            << row.frame << " " << row.rate << " " << row.after;
    }
}

TEST(MonitorControllerPresentationTest, NothingIsDecodedBeforeTheFirstSeekAfterLoaded)
{
    ControllerRig rig;
    // This seek belongs to no file. The load clears it, so frame 5 of the new file is not
    // requested by the first tick.
    rig.send("seek 5 1.0");
    rig.loadOpened();
    rig.link.tick(100.1);
    EXPECT_TRUE(rig.decoders.requests.empty());
    rig.send("seek 5 0.0");
    rig.link.tick(100.1);
    EXPECT_EQ(rig.decoders.requests, (std::vector<int64_t>{5}));
}

TEST(MonitorControllerPresentationTest, OneDecodeInFlightAndTheNewestTargetWins)
{
    ControllerRig rig;
    rig.loadOpened();
    rig.hostSeconds = 200.0;
    rig.send("seek 10 1.0");
    rig.link.tick(200.0);
    rig.link.tick(200.04); // frame 11 wanted while 10 is in flight
    rig.link.tick(200.08); // frame 12 now
    // Ticks during a decode only move the wanted frame and do not queue requests, so a slow
    // decoder does not build up a backlog.
    EXPECT_EQ(rig.decoders.requests, (std::vector<int64_t>{10}));
    rig.answerDecode(10);
    EXPECT_EQ(rig.window.presented, (std::vector<int64_t>{10}));
    EXPECT_EQ(rig.controller->lastShownFrame(), 10);
    // The next request goes out as soon as the answer arrives, without waiting for a tick. Frame
    // 11 is skipped because 12 is the newest target.
    EXPECT_EQ(rig.decoders.requests, (std::vector<int64_t>{10, 12}));
    rig.answerDecode(12);
    rig.link.tick(200.08);
    EXPECT_EQ(rig.decoders.requests.size(), 2u) << "the frame on screen is not decoded again";
}

// The feed's reading may go on slower than the helper foresaw: a seek that
// goes on in the same direction lands behind the frame already chosen, shown
// or still decoding. Neither is taken back; a seek back (a loop's restart)
// and a hold or a stop (rate 0) are shown as they come.
TEST(MonitorControllerPresentationTest, PlayGoingOnTakesBackNoFrameShownOrDecoding)
{
    struct Row {
        const char* what;
        std::string second; // the seek after the one at frame 10
        std::vector<int64_t> presented;
    };
    const std::vector<Row> rows = {
        {"the same frame at half the pace", "seek 10 0.5", {11, 12}},
        {"the next frame at half the pace", "seek 11 0.5", {11, 12}},
        {"a jump back", "seek 9 1.0", {11, 12, 9}},
        {"a hold", "seek 10 0.0", {11, 12, 10}},
    };
    for (const Row& row : rows) {
        ControllerRig rig;
        rig.loadOpened();
        rig.hostSeconds = 200.0;
        rig.send("seek 10 1.0");
        // Ticks are given relative to the look-ahead constant, so the frame each one reaches
        // follows the clock's own setting.
        rig.link.tick(200.03 + turnvale::HelperFrameClock::lookAheadSeconds); // frame 11, due a tick ahead
        rig.answerDecode(11);
        rig.link.tick(200.07 + turnvale::HelperFrameClock::lookAheadSeconds); // frame 12, still decoding
        // The second seek arrives while 12 is in flight. It restarts the reading at its own frame,
        // so the next tick wants 10 or 11 in the half-pace rows, which is behind 12 and must be
        // passed over.
        rig.hostSeconds = 200.075;
        rig.send(row.second);
        rig.link.tick(200.076 + turnvale::HelperFrameClock::lookAheadSeconds);
        // Frame 12 is shown in all four rows, even after a jump back or a hold. Its answer may
        // itself start another request, so the loops keep answering until none is pending.
        rig.answerDecode(12);
        while (!rig.decoders.decodeAnswers.empty()) rig.answerDecode(rig.decoders.decodeAnswers.front().first);
        rig.link.tick(200.092 + turnvale::HelperFrameClock::lookAheadSeconds);
        while (!rig.decoders.decodeAnswers.empty()) rig.answerDecode(rig.decoders.decodeAnswers.front().first);
        EXPECT_EQ(rig.window.presented, row.presented) << row.what;
    }
}

// The decoder's answer for a target stands: an earlier frame (none is
// numbered the target, or it lies past the end) is not asked for again until
// the feed moves, nor is a target that came back without a picture, so a
// stopped clock costs nothing.
TEST(MonitorControllerPresentationTest, AnAnsweredTargetIsNotAskedAgain)
{
    ControllerRig rig;
    rig.loadOpened();
    rig.send("seek 300 0.0");
    rig.link.tick(100.0);
    rig.answerDecode(249); // past the end: the last frame
    rig.link.tick(100.02);
    // 249 is on screen, not 300, so comparing the shown frame with the target would ask again on
    // each tick. The controller has to remember which target was answered.
    EXPECT_EQ(rig.decoders.requests, (std::vector<int64_t>{300}));
    EXPECT_EQ(rig.window.presented, (std::vector<int64_t>{249}));

    rig.send("seek 20 0.0");
    rig.link.tick(100.04);
    rig.answerDecode(std::nullopt);
    rig.send("seek 20 0.0"); // the feed repeats itself
    rig.link.tick(100.06);
    EXPECT_EQ(rig.decoders.requests, (std::vector<int64_t>{300, 20}));
    EXPECT_TRUE(rig.decoders.decodeAnswers.empty());
    // With the target answered and the clock stopped, the link stops too, although the last answer
    // carried no picture.
    EXPECT_FALSE(rig.link.running());
    EXPECT_EQ(rig.window.presented, (std::vector<int64_t>{249})) << "no picture leaves the last one";

    rig.send("seek 21 0.0");
    rig.link.tick(100.08);
    EXPECT_EQ(rig.decoders.requests.back(), 21);
    rig.answerDecode(21);
    rig.send("seek 22 0.0");
    rig.link.tick(100.1);
    rig.answerDecode(21); // 22 is not in the file: 21 stays on screen
    EXPECT_EQ(rig.window.presented, (std::vector<int64_t>{249, 21})) << "the same picture is not handed over twice";
}

// A decode that comes back without the frame on screen at the target's time
// (no picture, or a later frame that is not the file's first) leaves the
// picture on screen; the file's first frame answers a target before it. The
// answer stands either way: the decoder has made its own retries.
TEST(MonitorControllerPresentationTest, OnlyTheFrameOnScreenAtTheTargetsTimeIsShown)
{
    struct Row {
        std::string what;
        int64_t target;
        std::optional<int64_t> answer;
        bool firstOfFile;
        bool shown;
    };
    const std::vector<Row> rows = {
        {"no picture", 50, std::nullopt, false, false},
        {"a later frame", 50, 100, false, false},
        {"the file's first frame, after the target", 0, 2, true, true},
        {"an earlier frame", 50, 48, false, true},
        {"the frame itself", 50, 50, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ControllerRig rig;
        rig.loadOpened();
        // Puts frame 20 on screen first, so a refused answer has a picture to leave in place and
        // presented still ends in 20.
        rig.send("seek 20 0.0");
        rig.link.tick(101);
        rig.answerDecode(20);
        rig.send(fmt::format("seek {} 0.0", row.target));
        rig.link.tick(102);
        // The flag decides between two late answers: frame 2 for target 0 is shown because the
        // file starts there, while frame 100 for target 50 is refused.
        rig.answerDecode(row.answer, row.firstOfFile);
        EXPECT_EQ(rig.window.presented.back(), row.shown ? *row.answer : 20);
        // This tick would send a second request if the answer had not settled the target.
        rig.link.tick(102.02);
        EXPECT_TRUE(rig.decoders.decodeAnswers.empty()) << "the answer stands";
        EXPECT_FALSE(rig.link.running()) << "at rest the picture holds";
    }
}

// The refresh runs only while the picture may still change: it stops once the
// target is answered and the clock is stopped or has run its half second past
// the last seek, and the next seek starts it again.
TEST(MonitorControllerPresentationTest, TheRefreshIdlesOnceThePictureCannotChange)
{
    struct Row {
        std::string seek;
        double tickAfter; // seconds after the seek
        bool answer;      // the decode has come back before the tick
        bool running;
    };
    // The link stops only when nothing is pending and the target can no longer move. At 0.6 s the
    // time is capped at 0.5 s, so 10 + 12.5 gives frame 22. That frame has not been shown, so the
    // tick requests it and the link keeps running.
    const std::vector<Row> rows = {
        {"seek 10 0.0", 0.02, true, false}, {"seek 10 0.0", 0.02, false, true}, // a decode in flight
        {"seek 10 1.0", 0.02, true, true},                                      // the clock runs
        {"seek 10 1.0", 0.6, true, true},                                       // target 22 is new: decoded first
        {"seek 10 -1.0", 0.3, true, true}, {"seek 10 nan", 0.02, true, false},  // no usable target
    };
    for (const Row& row : rows) {
        ControllerRig rig;
        rig.loadOpened();
        rig.hostSeconds = 50.0;
        rig.send(row.seek);
        // Any seek starts the link, even one with an unusable rate; it is the following tick that
        // finds nothing to do.
        ASSERT_TRUE(rig.link.running()) << row.seek;
        // The nan row has no target, so no request is made and there would be no decode to answer.
        if (row.seek != "seek 10 nan") {
            rig.link.tick(50.0);
            if (row.answer)
                rig.answerDecode(10);
        }
        rig.link.tick(50.0 + row.tickAfter);
        EXPECT_EQ(rig.link.running(), row.running) << row.seek << " after " << row.tickAfter;
    }

    ControllerRig rig;
    rig.loadOpened();
    rig.link.tick(100.0);
    EXPECT_FALSE(rig.link.running()) << "no seek since the load";
    rig.hostSeconds = 100.0;
    rig.send("seek 10 1.0");
    EXPECT_TRUE(rig.link.running());
    // Ticks fall in the middle of a frame to stay clear of rounding at its edges: step 0 is 0.02
    // s, or 0.5 frame, giving 10. Step 12 is 0.5 s, or 12.5 frames, giving 22, the last frame the
    // cap allows.
    for (int step = 0; step <= 12; ++step) { // frames 10 to 22, half a frame in
        ASSERT_TRUE(rig.link.running()) << step;
        rig.link.tick(100.02 + 0.04 * step);
        if (!rig.decoders.decodeAnswers.empty())
            rig.answerDecode(rig.decoders.decodeAnswers.front().first);
    }
    EXPECT_EQ(rig.controller->lastShownFrame(), 22);
    // Past the cap the target is still 22, which is already on screen, so this tick stops the
    // link.
    rig.link.tick(100.6);
    EXPECT_FALSE(rig.link.running()) << "half a second after the last seek the picture holds";
}

TEST(MonitorControllerPresentationTest, StaleDecodesAreDropped)
{
    ControllerRig rig;
    rig.loadOpened();
    rig.send("seek 10 0.0");
    rig.link.tick(100.0);
    rig.send("close");
    // The decode asked for before the close answers afterwards. It must present nothing in the
    // hidden window and must not leave the controller marked as decoding, which would block the
    // next request.
    rig.answerDecode(10);
    EXPECT_TRUE(rig.window.presented.empty());
    EXPECT_FALSE(rig.controller->decoding());
    EXPECT_EQ(rig.window.calls.back(), "hide");
    EXPECT_FALSE(rig.link.running());
}

TEST(MonitorControllerPresentationTest, StatisticsLineOncePerSecondWindow)
{
    LogCapture log;
    // The second argument turns the statistics on. Their window is measured with uptimeNanos,
    // which the test moves separately from the times passed to tick.
    ControllerRig rig(1, true);
    rig.loadOpened();
    rig.send("seek 0 1.0");
    rig.uptimeNanos = 1'000'000'000;
    rig.link.tick(100.0); // opens the window
    rig.uptimeNanos = 1'040'000'000;
    rig.answerDecode(0);
    rig.link.tick(100.04);
    rig.uptimeNanos = 1'100'000'000;
    rig.answerDecode(1); // a 60 ms gap
    rig.uptimeNanos = 2'000'000'000;
    rig.link.tick(100.04);
    // Frames 0 and 1 are shown at 1.04 s and 1.10 s, hence two shown and a 60 ms gap. The three
    // ticks include the one that opens the window and the one at 2.0 s that completes the second
    // and writes the line.
    EXPECT_EQ(log.lines, (Lines{"[helper] shown=2/s vsyncs=3/s maxGap=60ms"}));
}

TEST(MonitorControllerPresentationTest, StatisticsSwitchIsPresenceOfTheVariable)
{
    ::unsetenv("TURNVALE_RINGBUF_LOG");
    EXPECT_FALSE(statisticsLoggingEnabledFromEnvironment());
    ::setenv("TURNVALE_RINGBUF_LOG", "", 1);
    // An empty value and "0" both switch the logging on, since the variable's content is not
    // looked at. The test unsets it at the end so that later tests in this process do not inherit
    // it.
    EXPECT_TRUE(statisticsLoggingEnabledFromEnvironment());
    ::setenv("TURNVALE_RINGBUF_LOG", "0", 1);
    EXPECT_TRUE(statisticsLoggingEnabledFromEnvironment());
    ::unsetenv("TURNVALE_RINGBUF_LOG");
}

// Sizes ----------------------------------------------------------------------

TEST(MonitorControllerSizeTest, SizeCommandsScaleFitAndFillTheScreen)
{
    struct Row {
        int width, height;
        double scale;
        std::string name;
        WindowSize expected;
    };
    // A number scales the picture's pixels, divided by the screen's scale: 1920 * 0.25 / 2 = 240.
    // "fit" fills the visible area and keeps the shape: 1440 * 1080 / 1920 = 810, or for the
    // narrower picture the full height of 875 with 875 * 1440 / 1080 = 1166.7, rounded to 1167. An
    // unknown name or nan counts as 1.0, and a screen scale of 0 is treated as 2.
    const std::vector<Row> rows = {
        {1920, 1080, 2, "1.0", {960, 540}},   {1920, 1080, 2, "0.25", {240, 135}},
        {1920, 1080, 1, "1.0", {1920, 1080}}, {1920, 1080, 2, "2", {1920, 1080}},
        {1920, 1080, 2, "fit", {1440, 810}},  {1440, 1080, 2, "fit", {1167, 875}},
        {1920, 1080, 0, "big", {960, 540}},   {1920, 1080, 2, "nan", {960, 540}},
    };
    for (const Row& row : rows) {
        ControllerRig rig;
        rig.window.scale = row.scale;
        rig.loadOpened(row.width, row.height);
        rig.send("setsize " + row.name);
        EXPECT_EQ((WindowSize{rig.window.frameRect.width, rig.window.frameRect.height}), row.expected) << row.name;
        // Within the visible area as far as it fits.
        EXPECT_GE(rig.window.frameRect.x, 0);
        // The visible area begins at 25 and ends at 900. A window 1080 high cannot fit, so its
        // lower edge may go down to 900 - 1080 = -180, which keeps its top on screen.
        EXPECT_GE(rig.window.frameRect.y, std::min(25.0, 900 - row.expected.height));
    }
}

TEST(MonitorControllerSizeTest, FullScreenIsReportedOnceAndLeftBySizing)
{
    ControllerRig rig;
    rig.send("setsize fullscreen");
    EXPECT_TRUE(rig.lines.empty()) << "sizes before a load are ignored";
    rig.loadOpened();
    rig.lines.clear();
    rig.send("setsize fullscreen");
    rig.send("setsize fullscreen");
    // The repeated command changes nothing and so adds no second "fsstate 1".
    EXPECT_EQ(rig.lines, (Lines{"fsstate 1"}));
    EXPECT_EQ(rig.window.frameRect, rig.window.screen);
    EXPECT_TRUE(rig.window.opaque);
    // The aspect lock is lifted because the screen's shape need not match the picture's; leaving
    // full screen sets it again.
    EXPECT_EQ(rig.window.aspect, std::nullopt);
    rig.send("setsize 0.5");
    EXPECT_EQ(rig.lines, (Lines{"fsstate 1", "fsstate 0"}));
    // 480 + 480 / 2 = 720 and 315 + 270 / 2 = 450, the middle of a 1440 by 900 screen.
    EXPECT_EQ(rig.window.frameRect, (WindowRect{480, 315, 480, 270})) << "around the screen's centre";
    EXPECT_EQ(rig.window.aspect, (WindowSize{1920, 1080}));
    EXPECT_FALSE(rig.window.opaque);
}

TEST(MonitorControllerSizeTest, WithoutAScreen)
{
    ControllerRig rig;
    rig.loadOpened();
    // Removed only after the load, so the window exists and these commands are not ignored merely
    // for lack of one.
    rig.window.hasScreen = false;
    rig.send("setsize fullscreen");
    EXPECT_FALSE(rig.controller->isFullScreen());
    rig.send("setsize fit");
    // With no visible area to measure, "fit" falls back to a fixed 1280 by 720 for this picture.
    EXPECT_EQ(rig.window.frameRect.width, 1280);
    EXPECT_EQ(rig.window.frameRect.height, 720);
}

} // namespace
} // namespace lumenhold
