#include "Turnvale/export/run/AudioExportRun.h"

#include "Turnvale/export/EssenceCacheExportResolver.h"
#include "Turnvale/opening/ShortSoundBanner.h"
#include "Turnvale/staging/CachedEssenceReader.h"
#include "tests/Turnvale/export/ExportAudioTestSupport.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"
#include "tests/Turnvale/export/run/ExportRunTestSupport.h"
#include "tests/Turnvale/opening/CoordinatorTestSupport.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/LinkedSourceTurnover.h"
#include "tests/support/PeerSoundReader.h"
#include "tests/support/ScratchFolder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <tuple>

namespace turnvale {
namespace {

namespace fs = std::filesystem;
using exporttest::ScriptedDialogs;

using exporttest::snapshot;

// A real session over a copy of a fixture (so links can be made to its
// media), an export run on the test thread and a home folder to export into.
struct RunHarness {
    explicit RunHarness(const std::string& stem)
        : RunHarness([&stem](const fs::path& folder) { return exporttest::copyGeneratedFixture(stem, folder); })
    {
    }
    // `writeSource` puts the AAF (and its media) into the folder it is given
    // and answers the AAF's path.
    explicit RunHarness(const std::function<fs::path(const fs::path&)>& writeSource)
    {
        source = h.scratch.path() / "src";
        aaf = writeSource(source);
        home = h.scratch.path() / "home";
        fs::create_directories(home);
        before = snapshot(source);

        EXPECT_TRUE(h.coordinator->open(aaf, grants.make(aaf), true));
        h.settle();
        if (h.coordinator->session())
            baseLeases = session().essenceCache->leaseCount();
        AudioExportRun::Services services;
        services.coordinator = &coordinator;
        services.mainQueue = h.main;
        services.makePolicy = [this](const std::vector<fs::path>& extra) { return exporttest::testPolicy(home, extra); };
        services.runDetached = [this](std::function<void()> work) {
            if (holdSteps)
                heldSteps.push_back(std::move(work));
            else
                work();
        };
        services.openMeter = [](const std::string&) { return std::unique_ptr<DurableWriteMeter>(); };
        services.exporterHooks = &hooks;
        run = std::make_unique<AudioExportRun>(std::move(services));
        run->onFinished = [this](const AudioExportRun::Finished& f) { finished.push_back(f); };
        run->onProgressChanged = [this] { progressShown = progressShown || run->progressTitle().has_value(); };
    }
    ~RunHarness()
    {
        run.reset();
        // Sources are unchanged, bytes and inodes, whatever the test did.
        EXPECT_EQ(snapshot(source), before);
    }

    const DocumentSession& session() const { return *h.coordinator->session(); }

    ClipExportPlanSet plans(const AudioExportOptions& options) const
    {
        std::vector<ExportClipSelection> selection;
        for (const auto& track : session().document->tracks)
            for (const auto& clip : track.clips)
                selection.push_back({track.id, clip.id});
        return buildClipExportPlanSet(selection, *session().document, options, false, *session().essenceCache);
    }

    // Runs one export to the end; answers whether it got as far as writing
    // (its progress came up).
    bool exportTo(const fs::path& folder, const AudioExportOptions& options)
    {
        dialogs.folders.push_back(folder);
        return runToEnd([this, options] { return plans(options); });
    }
    // Exports every clip with the default options into home/out, where they
    // are one clip: the samples of the file written, or none (a failure
    // recorded) when there is not one clip or it was not written.
    std::optional<std::vector<float>> exportSoleClip()
    {
        const ClipExportPlanSet planSet = plans(AudioExportOptions{});
        if (planSet.plans.size() != 1) {
            ADD_FAILURE() << planSet.plans.size() << " clips planned";
            return std::nullopt;
        }
        const fs::path folder = home / "out";
        fs::create_directories(folder);
        EXPECT_TRUE(exportTo(folder, AudioExportOptions{}));
        if (finished.size() != 1 || !finished[0].outcome) {
            ADD_FAILURE() << "the export did not finish: "
                          << (!finished.empty() && finished[0].failure ? finished[0].failure->message : "");
            return std::nullopt;
        }
        EXPECT_EQ(finished[0].outcome->failures, std::vector<std::string>{});
        return exporttest::readAllFrames(folder / planSet.plans[0].fileName);
    }
    // The oldest held worker step, then what it left for the main thread.
    void runHeldStep()
    {
        ASSERT_FALSE(heldSteps.empty());
        auto work = std::move(heldSteps.front());
        heldSteps.pop_front();
        work();
        h.main->runPending();
    }
    bool runToEnd(std::function<ClipExportPlanSet()> buildPlans)
    {
        progressShown = false;
        run->start(session(), std::move(buildPlans));
        h.main->runPending();
        EXPECT_FALSE(run->isRunning());
        return progressShown;
    }

