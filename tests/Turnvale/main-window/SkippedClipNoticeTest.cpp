// What the window says of clips the open could not play, for a file opened as
// the program opens it: the real coordinator (parser, mapping, staging, the
// engine on the offline graph) under the main window's model. The test thread
// plays the main thread.
#include "Turnvale/export/AAFExportRouting.h"
#include "Turnvale/export/BundleMediaCopy.h"
#include "Turnvale/export/ClipAudioExporter.h"
#include "Turnvale/export/ClipSubsetExportPlan.h"
#include "Turnvale/export/EssenceCacheExportResolver.h"
#include "Turnvale/export/ExportOutcome.h"
#include "Turnvale/export/run/ExportSheetModel.h"
#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/MainWindowServices.h"
#include "Turnvale/transport/TimelineInspector.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"
#include "tests/Turnvale/opening/CoordinatorTestSupport.h"
#include "tests/Turnvale/playback/HeardClipSound.h"
#include "tests/Turnvale/staging/ExtractionTestSupport.h"
#include "tests/support/LinkedSourceTurnover.h"
#include "tests/support/StreamDamage.h"

#include "Turnvale/platform/FileURL.h"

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

// The turnover written to the harness's folder as "Reel 1.aaf", its first
// source's media beside it as "dialog.wav"; the AAF's path.
fs::path writeReelWithDialog(
    const openingtest::CoordinatorHarness& h, const testsupport::LinkedSourceTurnover& turnover)
{
    const fs::path aaf = h.scratch.path() / "Reel 1.aaf";
    testsupport::writeBytes(aaf, turnover.build());
    testsupport::writeBytes(h.scratch.path() / "dialog.wav", turnover.waveFile(0));
    return aaf;
}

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
        "media couldn't be loaded (missing: " + (h.scratch.path() / "dialog.wav").string() + ")";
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
        const fs::path aaf = writeReelWithDialog(h, turnover);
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

