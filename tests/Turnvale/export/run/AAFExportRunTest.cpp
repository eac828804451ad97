#include "Turnvale/export/run/AAFExportRun.h"

#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/playback/CompiledTimeline.h"
#include "tests/Turnvale/export/ExportAudioTestSupport.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"
#include "tests/Turnvale/export/run/ExportRunTestSupport.h"
#include "tests/Turnvale/opening/CoordinatorTestSupport.h"
#include "tests/support/EmbeddingRefusalFixtures.h"
#include "tests/support/LinkedSourceTurnover.h"
#include "tests/support/PeerSoundReader.h"
#include "tests/support/RunProgram.h"
#include "tests/support/WrittenSoundRates.h"

#include "Keelson/parse/AAFNativeParser.h"
#include "Keelson/storage/MobID.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace turnvale {
namespace {

namespace fs = std::filesystem;
using exporttest::ScriptedDialogs;

using exporttest::snapshot;

using exporttest::ScriptedSaveDialog;

// A real session over a copy of a fixture and an AAF export run on the test
// thread.
struct AAFRunHarness {
    explicit AAFRunHarness(const std::string& stem)
        : AAFRunHarness([&stem](const fs::path& folder) { return exporttest::copyGeneratedFixture(stem, folder); })
    {
    }
    // `writeSource` puts the AAF (and its media) into the folder it is given
    // and answers the AAF's path.
    explicit AAFRunHarness(const std::function<fs::path(const fs::path&)>& writeSource)
    {
        source = h.scratch.path() / "src";
        aaf = writeSource(source);
        home = h.scratch.path() / "home";
        out = home / "out";
        fs::create_directories(out);
        before = snapshot(source);

        EXPECT_TRUE(h.coordinator->open(aaf, grants.make(aaf), true));
        h.settle();
        if (h.coordinator->session())
            baseLeases = session().essenceCache->leaseCount();
        AAFExportRun::Services services;
        services.coordinator = &coordinator;
        services.saveDialog = &saveDialog;
        services.settings = settings.get();
        services.mainQueue = h.main;
        services.appShortVersion = "1.2";
        services.makePolicy = [this](const std::vector<fs::path>& extra) {
            return exporttest::testPolicy(h.scratch.path(), extra);
        };
        services.runDetached = [](std::function<void()> work) { work(); };
        services.openMeter = [](const std::string&) { return std::unique_ptr<DurableWriteMeter>(); };
        run = std::make_unique<AAFExportRun>(std::move(services));
        run->onFinished = [this](const AAFExportRun::Finished& f) { finished.push_back(f); };
    }
    ~AAFRunHarness()
    {
        run.reset();
        EXPECT_EQ(snapshot(source), before);
    }

    const DocumentSession& session() const { return *h.coordinator->session(); }

    std::vector<ExportClipSelection> everyClip() const
    {
        std::vector<ExportClipSelection> selection;
        for (const auto& track : session().document->tracks)
            for (const auto& clip : track.clips)
                selection.push_back({track.id, clip.id});
        return selection;
    }

    bool exportTo(std::vector<std::optional<fs::path>> choices, const TimelineDocument* document = nullptr)
    {
        for (auto& choice : choices) saveDialog.answers.push_back(choice);
        const bool started = run->start(session(), document ? *document : *session().document, everyClip());
        h.main->runPending();
        return started;
    }

