// What the window says of clips the open could not play, for a file opened as
// the program opens it: the real coordinator (parser, mapping, staging, the
// engine on the offline graph) under the main window's model. The test thread
// plays the main thread.
#include "Turnvale/export/EssenceCacheExportResolver.h"
#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/MainWindowServices.h"
#include "Turnvale/transport/TimelineInspector.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"
#include "tests/Turnvale/opening/CoordinatorTestSupport.h"
#include "tests/support/LinkedSourceTurnover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using namespace testing_window;
namespace fs = std::filesystem;

// The window's model over the harness's real coordinator.
struct OpenedWindow {
    explicit OpenedWindow(openingtest::CoordinatorHarness& harness) : h(harness) {}

    // Opens the file and runs the main and background work until both are quiet.
    bool open(const fs::path& aaf)
    {
        MainWindowModel::Environment environment(port, video.controller, timers, settings, dialogs, termination);
        environment.menuState = &menu;
        model.emplace(std::move(environment));
        model->windowShown();
        if (!model->openDocument(aaf, nullptr))
            return false;
        for (int quiet = 0, i = 0; quiet < 2 && i < 100000; ++i) {
            const std::size_t ran = h.main->runPending() + h.background->runPending();
            timers.pump();
            quiet = ran == 0 ? quiet + 1 : 0;
        }
        return model->session() != nullptr;
    }

    openingtest::CoordinatorHarness& h;
    DocumentOpenCoordinatorPort port{*h.coordinator};
    AppSettings settings{QString::fromStdString((h.scratch.path() / "window.ini").string())};
    VideoRig video;
    ManualWindowTimers timers;
    RecordingDialogs dialogs;
    FakeTermination termination;
    MenuCommandState menu;
    std::optional<MainWindowModel> model;
};

// The inspector's Source rows as "label: value".
std::vector<std::string> sourceRowsOf(const InspectorContent& content)
{
    std::vector<std::string> rows;
    for (const InspectorSection& section : content.sections)
        if (section.title == "Source")
            for (const InspectorRow& row : section.rows) rows.push_back(row.label + ": " + row.value);
    return rows;
}

// One clip has two channels: the first's media is offline (the engine skips
// the clip for it), the second's source has no format record in the file. It
// is one skipped clip, beside the other clip of the offline media and a clip
// of the record-less source alone, while a second track plays.
TEST(SkippedClipNotice, AClipOfSeveralSourcesCountsOnce)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    testsupport::LinkedSourceTurnover turnover;
    turnover.sources = {{"dialog", Descriptor::wave, 4800, false}, {"room", Descriptor::none, 4800, false},
        {"music", Descriptor::wave, 4800, false}};
    turnover.tracks = {{{{0, 1}, 4800}, {{0}, 4800}, {{1}, 4800}}, {{{2}, 4800}}};

    openingtest::CoordinatorHarness h;
    const fs::path aaf = h.scratch.path() / "Reel 1.aaf";
    testsupport::writeBytes(aaf, turnover.build());
    testsupport::writeBytes(h.scratch.path() / "music.wav", turnover.waveFile(2)); // dialog.wav is offline

    OpenedWindow window{h};
    ASSERT_TRUE(window.open(aaf));
    MainWindowModel& model = *window.model;

    const std::string offline =
        "external path not resolved (missing: " + (h.scratch.path() / "dialog.wav").string() + ")";
    EXPECT_EQ(model.session()->skippedClipReasons,
        (std::map<std::string, std::int64_t>{{offline, 2}, {"audio format record missing from the file", 1}}));
    // The banner and the opened notice count the clip once, for the reason
    // the engine counted it: its first channel's media is offline (reconnected,
    // the clip plays).
    const std::string countLine =
        "3 clips skipped \u2014 2 media couldn't be loaded, 1 format record missing or unreadable in the file.";
    const auto banner = model.mixedRateNotice();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, "Partially loaded");
    EXPECT_EQ(banner->detail, countLine);
    EXPECT_EQ(banner->recoveryHint,
        "If the media is on an offline drive, reconnect it and reopen \u2014 that explains 2 of them; the 1 with a "
        "damaged format record need a re-export from your editing system. (2\u00d7 "
            + offline + "; 1\u00d7 audio format record missing from the file)");
    ASSERT_TRUE(model.documentNotice);
    EXPECT_EQ(model.documentNotice->message, countLine);
}