// Every way a clip of a test turnover gets no sound while its media is in
// place: the open counts it with one reason, in plain words, and the window's
// banner and notice, the inspector, the Export Selected sheet and both
// exports' reports give those same words. Damage inside the file, in the
// AAF's description of the media (the descriptor's property stream cut, one
// of its properties the wrong size, the locator's stream cut, no locator, a
// locator the file does not hold, the URL cut short, a URL whose path decodes
// to a NUL), in the media itself (a text file or an MP3 named .wav, a WAVE
// cut to 30 bytes), a symbolic link that loops, or staging that failed with
// the file there, never points the user at an offline drive, a file not
// found or a "last known" place; the same turnover with dialog.wav absent is
// the one that does. Beside a clip that plays, and alone.
TEST(SkippedClipNotice, EveryReaderGivesTheReasonTheEngineCounted)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    using Damage = testsupport::LinkedSourceTurnover::DescriptionDamage;
    using Bytes = std::vector<std::uint8_t>;
    const std::string unreadable = "media whose description does not read";
    testsupport::LinkedSourceTurnover probe;
    probe.sources = {{"dialog", Descriptor::wave}};
    const Bytes wave = probe.waveFile(0);
    const std::string text = "Scene 12, take 3: dialog\n";
    Bytes mp3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB, 0x90, 0x64};
    mp3.resize(400, 0x55);
    // How the media stands beside the AAF: dialog.wav whole (or `media`),
    // absent, a symbolic link to itself, or whole while staging fails to
    // write its copy; the locator's URL a file URL to it with "%00.txt" after,
    // or to a folder that is not there (the file found beside the AAF).
    enum class Media { file, absent, linkLoop, stagingFails, nulInURL, storedElsewhere };
    struct Row {
        const char* name;
        Descriptor descriptor;
        std::string reason; // "<dialog>" stands for dialog.wav's path, known only at the open
        Damage damage = Damage::none;
        std::optional<Bytes> media = std::nullopt; // dialog.wav; whole when absent
        Media stands = Media::file;
    };
    const std::vector<Row> rows = {
        {"embedded inside a multiple descriptor", Descriptor::multipleEmbedded,
            "media described inside a multiple descriptor"},
        {"descriptor list does not read", Descriptor::listUnreadable, unreadable},
        {"sub-descriptor does not read", Descriptor::memberUnreadable, unreadable},
        {"source mob does not read", Descriptor::mobUnreadable, unreadable},
        {"source not in the file", Descriptor::absent, "no media for it in the file"},
        {"no format record", Descriptor::none, "audio format record missing from the file"},
        {"WAVE descriptor and file do not read", Descriptor::waveSummaryUnreadable, unreadable, Damage::none,
            Bytes(200, 0x5a)},
        {"WAVE descriptor cut short", Descriptor::wave, unreadable, Damage::descriptorCut},
        {"PCM descriptor cut short", Descriptor::pcm, unreadable, Damage::descriptorCut},
        {"a property of the wrong size", Descriptor::wave, unreadable, Damage::propertySizeWrong},
        {"locator cut short", Descriptor::wave, unreadable, Damage::locatorCut},
        {"no locator", Descriptor::wave, unreadable, Damage::locatorAbsent},
        {"locator not in the file", Descriptor::pcm, unreadable, Damage::locatorStorageAbsent},
        {"URL cut short", Descriptor::wave, unreadable, Damage::urlCut},
        {"URL whose path decodes to a NUL", Descriptor::wave, unreadable, Damage::none, std::nullopt, Media::nulInURL},
        {"a text file", Descriptor::wave,
            "media there but not sound this app can read (not WAVE, AIFF or MXF: it begins "
            "5363656E652031322C2074616B652033)",
            Damage::none, Bytes(text.begin(), text.end())},
        {"a text file, its locator naming a folder that is not there", Descriptor::wave,
            "media there but not sound this app can read (not WAVE, AIFF or MXF: it begins "
            "5363656E652031322C2074616B652033)",
            Damage::none, Bytes(text.begin(), text.end()), Media::storedElsewhere},
        {"an MP3 file", Descriptor::wave,
            "media there but not sound this app can read (not WAVE, AIFF or MXF: it begins "
            "49443304000000000000FFFB90645555)",
            Damage::none, mp3},
        {"a WAVE cut to 30 bytes", Descriptor::wave,
            "media there but not sound this app can read (libsndfile verify failed: Error in WAV file. No 'data' "
            "chunk marker.)",
            Damage::none, Bytes(wave.begin(), wave.begin() + 30)},
        {"a symbolic link that loops", Descriptor::wave,
            "media couldn't be staged (<dialog> is a symbolic link that loops back on itself)", Damage::none,
            std::nullopt, Media::linkLoop},
        {"staging fails with the file there", Descriptor::wave,
            "media couldn't be staged (writing its copy for playback failed: No space left on device)", Damage::none,
            std::nullopt, Media::stagingFails},
        {"the file not there", Descriptor::wave, "media couldn't be loaded (missing: <dialog>)", Damage::none,
            std::nullopt, Media::absent},
    };
    // The words of an offline drive's remedy, of a file not found, or of a
    // place the file was last known.
    const auto saysOffline = [](const std::string& text) {
        for (const char* words : {"offline, reconnect", "offline drive, reconnect", "External (offline)", "found",
                 "missing:", "Last known", "couldn't be loaded"})
            if (text.find(words) != std::string::npos)
                return true;
        return false;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool absent = row.stands == Media::absent;
        testsupport::LinkedSourceTurnover::Source dialog{"dialog", row.descriptor};
        dialog.damage = row.damage;
        for (const bool alone : {false, true}) {
            SCOPED_TRACE(alone ? "alone" : "beside a clip that plays");
            openingtest::CoordinatorHarness h;
            const fs::path dialogPath = h.scratch.path() / "dialog.wav";
            if (row.stands == Media::nulInURL)
                dialog.url = "file://" + dialogPath.string() + "%00.txt";
            if (row.stands == Media::storedElsewhere)
                dialog.url = "file:///Volumes/Gone/Media/dialog.wav";
            testsupport::LinkedSourceTurnover turnover;
            turnover.sources = {dialog, {"music", Descriptor::wave}};
            turnover.tracks = {{{{0}, 4800}}};
            if (!alone)
                turnover.tracks.push_back({{{1}, 4800}});
            const fs::path aaf = h.scratch.path() / "Reel 1.aaf";
            testsupport::writeBytes(aaf, turnover.build());
            if (row.stands == Media::linkLoop)
                fs::create_symlink("dialog.wav", dialogPath);
            else if (!absent)
                testsupport::writeBytes(dialogPath, row.media.value_or(turnover.waveFile(0)));
            testsupport::writeBytes(h.scratch.path() / "music.wav", turnover.waveFile(1));
            if (row.stands == Media::stagingFails) {
                // dialog.wav's copy could not be written: what staging
                // records when the disk is full.
                DocumentOpenCoordinator::TestHooks hooks;
                hooks.afterExtraction = [](const Uuid&, const std::shared_ptr<EssenceCache>& cache,
                                            DocumentOpenCoordinator::Resume resume) {
                    cache->withRecords([](EssenceCache::Records& records) {
                        for (const auto& [key, pinned] : records.externalSources) {
                            if (pinned.url.filename() != "dialog.wav")
                                continue;
                            const std::int64_t index = key;
                            records.entries.erase(index);
                            records.entryIdentities.erase(index);
                            records.skipReasons.insert_or_assign(
                                index, EssenceCacheSkipReason::ioFailure("No space left on device"));
                            records.externalSources.erase(index);
                            return;
                        }
                    });
                    resume();
                };
                h.coordinator->setTestHooks(hooks);
            }

            OpenedWindow window{h};
            ASSERT_TRUE(window.open(aaf));
            MainWindowModel& model = *window.model;
            const DocumentSession& session = *model.session();
            std::string reason = row.reason;
            if (const std::size_t at = reason.find("<dialog>"); at != std::string::npos)
                reason.replace(at, 8, dialogPath.string());
            EXPECT_EQ(session.skippedClipReasons, (std::map<std::string, std::int64_t>{{reason, 1}}));
            EXPECT_EQ(saysOffline(reason), absent);

            // The open: the banner, and the notice (a dialog when nothing
            // plays).
            const auto banner = model.mixedRateNotice();
            ASSERT_TRUE(banner);
            EXPECT_NE(banner->recoveryHint.find("1\u00d7 " + reason), std::string::npos) << banner->recoveryHint;
            std::vector<std::string> told{banner->detail, banner->recoveryHint};
            if (alone) {
                ASSERT_TRUE(model.documentNotice);
            }
            if (model.documentNotice) {
                told.push_back(model.documentNotice->message);
                told.push_back(model.documentNotice->suggestion.value_or(""));
            }
            const bool openSaysOffline = std::any_of(told.begin(), told.end(), saysOffline);
            EXPECT_EQ(openSaysOffline, absent) << ::testing::PrintToString(told);

            // The inspector: the reason, and an offline file's last known
            // place only for a file not there.
            const TimelineTrack& track = session.document->tracks.front();
            const TimelineClip& clip = track.clips.front();
            const auto content = TimelineInspector::clipSections(track.id, clip.id, *session.document,
                [&model](std::int64_t index) { return model.inspectorMediaStatus(index); });
            ASSERT_TRUE(content);
            const std::vector<std::string> sourceRows = sourceRowsOf(*content);
            const auto shows = [&sourceRows](const std::string& line) {
                return std::find(sourceRows.begin(), sourceRows.end(), line) != sourceRows.end();
            };
            EXPECT_TRUE(shows("Not played: " + reason) || shows("Essence: " + reason))
                << ::testing::PrintToString(sourceRows);
            EXPECT_EQ(shows("Media: External (offline)"), absent) << ::testing::PrintToString(sourceRows);
            EXPECT_EQ(shows("Last known: dialog.wav"), absent) << ::testing::PrintToString(sourceRows);
            // A file that is there is where it is: beside the AAF.
            EXPECT_EQ(shows("Location: " + h.scratch.path().string()),
                !absent
                    && std::find_if(sourceRows.begin(), sourceRows.end(),
                           [](const std::string& line) { return line.starts_with("File: "); })
                        != sourceRows.end())
                << ::testing::PrintToString(sourceRows);
            EXPECT_EQ(std::any_of(sourceRows.begin(), sourceRows.end(), saysOffline), absent)
                << ::testing::PrintToString(sourceRows);

            // The audio export excludes the clip for that reason, on the
            // Export Selected sheet and in its report.
            const ClipExportPlanSet plans = buildClipExportPlanSet(
                {{track.id, clip.id}}, *session.document, AudioExportOptions{}, false, *session.essenceCache);
            ASSERT_EQ(plans.exclusions.size(), 1u);
            const std::string excluded = plans.exclusions.front().reason.text();
            EXPECT_EQ(excluded, reason);
            EXPECT_EQ(ExportSheetModel::exclusionTitle(1, {excluded}),
                "1 selected clip can\u2019t be exported \u2014 " + reason);
            ClipExportReport report;
            report.exclusions = plans.exclusions;
            report.plannedCount = 0;
            const ExportOutcome outcome = buildClipExportReport(report, h.scratch.path(), std::nullopt, {});
            EXPECT_NE(std::find(outcome.warnings.begin(), outcome.warnings.end(),
                          "\u201C" + plans.exclusions.front().clipName + "\u201D was skipped \u2014 " + reason + "."),
                outcome.warnings.end())
                << ::testing::PrintToString(outcome.warnings);

            // The AAF export: only a file not there is "not found"; one whose
            // clips are skipped for another reason is named with it.
            const ClipSubsetExportPlan subset = buildClipSubsetExportPlan({{track.id, clip.id}}, *session.document);
            const EssenceCache& cache = *session.essenceCache;
            const auto verdict = [&cache](std::int64_t index) { return cache.verdict(index); };
            const AAFExportRouting routing =
                computeAAFExportRouting(subset.keptClips, *session.document, AAFRoutingCacheQuery{verdict, nullptr});
            const BundleMediaPlan bundle =
                planBundleMedia(subset.keptClips, *session.document, cache.pinnedExternalSources(), verdict);
            EXPECT_EQ(routing.linkedNotFound.empty(), !absent);
            EXPECT_EQ(bundle.skippedNames.empty(), !absent);
            const bool linkedEssence = !clip.sourceReferences.empty() && clip.sourceReferences.front().essenceIndex;
            EXPECT_EQ(bundle.unplayable.size(), linkedEssence && !absent ? 1u : 0u);
            for (const auto& [name, why] : bundle.unplayable) {
                EXPECT_EQ(why, reason);
                EXPECT_FALSE(saysOffline(bundleUnplayableMediaNote(name, why)));
            }
        }
    }
}

