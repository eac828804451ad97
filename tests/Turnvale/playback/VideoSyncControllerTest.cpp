#include "Turnvale/playback/VideoSyncController.h"

#include "Turnvale/platform/ManualMainQueue.h"
#include "VideoTestSupport.h"
#include "tests/Turnvale/playback/HelperPicture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace turnvale {
namespace {

using testing::FakeHelperLink;
using testing::ManualTimerFactory;
using Seek = FakeHelperLink::Seek;

const std::string defaultStyle =
    "tcstyle on=1 size=0.07 x=0.5 y=0.9 color=FFFFFFFF box=1 boxcolor=000000A6 font=Helvetica_Neue";

// Calls a link callback the way the client does: through a copy.
template <typename Callback, typename... Args>
void fire(const Callback& callback, Args... args)
{
    const auto copy = callback;
    ASSERT_TRUE(copy);
    copy(args...);
}

struct SyncFixture : ::testing::Test {
    FakeHelperLink link;
    ManualMainQueue mainQueue;
    ManualTimerFactory timers;
    std::vector<std::string> alerts;
    std::vector<bool> presentation;
    std::vector<std::string> logLines;
    std::optional<HeardPosition> clock; // the fake engine clock, moved by hand
    VideoSyncController controller{VideoSyncController::Environment{
        link, mainQueue, timers, [this](const std::string& text) { alerts.push_back(text); },
        [this](bool fullScreen) { presentation.push_back(fullScreen); },
        [this](std::string_view line) { logLines.emplace_back(line); }}};

    // What the main window does when a video is spotted.
    void spot(const std::string& path, double offset = 0.0)
    {
        controller.baseOffsetSeconds = offset;
        controller.nudgeFrames = 0;
        controller.close();
        controller.renderedClock = [this] { return clock; };
        controller.timecodeFormatter = [](double t) { return fmt::format("TC{:.2f}", t); };
        controller.currentURL = path;
        controller.installEscMonitor();
        controller.open();
    }
    void spotAndLoad(double fps, double offset = 0.0)
    {
        spot("/media/ref/clip.mov", offset);
        link.answer(VideoHelperLink::LoadedInfo{1920, 1080, fps, 10.0});
    }
    void tick()
    {
        ASSERT_TRUE(timers.tick) << "no feed running";
        timers.tick();
    }
};

TEST(VideoSyncControllerMath, FeedIntervalIsHalfAFrameNeverBelow8ms)
{
    EXPECT_EQ(VideoSyncController::feedIntervalMicroseconds(1.0 / 30.0), 16666);
    EXPECT_EQ(VideoSyncController::feedIntervalMicroseconds(1.0 / 120.0), 8000);
    EXPECT_EQ(VideoSyncController::feedIntervalMicroseconds(1001.0 / 24000.0), 20854);
    EXPECT_EQ(VideoSyncController::feedIntervalMicroseconds(1.0 / 25.0), 20000);
    EXPECT_EQ(VideoSyncController::feedIntervalMicroseconds(0.0), 8000);
}

TEST(VideoSyncControllerMath, FramesRoundHalvesAwayFromZero)
{
    EXPECT_EQ(VideoSyncController::frameAt(25.0, 0.5), 13); // not the even 12
    EXPECT_EQ(VideoSyncController::frameAt(25.0, 0.0), 0);
    EXPECT_EQ(VideoSyncController::frameAt(25.0, 0.46), 12);
    EXPECT_EQ(VideoSyncController::frameAt(25.0, 1e300), std::numeric_limits<std::int64_t>::max());
}

// A busy machine: the reading's pace flips between the nominal one and half of
// it from one display frame to the next (it catches up with a sound it keeps
// meeting), the display frames and the feed's beats come late, and the lines
// reach the helper late and unevenly. The helper chooses each refresh's frame
// one refresh ahead, at the pace it was last given. Playing forward, the
// picture never goes back but at a loop's restart, never shows a frame past
// its Out point, and stays with the reading.
TEST(VideoSyncControllerFeed, UnderAFlickeringPaceThePictureNeverGoesBack)
{
    constexpr double fps = 25;
    struct Row {
        const char* what;
        std::optional<double> loopSeconds; // the loop's length from 10 s
    };
    for (const Row& row : {Row{"play that runs on", std::nullopt}, Row{"a loop of 15 frames", 0.6},
                           Row{"a loop of 3 frames", 0.12}}) {
        SCOPED_TRACE(row.what);
        std::uint32_t seed = 4242;
        const auto random = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<double>(seed >> 8) / 16777216.0;
        };
        std::optional<double> lastSample;
        if (row.loopSeconds)
            lastSample = 10 + *row.loopSeconds - 1.0 / 48000;
        const std::int64_t lastFrame = lastSample ? VideoSyncController::frameAt(fps, *lastSample) : INT64_MAX;
        std::optional<HeardPosition> reading;
        picturetest::HelperPicture picture(fps, [&reading] { return reading; }, 0.007);
        double position = 10;
        double nextDisplay = 0;
        double lastDisplay = 0;
        double nextFeed = 0;
        bool restarted = false;
        std::optional<std::int64_t> lastShown;
        int backs = 0;
        for (double now = 0; now < 20; now += 0.001) {
            if (now >= nextDisplay) {
                const double pace = reading && random() < 0.5 ? 0.5 : 1.0;
                position += (now - lastDisplay) * (reading ? reading->rate : 1.0);
                if (lastSample && position > *lastSample) {
                    position = 10;
                    restarted = true;
                }
                reading = HeardPosition{position, pace, lastSample};
                lastDisplay = now;
                nextDisplay += 0.016 + 0.004 * random();
            }
            if (now >= nextFeed) {
                picture.feed(now, 0.015 * random());
                nextFeed += 0.02 + 0.01 * random();
            }
            const std::optional<std::int64_t> shown = picture.shown(now);
            if (!shown)
                continue;
            if (lastShown && *shown < *lastShown) {
                if (!restarted) {
                    ++backs;
                    ADD_FAILURE() << "back from frame " << *lastShown << " to " << *shown << " at " << now << " s";
                }
                restarted = false;
            }
            EXPECT_LE(*shown, lastFrame) << "past the Out point at " << now;
            if (!restarted) {
                EXPECT_LE(std::abs(static_cast<double>(*shown) - position * fps), 2.0) << "left the reading at " << now;
            }
            lastShown = shown;
        }
        EXPECT_EQ(backs, 0);
    }
}