    openingtest::CoordinatorHarness h;
    openingtest::GrantCounter grants;
    fs::path source, aaf, home, out;
    std::map<fs::path, std::pair<std::uint64_t, std::vector<unsigned char>>> before;
    ScriptedDialogs dialogs;
    ScriptedSaveDialog saveDialog;
    std::unique_ptr<QSettings> settings = exporttest::scratchSettings(h.scratch.path());
    ExportCoordinator coordinator{dialogs, *settings, nullptr};
    std::unique_ptr<AAFExportRun> run;
    std::vector<AAFExportRun::Finished> finished;
    std::int64_t baseLeases = 0;
};


TEST(AAFExportRun, ExportsTheSelectionAndRemembersTheFolder)
{
    REQUIRE_FIXTURES();
    AAFRunHarness r("pt_session_48k");
    ASSERT_TRUE(r.h.coordinator->session());
    ASSERT_TRUE(r.exportTo({r.out / "pt_session_48k (subset).aaf"}));

    ASSERT_EQ(r.saveDialog.requests.size(), 1u);
    const auto& request = r.saveDialog.requests[0];
    EXPECT_EQ(request.title, "Export AAF");
    EXPECT_EQ(request.nameFieldValue, "pt_session_48k (subset).aaf");
    EXPECT_TRUE(request.restrictToAAF);
    EXPECT_EQ(request.startFolder, r.source);
    ASSERT_EQ(r.finished.size(), 1u);
    ASSERT_TRUE(r.finished[0].outcome);
    EXPECT_EQ(r.finished[0].outcome->headline, "Exported pt_session_48k (subset).aaf.");
    EXPECT_EQ(r.finished[0].sourceName, "pt_session_48k.aaf");
    EXPECT_TRUE(r.finished[0].protectedSources);
    EXPECT_TRUE(fs::is_regular_file(r.out / "pt_session_48k (subset).aaf"));
    EXPECT_FALSE(r.run->isRunning());
    EXPECT_FALSE(r.run->progressTitle());
    EXPECT_LE(r.session().essenceCache->leaseCount(), r.baseLeases);

    // The next dialog starts where the last item was chosen.
    r.finished.clear();
    EXPECT_FALSE(r.exportTo({std::nullopt}));
    ASSERT_TRUE(r.saveDialog.requests.back().startFolder);
    EXPECT_TRUE(fs::equivalent(*r.saveDialog.requests.back().startFolder, r.out));
    EXPECT_TRUE(r.finished.empty());
}

TEST(AAFExportRun, RefusedChoicesAskAgainAndHostileOnesNeverWrite)
{
    REQUIRE_FIXTURES();
    AAFRunHarness r("mc_linked_wav");
    ASSERT_TRUE(r.h.coordinator->session());
    // The source itself, then a dot name: each refused with "Choose Another…"
    // (the scripted answer 0), then an acceptable name.
    r.dialogs.answers = {0, 0};
    ASSERT_TRUE(r.exportTo({r.aaf, r.out / ".hidden.aaf", r.out / "Fine.aaf"}));
    ASSERT_EQ(r.dialogs.alerts.size(), 2u);
    EXPECT_EQ(r.dialogs.alerts[0].message, "This location can\u2019t be used for the export.");
    EXPECT_NE(r.dialogs.alerts[0].informativeText.find("is the AAF this session is reading"), std::string::npos)
        << r.dialogs.alerts[0].informativeText;
    EXPECT_NE(r.dialogs.alerts[1].informativeText.find(".hidden.aaf"), std::string::npos);
    ASSERT_EQ(r.finished.size(), 1u);
    ASSERT_TRUE(r.finished[0].outcome);
    EXPECT_EQ(r.finished[0].outcome->headline, "Exported Fine.aaf.");

    // Five refusals end with the not-exportable alert and nothing written.
    r.dialogs.alerts.clear();
    r.dialogs.answers = {0, 0, 0, 0, 0};
    r.finished.clear();
    EXPECT_FALSE(r.exportTo({r.aaf, r.aaf, r.aaf, r.aaf, r.aaf, r.out / "never asked.aaf"}));
    ASSERT_EQ(r.dialogs.alerts.size(), 6u);
    EXPECT_EQ(r.dialogs.alerts.back().message, "This AAF can\u2019t be exported right now.");
    EXPECT_TRUE(r.finished.empty());
    EXPECT_LE(r.session().essenceCache->leaseCount(), r.baseLeases);
}

TEST(AAFExportRun, DocumentsThatCannotBeExportedFailBeforeAnyDialog)
{
    REQUIRE_FIXTURES();
    AAFRunHarness r("pt_session_48k");
    ASSERT_TRUE(r.h.coordinator->session());
    TimelineDocument document = *r.session().document;
    document.compositionMobIDHex.reset();
    EXPECT_FALSE(r.exportTo({r.out / "x.aaf"}, &document));
    EXPECT_TRUE(r.saveDialog.requests.empty());
    ASSERT_EQ(r.finished.size(), 1u);
    ASSERT_TRUE(r.finished[0].failure);
    EXPECT_EQ(r.finished[0].failure->title, "Export failed");
    EXPECT_EQ(r.finished[0].failure->message, AAFExportError::noCompositionIdentity().description());
    EXPECT_LE(r.session().essenceCache->leaseCount(), r.baseLeases);

    EXPECT_EQ(AAFExportRun::subsetBaseName("/x/Scene 12.aaf"), "Scene 12 (subset)");
}

// Writes a linked-source turnover and the WAVE files of its sources, but for
// the `absent` ones, into the harness's source folder.
std::function<fs::path(const fs::path&)> writeTurnover(
    const testsupport::LinkedSourceTurnover& turnover, const std::set<std::size_t>& absent = {})
{
    return [turnover, absent](const fs::path& folder) {
        fs::create_directories(folder);
        for (std::size_t i = 0; i < turnover.sources.size(); ++i)
            if (!absent.contains(i))
                testsupport::writeBytes(folder / turnover.fileName(i), turnover.waveFile(i));
        testsupport::writeBytes(folder / "Linked.aaf", turnover.build());
        return folder / "Linked.aaf";
    };
}

// Exports every clip of the opened turnover to `out` as the program does;
// answers the outcome, or null after reporting why there is none. Nothing is
// damaged but the records of the sources named in `damagedRecords`.
const ExportOutcome* exportEveryClip(
    AAFRunHarness& r, const fs::path& out, const std::vector<std::string>& damagedRecords = {})
{
    if (!r.h.coordinator->session()) {
        ADD_FAILURE() << "the turnover did not open";
        return nullptr;
    }
    // The reader's note of a source it cannot play is no damage.
    OpenDamage damage = r.session().damage;
    std::erase_if(
        damage.diagnostics, [](const OpenDiagnostic& d) { return d.code == "source.description_unplayable"; });
    std::vector<std::string> damaged;
    for (const DamagedSource& source : OpenDamage::damagedSources("source.description_unreadable", damage))
        damaged.push_back(source.name);
    EXPECT_EQ(damaged, damagedRecords);
    std::erase_if(
        damage.diagnostics, [](const OpenDiagnostic& d) { return d.code == "source.description_unreadable"; });
    EXPECT_EQ(damage, OpenDamage{});
    EXPECT_TRUE(r.exportTo({out}));
    if (r.finished.size() != 1 || r.finished[0].failure || !r.finished[0].outcome) {
        ADD_FAILURE() << "no outcome: "
                      << (r.finished.size() == 1 && r.finished[0].failure ? r.finished[0].failure->message : "");
        return nullptr;
    }
    return &*r.finished[0].outcome;
}

// A source linked to a WAVE file beside the AAF, opened, staged and exported
// as the program does: the export is self-contained, with the staged copy
// embedded in place of the link: the whole file under a WAVE descriptor, the
// sound alone under a PCM one and under a plain sound descriptor, as other
// AAF libraries describe a linked WAVE, but for 32-bit integers, embedded
// whole under a WAVE descriptor. With and without a DataOffset.
TEST(AAFExportRun, LinkedSourcesAreEmbedded)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    struct Row {
        const char* name;
        Descriptor descriptor;
        bool dataOffset;
        bool wholeFile;
        std::uint16_t channels = 1;
        std::uint16_t bits = 16;
    };
    const Row rows[] = {
        {"WAVE descriptor with DataOffset", Descriptor::wave, true, true},
        {"PCM descriptor with DataOffset", Descriptor::pcm, true, false},
        {"sound descriptor", Descriptor::sound, false, false},
        {"sound descriptor with DataOffset", Descriptor::sound, true, false},
        {"sound descriptor, 24-bit stereo", Descriptor::sound, false, false, 2, 24},
        {"sound descriptor, 32-bit integers", Descriptor::sound, false, true, 1, 32},
        {"PCM descriptor, 24-bit stereo", Descriptor::pcm, false, false, 2, 24},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LinkedSourceTurnover turnover;
        turnover.sources = {{"dialog", row.descriptor, 4800, row.dataOffset, false, row.channels, row.bits}};
        turnover.tracks = {{{{0}, 4800}}};
        const std::vector<std::uint8_t> wave = turnover.waveFile(0);
        AAFRunHarness r(writeTurnover(turnover));
        const fs::path out = r.out / "Linked (subset).aaf";
        const ExportOutcome* outcome = exportEveryClip(r, out);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->headline, "Exported Linked (subset).aaf.");
        EXPECT_EQ(outcome->warnings, std::vector<std::string>{});

        // Our reader finds the essence embedded, with no link left, and reads
        // back the bytes the descriptor's kind holds.
        keelson::AAFNativeParser parser{keelson::AAFNativeParser::OnCallingThread{}};
        const keelson::AAFNativeParseResult result = parser.parse(out);
        ASSERT_EQ(result.document.essences.size(), 1u);
        const keelson::AAFParsedEssence& essence = result.document.essences[0];
        EXPECT_TRUE(essence.isEmbedded);
        EXPECT_FALSE(essence.originalFilePath);
        EXPECT_EQ(essence.channelCount, row.channels);
        EXPECT_EQ(essence.sampleSizeBits, row.bits);
        EXPECT_EQ(essence.sampleRateHz, 48000);
        const std::vector<std::uint8_t> expected = row.wholeFile
            ? wave
            : std::vector<std::uint8_t>(wave.begin() + testsupport::LinkedSourceTurnover::soundOffset, wave.end());
        ASSERT_EQ(parser.embeddedEssenceSize(result.documentToken, essence.index), expected.size());
        EXPECT_EQ(parser.readEmbeddedEssence(
                      result.documentToken, essence.index, 0, static_cast<std::uint32_t>(expected.size())),
            expected);