// A clip whose source's WAVE is linked from inside a MultipleDescriptor gives
// no essence: it is counted among the skipped clips with that reason, alone
// (nothing plays: the banner and a dialog tell why) and beside a clip that
// plays (the banner lists it), never passed over in silence.
TEST(SkippedClipNotice, MediaDescribedInsideAMultipleDescriptorIsCounted)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    const std::string reason = "media described inside a multiple descriptor";
    struct Row {
        const char* name;
        std::vector<std::vector<testsupport::LinkedSourceTurnover::Clip>> tracks;
        std::string bannerTitle, bannerDetail, bannerHint;
        std::optional<std::string> dialog; // title, then message
        std::string dialogMessage;
    };
    const Row rows[] = {
        {"alone", {{{{0}, 4800}}}, "No audio loaded",
            "1 clip skipped \u2014 its audio format is outside what this app can play.",
            "Skip breakdown: 1\u00d7 " + reason, "No playable audio in this AAF",
            "The clip was skipped because the file describes its media in a way this app can't play."},
        {"beside a clip that plays", {{{{0}, 4800}}, {{{1}, 4800}}}, "Partially loaded",
            "1 clip skipped during compile.", "Skip breakdown: 1\u00d7 " + reason, std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LinkedSourceTurnover turnover;
        turnover.sources = {{"dialog", Descriptor::multipleWave}, {"music", Descriptor::wave}};
        turnover.tracks = row.tracks;

        openingtest::CoordinatorHarness h;
        const fs::path aaf = h.scratch.path() / "Reel 1.aaf";
        testsupport::writeBytes(aaf, turnover.build());
        testsupport::writeBytes(h.scratch.path() / "dialog.wav", turnover.waveFile(0));
        testsupport::writeBytes(h.scratch.path() / "music.wav", turnover.waveFile(1));

        OpenedWindow window{h};
        ASSERT_TRUE(window.open(aaf));
        MainWindowModel& model = *window.model;
        EXPECT_EQ(model.session()->skippedClipReasons, (std::map<std::string, std::int64_t>{{reason, 1}}));
        const auto banner = model.mixedRateNotice();
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->title, row.bannerTitle);
        EXPECT_EQ(banner->detail, row.bannerDetail);
        EXPECT_EQ(banner->recoveryHint, row.bannerHint);
        if (row.dialog) {
            ASSERT_TRUE(model.documentNotice);
            EXPECT_EQ(model.documentNotice->title, *row.dialog);
            EXPECT_EQ(model.documentNotice->message, row.dialogMessage);
        } else {
            EXPECT_FALSE(model.documentNotice);
        }
    }
}