// An editor's own file whose linked PCM source has its MXF beside it, found
// by name: whole, its clip plays; with the PCM descriptor's property stream
// cut short, or its SampleRate a byte short, the clip is skipped as media
// whose description does not read, the MXF in place, never as offline.
TEST(SkippedClipNotice, AnEditorsDescriptorThatDoesNotReadIsNotOffline)
{
    const fs::path fixture = openingtest::fixturesFolder() / "editors" / "one_audio_clip.aaf";
    if (!fs::exists(fixture))
        GTEST_SKIP() << "shared AAF fixtures absent: " << fixture;
    enum class Damage { none, streamCut, sampleRateShort };
    for (const Damage damage : {Damage::none, Damage::streamCut, Damage::sampleRateShort}) {
        SCOPED_TRACE(static_cast<int>(damage));
        openingtest::CoordinatorHarness h;
        const fs::path aaf = h.scratch.path() / "one_audio_clip.aaf";
        fs::copy_file(fixture, aaf);
        fs::permissions(aaf, fs::perms::owner_read | fs::perms::owner_write);

        // The played essence, its source's descriptor, and the MXF it names.
        std::string descriptorStream;
        std::string mxfName;
        {
            OpenedWindow first{h};
            ASSERT_TRUE(first.open(aaf));
            const TimelineDocument& document = *first.model->session()->document;
            const auto reference = document.tracks.front().clips.front().sourceReferences.front();
            ASSERT_TRUE(reference.essenceIndex);
            const TimelineEssence& essence = document.essences.at(static_cast<std::size_t>(*reference.essenceIndex));
            ASSERT_EQ(essence.typeName, "PCM");
            mxfName = fs::path(shownLink(*essence.originalFilePath)).filename().string();
            const std::vector<std::uint8_t> samples(static_cast<std::size_t>(*essence.lengthSamplesPerChannel)
                    * *essence.channelCount * (*essence.sampleSizeBits / 8u),
                0x11);
            extractiontest::SoundDescriptor format;
            format.audioRate = std::pair{*essence.sampleRateHz, 1u};
            format.channels = *essence.channelCount;
            format.bits = *essence.sampleSizeBits;
            testsupport::writeBytes(h.scratch.path() / mxfName, extractiontest::opAtomFile(format, samples));

            descriptorStream = testsupport::descriptorPropertiesStream(aaf, *essence.sourceMobID);
            ASSERT_FALSE(descriptorStream.empty());
        }
        if (damage == Damage::streamCut)
            testsupport::cutStream(aaf, descriptorStream, testsupport::readStream(aaf, descriptorStream).size() - 5);
        if (damage == Damage::sampleRateShort) {
            const std::vector<std::uint8_t> stream = testsupport::readStream(aaf, descriptorStream);
            const auto count = static_cast<std::size_t>(stream[2] | (stream[3] << 8));
            bool found = false;
            for (std::size_t entry = 4; entry < 4 + 6 * count; entry += 6) {
                if ((stream[entry] | (stream[entry + 1] << 8)) != 0x3001)
                    continue;
                const std::uint8_t shorter[] = {7, 0};
                testsupport::patchStream(aaf, descriptorStream, entry + 4, shorter);
                found = true;
            }
            ASSERT_TRUE(found);
        }

        OpenedWindow window{h};
        ASSERT_TRUE(window.open(aaf));
        MainWindowModel& model = *window.model;
        const DocumentSession& session = *model.session();
        if (damage == Damage::none) {
            EXPECT_TRUE(session.skippedClipReasons.empty()) << ::testing::PrintToString(session.skippedClipReasons);
            continue;
        }
        EXPECT_EQ(session.skippedClipReasons,
            (std::map<std::string, std::int64_t>{{"media whose description does not read", 1}}));
        const auto banner = model.mixedRateNotice();
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->recoveryHint.find("reconnect"), std::string::npos) << banner->recoveryHint;
        ASSERT_TRUE(model.documentNotice);
        EXPECT_EQ(model.documentNotice->message.find("reconnect"), std::string::npos) << model.documentNotice->message;
        const TimelineTrack& track = session.document->tracks.front();
        const auto content = TimelineInspector::clipSections(track.id, track.clips.front().id, *session.document,
            [&model](std::int64_t index) { return model.inspectorMediaStatus(index); });
        ASSERT_TRUE(content);
        for (const InspectorSection& section : content->sections)
            for (const InspectorRow& row : section.rows) EXPECT_NE(row.value, "External (offline)");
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

// The engine and the inspector place a clip in the same frames, the
// session's, and play as many of its media's frames whatever their rate; the
// audio export places it in its media's own frames, which it writes as they
// are (or converted): a clip running past the end of its media, at the
// timeline's rate and over a 44.1 kHz file the AAF describes at 48 kHz
// (exported converted to 48 kHz), and two clips of 128/48000 s over such a
// file, whose ends fall between its frames (117.6 and 235.2): the second
// exports 117 frames, not round(117.6).
TEST(SkippedClipNotice, EveryReaderPlacesAClipInTheSameFramesOfItsMedia)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    struct Row {
        const char* name;
        std::optional<std::uint32_t> fileRate;
        std::int64_t fileFrames;
        std::vector<std::int64_t> clipLengths;               // in 1/48000 s, one after another
        std::vector<std::int64_t> clipFrames, missingFrames; // of each clip, at the session's rate
        std::vector<std::int64_t> exportFrames, exportMissing; // at the file's
    };
    const Row rows[] = {
        {"48 kHz, within the media", std::nullopt, 4800, {4800}, {4800}, {0}, {4800}, {0}},
        {"48 kHz, past the media's end", std::nullopt, 4800, {6000}, {6000}, {1200}, {6000}, {1200}},
        {"44.1 kHz under 48 kHz, past the media's end", 44100, 4410, {6000}, {6000}, {1590}, {5513}, {1103}},
        {"44.1 kHz under 48 kHz, ends between frames", 44100, 100, {128, 128}, {128, 128}, {28, 28}, {118, 117},
            {18, 17}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LinkedSourceTurnover turnover;
        testsupport::LinkedSourceTurnover::Source dialog{"dialog", Descriptor::wave, 4800};
        dialog.file.rate = row.fileRate;
        dialog.file.frames = row.fileFrames;
        turnover.sources = {dialog};
        turnover.tracks = {{}};
        for (const std::int64_t length : row.clipLengths) turnover.tracks.front().push_back({{0}, length});
        openingtest::CoordinatorHarness h;
        const fs::path aaf = writeReelWithDialog(h, turnover);

        OpenedWindow window{h};
        ASSERT_TRUE(window.open(aaf));
        MainWindowModel& model = *window.model;
        const DocumentSession& session = *model.session();
        EXPECT_TRUE(session.skippedClipReasons.empty());
        const TimelineTrack& track = session.document->tracks.front();
        ASSERT_EQ(track.clips.size(), row.clipLengths.size());
        AudioExportOptions converted;
        converted.sampleRate = ExportSampleRate::fixedRate(48000);
        for (std::size_t c = 0; c < track.clips.size(); ++c) {
            SCOPED_TRACE(c);
            const TimelineClip& clip = track.clips[c];
            // The engine's.
            std::optional<ClipSoundShortfall> engine;
            for (const ShortClip& shortClip : session.shortClips)
                if (shortClip.clipID == clip.id)
                    engine = shortClip.shortfall;
            ASSERT_EQ(engine.has_value(), row.missingFrames[c] > 0);
            // The inspector's.
            const auto content = TimelineInspector::clipSections(track.id, clip.id, *session.document,
                [&model](std::int64_t index) { return model.inspectorMediaStatus(index); });
            ASSERT_TRUE(content);
            std::vector<std::string> inspector;
            for (const std::string& line : sourceRowsOf(*content))
                if (line.starts_with("Sound missing: "))
                    inspector.push_back(line);
            // The audio export's, as the file is written and converted.
            for (const AudioExportOptions& options : {AudioExportOptions{}, converted}) {
                const ClipExportPlanSet plans = buildClipExportPlanSet(
                    {{track.id, clip.id}}, *session.document, options, false, *session.essenceCache);
                ASSERT_EQ(plans.plans.size(), 1u);
                const auto exported = plans.plans.front().soundShortfall();
                ASSERT_EQ(exported.has_value(), row.exportMissing[c] > 0);
                if (exported) {
                    EXPECT_EQ(exported->sampleRateHz, row.fileRate.value_or(48000));
                    EXPECT_EQ(exported->clipFrames, row.exportFrames[c]);
                    EXPECT_EQ(exported->missingFrames, row.exportMissing[c]);
                }
            }
            if (!engine) {
                EXPECT_EQ(inspector, std::vector<std::string>{});
                continue;
            }
            EXPECT_EQ(engine->sampleRateHz, 48000);
            EXPECT_EQ(engine->clipFrames, row.clipFrames[c]);
            EXPECT_EQ(engine->missingFrames, row.missingFrames[c]);
            EXPECT_EQ(inspector,
                std::vector<std::string>{
                    "Sound missing: " + engine->missingText() + " \u2014 " + engine->reasonText()});
        }
    }
}

// A sound descriptor whose SampleRate gives no usable rate (0/1) over a whole
// 48 kHz file, on a 44.1 kHz device as many desktops run: the session takes
// the staged media's own rate, so the file plays at the rate it was made at,
// as it does with its rate described; the description is told as damaged,
// and no reader speaks of mixed rates or missing sound.
TEST(SkippedClipNotice, ADescriptionWithoutARateLeavesTheSessionRateToItsMedia)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    const std::string damaged = "The format record for \u201Cdialog\u201D is unreadable; the format was read from the "
                                "audio itself.";
    for (const std::optional<std::uint32_t> described :
        {std::optional<std::uint32_t>(0), std::optional<std::uint32_t>()}) {
        SCOPED_TRACE(described ? "SampleRate 0/1" : "SampleRate 48000/1");
        testsupport::LinkedSourceTurnover turnover;
        testsupport::LinkedSourceTurnover::Source dialog{"dialog", Descriptor::sound, 48000};
        dialog.describedRate = described;
        turnover.sources = {dialog};
        turnover.tracks = {{{{0}, 48000}}};
        openingtest::CoordinatorHarness h(44100);
        const fs::path aaf = writeReelWithDialog(h, turnover);

        OpenedWindow window{h};
        ASSERT_TRUE(window.open(aaf));
        MainWindowModel& model = *window.model;
        const DocumentSession& session = *model.session();
        EXPECT_EQ(session.document->essences.front().sampleRateHz.has_value(), !described);
        EXPECT_TRUE(session.skippedClipReasons.empty());
        EXPECT_EQ(session.sampleRateHz, 48000);
        EXPECT_FALSE(session.mixedEssenceRates);
        EXPECT_TRUE(session.shortClips.empty());
        const auto banner = model.mixedRateNotice();
        if (described) {
            ASSERT_TRUE(banner);
            EXPECT_EQ(banner->title, "Damaged file");
            EXPECT_EQ(banner->detail, damaged);
        } else {
            EXPECT_FALSE(banner) << banner->title << ": " << banner->detail;
        }

        // The engine plays all of the file's frames in the clip's second.
        const heardtest::HeardClip heard = heardtest::heardFirstClip(*session.document, session.essenceCache, 44100);
        EXPECT_EQ(heard.sessionRateHz, 48000);
        EXPECT_EQ(heard.clipFrames, 48000);
        EXPECT_EQ(heard.silentFrames, 0);
    }
}