    openingtest::CoordinatorHarness h;
    openingtest::GrantCounter grants;
    fs::path source;
    fs::path aaf;
    fs::path home;
    std::map<fs::path, std::pair<std::uint64_t, std::vector<unsigned char>>> before;
    ScriptedDialogs dialogs;
    std::unique_ptr<QSettings> settings = exporttest::scratchSettings(h.scratch.path());
    ExportCoordinator coordinator{dialogs, *settings, nullptr};
    ClipAudioExporter::TestHooks hooks;
    std::unique_ptr<AudioExportRun> run;
    std::vector<AudioExportRun::Finished> finished;
    bool progressShown = false;
    // Worker steps wait here, while set, until the test runs them.
    bool holdSteps = false;
    std::deque<std::function<void()>> heldSteps;
    std::int64_t baseLeases = 0;
};


TEST(AudioExportRun, FixturesExportAsBroadcastWaveInEveryFormat)
{
    REQUIRE_FIXTURES();
    struct Row {
        const char* name;
        ExportBitDepth depth;
        std::int64_t rate; // 0: as the source
    };
    const std::vector<Row> rows = {{"int24", ExportBitDepth::int24, 0},
                                   {"int16", ExportBitDepth::int16, 0},
                                   {"float", ExportBitDepth::float32, 0},
                                   {"to44k1", ExportBitDepth::int24, 44100}};
    for (const char* stem : {"pt_session_48k", "mc_linked_wav"}) {
        RunHarness r(stem);
        ASSERT_TRUE(r.h.coordinator->session()) << stem;
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(stem) + " " + row.name);
            AudioExportOptions options;
            options.bitDepth = row.depth;
            if (row.rate != 0)
                options.sampleRate = ExportSampleRate::fixedRate(row.rate);
            const auto folder = r.home / row.name;
            fs::create_directory(folder);
            const auto planSet = r.plans(options);
            ASSERT_FALSE(planSet.plans.empty());
            r.finished.clear();
            ASSERT_TRUE(r.exportTo(folder, options));
            ASSERT_EQ(r.finished.size(), 1u);
            ASSERT_TRUE(r.finished[0].outcome);
            const auto& outcome = *r.finished[0].outcome;
            EXPECT_EQ(outcome.publishedDeliverables, static_cast<std::int64_t>(planSet.plans.size()));
            EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front();
            EXPECT_EQ(r.finished[0].sourceName, std::string(stem) + ".aaf");
            EXPECT_TRUE(r.finished[0].protectedSources);
            EXPECT_FALSE(r.run->progressTitle());
            EXPECT_LE(r.session().essenceCache->leaseCount(), r.baseLeases);

            for (const auto& plan : planSet.plans) {
                SCOPED_TRACE(plan.fileName);
                const auto url = folder / plan.fileName;
                auto file = AudioFile::openForReading(url);
                const std::int64_t frames = plan.endFrame - plan.startFrame;
                EXPECT_EQ(file->channelCount(), plan.channels.size());
                EXPECT_EQ(exporttest::bextTimeReference(url), static_cast<std::uint64_t>(plan.timeReferenceFrames));
                if (row.rate != 0) {
                    EXPECT_EQ(file->sampleRate(), 44100);
                    const double expected = static_cast<double>(frames) * 44100.0 / static_cast<double>(plan.sampleRateHz);
                    EXPECT_NEAR(static_cast<double>(file->length()), expected, 2.0);
                    continue;
                }
                EXPECT_EQ(file->sampleRate(), static_cast<double>(plan.sampleRateHz));
                ASSERT_EQ(file->length(), static_cast<std::uint64_t>(frames));
                // The staged source's samples: bit-exact unless dithered down.
                const auto written = exporttest::readAllFrames(url);
                const bool exact = row.depth != ExportBitDepth::int16 || plan.bitsPerSample <= 16;
                const std::size_t n = plan.channels.size();
                for (const auto& channel : plan.channels) {
                    const auto staged = exporttest::readAllFrames(channel.url);
                    const auto stagedChannels = AudioFile::openForReading(channel.url)->channelCount();
                    for (std::int64_t j = 0; j < frames; j += 97) {
                        const auto at = static_cast<std::size_t>((plan.startFrame + j) * stagedChannels +
                                                                 channel.essenceChannel - 1);
                        const float want = at < staged.size() ? staged[at] : 0.0f;
                        const float got = written[static_cast<std::size_t>(j) * n +
                                                  static_cast<std::size_t>(channel.trackChannel)];
                        if (exact)
                            ASSERT_EQ(got, want) << j;
                        else
                            ASSERT_NEAR(got, want, 3.0 / 32768.0) << j;
                    }
                }
            }
        }
    }
}

TEST(AudioExportRun, KeepBothReplaceAndCancelOnClashes)
{
    REQUIRE_FIXTURES();
    RunHarness r("pt_session_48k");
    const auto folder = r.home / "Stems";
    fs::create_directory(folder);
    AudioExportOptions options;
    ASSERT_TRUE(r.exportTo(folder, options));
    const auto firstNames = r.finished.at(0).outcome->writtenFiles;
    ASSERT_FALSE(firstNames.empty());
    const auto firstIdentity = FileIdentity::probePath(folder / firstNames[0]).identity;
    const auto count = firstNames.size();

    // Cancel: nothing happens.
    r.dialogs.answers = {2};
    EXPECT_FALSE(r.exportTo(folder, options));
    EXPECT_EQ(r.finished.size(), 1u);
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())), count);
    EXPECT_LE(r.session().essenceCache->leaseCount(), r.baseLeases);

    // Keep Both: new names beside the old files.
    r.dialogs.answers = {0};
    ASSERT_TRUE(r.exportTo(folder, options));
    const auto& kept = *r.finished.at(1).outcome;
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())),
              2 * count);
    EXPECT_EQ(FileIdentity::probePath(folder / firstNames[0]).identity, firstIdentity);
    EXPECT_NE(std::find(kept.warnings.begin(), kept.warnings.end(),
                        fmt::format("{} file{} renamed to avoid replacing existing file{} in “Stems”.", count,
                                    count == 1 ? " was" : "s were", count == 1 ? "" : "s")),
              kept.warnings.end());

    // Replace, confirmed: the same names, new files.
    r.dialogs.answers = {1, 0};
    ASSERT_TRUE(r.exportTo(folder, options));
    const auto& replaced = *r.finished.at(2).outcome;
    EXPECT_EQ(replaced.writtenFiles, firstNames);
    EXPECT_NE(FileIdentity::probePath(folder / firstNames[0]).identity, firstIdentity);
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())),
              2 * count);
    EXPECT_TRUE(exporttest::scratchItems(folder).empty());
}

