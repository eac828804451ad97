#include "Turnvale/main-window/ReferenceVideoHandling.h"

#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/playback/VideoSyncController.h"
#include "tests/Turnvale/main-window/HandlerTestSupport.h"
#include "tests/Turnvale/playback/VideoTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using testing_handlers::secs;

class RecordingController final : public ReferenceVideoController {
public:
    std::vector<std::string> calls;
    double baseOffset = 0;
    std::optional<std::filesystem::path> url;
    std::function<std::string(double)> formatter;

    void applyOverlayConfig(const TCOverlayConfig&) override { calls.emplace_back("overlay"); }
    void setBaseOffset(double seconds) override
    {
        baseOffset = seconds;
        calls.emplace_back("offset");
    }
    void close() override { calls.emplace_back("close"); }
    void prepare(std::function<std::optional<HeardPosition>()>, std::function<std::string(double)> f,
        const std::filesystem::path& file) override
    {
        formatter = std::move(f);
        url = file;
        calls.emplace_back("prepare");
    }
    void installEscMonitor() override { calls.emplace_back("esc"); }
    void open() override { calls.emplace_back("open"); }
    void setHidden(bool hidden) override { calls.emplace_back(hidden ? "hide" : "show"); }
    void setSize(const std::string& name) override { calls.emplace_back("size " + name); }
    void setOnPictureClosed(std::function<void()>) override {}
};

class FakeVideoHost final : public ReferenceVideoHost {
public:
    std::optional<TimelineDocument> document;
    std::vector<std::pair<std::string, std::string>> failures;
    TimelineSelection selected;
    std::optional<VideoLoadedState> loaded;
    bool hidden = false;
    bool confirmRemove = false;
    TCOverlayConfig overlay;
    std::vector<TCOverlayConfig> saved;
    std::optional<std::filesystem::path> chosen;
    int dialogs = 0;
    bool terminating = false;
    std::vector<std::filesystem::path> remembered;
    std::vector<std::function<void(std::optional<VideoProbe>, bool)>> probes;
    std::function<std::optional<HeardPosition>()> clock;

    const TimelineDocument* displayedDocument() override { return document ? &*document : nullptr; }
    void presentDocumentFailure(const std::string& title, const std::string& message) override
    {
        failures.emplace_back(title, message);
    }
    std::optional<TimelineSelection> currentSelection() override { return selected; }
    void setSelection(const TimelineSelection& selection) override { selected = selection; }
    std::function<std::optional<HeardPosition>()> renderedClock() override { return clock; }
    std::optional<VideoLoadedState>& loadedVideo() override { return loaded; }
    bool& videoHidden() override { return hidden; }
    bool& confirmRemoveVideo() override { return confirmRemove; }
    TCOverlayConfig& tcOverlayConfig() override { return overlay; }
    void saveOverlayConfig(const TCOverlayConfig& config) override { saved.push_back(config); }
    std::optional<std::filesystem::path> runOpenVideoDialog(const std::optional<std::filesystem::path>&) override
    {
        ++dialogs;
        return chosen;
    }
    bool isTerminating() override { return terminating; }
    std::optional<std::filesystem::path> rememberedVideoFolder() override { return std::nullopt; }
    void rememberVideoFolder(const std::filesystem::path& folder) override { remembered.push_back(folder); }
    void probe(const std::filesystem::path&, std::function<void(std::optional<VideoProbe>, bool)> completion) override
    {
        probes.push_back(std::move(completion));
    }
    std::optional<std::int64_t> fileSize(const std::filesystem::path&) override { return 1234; }
    void changed() override {}
};

// A 60 s document whose 25 fps timecode starts at 01:00:00:00.
TimelineDocument oneOClock()
{
    TimelineDocument document;
    TimelineTimecode tc;
    tc.fps = 25;
    tc.editRate = TimelineRational{25, 1};
    document.timecode = tc;
    document.compositionStart = secs(3600);
    document.timelineDuration = secs(60);
    return document;
}

VideoProbe probeOf(double duration, std::optional<double> startTC)
{
    VideoProbe probe;
    probe.durationSeconds = duration;
    probe.nominalFrameRate = 25;
    probe.startTimecodeSeconds = startTC;
    return probe;
}