        // Opened again, the export plays the very samples the link did.
        ASSERT_TRUE(r.h.coordinator->open(out, r.grants.make(out), true));
        r.h.settle();
        ASSERT_TRUE(r.h.coordinator->session());
        const EssenceVerdict verdict = r.session().essenceCache->verdict(0);
        const CachedEssence* staged = verdict.cachedEssence();
        ASSERT_TRUE(staged);
        EXPECT_EQ(exporttest::readAllFrames(staged->cacheURL), exporttest::readAllFrames(r.source / "dialog.wav"));
    }
}

// Sources the export cannot embed stay linked, and the report says so instead
// of claiming a file that holds everything: a picture linked beside the sound
// (a CDCI descriptor on the MasterMob's picture slot) is no medium the program
// reads, so the sound is embedded and the picture stays linked, which the
// headline tells apart from sound left outside; a WAVE linked
// from inside a MultipleDescriptor makes no essence the program stages, so it
// stays linked through the sub-descriptor's Locator. A sound clip's own
// source described as a picture (a CDCI descriptor linking a WAVE) is sound
// the export does not hold, not a picture beside held sound.
TEST(AAFExportRun, SourcesLeftLinkedAreNamedInTheReport)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    struct Row {
        const char* name;
        testsupport::LinkedSourceTurnover::Source source;
        std::string headline;
        std::string warning;
        std::size_t embeddedEssences;
        std::vector<std::string> linkedPaths; // of the export, as our reader lists them
    };
    const Row rows[] = {
        {"picture beside an embedded sound", {"dialog", Descriptor::sound, 4800, false, true},
            "Exported Linked (subset).aaf, which holds its sound; a picture source stays linked outside it.",
            "\u201Cdialog.mxf\u201D stays linked to dialog.mxf \u2014 its picture is not in the export.", 1,
            {"dialog.mxf"}},
        {"a sound clip's own source under a picture descriptor", {"dialog", Descriptor::picture},
            "Exported Linked (subset).aaf, which still links to media outside it.",
            "\u201Cdialog.wav\u201D stays linked to dialog.wav \u2014 its media is not in the export.", 0,
            {"dialog.wav"}},
        {"WAVE inside a MultipleDescriptor", {"dialog", Descriptor::multipleWave},
            "Exported Linked (subset).aaf, which still links to media outside it.",
            "\u201Cdialog.wav\u201D stays linked to dialog.wav \u2014 its media is not in the export.", 0,
            {"dialog.wav"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LinkedSourceTurnover turnover;
        turnover.sources = {row.source};
        turnover.tracks = {{{{0}, 4800}}};
        AAFRunHarness r(writeTurnover(turnover));
        const fs::path out = r.out / "Linked (subset).aaf";
        const ExportOutcome* outcome = exportEveryClip(r, out);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->headline, row.headline);
        EXPECT_EQ(outcome->details[0], "1 track, 1 clip.");
        EXPECT_EQ(outcome->warnings, std::vector<std::string>{row.warning});

        // Read back: what the report names is what the export still links.
        keelson::AAFNativeParser parser{keelson::AAFNativeParser::OnCallingThread{}};
        const keelson::AAFNativeParseResult result = parser.parse(out);
        std::size_t embedded = 0;
        for (const auto& essence : result.document.essences) embedded += essence.isEmbedded ? 1 : 0;
        EXPECT_EQ(embedded, row.embeddedEssences);
        std::vector<std::string> paths;
        for (const auto& linked : result.document.linkedSources) paths.push_back(linked.path.value_or(""));
        EXPECT_EQ(paths, row.linkedPaths);
    }
}

// A clip plays the first channel of a two-channel master clip whose second
// channel's WAVE is missing. The export embeds the channel the clip plays and
// keeps the unused one linked, naming its file under the headline that says
// the export still links outside it.
TEST(AAFExportRun, AMissingChannelTheClipDoesNotPlayStaysLinked)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    for (const Descriptor descriptor : {Descriptor::wave, Descriptor::sound}) {
        SCOPED_TRACE(static_cast<int>(descriptor));
        testsupport::LinkedSourceTurnover turnover;
        testsupport::LinkedSourceTurnover::Source source{"dialog", descriptor};
        source.secondChannel = true;
        turnover.sources = {source};
        turnover.tracks = {{{{0}, 4800}}};
        AAFRunHarness r(writeTurnover(turnover));
        ASSERT_FALSE(fs::exists(r.source / "dialog_2.wav"));
        const fs::path out = r.out / "Linked (subset).aaf";
        const ExportOutcome* outcome = exportEveryClip(r, out);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->headline, "Exported Linked (subset).aaf, which still links to media outside it.");
        EXPECT_EQ(outcome->warnings,
            std::vector<std::string>{
                "\u201Cdialog\u201D stays linked to dialog_2.wav, not found when this AAF was opened \u2014 its "
                "media is not in the export."});

        // Read back: the channel the clip plays is embedded, the other still
        // links its file.
        keelson::AAFNativeParser parser{keelson::AAFNativeParser::OnCallingThread{}};
        const keelson::AAFNativeParseResult result = parser.parse(out);
        std::map<std::string, std::string> held; // by source mob: "embedded", or the linked file
        for (const auto& essence : result.document.essences)
            if (essence.sourceMobID)
                held[keelson::canonicalMobIDHex(essence.sourceMobID->hex.view()).value_or("")] = essence.isEmbedded
                    ? "embedded"
                    : fs::path(essence.originalFilePath.value_or("")).filename().string();
        EXPECT_EQ(held,
            (std::map<std::string, std::string>{
                {testsupport::LinkedSourceTurnover::sourceMobID(0).canonicalHex(), "embedded"},
                {testsupport::LinkedSourceTurnover::secondChannelMobID(0).canonicalHex(), "dialog_2.wav"}}));
    }
}

// A linked sound whose descriptor carries an extension property the writer
// cannot carry into embedded sound ('AudioTimeReference', as an editing
// program writes it on its PCM descriptors) is neither embedded nor allowed
// to end the export: the export is a bundle that keeps it linked to its media
// copied beside the AAF, and the report says why.
TEST(AAFExportRun, ASourceTheWriterCannotEmbedIsCopiedBesideTheAAF)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    struct Row {
        const char* name;
        Descriptor descriptor;
        bool dataOffset;
    };
    const Row rows[] = {
        {"PCM descriptor", Descriptor::pcm, false},
        {"PCM descriptor with DataOffset", Descriptor::pcm, true},
        {"WAVE descriptor", Descriptor::wave, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LinkedSourceTurnover turnover;
        testsupport::LinkedSourceTurnover::Source source{"dialog", row.descriptor, 4800, row.dataOffset};
        source.extensionProperty = true;
        turnover.sources = {source, {"music", Descriptor::pcm}};
        turnover.tracks = {{{{0}, 4800}}, {{{1}, 4800}}};
        AAFRunHarness r(writeTurnover(turnover));
        const fs::path out = r.out / "Linked (subset)";
        const ExportOutcome* outcome = exportEveryClip(r, out);
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(r.saveDialog.requests.at(0).restrictToAAF); // a bundle folder
        EXPECT_EQ(outcome->headline, "Exported Linked (subset).");
        // Each file copied beside the AAF, and why: the refused one for the
        // writer's reason, the other, which could have gone inside, for it.
        EXPECT_EQ(outcome->warnings,
            (std::vector<std::string>{
                "\u201Cdialog.wav\u201D could not be embedded (the AAF describes it with "
                "\u2018AudioTimeReference\u2019, a property that cannot be carried into embedded sound), so it is "
                "copied beside the AAF, which links to it.",
                "\u201Cmusic.wav\u201D could have been embedded, but is copied beside the AAF, which links to it: the "
                "export is a folder because \u201Cdialog.wav\u201D could not be embedded."}));
        for (const std::size_t i : {0u, 1u}) {
            const std::vector<std::uint8_t> wave = turnover.waveFile(i);
            EXPECT_EQ(testsupport::readText(out / "Avid MediaFiles" / "MXF" / "1" / turnover.fileName(i)),
                std::string(wave.begin(), wave.end()));
        }

        // Read back: the AAF links both sources, embedding neither.
        keelson::AAFNativeParser parser{keelson::AAFNativeParser::OnCallingThread{}};
        const keelson::AAFNativeParseResult result = parser.parse(out / "Linked (subset).aaf");
        ASSERT_EQ(result.document.essences.size(), 2u);
        for (const auto& essence : result.document.essences) EXPECT_FALSE(essence.isEmbedded);
    }
}