// The plans are made, the folder's names read and each name looked up on the
// run's worker, the main thread back in its loop meanwhile: what the folder
// holds when each step runs is what that step finds.
TEST(AudioExportRun, TheNamesAreCheckedOnTheWorkerWhileTheWindowAnswers)
{
    REQUIRE_FIXTURES();
    RunHarness r("pt_session_48k");
    const auto folder = r.home / "Stems";
    fs::create_directory(folder);
    AudioExportOptions options;
    const auto plans = r.plans(options).plans;
    ASSERT_FALSE(plans.empty());
    const std::string name = plans[0].fileName;

    r.holdSteps = true;
    r.dialogs.folders.push_back(folder);
    r.dialogs.answers = {1, 0}; // Replace, confirmed
    bool planned = false;
    ASSERT_TRUE(r.run->start(r.session(), [&] {
        planned = true;
        return r.plans(options);
    }));
    r.h.main->runPending();
    EXPECT_FALSE(planned);
    EXPECT_EQ(r.dialogs.foldersShown, 0);
    r.runHeldStep(); // the plans, then the folder dialog
    EXPECT_TRUE(planned);
    EXPECT_EQ(r.dialogs.foldersShown, 1);
    EXPECT_TRUE(r.dialogs.alerts.empty());

    // A file of the first name arrives before the folder is read: it clashes.
    testsupport::writeBytes(folder / name, {1, 2, 3});
    r.runHeldStep(); // the folder's names, then the clash question
    ASSERT_EQ(r.dialogs.alerts.size(), 2u);
    EXPECT_EQ(r.dialogs.alerts[0].message, "“" + name + "” already exists in “Stems”.");

    // A folder in its place before the names are looked up: refused.
    fs::remove(folder / name);
    fs::create_directory(folder / name);
    r.runHeldStep(); // the names authorized, then the failure
    EXPECT_TRUE(r.heldSteps.empty());
    EXPECT_FALSE(r.run->isRunning());
    EXPECT_FALSE(r.progressShown);
    ASSERT_EQ(r.finished.size(), 1u);
    ASSERT_TRUE(r.finished[0].failure);
    EXPECT_NE(r.finished[0].failure->message.find("a folder has that name"), std::string::npos)
        << r.finished[0].failure->message;
    EXPECT_TRUE(fs::is_directory(folder / name));
    EXPECT_LE(r.session().essenceCache->leaseCount(), r.baseLeases);
}

// However many files an export writes, they are planned, named, checked,
// written and reported on the run's worker: the main thread's own steps,
// from the start to the outcome in hand, make no allocation per file (as the
// audio thread's are counted elsewhere, here the main thread's).
TEST(AudioExportRun, TheMainThreadsStepsDoNotGrowWithTheFiles)
{
    REQUIRE_FIXTURES();
    RunHarness r("pt_session_48k");
    AudioExportOptions options;
    const auto one = r.plans(options);
    ASSERT_FALSE(one.plans.empty());
    r.holdSteps = true;
    std::optional<ExportOutcome> outcome;
    r.run->onFinished = [&](AudioExportRun::Finished finished) { outcome = std::move(finished.outcome); };
    const auto onMain = [](const std::function<void()>& step) {
        testsupport::onAudioThread = true;
        step();
        testsupport::onAudioThread = false;
    };
    // The main thread's allocations over one export of `files` short files.
    const auto mainAllocations = [&](int files) -> std::uint64_t {
        const auto folder = r.home / ("Stems " + std::to_string(files));
        fs::create_directory(folder);
        r.dialogs.folders.push_back(folder);
        outcome.reset();
        const auto many = [one, files] {
            ClipExportPlanSet set;
            for (int i = 0; i < files; ++i) {
                ClipExportPlan plan = one.plans[0];
                plan.endFrame = plan.startFrame + 48;
                plan.fileName = "Take " + std::to_string(i + 1) + ".wav";
                set.plans.push_back(std::move(plan));
            }
            return set;
        };
        testsupport::audioThreadAllocations = 0;
        onMain([&] {
            r.run->start(r.session(), many);
            r.h.main->runPending();
        });
        while (!r.heldSteps.empty()) {
            auto work = std::move(r.heldSteps.front());
            r.heldSteps.pop_front();
            work();
            onMain([&] { r.h.main->runPending(); });
        }
        EXPECT_FALSE(r.run->isRunning());
        EXPECT_TRUE(outcome && outcome->publishedDeliverables == files) << files;
        return testsupport::audioThreadAllocations.load();
    };
    const std::uint64_t few = mainAllocations(100);
    const std::uint64_t more = mainAllocations(900);
    EXPECT_LT(more, few + 200) << few << " for 100 files";
}

TEST(AudioExportRun, HostileDestinationsAreRefused)
{
    REQUIRE_FIXTURES();
    RunHarness r("mc_linked_wav");
    ASSERT_TRUE(r.h.coordinator->session());
    const auto media = r.source / "mc_linked_wav_media";
    ASSERT_FALSE(r.session().pinnedExternalSources.empty());
    const auto mediaFile = r.session().pinnedExternalSources[0].url;
    fs::create_directory_symlink(r.source, r.home / "link-to-source");
    AudioExportOptions options;

    // Folders: the one holding the opened AAF, its media folder, the staging
    // folder, a link to the source folder. Each refused by its own text.
    const std::vector<fs::path> folders = {r.source, media, r.session().essenceCache->directoryURL,
                                           r.home / "link-to-source"};
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        r.dialogs.alerts.clear();
        r.dialogs.answers = {1}; // Cancel after the refusal
        EXPECT_FALSE(r.exportTo(folder, options));
        ASSERT_EQ(r.dialogs.alerts.size(), 1u);
        EXPECT_EQ(r.dialogs.alerts[0].message, "This location can’t be used for the export.");
        EXPECT_NE(r.dialogs.alerts[0].informativeText.find("can’t be used as an export destination"), std::string::npos)
            << r.dialogs.alerts[0].informativeText;
    }
    EXPECT_TRUE(r.finished.empty());

    // A hard link to a media file under an output name, approved to replace.
    const auto out = r.home / "Out";
    fs::create_directory(out);
    const auto names = r.plans(options).plans;
    ASSERT_FALSE(names.empty());

    fs::create_hard_link(mediaFile, out / names[0].fileName);
    r.dialogs.answers = {1, 0};
    EXPECT_FALSE(r.exportTo(out, options));
    ASSERT_EQ(r.finished.size(), 1u);
    ASSERT_TRUE(r.finished[0].failure);
    EXPECT_EQ(r.finished[0].failure->title, "Export failed");
    EXPECT_NE(r.finished[0].failure->message.find("is media this session is reading"), std::string::npos)
        << r.finished[0].failure->message;
    fs::remove(out / names[0].fileName);

    // A hard link to the media swapped in under the final name after the
    // check: that file fails, the rest is written, the media untouched.
    r.hooks.afterWrite = [&](const fs::path&, const std::string& name) {
        if (name == names[0].fileName)
            fs::create_hard_link(mediaFile, out / name);
    };
    r.finished.clear();
    ASSERT_TRUE(r.exportTo(out, options));
    ASSERT_TRUE(r.finished.at(0).outcome);
    const auto& outcome = *r.finished[0].outcome;
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_NE(outcome.failures[0].find("appeared after you chose the destination"), std::string::npos)
        << outcome.failures[0];
    EXPECT_EQ(outcome.publishedDeliverables, static_cast<std::int64_t>(names.size()) - 1);
    EXPECT_TRUE(exporttest::scratchItems(out).empty());
}