// Every way a clip of a test turnover gets no sound: the open counts it with
// one reason, and the window's banner, the inspector and the audio export's
// exclusion give that same reason. Damage inside the file never points the
// user at an offline drive.
TEST(SkippedClipNotice, EveryReaderGivesTheReasonTheEngineCounted)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    struct Row {
        const char* name;
        Descriptor descriptor;
        std::string reason;
        bool mediaDamaged = false;
    };
    const Row rows[] = {
        {"embedded inside a multiple descriptor", Descriptor::multipleEmbedded,
            "media described inside a multiple descriptor"},
        {"descriptor list does not read", Descriptor::listUnreadable, "media whose description does not read"},
        {"sub-descriptor does not read", Descriptor::memberUnreadable, "media whose description does not read"},
        {"source mob does not read", Descriptor::mobUnreadable, "media whose description does not read"},
        {"source not in the file", Descriptor::absent, "no media for it in the file"},
        {"no format record", Descriptor::none, "audio format record missing from the file"},
        {"WAVE descriptor and file do not read", Descriptor::waveSummaryUnreadable,
            "media whose description does not read", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        openingtest::CoordinatorHarness h;
        const fs::path aaf =
            testsupport::writeOneSilentClipTurnover(h.scratch.path(), row.descriptor, row.mediaDamaged);

        OpenedWindow window{h};
        ASSERT_TRUE(window.open(aaf));
        MainWindowModel& model = *window.model;
        const DocumentSession& session = *model.session();
        EXPECT_EQ(session.skippedClipReasons, (std::map<std::string, std::int64_t>{{row.reason, 1}}));

        const auto banner = model.mixedRateNotice();
        ASSERT_TRUE(banner);
        EXPECT_NE(banner->recoveryHint.find("1\u00d7 " + row.reason), std::string::npos) << banner->recoveryHint;
        EXPECT_EQ(banner->recoveryHint.find("offline drive"), std::string::npos) << banner->recoveryHint;

        const TimelineTrack& track = session.document->tracks.front();
        const TimelineClip& clip = track.clips.front();
        const auto content = TimelineInspector::clipSections(track.id, clip.id, *session.document,
            [&model](std::int64_t index) { return model.inspectorMediaStatus(index); });
        ASSERT_TRUE(content);
        const std::vector<std::string> sourceRows = sourceRowsOf(*content);
        const bool told = std::any_of(sourceRows.begin(), sourceRows.end(),
            [&row](const std::string& line) { return line.ends_with(": " + row.reason); });
        EXPECT_TRUE(told) << ::testing::PrintToString(sourceRows);

        const ClipExportPlanSet plans = buildClipExportPlanSet(
            {{track.id, clip.id}}, *session.document, AudioExportOptions{}, false, *session.essenceCache);
        ASSERT_EQ(plans.exclusions.size(), 1u);
        EXPECT_EQ(plans.exclusions.front().reason.text(), row.reason);
    }
}