// A clip whose media file was cut short keeps that media in the export as it
// is: the export completes, and its report says how much of the clip's sound
// is missing and why, beside why the file is copied rather than embedded.
TEST(AAFExportRun, AClipWhoseMediaEndsEarlyIsToldInTheReport)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    testsupport::LinkedSourceTurnover turnover;
    turnover.sources = {{"dialog", Descriptor::wave}, {"music", Descriptor::wave}};
    turnover.tracks = {{{{0}, 4800}}, {{{1}, 4800}}};
    AAFRunHarness r([&turnover](const fs::path& folder) {
        writeTurnover(turnover)(folder);
        testsupport::writeBytes(folder / "dialog.wav", turnover.cutFile(0, 2400));
        return folder / "Linked.aaf";
    });
    const fs::path out = r.out / "Linked (subset)";
    const ExportOutcome* outcome = exportEveryClip(r, out);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->failures.empty());
    const std::string told = "\u201Cdialog\u201D on track 1 is exported with the media it has: at its media\u2019s "
                             "own 48 kHz, 50 ms of its 100 ms (2400 of 4800 samples) is missing \u2014 its media file "
                             "holds 2400 of the 4800 samples its header declares: the file was cut short.";
    EXPECT_EQ(outcome->warnings,
        (std::vector<std::string>{told,
            "\u201Cdialog.wav\u201D could not be embedded (its media is a WAVE file cut short: the file ends before "
            "the sound its header declares), so it is copied beside the AAF, which links to it.",
            "\u201Cmusic.wav\u201D could have been embedded, but is copied beside the AAF, which links to it: the "
            "export is a folder because \u201Cdialog.wav\u201D could not be embedded."}));
}

// Whatever the writer refuses to embed, the export completes: for every
// refusal the writer has (a file longer than its descriptor says, another
// rate, channel count or bit depth, float or padded samples under a plain
// sound descriptor, bare samples that would not read back as they played,
// an AIFF file, an AIFC descriptor, a description that does
// not read in full, a DataOffset or another property it cannot carry), the
// refused source is copied beside the AAF in a bundle, the report names its
// file and the reason in plain words, and the AAF reads back linking it. So
// too when another source's media is missing: the report names both.
TEST(AAFExportRun, EveryRefusalOfTheWriterIsCopiedBesideTheAAF)
{
    const std::regex identifiers("[0-9a-fA-F]{16}|0x[0-9a-fA-F]|pid|[0-9a-f]{8}-[0-9a-f]{4}");
    for (const testsupport::EmbeddingRefusalFixture& row : testsupport::embeddingRefusalFixtures())
        for (const bool musicMissing : {false, true}) {
            SCOPED_TRACE(row.name + (musicMissing ? ", music missing" : ""));
            const testsupport::LinkedSourceTurnover& turnover = row.turnover;
            AAFRunHarness r(writeTurnover(turnover, musicMissing ? std::set<std::size_t>{1} : std::set<std::size_t>{}));
            const fs::path out = r.out / "Linked (subset)";
            const ExportOutcome* outcome = exportEveryClip(r, out);
            ASSERT_TRUE(outcome);
            EXPECT_FALSE(r.saveDialog.requests.at(0).restrictToAAF); // a bundle folder
            EXPECT_EQ(outcome->headline,
                musicMissing ? "Exported Linked (subset), which still links to media outside it."
                             : "Exported Linked (subset).");
            EXPECT_TRUE(outcome->failures.empty());
            const std::string file = turnover.fileName(0);
            std::vector<std::string> warnings;
            if (musicMissing)
                warnings.push_back(
                    "1 media file could not be found when this AAF was opened, so it was not copied "
                    "\u2014 the export will not link those clips until that media is available (music).");
            warnings.push_back("\u201C" + file + "\u201D could not be embedded (" + row.plainReason
                + "), so it is copied beside the AAF, which links to it.");
            if (!musicMissing)
                warnings.push_back("\u201C" + turnover.fileName(1)
                    + "\u201D could have been embedded, but is copied beside the AAF, which links to it: the export "
                      "is a folder because \u201C"
                    + file + "\u201D could not be embedded.");
            // A file cut short is also told among the clips whose sound is
            // missing (AClipWhoseMediaEndsEarlyIsToldInTheReport).
            std::vector<std::string> told = outcome->warnings;
            std::erase_if(told, [](const std::string& warning) {
                return warning.find(" is exported with the media it has: ") != std::string::npos;
            });
            // Media of more channels than the AAF names is told by the channel
            // it gives (MediaThatDisagreesWithItsDescriptionIsTold).
            const auto channelNotes = std::erase_if(told, [](const std::string& warning) {
                return warning.find(" is exported from channel ") != std::string::npos;
            });
            EXPECT_EQ(channelNotes, turnover.sources[0].file.channels.value_or(1) > 1 ? 1u : 0u);
            EXPECT_EQ(told, warnings);
            for (const std::string& warning : outcome->warnings)
                EXPECT_FALSE(std::regex_search(warning, identifiers)) << warning;
            const std::vector<std::uint8_t> media = turnover.waveFile(0);
            EXPECT_EQ(testsupport::readText(out / "Avid MediaFiles" / "MXF" / "1" / file),
                std::string(media.begin(), media.end()));

            // Read back: the AAF embeds nothing and links the refused file.
            keelson::AAFNativeParser parser{keelson::AAFNativeParser::OnCallingThread{}};
            const keelson::AAFNativeParseResult result = parser.parse(out / "Linked (subset).aaf");
            std::set<std::string> linked;
            for (const auto& essence : result.document.essences) {
                EXPECT_FALSE(essence.isEmbedded);
                linked.insert(fs::path(essence.originalFilePath.value_or("")).filename().string());
            }
            for (const auto& source : result.document.linkedSources)
                linked.insert(fs::path(source.path.value_or("")).filename().string());
            EXPECT_TRUE(linked.contains(file));
        }
}