TEST(AudioExportRun, ProgressCancelAndSuggestedNames)
{
    REQUIRE_FIXTURES();
    EXPECT_EQ(AudioExportRun::suggestedFolderName(fs::path("/x/Interview.aaf")), "Interview Audio");
    EXPECT_EQ(AudioExportRun::suggestedFolderName(std::nullopt), "Export Audio");

    RunHarness r("pt_session_48k");
    const auto folder = r.home / "Stems";
    fs::create_directory(folder);
    // Cancel from the first progress report: nothing published, nothing shown.
    r.hooks.afterWrite = [&](const fs::path&, const std::string&) { r.run->cancel(); };
    AudioExportOptions options;
    ASSERT_TRUE(r.exportTo(folder, options));
    EXPECT_TRUE(r.finished.empty());
    EXPECT_FALSE(r.run->progressTitle());
    EXPECT_LE(r.session().essenceCache->leaseCount(), r.baseLeases);

    // Cancelled after the first file: the outcome still lists it.
    int published = 0;
    r.hooks.afterWrite = [&](const fs::path&, const std::string&) {
        if (++published == 2)
            r.run->cancel();
    };
    ASSERT_TRUE(r.exportTo(folder, options));
    if (r.plans(options).plans.size() > 1) {
        ASSERT_EQ(r.finished.size(), 1u);
        ASSERT_TRUE(r.finished[0].outcome);
        EXPECT_GE(r.finished[0].outcome->writtenFiles.size(), 1u);
        EXPECT_NE(r.finished[0].outcome->failures.back().find("The export was cancelled."), std::string::npos);
    }
}

} // namespace
} // namespace turnvale