// The helper's rule for a seek: while play goes on in one direction the
// frame it chose stands; a seek back, a turn and a hold or a stop (rate 0) are
// shown as they come.
TEST(VideoSyncControllerFeed, TheHelperTakesBackNoFrameWhilePlayGoesOn)
{
    struct Row {
        const char* what;
        std::int64_t frame;
        double rate;
        std::int64_t expected; // a refresh just after the second seek
    };
    const std::vector<Row> rows = {
        {"the same frame at half the pace", 100, 0.5, 101},
        {"the frame shown", 101, 1.0, 101},
        {"past it", 102, 1.0, 102},
        {"a hold", 100, 0.0, 100},
        {"a jump back (a loop's restart)", 99, 1.0, 99},
        {"a turn", 100, -1.0, 100},
    };
    for (const Row& row : rows) {
        HelperFrameClock clock;
        clock.seek(100, 1.0, 0.0);
        // The refresh shown at 0.041 s is worked out at 0.025 s: frame 101.
        const auto ahead = clock.target(25, 0.025 + HelperFrameClock::lookAheadSeconds);
        ASSERT_EQ(ahead, 101);
        clock.chose(*ahead);
        clock.seek(row.frame, row.rate, 0.03);
        EXPECT_EQ(clock.target(25, 0.031 + HelperFrameClock::lookAheadSeconds), row.expected) << row.what;
    }
}

// Where the pass ends, the helper is given no frame past its last sample's,
// and no rate its longest extrapolation could carry past it; reverse play and
// play that runs on are not bounded.
TEST(VideoSyncControllerFeed, TheFeedGivesNoFramePastThePassesEnd)
{
    struct Row {
        const char* what;
        double seconds;
        double rate;
        std::optional<double> lastSeconds;
        double offset;
        std::int64_t frame;
    };
    const std::vector<Row> rows = {
        {"runs on", 4.0, 1.0, std::nullopt, 0, 100},
        {"half a second from the end", 4.0, 1.0, 4.5, 0, 100},
        {"a frame from the end", 4.44, 1.0, 4.5, 0, 111},
        {"standing on the Out point, half-way between frames", 4.5, 0.0, 4.5 - 1.0 / 48000, 0, 112},
        {"standing on the Out point, with an offset", 4.5, 0.0, 4.5 - 1.0 / 48000, 0.02, 113},
        {"past it", 4.6, 1.0, 4.5, 0, 113},
        {"at half the pace", 4.4, 0.5, 4.5, 0, 110},
        {"reverse", 4.6, -1.0, 4.5, 0, 115},
    };
    for (const Row& row : rows) {
        const auto seek = VideoSyncController::seekFor(25, row.seconds, row.rate, row.lastSeconds, row.offset);
        EXPECT_EQ(seek.frame, row.frame) << row.what;
        // However long the helper moves it on by itself.
        HelperFrameClock clock;
        clock.seek(seek.frame, seek.rate, 0);
        const std::int64_t furthest = *clock.target(25, 10);
        if (row.lastSeconds && row.rate >= 0)
            EXPECT_LE(furthest, VideoSyncController::frameAt(25, *row.lastSeconds + row.offset)) << row.what;
        else
            EXPECT_EQ(seek.rate, row.rate) << row.what;
    }
}