// What an open played of the first source: its staged media's format and
// samples, and the first compiled clip's frames; none when it played nothing.
struct PlayedSource {
    HeldSoundFormat format;
    std::vector<float> samples;
    std::int64_t clipFrames = 0;
};

std::optional<PlayedSource> playedFirstSource(const AAFRunHarness& r)
{
    const EssenceVerdict verdict = r.session().essenceCache->verdict(0);
    const CachedEssence* staged = verdict.cachedEssence();
    const auto& timeline = r.h.coordinator->engine().timeline();
    if (!staged || !timeline)
        return std::nullopt;
    for (const CompiledTrack& track : timeline->tracks)
        for (const CompiledClip& clip : track.clips)
            if (clip.essenceIndex == 0)
                return PlayedSource{staged->heldFormat(), exporttest::readAllFrames(staged->cacheURL),
                    clip.timelineEndSample - clip.timelineStartSample};
    return std::nullopt;
}

// Samples as their bits, so that a float that is not a number compares.
std::vector<std::uint32_t> sampleBits(const std::vector<float>& samples)
{
    std::vector<std::uint32_t> bits(samples.size());
    std::memcpy(bits.data(), samples.data(), samples.size() * sizeof(float));
    return bits;
}

// The same rates as python3-olefile, an independent reader of compound
// files, finds them, each "numerator/denominator"; none when it is not
// installed.
std::optional<std::vector<std::string>> oleSoundRates(const fs::path& aaf, const fs::path& scratch)
{
    static const bool installed =
        testsupport::runProgram({"/usr/bin/python3", "-c", "import olefile"}, scratch / "probe.txt").exitCode == 0;
    if (!installed)
        return std::nullopt;
    const auto result =
        testsupport::runProgram({"/usr/bin/python3", "-c",
                                    "import sys, struct, olefile\n"
                                    "ole = olefile.OleFileIO(sys.argv[1])\n"
                                    "for path in ole.listdir(streams=True, storages=False):\n"
                                    "    if path[-2:] != ['C4701', 'properties']: continue\n"
                                    "    b = ole.openstream(path).read()\n"
                                    "    n = struct.unpack_from('<H', b, 2)[0]\n"
                                    "    v = 4 + 6 * n\n"
                                    "    for i in range(n):\n"
                                    "        pid, form, size = struct.unpack_from('<HHH', b, 4 + 6 * i)\n"
                                    "        if pid in (0x3001, 0x3D03) and size == 8:\n"
                                    "            print('%d/%d' % struct.unpack_from('<ii', b, v))\n"
                                    "        v += size\n",
                                    aaf.string()},
            scratch / "ole.txt");
    std::vector<std::string> rates;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            rates.push_back(line);
    if (result.exitCode != 0)
        rates.push_back("python3-olefile failed: " + result.output);
    return rates;
}