namespace turnvale {
namespace {

// A clip whose WAVE is linked from inside a MultipleDescriptor has no staged
// essence to export; the plan says why, as the open's notice does, instead
// of claiming the clip has no source.
// The clips of a linked source at each sample width (8, 16, 24, 32-bit
// integer, 32 and 64-bit float, 24 bits in 32, 20 in 24) under each
// descriptor it plays through, and of sound embedded bare at each width the
// open plays, padded ones included, export as Broadcast WAVE at the source's
// own depth with the samples that played.
TEST(AudioExportRun, EachSampleWidthExportsTheSamplesThatPlayed)
{
    using Turnover = testsupport::LinkedSourceTurnover;
    using Descriptor = Turnover::Descriptor;
    struct Width {
        const char* text;
        std::uint16_t bits;
        bool floating = false;
        bool padded = false;
    };
    const Width widths[] = {{"8-bit", 8}, {"16-bit", 16}, {"24-bit", 24}, {"32-bit integer", 32},
        {"32-bit float", 32, true}, {"64-bit float", 64, true}, {"24 in 32", 24, false, true},
        {"20 in 24", 20, false, true}};
    std::vector<std::pair<std::string, Turnover::Source>> rows;
    for (const auto& [kindName, kind] :
        {std::pair{"PCM", Descriptor::pcm}, std::pair{"sound", Descriptor::sound}, std::pair{"WAVE", Descriptor::wave}})
        for (const Width& width : widths) {
            Turnover::Source dialog{"dialog", kind};
            dialog.bits = width.bits;
            dialog.file.floatSamples = width.floating;
            dialog.file.padded = width.padded;
            dialog.file.extensible = width.padded;
            rows.emplace_back(std::string(kindName) + ", " + width.text, dialog);
        }
    for (const Descriptor kind : {Descriptor::pcm, Descriptor::sound})
        for (const std::uint16_t bits : {std::uint16_t{16}, std::uint16_t{24}, std::uint16_t{32}}) {
            Turnover::Source dialog{"dialog", kind};
            dialog.bits = bits;
            dialog.embedded = true;
            rows.emplace_back(
                std::string(kind == Descriptor::pcm ? "PCM" : "sound") + ", " + std::to_string(bits) + "-bit, embedded",
                dialog);
            if (bits == 32)
                continue;
            dialog.file.padded = true;
            rows.emplace_back(std::string(kind == Descriptor::pcm ? "PCM" : "sound") + ", " + std::to_string(bits)
                    + "-bit padded, embedded",
                dialog);
        }
    // Each row on its own: a row that fails leaves the others to be judged.
    const auto exportRow = [](const Turnover::Source& dialog) {
        Turnover turnover;
        turnover.sources = {dialog};
        turnover.tracks = {{{{0}, 4800}}};
        RunHarness r([&turnover](const fs::path& folder) {
            fs::create_directories(folder);
            testsupport::writeBytes(folder / turnover.fileName(0), turnover.waveFile(0));
            testsupport::writeBytes(folder / "Linked.aaf", turnover.build());
            return folder / "Linked.aaf";
        });
        ASSERT_TRUE(r.h.coordinator->session());
        const EssenceVerdict verdict = r.session().essenceCache->verdict(0);
        ASSERT_TRUE(verdict.cachedEssence()) << "the open did not play the source";
        const std::vector<float> played = exporttest::readAllFrames(verdict.cachedEssence()->cacheURL);
        const std::optional<std::vector<float>> written = r.exportSoleClip();
        ASSERT_TRUE(written);
        ASSERT_EQ(written->size(), played.size());
        EXPECT_EQ(0, std::memcmp(written->data(), played.data(), played.size() * sizeof(float)))
            << "the Broadcast WAVE export holds other samples than the open played";
    };
    for (const auto& [name, dialog] : rows) {
        SCOPED_TRACE(name);
        exportRow(dialog);
    }
}

// Sound a record embeds bare, whose record says nothing of how its samples
// lie or are coded beyond their bits: 24-bit samples padded in 4 bytes under
// a descriptor without a BlockAlign or with one of packed samples, 32-bit
// integers and floating point under a PCM and a plain sound descriptor. Each
// plays, and is written by the Broadcast WAVE export, as the sound it holds,
// sample for sample (a floating-point record's samples that are not a
// number as silence, which the export's report counts as the open does), and
// the open tells what it read otherwise than its record says; a stream
// longer than its record's layout plays the record's frames, a shorter one
// what it holds; a record whose samples are sound under
// no reading is skipped and told.
TEST(AudioExportRun, BareRecordsPlayAndExportTheSoundTheyHold)
{
    using Turnover = testsupport::LinkedSourceTurnover;
    using Descriptor = Turnover::Descriptor;
    constexpr std::int64_t frames = 48000;
    const auto tone = [](double amplitude, double offset = 0) {
        std::vector<double> out(frames);
        for (std::int64_t i = 0; i < frames; ++i)
            out[static_cast<std::size_t>(i)] =
                offset + amplitude * std::sin(2 * M_PI * 441 * static_cast<double>(i) / 48000);
        return out;
    };
    const auto appendLE = [](std::vector<std::uint8_t>& out, std::uint32_t word) {
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    };
    // The record's bytes and the sound they hold, as it plays.
    struct Sound {
        std::vector<std::uint8_t> bytes;
        std::vector<float> heard;
    };
    // Signed integers of `bits`, left-justified in 4 bytes.
    const auto integers = [&](const std::vector<double>& values, int bits) {
        Sound sound;
        const double scale = std::ldexp(1.0, bits - 1);
        for (const double value : values) {
            const auto held = static_cast<std::int32_t>(std::clamp(std::round(value * scale), -scale, scale - 1));
            const std::int32_t word = static_cast<std::int32_t>(static_cast<std::uint32_t>(held) << (32 - bits));
            appendLE(sound.bytes, static_cast<std::uint32_t>(word));
            sound.heard.push_back(static_cast<float>(word) * (1.0f / 2147483648.0f));
        }
        return sound;
    };
    const auto floats = [&](const std::vector<float>& values) {
        Sound sound;
        for (const float value : values) {
            appendLE(sound.bytes, std::bit_cast<std::uint32_t>(value));
            sound.heard.push_back(std::isfinite(value) ? value : 0.0f);
        }
        return sound;
    };
    const auto asFloats = [](const std::vector<double>& values) {
        return std::vector<float>(values.begin(), values.end());
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> oneNaN = asFloats(tone(0.5));
    oneNaN[24000] = nan;
    std::vector<float> oneInfinity = asFloats(tone(0.5));
    oneInfinity[24000] = -std::numeric_limits<float>::infinity();
    std::vector<float> nanRun = asFloats(tone(0.5));
    std::fill(nanRun.begin() + 20000, nanRun.begin() + 28000, nan);
    std::vector<float> mostlyNaN = nanRun;
    std::fill(mostlyNaN.begin(), mostlyNaN.begin() + 30000, nan);
    // Overs to +18 dBFS in its first quarter, and a tail that fades through
    // the denormal numbers.
    std::vector<float> oversAndDenormals = asFloats(tone(0.5));
    for (std::size_t i = 0; i < 12000; ++i)
        oversAndDenormals[i] *= 7.9f;
    for (std::size_t i = 40000; i < 48000; ++i)
        oversAndDenormals[i] *= std::pow(10.0f, -static_cast<float>(i - 40000) / 200.0f);
    // Broadband noise at -12 dBFS RMS, deterministic.
    std::vector<float> noise(frames);
    std::uint32_t seed = 1;
    for (float& value : noise) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1664525u + 1013904223u;
            sum += static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        }
        value = static_cast<float>(sum * 0.87);
    }
    std::vector<double> burst(frames, 0.0);
    const std::vector<double> loud = tone(0.5);
    std::copy(loud.begin(), loud.begin() + 480, burst.begin() + 24000);