// Media that ends before its clips do: the clips play what there is, and the
// banner, the inspector and the audio export each tell how much is missing
// and why, the numbers the engine counted.
TEST(SkippedClipNotice, SoundMissingFromMediaCutShortIsTold)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    const std::string dialogLine = "\u201Cdialog\u201D on track 1 can\u2019t play all of its sound: 50 ms of its "
                                   "100 ms (2400 of 4800 samples) is missing \u2014 its media file holds 2400 of the "
                                   "4800 samples its header declares: the file was cut short";
    const std::string musicLine = "\u201Cmusic\u201D on track 2 can\u2019t play all of its sound: 100 ms of its "
                                  "100 ms (4800 of 4800 samples) is missing \u2014 its media file holds 0 of the "
                                  "4800 samples its header declares: the file was cut short";
    struct Row {
        const char* name;
        std::int64_t musicHeld; // 4800: whole
        std::string detail, hint;
    };
    const Row rows[] = {
        {"one clip cut short", 4800, dialogLine + ".",
            "The rest of the clip plays; where its sound is missing it is silent."},
        {"two clips cut short", 0,
            "2 clips can\u2019t play all of their sound: 150 ms of it is missing in all and is silent; the rest "
            "plays.",
            dialogLine + "\n" + musicLine},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LinkedSourceTurnover turnover;
        turnover.sources = {{"dialog", Descriptor::wave}, {"music", Descriptor::wave}};
        turnover.tracks = {{{{0}, 4800}}, {{{1}, 4800}}};
        openingtest::CoordinatorHarness h;
        const fs::path aaf = h.scratch.path() / "Reel 1.aaf";
        testsupport::writeBytes(aaf, turnover.build());
        testsupport::writeBytes(h.scratch.path() / "dialog.wav", turnover.cutFile(0, 2400));
        testsupport::writeBytes(h.scratch.path() / "music.wav", turnover.cutFile(1, row.musicHeld));

        OpenedWindow window{h};
        ASSERT_TRUE(window.open(aaf));
        MainWindowModel& model = *window.model;
        const DocumentSession& session = *model.session();
        EXPECT_EQ(session.skippedClipReasons, (std::map<std::string, std::int64_t>{}));

        const auto banner = model.mixedRateNotice();
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->title, "Sound missing");
        EXPECT_EQ(banner->detail, row.detail);
        EXPECT_EQ(banner->recoveryHint, row.hint);

        const TimelineTrack& track = session.document->tracks.front();
        const TimelineClip& clip = track.clips.front();
        const auto content = TimelineInspector::clipSections(track.id, clip.id, *session.document,
            [&model](std::int64_t index) { return model.inspectorMediaStatus(index); });
        ASSERT_TRUE(content);
        const std::vector<std::string> sourceRows = sourceRowsOf(*content);
        EXPECT_NE(std::find(sourceRows.begin(), sourceRows.end(),
                      "Sound missing: 50 ms of its 100 ms (2400 of 4800 samples) \u2014 its media file holds 2400 "
                      "of the 4800 samples its header declares: the file was cut short"),
            sourceRows.end())
            << ::testing::PrintToString(sourceRows);

        const ClipExportPlanSet plans = buildClipExportPlanSet(
            {{track.id, clip.id}}, *session.document, AudioExportOptions{}, false, *session.essenceCache);
        ASSERT_EQ(plans.plans.size(), 1u);
        EXPECT_EQ(plans.plans.front().endFrame, 2400);
        EXPECT_EQ(plans.plans.front().soundShortfall(), session.shortClips.front().shortfall);
    }
}

// A clip of two channels whose second's file is missing plays its first, and
// the banner and the inspector say its second is missing and why.
TEST(SkippedClipNotice, AChannelThatGetsNoSoundIsTold)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    testsupport::LinkedSourceTurnover turnover;
    turnover.sources = {{"dialog", Descriptor::wave}, {"room", Descriptor::wave}};
    turnover.tracks = {{{{0, 1}, 4800}}};
    openingtest::CoordinatorHarness h;
    const fs::path aaf = h.scratch.path() / "Reel 1.aaf";
    testsupport::writeBytes(aaf, turnover.build());
    testsupport::writeBytes(h.scratch.path() / "dialog.wav", turnover.waveFile(0)); // room.wav is offline

    OpenedWindow window{h};
    ASSERT_TRUE(window.open(aaf));
    MainWindowModel& model = *window.model;
    const std::string missing = "all 100 ms of its channel 2 (4800 samples) is missing \u2014 external path not "
                                "resolved (missing: "
        + (h.scratch.path() / "room.wav").string() + ")";
    const auto banner = model.mixedRateNotice();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, "Sound missing");
    EXPECT_EQ(banner->detail, "\u201Cdialog\u201D on track 1 can\u2019t play all of its sound: " + missing + ".");

    const DocumentSession& session = *model.session();
    const TimelineTrack& track = session.document->tracks.front();
    const auto content = TimelineInspector::clipSections(track.id, track.clips.front().id, *session.document,
        [&model](std::int64_t index) { return model.inspectorMediaStatus(index); });
    ASSERT_TRUE(content);
    const std::vector<std::string> rows = sourceRowsOf(*content);
    EXPECT_NE(std::find(rows.begin(), rows.end(),
                  "Sound missing: all 100 ms of its channel 2 (4800 samples) \u2014 external path not resolved "
                  "(missing: "
                      + (h.scratch.path() / "room.wav").string() + ")"),
        rows.end())
        << ::testing::PrintToString(rows);
}

} // namespace
} // namespace turnvale