// Every described value the open cannot use (a rate, a channel count or a
// sample size missing, zero, negative or beyond what plays), under each
// descriptor a linked sound can have, over a whole 48 kHz mono file: the
// open plays the file's own format, and so does the AAF exported from it,
// reopened, at the same rate, with the same samples; its record of the
// source is one any reader takes whole, written from the media where it is
// embedded. The sheet foresees and the report tells what was done.
// Beside those rows, each sample width (8, 16, 24, 32-bit integer, 32 and
// 64-bit float, 24 bits in 32, 20 in 24) under each descriptor, described
// whole and with a rate of -1/1: the sound the export embeds from linked
// media is read by the other readers' rules as the media's samples, 16 and
// 24-bit integers bare under a PCM descriptor, the rest whole under a WAVE
// descriptor; sound embedded in the opened file at each width plays from its
// re-export as it played; and rates written -48000/-1, -44100/-1, 88200/2,
// 88199/2, 88201/2 and 96003/2 are written as the whole hertz they play at
// over 1 (a tie going to the even) wherever the writer embeds.
TEST(AAFExportRun, SoundThatPlayedPlaysFromTheExportWhateverItsDescriptionGave)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    struct Value {
        const char* text;
        std::uint32_t numerator;
        std::uint32_t denominator = 1;
    };
    const Value rates[] = {{"-1/1", 4294967295u}, {"-48000/1", 4294919296u}, {"0/1", 0}, {"1/0", 1, 0},
        {"48000/0", 48000, 0}, {"99/1", 99}, {"768001/1", 768001}};
    const std::uint32_t counts[] = {0, 99, 4294967295u};
    const std::pair<const char*, Descriptor> kinds[] = {{"PCM", Descriptor::pcm}, {"sound", Descriptor::sound},
        {"WAVE", Descriptor::wave}, {"AIFC", Descriptor::aifc}, {"multiple", Descriptor::multipleWave}};
    struct Width {
        const char* text;
        std::uint16_t bits;
        bool floating = false;
        bool padded = false; // in a byte more, WAVE_FORMAT_EXTENSIBLE
    };
    const Width widths[] = {{"8-bit", 8}, {"16-bit", 16}, {"24-bit", 24}, {"32-bit integer", 32},
        {"32-bit float", 32, true}, {"64-bit float", 64, true}, {"24 in 32", 24, false, true},
        {"20 in 24", 20, false, true}};
    struct Row {
        std::string name;
        testsupport::LinkedSourceTurnover::Source dialog;
    };
    std::vector<Row> rows;
    for (const auto& [kindName, kind] : kinds) {
        testsupport::LinkedSourceTurnover::Source dialog{"dialog", kind};
        dialog.file.aiff = kind == Descriptor::aifc;
        for (const Value& rate : rates) {
            Row row{std::string(kindName) + ", sample rate " + rate.text, dialog};
            row.dialog.describedRate = rate.numerator;
            row.dialog.describedRateDenominator = rate.denominator;
            rows.push_back(row);
        }
        if (kind != Descriptor::pcm && kind != Descriptor::sound)
            continue; // the others give channels and bits in their Summary only
        for (const std::uint32_t count : counts) {
            Row channels{std::string(kindName) + ", channels " + std::to_string(count), dialog};
            channels.dialog.describedChannels = count;
            rows.push_back(channels);
            Row bits{std::string(kindName) + ", bits " + std::to_string(count), dialog};
            bits.dialog.describedBits = count;
            rows.push_back(bits);
        }
    }
    {
        Row summary{"WAVE without its Summary", {"dialog", Descriptor::wave}};
        summary.dialog.omitSummary = true;
        rows.push_back(summary);
        Row layout{"sound without channels or bits", {"dialog", Descriptor::sound}};
        layout.dialog.omitSampleLayout = true;
        rows.push_back(layout);
    }
    for (const auto& [kindName, kind] : kinds)
        for (const Width& width : widths) {
            // An AIFF file holds neither float nor padded samples.
            if (kind == Descriptor::aifc && (width.floating || width.padded))
                continue;
            testsupport::LinkedSourceTurnover::Source dialog{"dialog", kind};
            dialog.bits = width.bits;
            dialog.file.aiff = kind == Descriptor::aifc;
            dialog.file.floatSamples = width.floating;
            dialog.file.padded = width.padded;
            dialog.file.extensible = width.padded;
            rows.push_back({std::string(kindName) + ", " + width.text + ", described whole", dialog});
            Row damaged{std::string(kindName) + ", " + width.text + ", sample rate -1/1", dialog};
            damaged.dialog.describedRate = 4294967295u;
            rows.push_back(damaged);
        }
    for (const Descriptor kind : {Descriptor::pcm, Descriptor::sound})
        for (const std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}, std::uint16_t{24}, std::uint16_t{32}}) {
            Row row{std::string(kind == Descriptor::pcm ? "PCM" : "sound") + ", " + std::to_string(bits)
                    + "-bit, embedded in the opened file",
                {"dialog", kind}};
            row.dialog.bits = bits;
            row.dialog.embedded = true;
            rows.push_back(row);
        }
    // Padded samples the opened file holds bare, its BlockAlign saying so.
    for (const Descriptor kind : {Descriptor::pcm, Descriptor::sound})
        for (const std::uint16_t bits : {std::uint16_t{20}, std::uint16_t{24}}) {
            Row row{std::string(kind == Descriptor::pcm ? "PCM" : "sound") + ", " + std::to_string(bits) + " in "
                    + std::to_string(bits / 8 * 8 + 8) + ", embedded in the opened file",
                {"dialog", kind}};
            row.dialog.bits = bits;
            row.dialog.file.padded = true;
            row.dialog.file.extensible = true; // the file of the same samples, for the check
            row.dialog.embedded = true;
            rows.push_back(row);
        }
    struct Form {
        const char* text;
        std::int32_t numerator;
        std::int32_t denominator;
        std::uint32_t hz;
    };
    const Form forms[] = {{"-48000/-1", -48000, -1, 48000}, {"-44100/-1", -44100, -1, 44100},
        {"88200/2", 88200, 2, 44100}, {"88199/2", 88199, 2, 44100}, {"88201/2", 88201, 2, 44100},
        {"96003/2", 96003, 2, 48002}};
    for (const auto& [kindName, kind] : kinds)
        for (const Form& form : forms) {
            if (kind == Descriptor::aifc || kind == Descriptor::multipleWave)
                continue;
            Row row{std::string(kindName) + ", rate written " + form.text, {"dialog", kind}};
            row.dialog.describedRate = static_cast<std::uint32_t>(form.numerator);
            row.dialog.describedRateDenominator = static_cast<std::uint32_t>(form.denominator);
            row.dialog.describedRateThroughout = true;
            row.dialog.file.rate = form.hz;
            rows.push_back(row);
            // The same record over sound the opened file holds, which the
            // export copies.
            row.name += ", embedded in the opened file";
            row.dialog.embedded = true;
            rows.push_back(row);
        }

    // Each row on its own: a row that fails leaves the others to be judged.
    const auto exportAndReopen = [](const Row& row) {
        testsupport::LinkedSourceTurnover turnover;
        turnover.sources = {row.dialog};
        turnover.tracks = {{{{0}, 4800}}};
        AAFRunHarness r(writeTurnover(turnover));
        ASSERT_TRUE(r.h.coordinator->session());
        const std::optional<PlayedSource> opened = playedFirstSource(r);
        const bool linkedPlays = row.dialog.descriptor != Descriptor::multipleWave && !row.dialog.embedded;
        // Bare samples the reading side stages: 16, 24 and 32 bits, a PCM
        // descriptor's 32 as float.
        const bool embeddedPlays = row.dialog.embedded && row.dialog.bits != 8;
        ASSERT_EQ(opened.has_value(), linkedPlays || embeddedPlays)
            << "the open did not play the linked file as the rule says";
        // Bare samples the opened file holds play as the samples they are,
        // padded ones as their containers: those of the file of the same
        // samples, read by its header (but for 32 bits, which a PCM
        // descriptor's class reads as float).
        if (opened && row.dialog.embedded && row.dialog.bits != 32) {
            const std::vector<double> played(opened->samples.begin(), opened->samples.end());
            EXPECT_EQ(played, testsupport::waveFileSound(turnover.waveFile(0)).samples)
                << "the open plays other samples than the opened file holds";
        }
        // A rate its Summary stands in for is no damage to the open.
        const bool damaged = !OpenDamage::damagedSources("source.description_unreadable", r.session().damage).empty();
        const fs::path out = r.out / "Linked (subset)";
        EXPECT_TRUE(r.exportTo({out}));
        ASSERT_EQ(r.finished.size(), 1u);
        ASSERT_TRUE(r.finished[0].outcome) << (r.finished[0].failure ? r.finished[0].failure->message : "");
        const bool bundle = !r.saveDialog.requests.at(0).restrictToAAF;
        fs::path written = bundle ? out / "Linked (subset).aaf" : fs::path(out.string() + ".aaf");
        // AIFC sound cannot be embedded: it stays linked, copied beside the
        // AAF with its own header, and the report says its record travels.
        const bool keptLinked = row.dialog.descriptor == Descriptor::aifc;
        const std::vector<std::string>& warnings = r.finished[0].outcome->warnings;
        const auto told = [&warnings](const std::string& start) {
            return std::count_if(warnings.begin(), warnings.end(),
                [&start](const std::string& warning) { return warning.starts_with(start); });
        };
        if (linkedPlays) {
            EXPECT_EQ(bundle, keptLinked);
            EXPECT_EQ(told("This AAF describes the sound it embeds from the media"), damaged && !keptLinked ? 1 : 0)
                << ::testing::PrintToString(warnings);
            EXPECT_EQ(told("This AAF copies the opened file\u2019s own records"), damaged && keptLinked ? 1 : 0)
                << ::testing::PrintToString(warnings);
            EXPECT_EQ(told("\u201Cdialog."), keptLinked ? 1 : 0) << ::testing::PrintToString(warnings);
        }

        // The writer's own reader: a rate, channels and bits any reader takes,
        // for sound the export embeds and sound the opened file held alike.
        keelson::AAFNativeParser parser{keelson::AAFNativeParser::OnCallingThread{}};
        const keelson::AAFNativeParseResult result = parser.parse(written);
        if ((linkedPlays && !keptLinked) || embeddedPlays) {
            const std::int32_t hz = static_cast<std::int32_t>(row.dialog.file.rate.value_or(48000));
            ASSERT_EQ(result.document.essences.size(), 1u);
            const keelson::AAFParsedEssence* essence = &result.document.essences[0];
            EXPECT_TRUE(essence->isEmbedded);
            EXPECT_EQ(essence->sampleRateRational.num, hz);
            EXPECT_EQ(essence->sampleRateRational.den, 1);
            EXPECT_EQ(essence->sampleRateHz, hz);
            EXPECT_EQ(essence->channelCount, 1);
            // An extensible file's samples are of their valid bits, under any
            // record.
            EXPECT_EQ(essence->sampleSizeBits, row.dialog.bits);
            // Whole hertz over 1 as stored, in every rate the record holds, as
            // LibAAF ("should be integer") and pyaaf2 read a rate.
            const auto rates = testsupport::writtenSoundRates(written);
            EXPECT_FALSE(rates.empty()) << "the written descriptor holds no rate";
            for (const auto& [numerator, denominator] : rates) {
                EXPECT_EQ(numerator, hz);
                EXPECT_EQ(denominator, 1);
            }
            // What the other readers take from the sound embedded from the
            // linked file is its samples, at its rate.
            if (!row.dialog.embedded) {
                EXPECT_EQ(testsupport::peerEmbeddedSound(written), testsupport::waveFileSound(turnover.waveFile(0)))
                    << "another reader takes other samples from the export than its media holds";
            }
            if (row.dialog.describedRateThroughout) {
                if (const auto ole = oleSoundRates(written, r.h.scratch.path()))
                    EXPECT_EQ(*ole, std::vector<std::string>(rates.size(), std::to_string(hz) + "/1"));
                else
                    std::cout << "[ SKIPPED ] python3-olefile is not installed\n";
            }
        }

        // The timeline's compile of the written file plays what the open did;
        // a bundle moved elsewhere still plays it.
        std::vector<fs::path> reopen{written};
        if (bundle && linkedPlays) {
            fs::create_directories(r.home / "moved");
            fs::rename(out, r.home / "moved" / "Linked (subset)");
            reopen.push_back(r.home / "moved" / "Linked (subset)" / "Linked (subset).aaf");
        }
        for (const fs::path& file : reopen) {
            SCOPED_TRACE(file.string());
            ASSERT_TRUE(r.h.coordinator->open(file, r.grants.make(file), true));
            r.h.settle();
            ASSERT_TRUE(r.h.coordinator->session());
            const std::optional<PlayedSource> reopened = playedFirstSource(r);
            ASSERT_EQ(reopened.has_value(), opened.has_value()) << "the sound that played is silent in the export";
            if (!opened)
                return;
            EXPECT_EQ(reopened->format, opened->format);
            EXPECT_EQ(reopened->clipFrames, opened->clipFrames);
            EXPECT_EQ(sampleBits(reopened->samples), sampleBits(opened->samples))
                << "the export plays other samples than the open did";
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        exportAndReopen(row);
    }
}