    const std::string integersTold = "its 32-bit samples are no floating-point sound; they play as the 32-bit "
                                     "integers they hold";
    const std::string notSound = "media there but not sound this app can read";
    struct Row {
        std::string name;
        Turnover::Source dialog;
        Sound sound;
        std::vector<std::string> told = {};
        std::optional<std::string> skipped = std::nullopt; // what is told of it instead
    };
    const auto record = [](Descriptor descriptor, std::uint16_t bits, const Sound& sound) {
        Turnover::Source dialog{"dialog", descriptor};
        dialog.frames = frames;
        dialog.bits = bits;
        dialog.embedded = true;
        dialog.samples = sound.bytes;
        return dialog;
    };
    const auto padded = [&](Descriptor descriptor, std::optional<std::uint16_t> blockAlign) {
        Turnover::Source dialog = record(descriptor, 24, integers(tone(0.35), 24));
        dialog.file.padded = true;
        dialog.omitBlockAlign = !blockAlign;
        dialog.describedBlockAlign = blockAlign;
        return dialog;
    };
    const Sound padded24 = integers(tone(0.35), 24);
    std::vector<Row> rows{
        {"24 in 4 bytes, plain sound descriptor", padded(Descriptor::sound, std::nullopt), padded24},
        {"24 in 4 bytes, PCM without a BlockAlign", padded(Descriptor::pcm, std::nullopt), padded24},
        {"24 in 4 bytes, PCM with a BlockAlign of 3", padded(Descriptor::pcm, 3), padded24},
        {"24 in 4 bytes, PCM with a BlockAlign of 4", padded(Descriptor::pcm, 4), padded24},
        {"32-bit integers, loud", record(Descriptor::pcm, 32, integers(tone(0.5), 32)), integers(tone(0.5), 32),
            {integersTold}},
        {"32-bit integers, -60 dBFS", record(Descriptor::pcm, 32, integers(tone(0.001), 32)),
            integers(tone(0.001), 32), {integersTold}},
        {"32-bit integers, -120 dBFS", record(Descriptor::pcm, 32, integers(tone(1e-6), 32)),
            integers(tone(1e-6), 32), {integersTold}},
        {"32-bit integers, silence with a burst", record(Descriptor::pcm, 32, integers(burst, 32)),
            integers(burst, 32), {integersTold}},
        {"32-bit integers, 0.2 on +0.3", record(Descriptor::pcm, 32, integers(tone(0.2, 0.3), 32)),
            integers(tone(0.2, 0.3), 32), {integersTold}},
        {"32-bit integers, 0.2 on -0.3", record(Descriptor::pcm, 32, integers(tone(0.2, -0.3), 32)),
            integers(tone(0.2, -0.3), 32), {integersTold}},
        {"32-bit integers, plain sound descriptor", record(Descriptor::sound, 32, integers(tone(0.5), 32)),
            integers(tone(0.5), 32)},
        {"32-bit float", record(Descriptor::pcm, 32, floats(asFloats(tone(0.5)))), floats(asFloats(tone(0.5)))},
        {"32-bit float, overs and denormals", record(Descriptor::pcm, 32, floats(oversAndDenormals)),
            floats(oversAndDenormals)},
        {"32-bit float, 0.2 on +0.3", record(Descriptor::pcm, 32, floats(asFloats(tone(0.2, 0.3)))),
            floats(asFloats(tone(0.2, 0.3)))},
        {"32-bit float, broadband noise", record(Descriptor::pcm, 32, floats(noise)), floats(noise)},
        {"32-bit float, one not a number", record(Descriptor::pcm, 32, floats(oneNaN)), floats(oneNaN),
            {"1 sample is not a number: silent"}},
        {"32-bit float, one infinity", record(Descriptor::pcm, 32, floats(oneInfinity)), floats(oneInfinity),
            {"1 sample is not a number: silent"}},
        {"32-bit float, 8000 not a number", record(Descriptor::pcm, 32, floats(nanRun)), floats(nanRun),
            {"8000 samples are not a number: silent"}},
        {"32-bit float, plain sound descriptor", record(Descriptor::sound, 32, floats(asFloats(tone(0.5)))),
            floats(asFloats(tone(0.5)))},
        {"32-bit float, plain sound descriptor, one not a number", record(Descriptor::sound, 32, floats(oneNaN)),
            floats(oneNaN), {"1 sample is not a number: silent"}},
    };
    {
        // The layout whose frame count is nearest the record's length is
        // read: a longer stream (writers pad theirs with zeros) plays the
        // record's frames, a shorter one what it holds.
        const auto packed = [](Sound sound) {
            std::vector<std::uint8_t> bytes;
            for (std::size_t at = 0; at < sound.bytes.size(); at += 4)
                bytes.insert(bytes.end(), sound.bytes.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                    sound.bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4);
            sound.bytes = std::move(bytes);
            return sound;
        };
        const auto toFourKiB = [](Sound sound) {
            sound.bytes.resize((sound.bytes.size() + 4095) / 4096 * 4096, 0);
            return sound;
        };
        const auto withBytes = [](Sound sound, std::size_t size, std::size_t heardFrames) {
            sound.bytes.resize(size, 0x5A);
            sound.heard.resize(heardFrames);
            return sound;
        };
        const Sound packed24 = packed(integers(tone(0.35), 24));
        rows.push_back({"24-bit packed, padded with zeros to 4 KiB", record(Descriptor::pcm, 24, toFourKiB(packed24)),
            packed24});
        rows.push_back({"24 in 4 bytes, padded with zeros to 4 KiB",
            [&] {
                Turnover::Source dialog = padded(Descriptor::pcm, 4);
                dialog.samples = toFourKiB(padded24).bytes;
                return dialog;
            }(),
            padded24});
        {
            // 47999 frames: 143997 bytes, padded to an even 143998.
            std::vector<double> values = tone(0.35);
            values.pop_back();
            const Sound odd = packed(integers(values, 24));
            Turnover::Source dialog = record(Descriptor::pcm, 24, odd);
            dialog.frames = frames - 1;
            dialog.omitBlockAlign = true;
            dialog.samples.push_back(0);
            rows.push_back({"24-bit, an odd record padded by one byte", dialog, odd});
        }
        for (const auto& [name, size, heardFrames] : {std::tuple{"24 in 4 bytes, one frame short", frames * 4 - 4, frames - 1},
                 std::tuple{"24 in 4 bytes, one frame long", frames * 4 + 4, frames}}) {
            Turnover::Source dialog = padded(Descriptor::pcm, std::nullopt);
            const Sound sound = withBytes(padded24, static_cast<std::size_t>(size), static_cast<std::size_t>(heardFrames));
            dialog.samples = sound.bytes;
            rows.push_back({name, dialog, sound});
        }
        rows.push_back({"24-bit packed, shorter than its layout",
            record(Descriptor::pcm, 24, withBytes(packed24, frames * 3 / 2, frames / 2)),
            withBytes(packed24, frames * 3 / 2, frames / 2)});
    }
    rows.push_back({"32-bit float, 30000 not a number", record(Descriptor::pcm, 32, floats(mostlyNaN)),
        floats(mostlyNaN), {"30000 samples are not a number: silent"}});
    rows.push_back({"32-bit float, all beyond any level", record(Descriptor::pcm, 32, floats(asFloats(tone(16000)))),
        {}, {}, notSound + " (its 32-bit samples are sound neither as floating point nor as integers)"});