// Near a loop's end the helper is held back, and the feed gives it the frame
// due a refresh ahead; once the pace drops it no longer is, and the frame
// given a beat before stands. A restart gives the In point's frame.
TEST_F(SyncFixture, NearTheEndADroppingPaceGivesNoEarlierFrame)
{
    spotAndLoad(25.0);
    const double lastSample = 10.6 - 1.0 / 48000; // frame 265
    clock = HeardPosition{10.328, 1.0, lastSample}; // frame 258.2, due a refresh ahead 258.6
    tick();
    clock = HeardPosition{10.332, 0.5, lastSample};
    tick();
    clock = HeardPosition{10.0, 1.0, lastSample}; // the restart
    tick();
    ASSERT_EQ(link.seeks.size(), 3u);
    EXPECT_EQ(link.seeks[0].frame, 259);
    EXPECT_EQ(link.seeks[1].frame, 259);
    EXPECT_EQ(link.seeks[1].rate, 0.5);
    EXPECT_EQ(link.seeks[2].frame, 250);
}

TEST_F(SyncFixture, OpeningSendsTheStyleAndStartsTheFeed)
{
    spotAndLoad(25.0);
    ASSERT_EQ(link.loads.size(), 1u);
    EXPECT_EQ(link.loads[0].path, "/media/ref/clip.mov");
    EXPECT_FALSE(link.loads[0].isRecovery);
    EXPECT_EQ(link.sent, (std::vector<std::string>{"close", defaultStyle})); // the spot closes first
    EXPECT_EQ(timers.intervals.back(), std::chrono::microseconds(20000));
    EXPECT_DOUBLE_EQ(controller.frameDurationSeconds(), 0.04);
    EXPECT_EQ(logLines.back(), "[VideoSync] opened clip.mov via helper 1920x1080 fps=25.000");
    EXPECT_TRUE(alerts.empty());
}

TEST_F(SyncFixture, ZeroFpsFromTheHelperMeansThirty)
{
    spotAndLoad(0.0);
    EXPECT_DOUBLE_EQ(controller.frameDurationSeconds(), 1.0 / 30.0);
    EXPECT_EQ(timers.intervals.back(), std::chrono::microseconds(16666));
    clock = HeardPosition{1.0, 1.0, {}};
    tick();
    EXPECT_EQ(link.seeks.back().frame, 30);
}

TEST_F(SyncFixture, TheFeedSendsOnlyWhenFrameOrRateChanges)
{
    spotAndLoad(25.0);
    tick(); // no snapshot yet: nothing
    EXPECT_TRUE(link.seeks.empty());

    clock = HeardPosition{0.96, 1.0, {}};
    tick();
    tick();
    clock = HeardPosition{0.97, 1.0, {}}; // still frame 24
    tick();
    EXPECT_EQ(link.seeks, (std::vector<Seek>{{24, "TC0.96", 1.0}}));

    clock = HeardPosition{0.96, 0.0, {}}; // stopped on the same frame: the rate changed
    tick();
    ASSERT_EQ(link.seeks.size(), 2u);
    EXPECT_EQ(link.seeks[1], (Seek{24, "TC0.96", 0.0}));

    clock = HeardPosition{1.9, -1.0, {}}; // reverse
    tick();
    EXPECT_EQ(link.seeks.back(), (Seek{48, "TC1.90", -1.0}));
}

TEST_F(SyncFixture, StoppedUsesThePlayheadTheMainWindowReports)
{
    spotAndLoad(25.0, 3600.0);
    controller.stoppedPositionBox->set(12.0);
    clock = HeardPosition{0.0, 0.0, {}};
    tick();
    EXPECT_EQ(link.seeks, (std::vector<Seek>{{90300, "TC12.00", 0.0}}));
}