// A damaged format record is told as travelling with an AAF export only
// where the file written carries it, and as written afresh from the media
// where the export embeds the media under a description of its own. A
// SampleRate of -1/1 (its AudioSamplingRate whole) over a whole 48 kHz file,
// under a plain sound or a PCM descriptor, and a channel count of 99, are
// embedded under a PCM descriptor the writer writes from the file, which
// reads back with the file's own format. The record travels, is told, and
// reads back as the opened file holds it where the export is a bundle for
// another source's missing media.
TEST(AAFExportRun, ADamagedRecordIsToldOnlyWhereTheExportCarriesIt)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    struct Row {
        const char* name;
        Descriptor descriptor;
        std::optional<std::uint32_t> describedChannels;
        bool musicMissing;
        bool travels;
        bool embedded;
        std::string type; // the written descriptor as the reader types it
        std::int32_t rate;
        std::int64_t channels;
    };
    const Row rows[] = {
        {"sound descriptor", Descriptor::sound, std::nullopt, false, false, true, "PCM", 48000, 1},
        {"sound descriptor, a bundle", Descriptor::sound, std::nullopt, true, true, false, "UNK", -1, 1},
        {"PCM descriptor", Descriptor::pcm, std::nullopt, false, false, true, "PCM", 48000, 1},
        {"sound descriptor, 99 channels", Descriptor::sound, 99u, false, false, true, "PCM", 48000, 1},
    };
    const std::string travels = "This AAF copies the opened file\u2019s own records, so the damaged format record "
                                "for \u201Cdialog\u201D travels with it; other applications may refuse the result. "
                                "A re-export from your editing system is the clean fix.";
    const std::string described = "This AAF describes the sound it embeds from the media as it plays here, in place "
                                  "of the damaged format record for \u201Cdialog\u201D.";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LinkedSourceTurnover turnover;
        testsupport::LinkedSourceTurnover::Source dialog{"dialog", row.descriptor};
        dialog.describedRate = 4294967295u; // -1
        dialog.describedChannels = row.describedChannels;
        turnover.sources = {dialog, {"music", Descriptor::pcm}};
        turnover.tracks = {{{{0}, 4800}}, {{{1}, 4800}}};
        AAFRunHarness r(writeTurnover(turnover, row.musicMissing ? std::set<std::size_t>{1} : std::set<std::size_t>{}));
        const fs::path out = r.out / "Linked (subset)";
        const ExportOutcome* outcome = exportEveryClip(r, out, {"dialog"});
        ASSERT_TRUE(outcome);
        const bool bundle = !r.saveDialog.requests.at(0).restrictToAAF;
        EXPECT_EQ(bundle, row.musicMissing || !row.embedded);
        const auto& warnings = outcome->warnings;
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), travels), row.travels ? 1 : 0)
            << ::testing::PrintToString(warnings);
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), described), row.embedded ? 1 : 0)
            << ::testing::PrintToString(warnings);

        // Read back: the record the file written holds for the source.
        keelson::AAFNativeParser parser{keelson::AAFNativeParser::OnCallingThread{}};
        const keelson::AAFNativeParseResult result =
            parser.parse(bundle ? out / "Linked (subset).aaf" : fs::path(out.string() + ".aaf"));
        const std::string dialogID = testsupport::LinkedSourceTurnover::sourceMobID(0).canonicalHex();
        const keelson::AAFParsedEssence* written = nullptr;
        for (const auto& essence : result.document.essences)
            if (essence.sourceMobID && keelson::canonicalMobIDHex(essence.sourceMobID->hex.view()) == dialogID)
                written = &essence;
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(written->isEmbedded, row.embedded);
        EXPECT_EQ(written->type, row.type);
        EXPECT_EQ(written->sampleRateRational.num, row.rate);
        EXPECT_EQ(written->sampleRateRational.den, 1);
        EXPECT_EQ(written->channelCount, row.channels);
        EXPECT_EQ(written->sampleSizeBits, 16);
    }
}

// A bundle copies the linked sound it can and notes the one not found; only
// the picture, whose media goes nowhere, is named as left linked.
TEST(AAFExportRun, ABundleNamesOnlyWhatItLeavesBehind)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    testsupport::LinkedSourceTurnover turnover;
    turnover.sources = {{"dialog", Descriptor::wave, 4800, false, true}, {"music", Descriptor::sound}};
    turnover.tracks = {{{{0}, 4800}}, {{{1}, 4800}}};
    AAFRunHarness r(writeTurnover(turnover, {1}));
    const fs::path out = r.out / "Linked (subset)";
    const ExportOutcome* outcome = exportEveryClip(r, out);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->headline, "Exported Linked (subset), which still links to media outside it.");
    EXPECT_EQ(outcome->warnings,
        (std::vector<std::string>{"1 media file could not be found when this AAF was opened, so it was not copied "
                                  "\u2014 the export will not link those clips until that media is available "
                                  "(music).",
            "\u201Cdialog.wav\u201D could have been embedded, but is copied beside the AAF, which links to it: the "
            "export is a folder because \u201Cmusic.wav\u201D was not found.",
            "\u201Cdialog.mxf\u201D stays linked to dialog.mxf \u2014 its picture is not in the export."}));
    EXPECT_TRUE(fs::is_regular_file(out / "Avid MediaFiles" / "MXF" / "1" / "dialog.wav"));
}