TEST(ReferenceVideoHandlingTest, NoDocumentAsksForAnAAFFirst)
{
    FakeVideoHost host;
    RecordingController controller;
    ReferenceVideoHandling video(host, controller);
    video.importReferenceVideo();
    video.beginVideoSpot("/v/a.mov");
    ASSERT_EQ(host.failures.size(), 2u);
    EXPECT_EQ(host.failures[0].first, "Open an AAF first");
    EXPECT_EQ(host.failures[0].second,
        "The reference video spots to the open timeline \u2014 open an AAF before importing a video.");
    EXPECT_EQ(host.failures[1].second,
        "The reference video spots to the open timeline \u2014 open an AAF before dropping in a video.");
    EXPECT_EQ(host.dialogs, 0);
    EXPECT_TRUE(host.probes.empty());
    video.setVideoSize("fit");
    EXPECT_TRUE(controller.calls.empty());
}

TEST(ReferenceVideoHandlingTest, ChooseProbeSpotAndCommit)
{
    FakeVideoHost host;
    host.document = oneOClock();
    host.chosen = std::filesystem::path("/films/reel1/picture.mov");
    RecordingController controller;
    ReferenceVideoHandling video(host, controller);

    video.importReferenceVideo();
    EXPECT_EQ(host.remembered, std::vector<std::filesystem::path>{"/films/reel1"});
    ASSERT_EQ(host.probes.size(), 1u);
    EXPECT_FALSE(video.videoSpotSheet());
    host.probes[0](probeOf(30, 3610.0), false);
    ASSERT_TRUE(video.pendingVideoSpot());

    auto sheet = video.videoSpotSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->tcText(), "01:00:10:00"); // from the file's start timecode
    sheet->spotAction();
    EXPECT_FALSE(video.pendingVideoSpot());
    EXPECT_EQ(controller.baseOffset, -10);
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"overlay", "offset", "close", "prepare", "esc", "open"}));
    ASSERT_TRUE(host.loaded);
    EXPECT_EQ(host.loaded->lane, (TimelineVideoLane{"picture.mov", 10, 30}));
    ASSERT_TRUE(controller.formatter);
    EXPECT_EQ(controller.formatter(1.52), "01:00:01:13"); // the window burn's timecode

    // Respot, then cancel: the loaded video stays as it was.
    video.respotReferenceVideo();
    host.probes.back()(std::nullopt, true);
    auto again = video.videoSpotSheet();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->tcText(), "01:00:00:00"); // no probe: the sequence start
    EXPECT_FALSE(again->canSpot());
    again->cancelAction();
    EXPECT_FALSE(video.pendingVideoSpot());
    EXPECT_EQ(host.loaded->lane.startSeconds, 10);

    // A probe that comes back after the document closed is dropped.
    video.respotReferenceVideo();
    host.document.reset();
    host.probes.back()(probeOf(5, std::nullopt), false);
    EXPECT_FALSE(video.pendingVideoSpot());
}

TEST(ReferenceVideoHandlingTest, RemoveHideSelectAndOverlay)
{
    FakeVideoHost host;
    host.document = oneOClock();
    RecordingController controller;
    ReferenceVideoHandling video(host, controller);
    video.commitVideoSpot("/v/pic.mov", probeOf(30, std::nullopt), -2, 30);
    controller.calls.clear();

    video.toggleVideoHidden();
    video.toggleVideoHidden();
    EXPECT_FALSE(host.hidden);
    video.setVideoSize("0.5");
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"hide", "show", "size 0.5"}));

    video.selectVideoLane();
    ASSERT_TRUE(std::holds_alternative<VideoInspectorInfo>(host.selected.value));
    EXPECT_EQ(std::get<VideoInspectorInfo>(host.selected.value).fileSizeBytes, 1234);
    EXPECT_EQ(std::get<VideoInspectorInfo>(host.selected.value).spottedStartSeconds, 2);

    video.requestRemoveVideo();
    EXPECT_TRUE(host.confirmRemove);
    video.removeReferenceVideo();
    EXPECT_FALSE(host.loaded);
    EXPECT_EQ(host.selected, TimelineSelection::none()); // the lane's selection goes with it

    video.commitVideoSpot("/v/pic.mov", probeOf(30, std::nullopt), 0, 30);
    host.selected = TimelineSelection::ofClips({{1, 1}});
    video.removeReferenceVideo();
    EXPECT_EQ(host.selected, TimelineSelection::ofClips({{1, 1}})); // clips stay selected

    TCOverlayConfig config;
    config.posY = 0.1;
    video.applyTCOverlayConfig(config);
    EXPECT_EQ(host.overlay, config);
    EXPECT_EQ(host.saved, std::vector<TCOverlayConfig>{config});
    EXPECT_EQ(controller.calls.back(), "overlay");
}