TEST_F(SyncFixture, NegativeVideoTimeSendsNothing)
{
    spotAndLoad(25.0, -1.0);
    clock = HeardPosition{0.99, 0.0, {}};
    tick();
    EXPECT_TRUE(link.seeks.empty());
    clock = HeardPosition{1.0, 0.0, {}};
    tick();
    EXPECT_EQ(link.seeks, (std::vector<Seek>{{0, "TC1.00", 0.0}}));
    clock = HeardPosition{std::nan(""), 1.0, {}};
    tick();
    EXPECT_EQ(link.seeks.size(), 1u);
}

TEST_F(SyncFixture, NudgeMovesTheOffsetByWholeFrames)
{
    controller.nudge(-1); // no video: nothing
    EXPECT_EQ(controller.nudgeFrames, 0);

    spotAndLoad(25.0);
    clock = HeardPosition{1.0, 0.0, {}};
    tick();
    controller.nudge(-1);
    EXPECT_DOUBLE_EQ(controller.helperOffset(), -0.04);
    tick();
    controller.resetNudge();
    EXPECT_DOUBLE_EQ(controller.helperOffset(), 0.0);
    tick();
    EXPECT_EQ(link.seeks, (std::vector<Seek>{{25, "TC1.00", 0.0}, {24, "TC1.00", 0.0}, {25, "TC1.00", 0.0}}));
}

TEST_F(SyncFixture, OverlayChangesReachTheHelperAtOnce)
{
    TCOverlayConfig off;
    off.enabled = false;
    controller.applyOverlayConfig(off); // before any video: kept for the open
    EXPECT_TRUE(link.sent.empty());

    spotAndLoad(25.0);
    EXPECT_EQ(link.sent.back().substr(0, 13), "tcstyle on=0 ");
    clock = HeardPosition{1.0, 0.0, {}};
    tick();
    EXPECT_EQ(link.seeks.back(), (Seek{25, std::nullopt, 0.0}));

    // Switched on again: the style and a seek with text, though the frame did not move.
    controller.applyOverlayConfig(TCOverlayConfig{});
    EXPECT_EQ(link.sent.back(), defaultStyle);
    EXPECT_EQ(link.seeks.back(), (Seek{25, "TC1.00", 0.0}));
    tick(); // the feed's own last frame is unchanged
    EXPECT_EQ(link.seeks.size(), 2u);
}

TEST_F(SyncFixture, FullScreenFollowsSetSizeAndEscapeLeavesIt)
{
    EXPECT_FALSE(controller.handleEscapeKey());
    spotAndLoad(25.0);
    controller.setSize("fullscreen");
    EXPECT_TRUE(controller.isFullScreen());
    EXPECT_EQ(link.sent.back(), "setsize fullscreen");
    EXPECT_TRUE(controller.handleEscapeKey());
    EXPECT_FALSE(controller.isFullScreen());
    EXPECT_EQ(link.sent.back(), "setsize fit");
    EXPECT_FALSE(controller.handleEscapeKey()); // not full screen: the key goes on

    fire(link.onFullScreenChanged, true);
    EXPECT_TRUE(controller.isFullScreen());
    EXPECT_EQ(presentation.back(), true);

    controller.setHidden(true);
    EXPECT_EQ(link.sent.back(), "setvisible 0");
    controller.setHidden(false);
    EXPECT_EQ(link.sent.back(), "setvisible 1");
}

TEST_F(SyncFixture, CloseStopsTheFeedAndKeepsTheHelper)
{
    spotAndLoad(25.0);
    link.loadedFile = true;
    controller.setSize("fullscreen");
    controller.close();
    EXPECT_EQ(link.sent.back(), "close");
    EXPECT_FALSE(controller.isFeedRunning());
    EXPECT_FALSE(timers.tick);
    EXPECT_FALSE(link.loadedFile);
    EXPECT_FALSE(link.onClosed);
    EXPECT_FALSE(controller.currentURL);
    EXPECT_FALSE(controller.isFullScreen());
    EXPECT_FALSE(controller.hasEscMonitor());

    link.running = false;
    const auto sentBefore = link.sent.size();
    controller.close();
    EXPECT_EQ(link.sent.size(), sentBefore);
    controller.setSize("fit"); // no video: nothing
    EXPECT_EQ(link.sent.size(), sentBefore);
}