// Every file name under a folder, relative to it.
std::set<std::string> entriesUnder(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

// A name typed with its extension keeps one: a bundle folder has none and its
// AAF one, a self-contained AAF one. A bundle whose one linked WAVE was
// missing holds the AAF alone, no empty media folders, and its headline says
// the export still links to media outside it.
TEST(AAFExportRun, ANameTypedWithItsExtensionKeepsOne)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    const std::string missingNote =
        "1 media file could not be found when this AAF was opened, so it was not copied \u2014 the export will not "
        "link those clips until that media is available (dialog).";
    struct Row {
        std::string typed;
        bool bundle; // the linked WAVE is missing
        std::string published;
        std::set<std::string> entries; // under the export folder
    };
    const std::vector<Row> rows = {
        {"X.aaf", true, "X", {"X", "X/X.aaf"}},
        {"X.AAF", true, "X", {"X", "X/X.aaf"}},
        {"X.aaf.aaf", true, "X", {"X", "X/X.aaf"}},
        {"X", true, "X", {"X", "X/X.aaf"}},
        {"Take 2.v3", true, "Take 2.v3", {"Take 2.v3", "Take 2.v3/Take 2.v3.aaf"}},
        {"Y", false, "Y.aaf", {"Y.aaf"}},
        {"Y.AAF", false, "Y.AAF", {"Y.AAF"}},
        {"Y.aaf.aaf", false, "Y.aaf", {"Y.aaf"}},
        {"Take 2.v3", false, "Take 2.v3.aaf", {"Take 2.v3.aaf"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed + (row.bundle ? " (bundle)" : ""));
        testsupport::LinkedSourceTurnover turnover;
        turnover.sources = {{"dialog", Descriptor::sound}};
        turnover.tracks = {{{{0}, 4800}}};
        AAFRunHarness r(writeTurnover(turnover, row.bundle ? std::set<std::size_t>{0} : std::set<std::size_t>{}));
        const ExportOutcome* outcome = exportEveryClip(r, r.out / row.typed);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(r.saveDialog.requests.at(0).restrictToAAF, !row.bundle);
        EXPECT_EQ(entriesUnder(r.out), row.entries);
        EXPECT_EQ(outcome->revealURL.filename(), row.published);
        if (row.bundle) {
            EXPECT_EQ(outcome->headline, "Exported " + row.published + ", which still links to media outside it.");
            EXPECT_EQ(outcome->warnings, std::vector<std::string>{missingNote});
        } else {
            EXPECT_EQ(outcome->headline, "Exported " + row.published + ".");
        }
    }
}

// A name the export changes is only ever a new item: what stands at the
// changed name was never offered for replacement, so it is refused and the
// dialog asked again.
TEST(AAFExportRun, ANameChangedByItsExtensionNeverReplaces)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    struct Row {
        std::string typed;
        bool bundle;
        std::string standing; // a folder for a bundle, else a file
    };
    const Row rows[] = {{"X.aaf", true, "X"}, {"Y", false, "Y.aaf"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        testsupport::LinkedSourceTurnover turnover;
        turnover.sources = {{"dialog", Descriptor::sound}};
        turnover.tracks = {{{{0}, 4800}}};
        AAFRunHarness r(writeTurnover(turnover, row.bundle ? std::set<std::size_t>{0} : std::set<std::size_t>{}));
        ASSERT_TRUE(r.h.coordinator->session());
        if (row.bundle)
            fs::create_directories(r.out / row.standing / "keep");
        else
            testsupport::writeBytes(r.out / row.standing, {1, 2, 3});
        const auto before = snapshot(r.out);
        r.dialogs.answers = {0}; // "Choose Another…"
        ASSERT_TRUE(r.exportTo({r.out / row.typed, r.out / "Other"}));
        ASSERT_EQ(r.dialogs.alerts.size(), 1u);
        EXPECT_EQ(r.dialogs.alerts[0].message, "This location can\u2019t be used for the export.");
        EXPECT_NE(r.dialogs.alerts[0].informativeText.find(row.standing + " already exists."), std::string::npos)
            << r.dialogs.alerts[0].informativeText;
        const auto after = snapshot(r.out);
        for (const auto& [file, content] : before) EXPECT_EQ(after.at(file), content) << file;
        EXPECT_TRUE(fs::exists(row.bundle ? r.out / row.standing / "keep" : r.out / row.standing));
        ASSERT_EQ(r.finished.size(), 1u);
        ASSERT_TRUE(r.finished[0].outcome);
        EXPECT_EQ(r.finished[0].outcome->revealURL.filename(), row.bundle ? "Other" : "Other.aaf");
    }
}

// A name of white space alone, typed with or without its extension, is
// refused as no name and the dialog asked again: nothing is written under it.
TEST(AAFExportRun, ANameOfWhiteSpaceIsRefusedAsNoName)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    struct Row {
        std::string typed;
        bool bundle; // the linked WAVE is missing
    };
    const Row rows[] = {{"   ", false}, {"   .aaf", false}, {" \t.aaf.aaf", false}, {"   ", true}, {"   .aaf", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE("\"" + row.typed + "\"" + (row.bundle ? " (bundle)" : ""));
        testsupport::LinkedSourceTurnover turnover;
        turnover.sources = {{"dialog", Descriptor::sound}};
        turnover.tracks = {{{{0}, 4800}}};
        AAFRunHarness r(writeTurnover(turnover, row.bundle ? std::set<std::size_t>{0} : std::set<std::size_t>{}));
        ASSERT_TRUE(r.h.coordinator->session());
        r.dialogs.answers = {0}; // "Choose Another…"
        ASSERT_TRUE(r.exportTo({r.out / row.typed, r.out / "Other"}));
        ASSERT_EQ(r.dialogs.alerts.size(), 1u);
        EXPECT_EQ(r.dialogs.alerts[0].message, "This location can\u2019t be used for the export.");
        EXPECT_NE(r.dialogs.alerts[0].informativeText.find("\u201C" + row.typed + "\u201D is not a plain file name"),
            std::string::npos)
            << r.dialogs.alerts[0].informativeText;
        const std::set<std::string> written =
            row.bundle ? std::set<std::string>{"Other", "Other/Other.aaf"} : std::set<std::string>{"Other.aaf"};
        EXPECT_EQ(entriesUnder(r.out), written);
        ASSERT_EQ(r.finished.size(), 1u);
        ASSERT_TRUE(r.finished[0].outcome);
        EXPECT_EQ(r.finished[0].outcome->revealURL.filename(), row.bundle ? "Other" : "Other.aaf");
    }
}

} // namespace
} // namespace turnvale