// Where no description gives a rate, the deck counts samples at the rate the
// session plays, its media's own, not at a default.
TEST(SkippedClipNotice, TheDeckCountsSamplesAtTheRateTheSessionPlays)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    testsupport::LinkedSourceTurnover turnover;
    testsupport::LinkedSourceTurnover::Source dialog{"dialog", Descriptor::sound, 44100};
    dialog.describedRate = 0;
    dialog.file.rate = 44100;
    turnover.sources = {dialog};
    turnover.tracks = {{{{0}, 44100}}};
    openingtest::CoordinatorHarness h(48000);
    const fs::path aaf = writeReelWithDialog(h, turnover);

    OpenedWindow window{h};
    ASSERT_TRUE(window.open(aaf));
    const MainWindowModel& model = *window.model;
    ASSERT_EQ(model.session()->sampleRateHz, 44100);
    EXPECT_EQ(model.displaySampleRate(), 44100);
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
    const fs::path aaf = writeReelWithDialog(h, turnover); // room.wav is offline

    OpenedWindow window{h};
    ASSERT_TRUE(window.open(aaf));
    MainWindowModel& model = *window.model;
    const std::string missing = "all 100 ms of its channel 2 (4800 samples) is missing \u2014 media couldn't be "
                                "loaded (missing: "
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
                  "Sound missing: all 100 ms of its channel 2 (4800 samples) \u2014 media couldn't be loaded "
                  "(missing: "
                      + (h.scratch.path() / "room.wav").string() + ")"),
        rows.end())
        << ::testing::PrintToString(rows);
}

} // namespace
} // namespace turnvale