// The helper drops the file when the user closes its window; the video stays
// spotted and showing it loads the file again, at the playhead.
TEST_F(SyncFixture, AWindowTheUserClosedOpensAgainWhenShown)
{
    int closedReports = 0;
    controller.onPictureClosed = [&] { ++closedReports; };
    spotAndLoad(25.0, 3600.0);
    link.loadedFile = true;
    controller.setSize("fullscreen");
    fire(link.onClosed);
    EXPECT_EQ(closedReports, 1);
    EXPECT_TRUE(controller.isPictureClosed());
    EXPECT_EQ(controller.currentURL, "/media/ref/clip.mov");
    EXPECT_FALSE(controller.isFeedRunning());
    EXPECT_FALSE(controller.isFullScreen());
    EXPECT_FALSE(link.loadedFile);
    EXPECT_FALSE(link.onUnexpectedTermination) << "a helper exit now recovers nothing";

    const auto sentBefore = link.sent.size();
    controller.setHidden(true); // nothing to hide
    controller.setSize("0.5");  // kept for the picture
    EXPECT_EQ(link.sent.size(), sentBefore);
    EXPECT_EQ(link.loads.size(), 1u);

    controller.stoppedPositionBox->set(12.0);
    clock = HeardPosition{0.0, 0.0, {}};
    controller.setHidden(false);
    ASSERT_EQ(link.loads.size(), 2u);
    EXPECT_EQ(link.loads[1].path, "/media/ref/clip.mov");
    EXPECT_FALSE(link.loads[1].isRecovery);
    link.answer(VideoHelperLink::LoadedInfo{1920, 1080, 25.0, 10.0});
    EXPECT_FALSE(controller.isPictureClosed());
    EXPECT_EQ(link.sent.back(), "setsize 0.5");
    tick();
    EXPECT_EQ(link.seeks.back(), (Seek{90300, "TC12.00", 0.0}));
    controller.setHidden(true);
    EXPECT_EQ(link.sent.back(), "setvisible 0");

    // Removing the video forgets the closed picture.
    fire(link.onClosed);
    controller.close();
    EXPECT_FALSE(controller.isPictureClosed());
}

TEST_F(SyncFixture, AFailedOpenShowsTheAlertAndRunsNoFeed)
{
    spot("/media/ref/broken clip.mxf");
    link.answer(std::nullopt);
    EXPECT_EQ(alerts, (std::vector<std::string>{"Couldn't open \u201Cbroken clip.mxf\u201D.\nThe codec may be unsupported."}));
    EXPECT_EQ(logLines.back(), "[VideoSync] helper failed to open broken clip.mxf");
    EXPECT_FALSE(controller.isFeedRunning());
    EXPECT_TRUE(controller.currentURL);
    EXPECT_TRUE(controller.isPictureClosed()) << "showing the video should try again";

    // A helper that could not show a window is no codec's fault.
    link.lackedDisplay = true;
    controller.open();
    link.answer(std::nullopt);
    EXPECT_EQ(alerts.back(),
        "Couldn't open \u201Cbroken clip.mxf\u201D.\nThe video helper could not show a window (no display).");
}

// A load overtaken by another spot, or by removing the video, is no longer the
// current file's: its failure shows no alert.
TEST_F(SyncFixture, ASupersededLoadShowsNoAlert)
{
    spot("/media/ref/first.mov");
    spot("/media/ref/second.mov"); // the fake ends the first load with none
    EXPECT_TRUE(alerts.empty());
    link.answer(VideoHelperLink::LoadedInfo{720, 576, 25.0, 3.0});
    EXPECT_TRUE(controller.isFeedRunning());
    EXPECT_EQ(logLines.back(), "[VideoSync] opened second.mov via helper 720x576 fps=25.000");

    spot("/media/ref/third.mov");
    controller.close(); // removed while loading; the time-out answers later
    link.answer(std::nullopt);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(SyncFixture, AHelperCrashReopensAsRecovery)
{
    spotAndLoad(25.0);
    fire(link.onUnexpectedTermination);
    EXPECT_EQ(link.loads.size(), 1u); // a new main-thread task, not at once
    mainQueue.runPending();
    ASSERT_EQ(link.loads.size(), 2u);
    EXPECT_TRUE(link.loads[1].isRecovery);
    link.answer(VideoHelperLink::LoadedInfo{1920, 1080, 25.0, 10.0});
    EXPECT_EQ(logLines.back(), "[VideoSync] recovered clip.mov via helper 1920x1080 fps=25.000");
    // A new feed run: the first tick sends even on the frame sent before.
    EXPECT_EQ(timers.intervals.size(), 2u);
}

TEST_F(SyncFixture, RepeatedCrashesAlertAndClose)
{
    spotAndLoad(25.0);
    fire(link.onDecodeRepeatedlyCrashed);
    EXPECT_EQ(alerts, (std::vector<std::string>{
                          "Reference video stopped \u2014 \u201Cclip.mov\u201D repeatedly crashed the decoder and can't be played."}));
    EXPECT_FALSE(controller.currentURL);
    EXPECT_FALSE(link.onUnexpectedTermination);
}

} // namespace
} // namespace turnvale