// The handlers over the real picture controller, whose helper is a fake the
// test answers for; the playhead stands at 12 s.
struct SpottedOverAFakeHelper {
    using Seek = testing::FakeHelperLink::Seek;
    static constexpr VideoHelperLink::LoadedInfo loaded{1920, 1080, 25.0, 30.0};

    SpottedOverAFakeHelper()
    {
        host.document = oneOClock();
        host.clock = [] { return HeardPosition{0.0, 0.0, {}}; };
        controller.stoppedPositionBox->set(12.0);
        // Spotted so that the video's first frame lies at 2 s.
        video.commitVideoSpot("/v/pic.mov", probeOf(30, std::nullopt), -2, 30);
    }

    FakeVideoHost host;
    testing::FakeHelperLink link;
    ManualMainQueue mainQueue;
    testing::ManualTimerFactory timers;
    std::vector<std::string> alerts;
    VideoSyncController controller{VideoSyncController::Environment{link, mainQueue, timers,
        [this](const std::string& text) { alerts.push_back(text); }, {}, [](std::string_view) {}}};
    VideoSyncControllerPort port{controller};
    ReferenceVideoHandling video{host, port};
};

// The eye of a lane whose picture is gone brings it back: the same file, at
// the playhead.
TEST(ReferenceVideoHandlingTest, TheEyeBringsBackAPictureTheUserOrAFailedOpenClosed)
{
    struct Row {
        const char* name;
        std::function<void(SpottedOverAFakeHelper&)> closePicture;
    };
    const Row rows[] = {
        {"the user closed the helper's window",
            [](SpottedOverAFakeHelper& s) {
                s.link.answer(SpottedOverAFakeHelper::loaded);
                s.link.loadedFile = true;
                const auto closed = s.link.onClosed;
                ASSERT_TRUE(closed);
                closed();
                EXPECT_FALSE(s.link.loadedFile) << "a helper exit now would count as a crash";
            }},
        {"the helper could not open the file",
            [](SpottedOverAFakeHelper& s) {
                s.link.answer(std::nullopt);
                EXPECT_EQ(s.alerts.size(), 1u);
            }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SpottedOverAFakeHelper s;
        row.closePicture(s);
        EXPECT_TRUE(s.host.hidden) << "the eye should offer to show the picture";
        EXPECT_TRUE(s.host.loaded) << "the lane stays";
        EXPECT_FALSE(s.timers.tick) << "no feed without a picture";

        s.video.toggleVideoHidden(); // the eye
        EXPECT_FALSE(s.host.hidden);
        ASSERT_EQ(s.link.loads.size(), 2u);
        EXPECT_EQ(s.link.loads[1].path, "/v/pic.mov");
        EXPECT_FALSE(s.link.loads[1].isRecovery);
        s.link.answer(SpottedOverAFakeHelper::loaded);
        ASSERT_TRUE(s.timers.tick);
        s.timers.tick();
        EXPECT_EQ(s.link.seeks, (std::vector<SpottedOverAFakeHelper::Seek>{{250, "01:00:12:00", 0.0}}));

        s.video.toggleVideoHidden(); // and it hides the window as before
        EXPECT_TRUE(s.host.hidden);
        EXPECT_EQ(s.link.sent.back(), "setvisible 0");
    }
}

} // namespace
} // namespace turnvale