    // Records whose two readings look alike, under both descriptors: each
    // plays as the sound it holds, never the louder reading of it.
    {
        std::vector<float> denormalNoise(noise.size());
        for (std::size_t i = 0; i < noise.size(); ++i)
            denormalNoise[i] = noise[i] * 2e-39f;
        std::vector<float> denormalsAmongZeros(frames, 0.0f);
        for (std::size_t i = 0; i < denormalsAmongZeros.size(); i += 97)
            denormalsAmongZeros[i] = (i % 2 ? -1.0f : 1.0f) * 3e-40f * static_cast<float>(i % 7 + 1);
        // Instant-edged at 1 kHz, and biphase mark of 2000 bits a second.
        const auto square = [](double level) {
            std::vector<double> out(frames);
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = i % 48 < 24 ? level : -level;
            return out;
        };
        const auto timecode = [](double level) {
            std::vector<double> out;
            std::uint32_t bits = 11;
            double held = level;
            while (out.size() < static_cast<std::size_t>(frames)) {
                bits = bits * 1664525u + 1013904223u;
                held = -held;
                out.insert(out.end(), 12, held);
                if (bits >> 31)
                    held = -held;
                out.insert(out.end(), 12, held);
            }
            out.resize(static_cast<std::size_t>(frames));
            return out;
        };
        std::vector<float> nanHalf = asFloats(tone(0.5));
        std::fill(nanHalf.begin() + frames / 2, nanHalf.end(), nan);
        std::vector<float> nanScattered = asFloats(tone(0.5));
        std::uint32_t seed = 3;
        std::int64_t scattered = 0;
        for (float& value : nanScattered) {
            seed = seed * 1664525u + 1013904223u;
            if (seed >> 31) {
                value = nan;
                ++scattered;
            }
        }
        for (const Descriptor descriptor : {Descriptor::pcm, Descriptor::sound}) {
            const std::string under = descriptor == Descriptor::pcm ? ", PCM" : ", plain sound descriptor";
            const std::vector<std::string> asIntegers =
                descriptor == Descriptor::pcm ? std::vector{integersTold} : std::vector<std::string>{};
            const auto add = [&](const std::string& name, const Sound& sound, std::vector<std::string> told) {
                rows.push_back({"32-bit " + name + under, record(descriptor, 32, sound), sound, std::move(told)});
            };
            add("float denormal noise", floats(denormalNoise), {});
            add("float denormals among zeros", floats(denormalsAmongZeros), {});
            for (const double level : {0.25, 0.5, 0.9, 1.0}) {
                add(fmt::format("integer square at {}", level), integers(square(level), 32), asIntegers);
                add(fmt::format("integer timecode at {}", level), integers(timecode(level), 32), asIntegers);
            }
            add("float tone, its second half not a number", floats(nanHalf), {"24000 samples are not a number: silent"});
            add("float tone, half of it scattered not a number", floats(nanScattered),
                {fmt::format("{} samples are not a number: silent", scattered)});
            add("integers, -60 dBFS on +0.01", integers(tone(0.001, 0.01), 32), asIntegers);
        }
    }

    // Each row on its own: a row that fails leaves the others to be judged.
    const auto exportRow = [](const Row& row) {
        Turnover turnover;
        turnover.sources = {row.dialog};
        turnover.tracks = {{{{0}, frames}}};
        RunHarness r([&turnover](const fs::path& folder) {
            fs::create_directories(folder);
            testsupport::writeBytes(folder / "Embedded.aaf", turnover.build());
            return folder / "Embedded.aaf";
        });
        ASSERT_TRUE(r.h.coordinator->session());
        const EssenceVerdict verdict = r.session().essenceCache->verdict(0);
        if (row.skipped) {
            const std::optional<UnstagedEssence> unstaged = verdict.unstagedReason(0);
            ASSERT_TRUE(unstaged) << "the open played a record that holds no sound";
            EXPECT_EQ(unstaged->reason, *row.skipped);
            const auto planSet = r.plans(AudioExportOptions{});
            EXPECT_TRUE(planSet.plans.empty());
            ASSERT_EQ(planSet.exclusions.size(), 1u);
            EXPECT_EQ(planSet.exclusions[0].reason.text(), *row.skipped);
            return;
        }
        ASSERT_TRUE(verdict.cachedEssence()) << verdict.unstagedReason(0)->reason;
        EXPECT_EQ(soundReadingTexts(r.session().document->essences[0], verdict.heldFormat()), row.told);
        CachedEssenceReader reader(r.session().essenceCache);
        const PCMRawChunk chunk = reader.readFrames(0, 0, frames, 1);
        std::vector<float> played(static_cast<std::size_t>(chunk.actualSampleCount));
        std::memcpy(played.data(), chunk.data.data(), played.size() * sizeof(float));
        EXPECT_EQ(played, row.sound.heard) << "the open plays other samples than the record holds";

        const std::optional<std::vector<float>> written = r.exportSoleClip();
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, row.sound.heard) << "the Broadcast WAVE export holds other samples than the record";
        // Its report tells the samples written as silence, in the open's words.
        std::vector<std::string> expectedSilent;
        for (const std::string& text : row.told)
            if (text.find("not a number") != std::string::npos)
                expectedSilent.push_back("holds what its clip\u2019s media has: " + text + ".");
        std::vector<std::string> reportedSilent;
        for (const std::string& warning : r.finished[0].outcome->warnings)
            if (const auto at = warning.find("holds what its clip"); at != std::string::npos
                && warning.find("not a number") != std::string::npos)
                reportedSilent.push_back(warning.substr(at));
        EXPECT_EQ(reportedSilent, expectedSilent) << "the export's report tells other samples written as silence";
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        exportRow(row);
    }
}

// An editing program's own record: 24-bit mono packed samples, BlockAlign 3,
// 480000 frames (1440000 bytes), in a stream it padded with zeros to
// 1441792 bytes, a multiple of 4 KiB. Put into a sequence (the file holds
// none), its clip plays and exports the stream's first 1440000 bytes, and
// the 1792 after them are counted as not read.
TEST(AudioExportRun, AnEditorsRecordPaddedTo4KiBPlaysItsFrames)
{
    const fs::path fixture = openingtest::fixturesFolder() / "editors" / "marker-over-audio.aaf";
    if (!fs::exists(fixture))
        GTEST_SKIP() << "editor fixtures not found under " << fixture.parent_path();
    const std::vector<std::uint8_t> stream = testsupport::soleEmbeddedStream(fixture);
    constexpr std::int64_t frames = 480000;
    ASSERT_EQ(stream.size(), 1441792u);

    using Turnover = testsupport::LinkedSourceTurnover;
    Turnover::Source dialog{"dialog", Turnover::Descriptor::pcm};
    dialog.frames = frames;
    dialog.bits = 24;
    dialog.embedded = true;
    dialog.describedBlockAlign = 3;
    dialog.samples = stream;
    Turnover turnover;
    turnover.sources = {dialog};
    turnover.tracks = {{{{0}, frames}}};
    RunHarness r([&turnover](const fs::path& folder) {
        fs::create_directories(folder);
        testsupport::writeBytes(folder / "Sequence.aaf", turnover.build());
        return folder / "Sequence.aaf";
    });
    ASSERT_TRUE(r.h.coordinator->session());
    EXPECT_EQ(r.session().skippedClipReasons, (std::map<std::string, std::int64_t>{}));
    const EssenceVerdict verdict = r.session().essenceCache->verdict(0);
    ASSERT_TRUE(verdict.cachedEssence()) << verdict.unstagedReason(0)->reason;
    EXPECT_EQ(verdict.cachedEssence()->unreadBytes, 1792u);

    std::vector<float> held;
    for (std::size_t at = 0; at < static_cast<std::size_t>(frames) * 3; at += 3) {
        const std::uint32_t word = std::uint32_t{stream[at]} << 8 | std::uint32_t{stream[at + 1]} << 16
            | std::uint32_t{stream[at + 2]} << 24;
        held.push_back(static_cast<float>(static_cast<std::int32_t>(word)) * (1.0f / 2147483648.0f));
    }
    CachedEssenceReader reader(r.session().essenceCache);
    const PCMRawChunk chunk = reader.readFrames(0, 0, frames + 1, 1);
    std::vector<float> played(static_cast<std::size_t>(chunk.actualSampleCount));
    std::memcpy(played.data(), chunk.data.data(), played.size() * sizeof(float));
    EXPECT_EQ(played, held) << "the open plays other samples than the record's frames";
    const std::optional<std::vector<float>> written = r.exportSoleClip();
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, held) << "the Broadcast WAVE export holds other samples than the record's frames";
}

TEST(AudioExportRun, MediaDescribedInsideAMultipleDescriptorIsExcludedWithItsReason)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    testsupport::LinkedSourceTurnover turnover;
    turnover.sources = {{"dialog", Descriptor::multipleWave}, {"music", Descriptor::wave}};
    turnover.tracks = {{{{0}, 4800}}, {{{1}, 4800}}};
    openingtest::CoordinatorHarness h;
    const fs::path aaf = h.scratch.path() / "Linked.aaf";
    testsupport::writeBytes(aaf, turnover.build());
    testsupport::writeBytes(h.scratch.path() / "dialog.wav", turnover.waveFile(0));
    testsupport::writeBytes(h.scratch.path() / "music.wav", turnover.waveFile(1));
    ASSERT_TRUE(h.coordinator->open(aaf, nullptr, true));
    h.settle();
    ASSERT_TRUE(h.coordinator->session());
    const DocumentSession& session = *h.coordinator->session();

    std::vector<ExportClipSelection> selection;
    for (const auto& track : session.document->tracks)
        for (const auto& clip : track.clips) selection.push_back({track.id, clip.id});
    const ClipExportPlanSet set =
        buildClipExportPlanSet(selection, *session.document, AudioExportOptions{}, false, *session.essenceCache);
    ASSERT_EQ(set.plans.size(), 1u);
    ASSERT_EQ(set.exclusions.size(), 1u);
    EXPECT_EQ(set.exclusions[0].clipID, session.document->tracks[0].clips[0].id);
    EXPECT_EQ(set.exclusions[0].reason.text(), "media described inside a multiple descriptor");
}

TEST(AudioExportRun, EndsBeforeAnyDialogWhenItCannot)
{
    REQUIRE_FIXTURES();
    RunHarness r("pt_session_48k");
    // Nothing exportable in the selection: silent, no dialog.
    EXPECT_FALSE(r.runToEnd([] { return ClipExportPlanSet{}; }));
    EXPECT_EQ(r.dialogs.foldersShown, 0);
    EXPECT_TRUE(r.finished.empty());

    // The opened AAF replaced by another file: "Export failed", no dialog.
    const auto moved = r.aaf.string() + ".orig";
    fs::rename(r.aaf, moved);
    fs::copy_file(moved, r.aaf);
    EXPECT_FALSE(r.exportTo(r.home, AudioExportOptions{}));
    EXPECT_EQ(r.dialogs.foldersShown, 0);
    ASSERT_EQ(r.finished.size(), 1u);
    ASSERT_TRUE(r.finished[0].failure);
    EXPECT_EQ(r.finished[0].failure->title, "Export failed");
    EXPECT_NE(r.finished[0].failure->message.find("This AAF can’t be exported right now because"), std::string::npos)
        << r.finished[0].failure->message;
    fs::remove(r.aaf);
    fs::rename(moved, r.aaf);
    r.dialogs.folders.clear();

    // A document closing while the sheet was up (its folder kept by another
    // holder): "Export failed" with the closing message.
    r.finished.clear();
    auto held = r.session().essenceCache->acquireLease();
    r.session().essenceCache->dispose(true);
    EXPECT_FALSE(r.runToEnd([] { return ClipExportPlanSet{}; }));
    EXPECT_EQ(r.dialogs.foldersShown, 0);
    ASSERT_EQ(r.finished.size(), 1u);
    ASSERT_TRUE(r.finished[0].failure);
    EXPECT_EQ(r.finished[0].failure->message, "This AAF is closing, so its staged audio is no longer available to "
                                              "export. Reopen the file to export from it.");
    held->release();
}

} // namespace
} // namespace turnvale
