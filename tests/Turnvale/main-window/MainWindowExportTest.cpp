// Exporting from the main window end to end: the Export command, the sheet's
// confirmation and dismissal, the runs behind the hand-off and the outcome.
#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/transport/TimelineInspector.h"
#include "tests/Turnvale/main-window/MainWindowExportTestSupport.h"
#include "tests/Turnvale/playback/HeardClipSound.h"
#include "tests/support/LinkedSourceTurnover.h"

#include <fmt/format.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <numbers>

namespace turnvale {
namespace {

using namespace exportwindowtest;

// "48 kHz", "44.1 kHz".
std::string kilohertz(std::int64_t hz) { return fmt::format("{:g} kHz", static_cast<double>(hz) / 1000.0); }

// The header's tile `id`.
std::string headerTile(const MainWindowModel& model, std::string_view id)
{
    for (const TransportHeaderItem& item : model.sessionDerivedValues().headerItems)
        if (item.id == id)
            return item.value;
    return "none";
}

std::string sampleFormatTile(const MainWindowModel& model) { return headerTile(model, "sample-format"); }

// A rig's source: "Reel 1.aaf" of `turnover`, and `files` (name, bytes) beside it.
std::function<fs::path(const fs::path&)> reelSource(
    const testsupport::LinkedSourceTurnover& turnover, std::map<std::string, std::vector<std::uint8_t>> files)
{
    return [&turnover, files = std::move(files)](const fs::path& folder) {
        fs::create_directories(folder);
        for (const auto& [name, bytes] : files) testsupport::writeBytes(folder / name, bytes);
        testsupport::writeBytes(folder / "Reel 1.aaf", turnover.build());
        return folder / "Reel 1.aaf";
    };
}

// The inspector's rows of the first track's first clip, "label: value", of
// the labels given (all rows without).
std::vector<std::string> firstClipRows(const ExportRig& r, const std::set<std::string>& labels = {})
{
    const DocumentSession& session = *r.model->session();
    const TimelineTrack& track = session.document->tracks.front();
    const auto content = TimelineInspector::clipSections(track.id, track.clips.front().id, *session.document,
        [&r](std::int64_t index) { return r.model->inspectorMediaStatus(index); });
    std::vector<std::string> rows;
    EXPECT_TRUE(content);
    if (!content)
        return rows;
    for (const InspectorSection& section : content->sections)
        for (const InspectorRow& row : section.rows)
            if (labels.empty() || labels.contains(row.label))
                rows.push_back(row.label + ": " + row.value);
    return rows;
}

// Exports the selected clips as Broadcast WAVE files into the home's "Stems"
// folder, with no failure; what libsndfile reads of the one named `name`.
SF_INFO exportedWave(ExportRig& r, const std::string& name)
{
    const fs::path folder = r.home / "Stems";
    fs::create_directory(folder);
    r.exportDialogs.folders.push_back(folder);
    r.exportSelected(ExportMode::audioFiles);
    SF_INFO info{};
    EXPECT_TRUE(r.handOff().exportOutcome);
    if (!r.handOff().exportOutcome)
        return info;
    EXPECT_TRUE(r.handOff().exportOutcome->failures.empty());
    SNDFILE* sound = sf_open((folder / name).c_str(), SFM_READ, &info);
    EXPECT_NE(sound, nullptr) << name;
    if (sound != nullptr)
        sf_close(sound);
    return info;
}

TEST(MainWindowExport, SelectedClipsExportAsBroadcastWaveThroughTheWindow)
{
    REQUIRE_EXPORT_FIXTURES();
    ExportRig r("pt_session_48k");
    r.makeExporter();
    ASSERT_TRUE(r.open(r.aaf));
    // Without a clip selection the command shows no sheet.
    r.model->handleAppCommand(AppCommand::plain(AppCommand::Kind::exportSelected));
    EXPECT_FALSE(r.handOff().isExportSheetPresented);

    const ClipSelectionSet clips = r.firstClips(2);
    ASSERT_EQ(clips.size(), 2u);
    r.model->setSelection(TimelineSelection::ofClips(clips));
    r.model->settle();
    ASSERT_TRUE(r.menu.canExportSelection());

    const ExportSheetContext context = r.exporter->exportContext();
    EXPECT_EQ(context.selectedClipCount, 2);
    EXPECT_EQ(context.selectedTrackCount, 2);
    EXPECT_TRUE(context.routing);
    EXPECT_EQ(context.sourceAAFBytes, static_cast<std::int64_t>(fs::file_size(r.aaf)));
    // The sheet's plans are named as the export names them.
    const std::vector<ClipExportPlan> plans = nameClipExportPlans(context.audioPlan.plans);
    ASSERT_EQ(plans.size(), 2u);

    const fs::path folder = r.home / "Stems";
    fs::create_directory(folder);
    r.exportDialogs.folders.push_back(folder);
    r.exportSelected(ExportMode::audioFiles);

    ASSERT_EQ(r.exportDialogs.foldersShown, 1);
    EXPECT_FALSE(r.handOff().exportFailure);
    ASSERT_TRUE(r.handOff().exportOutcome);
    const ExportOutcome& outcome = *r.handOff().exportOutcome;
    EXPECT_EQ(outcome.publishedDeliverables, 2);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(r.handOff().exportReportSource, "pt_session_48k.aaf");
    EXPECT_TRUE(r.handOff().exportReportProtected);
    EXPECT_FALSE(r.handOff().exportProgressTitle);
    EXPECT_FALSE(r.handOff().isTickerRunning());
    EXPECT_FALSE(r.model->exportRunner().task);

    // Each file reads back with the plan's length, rate and time reference,
    // and the folder holds nothing else (no scratch left behind).
    EXPECT_EQ(entriesOf(folder).size(), plans.size());
    for (const ClipExportPlan& plan : plans) {
        const fs::path file = folder / plan.fileName;
        SF_INFO info{};
        SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(sound, nullptr) << file;
        SF_BROADCAST_INFO bext{};
        const bool hasBext = sf_command(sound, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE;
        sf_close(sound);
        EXPECT_EQ(info.samplerate, plan.outputSampleRateHz) << file;
        EXPECT_EQ(info.frames, plan.endFrame - plan.startFrame) << file;
        ASSERT_TRUE(hasBext) << file;
        const std::uint64_t reference = (std::uint64_t{bext.time_reference_high} << 32) | bext.time_reference_low;
        EXPECT_EQ(reference, static_cast<std::uint64_t>(plan.timeReferenceFrames)) << file;
    }

    // The outcome sheet's dismissal clears it.
    r.handOff().clearExportOutcome();
    EXPECT_FALSE(r.handOff().exportOutcome);
}

TEST(MainWindowExport, SelectedClipsExportAsAnAAFThatReopens)
{
    REQUIRE_EXPORT_FIXTURES();
    ExportRig r("pt_session_48k");
    r.makeExporter();
    ASSERT_TRUE(r.open(r.aaf));
    r.model->setSelection(TimelineSelection::ofClips(r.firstClips(2)));
    r.model->settle();

    const fs::path deliveries = r.home / "Deliveries";
    fs::create_directory(deliveries);
    const fs::path out = deliveries / "Reel 1 subset.aaf";
    r.saveDialog.answers.push_back(out);
    r.exportSelected(ExportMode::aaf);
    EXPECT_TRUE(r.exportDialogs.alerts.empty());
    EXPECT_TRUE(r.saveDialog.answers.empty());

    EXPECT_FALSE(r.handOff().exportFailure) << r.handOff().exportFailure->message;
    ASSERT_TRUE(r.handOff().exportOutcome);
    EXPECT_EQ(r.handOff().exportOutcome->kind, ExportOutcome::Kind::aaf);
    EXPECT_EQ(r.handOff().exportOutcome->headline, "Exported Reel 1 subset.aaf.");
    EXPECT_FALSE(r.handOff().exportProgressTitle);
    EXPECT_FALSE(r.model->exportRunner().task);
    ASSERT_TRUE(fs::is_regular_file(out));
    EXPECT_EQ(entriesOf(deliveries).size(), 1u);

    // Our reader opens the subset with the two kept clips and their audio.
    ASSERT_TRUE(r.open(out));
    std::int64_t clipCount = 0;
    std::set<std::int64_t> essences;
    for (const auto& track : r.model->session()->document->tracks)
        for (const auto& clip : track.clips) {
            ++clipCount;
            for (const auto& reference : clip.sourceReferences)
                if (reference.essenceIndex)
                    essences.insert(*reference.essenceIndex);
        }
    EXPECT_EQ(clipCount, 2);
    ASSERT_FALSE(essences.empty());
    for (const std::int64_t index : essences)
        EXPECT_NE(r.model->session()->essenceCache->verdict(index).cachedEssence(), nullptr) << index;
}

// What every reader tells of a clip's missing sound is what is heard of it:
// the banner and the inspector tell the silence the engine renders, in the
// session's seconds and samples (media of another rate plays unconverted at
// the session's), beside the warning that it plays at another rate; both
// exports' reports tell what the media they carry holds, at its own rate, as
// the file written reads and as a player that plays each file at its rate
// hears the exported AAF. A 1.00 s clip of a 48 kHz session over a WAVE file
// cut at half; over a 44.1 kHz file the AAF describes at 48 kHz, whole and
// holding half a second; over a 96 kHz file holding a quarter of what its
// header declares.
TEST(MainWindowExport, EveryReaderTellsTheSilenceThatIsHeard)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    struct Row {
        const char* name;
        std::optional<std::uint32_t> fileRate;
        std::int64_t fileFrames;
        bool cut;             // the header still declares the file's whole length
        std::string heard;    // as the engine plays it; empty: nothing is missing
        std::string exported; // what the exported file holds; empty: all of it
        std::int64_t silent;  // the session's frames at the clip's end that play nothing
    };
    const std::string cutShort = "the file was cut short";
    const Row rows[] = {
        {"48 kHz, cut at half", std::nullopt, 24000, true,
            "500 ms of its 1.00 s (24000 of 48000 samples) is missing \u2014 its media file holds 24000 of the "
            "48000 samples its header declares: "
                + cutShort,
            "500 ms of its 1.00 s (24000 of 48000 samples) is missing \u2014 its media file holds 24000 of the "
            "48000 samples its header declares: "
                + cutShort,
            24000},
        {"44.1 kHz under 48 kHz, whole", 44100, 44100, false,
            "81 ms of its 1.00 s (3900 of 48000 samples) is missing \u2014 the clip runs on past the end of its "
            "media, which holds 44100 samples",
            "", 3900},
        {"44.1 kHz under 48 kHz, half a second", 44100, 22050, false,
            "541 ms of its 1.00 s (25950 of 48000 samples) is missing \u2014 its media file holds 22050 samples, "
            "fewer than the 44100 the AAF describes",
            "500 ms of its 1.00 s (22050 of 44100 samples) is missing \u2014 its media file holds 22050 samples, "
            "fewer than the 44100 the AAF describes",
            25950},
        {"96 kHz under 48 kHz, a quarter of its header", 96000, 24000, true,
            "500 ms of its 1.00 s (24000 of 48000 samples) is missing \u2014 its media file holds 24000 of the "
            "96000 samples its header declares: "
                + cutShort,
            "750 ms of its 1.00 s (72000 of 96000 samples) is missing \u2014 its media file holds 24000 of the "
            "96000 samples its header declares: "
                + cutShort,
            24000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LinkedSourceTurnover turnover;
        testsupport::LinkedSourceTurnover::Source dialog{"dialog", Descriptor::wave, 48000};
        dialog.file.rate = row.fileRate;
        if (row.fileRate)
            dialog.file.frames = row.cut ? std::optional<std::int64_t>(*row.fileRate) : row.fileFrames;
        else if (!row.cut)
            dialog.file.frames = row.fileFrames;
        turnover.sources = {dialog};
        turnover.tracks = {{{{0}, 48000}}};
        ExportRig r([&](const fs::path& folder) {
            fs::create_directories(folder);
            testsupport::writeBytes(
                folder / "dialog.wav", row.cut ? turnover.cutFile(0, row.fileFrames) : turnover.waveFile(0));
            testsupport::writeBytes(folder / "Reel 1.aaf", turnover.build());
            return folder / "Reel 1.aaf";
        });
        r.makeExporter();
        ASSERT_TRUE(r.open(r.aaf));
        const DocumentSession& session = *r.model->session();
        EXPECT_TRUE(session.skippedClipReasons.empty());
        EXPECT_EQ(session.sampleRateHz, 48000);
        const TimelineTrack& track = session.document->tracks.front();
        const TimelineClip& clip = track.clips.front();

        // Every line that tells a figure of missing sound, from every reader.
        std::vector<std::string> told;
        const auto banner = r.model->mixedRateNotice();
        const std::string clipLine =
            "\u201Cdialog\u201D on track 1 can\u2019t play all of its sound: " + row.heard + ".";
        if (banner && banner->title == "Sound missing" && banner->detail.starts_with(clipLine))
            told.push_back("banner: " + clipLine);
        // Media of another rate plays at the session's: that is told too,
        // whatever else is.
        const bool otherRate = row.fileRate.has_value();
        ASSERT_EQ(banner.has_value(), otherRate || !row.heard.empty());
        EXPECT_EQ(banner->detail.find("Engine is playing at 48 kHz.") != std::string::npos, otherRate)
            << banner->detail;
        const auto content = TimelineInspector::clipSections(track.id, clip.id, *session.document,
            [&r](std::int64_t index) { return r.model->inspectorMediaStatus(index); });
        ASSERT_TRUE(content);
        std::vector<std::string> format;
        for (const InspectorSection& section : content->sections)
            for (const InspectorRow& inspectorRow : section.rows) {
                if (inspectorRow.label == "Sound missing")
                    told.push_back("inspector: " + inspectorRow.value);
                if (inspectorRow.label == "Format" || inspectorRow.label == "Plays at")
                    format.push_back(inspectorRow.label + ": " + inspectorRow.value);
            }
        // The inspector gives the rate the media holds, beside the one the AAF
        // describes, and the rate it is heard at.
        const std::string media = kilohertz(row.fileRate.value_or(48000));
        std::vector<std::string> formatExpected = {"Format: WAVE \u00b7 16-bit \u00b7 " + media};
        if (otherRate) {
            formatExpected.front() += " (the AAF says 48 kHz)";
            formatExpected.push_back(
                "Plays at: 48 kHz, the session\u2019s rate, so it is heard pitch- and time-distorted");
        }
        EXPECT_EQ(format, formatExpected);
        EXPECT_EQ(sampleFormatTile(*r.model), "16-bit \u00b7 " + media);
        r.model->setSelection(TimelineSelection::ofClips(r.firstClips(1)));
        r.model->settle();
        // The Export Selected sheet: the source "Same as source" writes, and
        // the clip whose media cannot give all of its sound, in either mode.
        const ExportSheetModel sheet(
            r.exporter->exportContext(), ExportMode::audioFiles, r.exporter->audioExportOptions);
        EXPECT_EQ(sheet.sourceRowText(), "Source is 16-bit \u00b7 " + media);
        for (const auto& note : {sheet.audioShortfallTitle(), sheet.aafShortfallTitle()})
            if (note)
                told.push_back("sheet: " + *note);
        const fs::path folder = r.home / "Stems";
        fs::create_directory(folder);
        r.exportDialogs.folders.push_back(folder);
        r.exportSelected(ExportMode::audioFiles);
        ASSERT_TRUE(r.handOff().exportOutcome);
        for (const std::string& warning : r.handOff().exportOutcome->warnings)
            if (warning.find(" is missing \u2014 ") != std::string::npos)
                told.push_back("audio export: " + warning);
        // The file written holds the clip's time less what the report says is missing.
        {
            SF_INFO info{};
            SNDFILE* sound = sf_open((folder / "dialog.wav").c_str(), SFM_READ, &info);
            ASSERT_NE(sound, nullptr);
            sf_close(sound);
            const std::int64_t rate = row.fileRate.value_or(48000);
            EXPECT_EQ(info.samplerate, rate);
            EXPECT_EQ(info.frames, std::min(rate, row.fileFrames));
        }
        r.handOff().clearExportOutcome();
        r.exportDialogs.startFolders.clear();
        r.saveDialog.answers.push_back(folder / "Reel 1 subset.aaf");
        r.exportSelected(ExportMode::aaf);
        EXPECT_TRUE(r.exportDialogs.alerts.empty());
        ASSERT_TRUE(r.handOff().exportOutcome) << (r.handOff().exportFailure ? r.handOff().exportFailure->message : "");
        for (const std::string& warning : r.handOff().exportOutcome->warnings)
            if (warning.find(" is missing \u2014 ") != std::string::npos)
                told.push_back("AAF export: " + warning);

        const std::string isMissing = " is missing \u2014 ";
        const auto inspectorLine = [&isMissing](const std::string& line) {
            const auto dash = line.find(isMissing);
            return line.substr(0, dash) + " \u2014 " + line.substr(dash + isMissing.size());
        };
        std::vector<std::string> expected;
        if (!row.heard.empty())
            expected = {"banner: " + clipLine, "inspector: " + inspectorLine(row.heard)};
        if (!row.exported.empty()) {
            // Each on the media's own clock, and saying so.
            const std::string exported = "at its media\u2019s own " + media + ", " + row.exported;
            const std::string sheetNote =
                "sheet: 1 selected clip is exported without all of its sound \u2014 " + exported;
            expected.insert(expected.end(),
                {sheetNote, sheetNote,
                    "audio export: \u201Cdialog.wav\u201D holds what its clip\u2019s media has: " + exported + ".",
                    "AAF export: \u201Cdialog\u201D on track 1 is exported with the media it has: " + exported + "."});
        }
        EXPECT_EQ(told, expected);

        // What the engine renders: the clip's frames at the session's rate,
        // and silence where the words say.
        const heardtest::HeardClip heard = heardtest::heardFirstClip(*session.document, session.essenceCache, 48000);
        EXPECT_EQ(heard.sessionRateHz, 48000);
        EXPECT_EQ(heard.clipFrames, 48000);
        EXPECT_EQ(heard.silentFrames, row.silent);
        const auto engine = r.model->session()->shortClips;
        ASSERT_EQ(engine.size(), row.heard.empty() ? 0u : 1u);
        if (!engine.empty()) {
            EXPECT_EQ(engine.front().shortfall.sampleRateHz, heard.sessionRateHz);
            EXPECT_EQ(engine.front().shortfall.clipFrames, heard.clipFrames);
            EXPECT_EQ(engine.front().shortfall.missingFrames, heard.silentFrames);
        }
    }
}

// A sound descriptor whose sample rate, channel count or sample size cannot
// be used (missing, zero, negative or out of range) over a whole mono 16-bit
// 48 kHz file of one second: the media holds its own, so the clip plays as
// the media holds it, all of it, and every reader says so. The description is
// told as damaged in the words of a record that does not read, never as a
// clip that will be silent; the inspector shows the format played and the
// damage; the sheet's source is the media's; the export writes the media as
// it is. The AAF carries the damaged record, and the sheet and the report say
// so, only where the writer keeps it: media whose channels or bits the AAF
// misstates it leaves linked under the record; for a rate alone it writes a
// description of its own from the media. Where the media is not there, that is
// what the clip is told silent for.
TEST(MainWindowExport, ADescribedValueThatCannotBeUsedIsTheMedias)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    const std::string whole = "48000 Hz, 1 channel, 16-bit samples";
    struct Row {
        const char* name;
        std::optional<std::uint32_t> rate, channels, bits; // as the descriptor gives them; none: the file's
        std::string damage;                                // the damaged record's words; empty: none
        bool mediaThere = true;
    };
    // Each value named as the file writes it.
    const auto noRate = [](const std::string& written) {
        return "the AAF gives no usable sample rate: sample rate " + written
            + "; the media plays as it holds it: 48000 Hz";
    };
    const auto noChannels = [](const std::string& written) {
        return "the AAF gives no usable channel count: channel count " + written
            + "; the media plays as it holds it: 1 channel";
    };
    const auto noBits = [](const std::string& written) {
        return "the AAF gives no usable sample size: sample size " + written
            + "; the media plays as it holds it: 16-bit samples";
    };
    const Row rows[] = {
        {"a whole description", std::nullopt, std::nullopt, std::nullopt, ""},
        {"SampleRate 0/1", 0u, std::nullopt, std::nullopt, noRate("0/1")},
        {"SampleRate -1/1", 4294967295u, std::nullopt, std::nullopt, noRate("-1/1")},
        {"SampleRate -48000/1", static_cast<std::uint32_t>(-48000), std::nullopt, std::nullopt, noRate("-48000/1")},
        {"SampleRate 1000000/1", 1000000u, std::nullopt, std::nullopt, noRate("1000000/1")},
        // Below the lowest rate anything plays at: the media's own plays, at once.
        {"SampleRate 99/1", 99u, std::nullopt, std::nullopt, noRate("99/1")},
        {"Channels 0", std::nullopt, 0u, std::nullopt, noChannels("0")},
        {"Channels 99", std::nullopt, 99u, std::nullopt, noChannels("99")},
        {"Channels 4294967295", std::nullopt, 4294967295u, std::nullopt, noChannels("4294967295")},
        {"QuantizationBits 0", std::nullopt, std::nullopt, 0u, noBits("0")},
        {"QuantizationBits 99", std::nullopt, std::nullopt, 99u, noBits("99")},
        {"QuantizationBits 4294967295", std::nullopt, std::nullopt, 4294967295u, noBits("4294967295")},
        {"SampleRate -1/1, Channels 99 and QuantizationBits 0", 4294967295u, 99u, 0u,
            "the AAF gives no usable sample rate, channel count and sample size: sample rate -1/1, channel count 99, "
            "sample size 0; the media plays as it holds it: "
                + whole},
        {"SampleRate -1/1, the media not there", 4294967295u, std::nullopt, std::nullopt, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LinkedSourceTurnover turnover;
        testsupport::LinkedSourceTurnover::Source dialog{"dialog", Descriptor::sound, 48000};
        dialog.describedRate = row.rate;
        dialog.describedChannels = row.channels;
        dialog.describedBits = row.bits;
        turnover.sources = {dialog};
        turnover.tracks = {{{{0}, 48000}}};
        std::map<std::string, std::vector<std::uint8_t>> media;
        if (row.mediaThere)
            media["dialog.wav"] = turnover.waveFile(0);
        ExportRig r(reelSource(turnover, std::move(media)));
        r.makeExporter();
        ASSERT_TRUE(r.open(r.aaf));
        const DocumentSession& session = *r.model->session();
        const bool damaged = !row.damage.empty();

        // The open's notice and the banner.
        std::vector<std::string> told;
        if (const auto banner = r.model->mixedRateNotice())
            told.push_back(banner->title + ": " + banner->detail);
        if (r.model->documentNotice)
            told.push_back(r.model->documentNotice->title + ": " + r.model->documentNotice->message);
        if (!row.mediaThere) {
            // Nothing plays: the file not there is why, not the value its own
            // header would stand in for once it is back.
            ASSERT_TRUE(r.model->documentNotice);
            EXPECT_EQ(r.model->documentNotice->message,
                "The clip was skipped because its media couldn't be loaded. If the media is on a drive that's "
                "offline, reconnect it and reopen the AAF.");
            EXPECT_TRUE(session.descriptorRejections.empty());
            continue;
        }
        const std::string record =
            "The format record for \u201Cdialog\u201D is unreadable; the format was read from the audio itself.";
        const std::vector<std::string> damageTold = {
            "Damaged file: " + record, "Part of \u201CReel 1.aaf\u201D is damaged: " + record};
        EXPECT_EQ(told, damaged ? damageTold : std::vector<std::string>{});
        EXPECT_TRUE(session.skippedClipReasons.empty());
        EXPECT_TRUE(session.descriptorRejections.empty());
        EXPECT_TRUE(session.shortClips.empty());
        EXPECT_EQ(session.sampleRateHz, 48000);
        EXPECT_FALSE(session.mixedEssenceRates);
        std::vector<std::string> diagnostics;
        for (const OpenDiagnostic& diagnostic : session.damage.diagnostics)
            diagnostics.push_back(diagnostic.code + ": " + diagnostic.message);
        EXPECT_EQ(diagnostics,
            damaged ? std::vector<std::string>{"source.description_unreadable: " + row.damage}
                    : std::vector<std::string>{});

        // The inspector: the format played, and the damage.
        std::vector<std::string> expected = {"Format: WAVE \u00b7 16-bit \u00b7 48 kHz"};
        if (damaged)
            expected.push_back("Format record: " + row.damage);
        expected.push_back("Channels: Mono");
        EXPECT_EQ(firstClipRows(r, {"Format", "Format record", "Channels", "Plays at"}), expected);
        EXPECT_EQ(sampleFormatTile(*r.model), "16-bit \u00b7 48 kHz");

        // The sheet's source is what "Same as source" writes; the export
        // writes the media as it holds it.
        r.model->setSelection(TimelineSelection::ofClips(r.firstClips(1)));
        r.model->settle();
        EXPECT_EQ(r.exporter->makeSheetModel().sourceRowText(), "Source is 16-bit \u00b7 48 kHz");
        const SF_INFO info = exportedWave(r, "dialog.wav");
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        EXPECT_EQ(info.frames, 48000);
        const fs::path folder = r.home / "Stems";
        r.handOff().clearExportOutcome();
        r.exportDialogs.startFolders.clear();
        const std::string carried = "This AAF copies the opened file\u2019s own records, so the damaged format record "
                                    "for \u201Cdialog\u201D travels with it; other applications may refuse the result. "
                                    "A re-export from your editing system is the clean fix.";
        // Whatever value cannot be used, the export embeds the media under a
        // description written from it: the sheet foresees it, the report
        // tells it, and no damaged record travels.
        const std::string described = "This AAF describes the sound it embeds from the media as it plays here, in "
                                      "place of the damaged format record for \u201Cdialog\u201D.";
        ExportSheetModel sheet = r.exporter->makeSheetModel();
        sheet.setMode(ExportMode::aaf);
        const std::vector<std::string> sheetNotices = sheet.damageNotices();
        EXPECT_EQ(std::find(sheetNotices.begin(), sheetNotices.end(), carried) != sheetNotices.end(), false)
            << ::testing::PrintToString(sheetNotices);
        EXPECT_EQ(std::find(sheetNotices.begin(), sheetNotices.end(), described) != sheetNotices.end(), damaged)
            << ::testing::PrintToString(sheetNotices);
        r.saveDialog.answers.push_back(folder / "Reel 1 subset.aaf");
        r.exportSelected(ExportMode::aaf);
        ASSERT_TRUE(r.handOff().exportOutcome) << (r.handOff().exportFailure ? r.handOff().exportFailure->message : "");
        EXPECT_TRUE(r.handOff().exportOutcome->failures.empty());
        const std::vector<std::string>& warnings = r.handOff().exportOutcome->warnings;
        EXPECT_EQ(std::find(warnings.begin(), warnings.end(), carried) != warnings.end(), false)
            << ::testing::PrintToString(warnings);
        EXPECT_EQ(std::find(warnings.begin(), warnings.end(), described) != warnings.end(), damaged)
            << ::testing::PrintToString(warnings);

        // What the engine renders (its session retires the staged files, so
        // last): all of the clip's second.
        const heardtest::HeardClip heard = heardtest::heardFirstClip(*session.document, session.essenceCache, 48000);
        EXPECT_EQ(heard.clipFrames, 48000);
        EXPECT_EQ(heard.silentFrames, 0);
    }
}

// Clips that get no sound, for one reason each: sound the AAF embeds under a
// description that gives no usable format, and a linked file not there.
struct SilentClipRow {
    const char* name;
    testsupport::LinkedSourceTurnover::Descriptor descriptor;
    bool embedded;
    std::optional<std::uint32_t> rate, channels, bits; // as the descriptor gives them; none: whole
    std::string reason;                                // "<dialog>" stands for the source's file's path
    std::string notice;                                // the open's notice of the silent values; empty: none
    std::vector<std::string> values;                   // each value named in the notice's details
    bool omitRate = false;                             // the descriptor carries no SampleRate

    // The source, named `name`, of 4800 frames.
    testsupport::LinkedSourceTurnover::Source source(const std::string& sourceName) const
    {
        testsupport::LinkedSourceTurnover::Source made{sourceName, descriptor, 4800};
        made.embedded = embedded;
        made.describedRate = rate;
        made.describedChannels = channels;
        made.describedBits = bits;
        made.omitSampleRate = omitRate;
        return made;
    }
    // The reason, its file's path that of `sourceName` beside `folder`'s AAF.
    std::string reasonFor(const fs::path& folder, const std::string& sourceName) const
    {
        std::string told = reason;
        if (const std::size_t at = told.find("<dialog>"); at != std::string::npos)
            told.replace(at, 8, (folder / (sourceName + ".wav")).string());
        return told;
    }
};

std::vector<SilentClipRow> silentClipRows()
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    const std::string format = "audio format outside what this app can play (the AAF gives no usable ";
    return {
        {"embedded, SampleRate 0/1", Descriptor::sound, true, 0u, std::nullopt, std::nullopt,
            format + "sample rate for the sound it embeds: sample rate 0/1)",
            "The sample rate is outside what this app can play, so 1 clip will be silent.", {"sample rate 0/1"}},
        {"embedded, SampleRate missing", Descriptor::pcm, true, std::nullopt, std::nullopt, std::nullopt,
            format + "sample rate for the sound it embeds: sample rate missing)",
            "The sample rate is outside what this app can play, so 1 clip will be silent.", {"a missing sample rate"},
            true},
        {"embedded, SampleRate 99/1", Descriptor::sound, true, 99u, std::nullopt, std::nullopt,
            format + "sample rate for the sound it embeds: sample rate 99/1)",
            "The sample rate is outside what this app can play, so 1 clip will be silent.", {"sample rate 99/1"}},
        {"embedded, Channels 0", Descriptor::pcm, true, std::nullopt, 0u, std::nullopt,
            format + "channel count for the sound it embeds: channel count 0)",
            "The channel count is outside what this app can play, so 1 clip will be silent.", {"channel count 0"}},
        {"embedded, QuantizationBits 0", Descriptor::sound, true, std::nullopt, std::nullopt, 0u,
            format + "sample size for the sound it embeds: sample size 0)",
            "The sample size is outside what this app can play, so 1 clip will be silent.", {"sample size 0"}},
        {"embedded, SampleRate 0/1, Channels 0 and QuantizationBits 0", Descriptor::pcm, true, 0u, 0u, 0u,
            format
                + "sample rate, channel count and sample size for the sound it embeds: sample rate 0/1, channel count "
                  "0, sample size 0)",
            "The channel count, the sample rate and the sample size are outside what this app can play, so 1 clip "
            "will be silent.",
            {"sample rate 0/1", "channel count 0", "sample size 0"}},
        {"embedded, SampleRate -1/1, Channels 99 and QuantizationBits 4294967295", Descriptor::sound, true, 4294967295u,
            99u, 4294967295u,
            format
                + "sample rate, channel count and sample size for the sound it embeds: sample rate -1/1, channel "
                  "count 99, sample size 4294967295)",
            "The channel count, the sample rate and the sample size are outside what this app can play, so 1 clip "
            "will be silent.",
            {"sample rate -1/1", "channel count 99", "sample size 4294967295"}},
        {"linked, SampleRate -1/1 and Channels 99, the file not there", Descriptor::sound, false, 4294967295u, 99u,
            std::nullopt, "media couldn't be loaded (missing: <dialog>)", "", {}},
        {"linked, SampleRate 0/1, the file not there", Descriptor::pcm, false, 0u, std::nullopt, std::nullopt,
            "media couldn't be loaded (missing: <dialog>)", "", {}},
    };
}

// A clip that gets no sound is told one reason by every reader: the banner,
// the open's notice, the inspector and the Export Selected sheet, alone on the
// timeline or beside a clip that plays. Sound the AAF embeds, whose
// description is its only record and gives no usable sample rate, channel
// count or sample size (missing, zero, negative or out of range), is told by
// each such value, named, as its format outside what this app can play; a
// linked file that is not there is told missing whatever its description
// says, since putting it back makes it play.
TEST(MainWindowExport, EveryReaderGivesAClipOneReason)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    for (const SilentClipRow& row : silentClipRows()) {
        SCOPED_TRACE(row.name);
        for (const bool alone : {true, false}) {
            SCOPED_TRACE(alone ? "alone" : "beside a clip that plays");
            testsupport::LinkedSourceTurnover turnover;
            turnover.sources = {row.source("dialog"), {"music", Descriptor::wave}};
            turnover.tracks = {{{{0}, 4800}}};
            if (!alone)
                turnover.tracks.push_back({{{1}, 4800}});
            ExportRig r(reelSource(turnover, {{"music.wav", turnover.waveFile(1)}}));
            r.makeExporter();
            ASSERT_TRUE(r.open(r.aaf));
            const DocumentSession& session = *r.model->session();
            const std::string reason = row.reasonFor(r.source, "dialog");
            EXPECT_EQ(session.skippedClipReasons, (std::map<std::string, std::int64_t>{{reason, 1}}));
            const bool silentForFormat = !row.notice.empty();

            // Everything the window tells of the clip.
            std::vector<std::string> told;
            const auto banner = r.model->mixedRateNotice();
            ASSERT_TRUE(banner);
            EXPECT_NE(banner->recoveryHint.find("1\u00d7 " + reason), std::string::npos) << banner->recoveryHint;
            if (alone) {
                EXPECT_EQ(banner->detail,
                    silentForFormat ? "1 clip skipped \u2014 its audio format is outside what this app can play."
                                    : "1 clip skipped \u2014 its media couldn't be loaded.");
            }
            told.insert(told.end(), {banner->detail, banner->recoveryHint});
            const std::optional<UserFacingFailure>& notice = r.model->documentNotice;
            if (silentForFormat) {
                ASSERT_TRUE(notice);
                EXPECT_EQ(notice->message, row.notice);
                for (const std::string& value : row.values)
                    EXPECT_NE(notice->diagnostic.value_or("").find(
                                  "\u201Cdialog\u201D: " + value + " is outside what this app can play"),
                        std::string::npos)
                        << notice->diagnostic.value_or("");
            } else if (alone) {
                ASSERT_TRUE(notice);
                EXPECT_EQ(notice->message,
                    "The clip was skipped because its media couldn't be loaded. If the media is on a drive that's "
                    "offline, reconnect it and reopen the AAF.");
            } else {
                EXPECT_FALSE(notice) << notice->message;
            }
            if (notice)
                told.insert(told.end(), {notice->title, notice->message, notice->diagnostic.value_or("")});

            const std::vector<std::string> rows = firstClipRows(r);
            EXPECT_NE(std::find(rows.begin(), rows.end(), "Not played: " + reason), rows.end())
                << ::testing::PrintToString(rows);
            EXPECT_NE(
                std::find(rows.begin(), rows.end(), row.embedded ? "Media: Embedded" : "Media: External (offline)"),
                rows.end())
                << ::testing::PrintToString(rows);
            told.insert(told.end(), rows.begin(), rows.end());

            r.model->setSelection(TimelineSelection::ofClips(r.firstClips(1)));
            r.model->settle();
            const ExportSheetModel sheet = r.exporter->makeSheetModel();
            EXPECT_EQ(sheet.audioExclusionTitle(), "1 selected clip can\u2019t be exported \u2014 " + reason);

            // One reason: a clip silent for its format is never told offline,
            // nor a file not there told outside what this app can play.
            for (const std::string& text : told) {
                EXPECT_EQ(text.find("embedded or linked"), std::string::npos) << text;
                EXPECT_EQ(text.find("outside what this app can play") != std::string::npos
                        && text.find("media couldn't be loaded") != std::string::npos,
                    false)
                    << text;
                if (silentForFormat)
                    EXPECT_EQ(text.find("couldn't be loaded"), std::string::npos) << text;
                else
                    EXPECT_EQ(text.find("outside what this app can play"), std::string::npos) << text;
            }
        }
    }
}

// The neighbour of the above: sound the AAF embeds under a whole sound or PCM
// description plays, all of it, and nothing is told of it.
TEST(MainWindowExport, EmbeddedSoundWithAWholeDescriptionPlays)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    for (const Descriptor descriptor : {Descriptor::sound, Descriptor::pcm}) {
        SCOPED_TRACE(descriptor == Descriptor::sound ? "sound descriptor" : "PCM descriptor");
        testsupport::LinkedSourceTurnover turnover;
        testsupport::LinkedSourceTurnover::Source dialog{"dialog", descriptor, 4800};
        dialog.embedded = true;
        turnover.sources = {dialog};
        turnover.tracks = {{{{0}, 4800}}};
        ExportRig r(reelSource(turnover, {}));
        r.makeExporter();
        ASSERT_TRUE(r.open(r.aaf));
        const DocumentSession& session = *r.model->session();
        EXPECT_TRUE(session.skippedClipReasons.empty());
        EXPECT_TRUE(session.descriptorRejections.empty());
        EXPECT_FALSE(r.model->documentNotice);
        const auto banner = r.model->mixedRateNotice();
        EXPECT_FALSE(banner) << banner->title << ": " << banner->detail;
        EXPECT_EQ(firstClipRows(r, {"Channels", "Media", "Not played"}),
            (std::vector<std::string>{"Channels: Mono", "Media: Embedded"}));
        const heardtest::HeardClip heard = heardtest::heardFirstClip(*session.document, session.essenceCache, 48000);
        EXPECT_EQ(heard.clipFrames, 4800);
        EXPECT_EQ(heard.silentFrames, 0);
    }
}

// 32-bit samples a PCM descriptor embeds are read as floating point where
// they are floating-point sound, overs included, and as the signed integers
// other readers take them for where they are not: at the open (told), in
// what plays and in a Broadcast WAVE export alike. Silence reads the same
// either way and is not told.
TEST(MainWindowExport, EmbeddedSamplesThatAreNoFloatingPointSoundPlayAsIntegers)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    constexpr std::int64_t frames = 4800;
    // A 1 kHz tone at `peak` of full scale, as the samples hold it and as it
    // sounds (full scale 1).
    struct Tone {
        std::vector<std::uint8_t> bytes;
        std::vector<double> sound;
    };
    const auto tone = [](double peak, bool floating) {
        Tone t;
        for (std::int64_t i = 0; i < frames; ++i) {
            const double value = peak * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0);
            std::uint32_t word = 0;
            if (floating) {
                word = std::bit_cast<std::uint32_t>(static_cast<float>(value));
                t.sound.push_back(static_cast<float>(value));
            } else {
                const auto integer = static_cast<std::int32_t>(
                    std::lround(std::clamp(value * 2147483648.0, -2147483648.0, 2147483647.0)));
                word = static_cast<std::uint32_t>(integer);
                t.sound.push_back(static_cast<double>(integer) / 2147483648.0);
            }
            for (int b = 0; b < 4; ++b) t.bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
        }
        return t;
    };
    struct Row {
        const char* name;
        Tone samples;
        bool integers; // told, and played, as integers
    };
    const Row rows[] = {
        {"an integer tone at -40 dBFS", tone(0.01, false), true},
        {"an integer tone at -1 dBFS", tone(0.89, false), true},
        {"silence", tone(0.0, false), false},
        {"floating-point sound with overs to +12 dBFS", tone(3.98, true), false},
    };
    const std::string told = "\u201Cdialog\u201D on track 1: its 32-bit samples are no floating-point sound; they "
                             "play as the 32-bit integers they hold.";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LinkedSourceTurnover turnover;
        testsupport::LinkedSourceTurnover::Source dialog{"dialog", Descriptor::pcm, frames};
        dialog.embedded = true;
        dialog.bits = 32;
        dialog.samples = row.samples.bytes;
        turnover.sources = {dialog};
        turnover.tracks = {{{{0}, frames}}};
        ExportRig r(reelSource(turnover, {}));
        r.makeExporter();
        ASSERT_TRUE(r.open(r.aaf));
        const DocumentSession& session = *r.model->session();
        EXPECT_TRUE(session.skippedClipReasons.empty());

        const auto banner = r.model->mixedRateNotice();
        if (row.integers) {
            EXPECT_TRUE(banner) << "not told";
            if (banner) {
                EXPECT_EQ(banner->title, "Sound read otherwise than the AAF says");
                EXPECT_EQ(banner->detail, told);
            }
        } else {
            EXPECT_FALSE(banner) << banner->title << ": " << banner->detail;
        }

        // The Broadcast WAVE file holds the sound, as read.
        r.model->setSelection(TimelineSelection::ofClips(r.firstClips(1)));
        r.model->settle();
        const fs::path folder = r.home / "Stems";
        const SF_INFO info = exportedWave(r, "dialog.wav");
        ASSERT_EQ(info.frames, frames);
        SF_INFO readInfo{};
        SNDFILE* file = sf_open((folder / "dialog.wav").c_str(), SFM_READ, &readInfo);
        ASSERT_NE(file, nullptr);
        sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        std::vector<float> written(static_cast<std::size_t>(frames));
        EXPECT_EQ(sf_readf_float(file, written.data(), frames), frames);
        sf_close(file);
        double worst = 0;
        for (std::size_t i = 0; i < written.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<double>(written[i]) - row.samples.sound[i]));
        EXPECT_LT(worst, 1e-6) << "the exported file holds other samples than the sound";

        // What plays: the sound, in proportion at every frame once Play's
        // start has ramped in (the engine's pan law scales a mono clip alike
        // throughout).
        const heardtest::HeardClip heard = heardtest::heardFirstClip(*session.document, session.essenceCache, 48000);
        ASSERT_EQ(heard.level.size(), static_cast<std::size_t>(frames));
        const auto settled = static_cast<std::ptrdiff_t>(frames / 2);
        const double peak = *std::max_element(row.samples.sound.begin() + settled, row.samples.sound.end());
        const float loudest = *std::max_element(heard.level.begin() + settled, heard.level.end());
        ASSERT_TRUE(std::isfinite(loudest));
        if (peak == 0) {
            EXPECT_EQ(*std::max_element(heard.level.begin(), heard.level.end()), 0.0f);
            continue;
        }
        const double scale = loudest / peak;
        EXPECT_GT(scale, 0.5);
        EXPECT_LE(scale, 1.0 + 1e-6);
        double worstHeard = 0;
        for (auto i = static_cast<std::size_t>(settled); i < heard.level.size(); ++i)
            worstHeard = std::max(worstHeard, std::abs(heard.level[i] - scale * std::abs(row.samples.sound[i])));
        EXPECT_LT(worstHeard, 1e-5 * peak) << "what plays is not the sound";
    }
}

// A rate that is not a whole number of hertz plays at the nearest whole
// hertz, and the open says so; the same rate in another whole form, or the
// whole rate itself, is not told. Embedded, and linked to a file of that
// rate, alike.
TEST(MainWindowExport, ARateOffWholeHertzIsToldWithTheRateItPlaysAt)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    struct Row {
        const char* name;
        std::uint32_t numerator;
        std::uint32_t denominator;
        std::uint32_t hz;
        std::string told; // empty: nothing
    };
    const Row rows[] = {
        {"88201/2", 88201, 2, 44100, "its rate 88201/2 is not a whole number of hertz; it plays at 44100 Hz"},
        {"88199/2", 88199, 2, 44100, "its rate 88199/2 is not a whole number of hertz; it plays at 44100 Hz"},
        {"96001/2", 96001, 2, 48000, "its rate 96001/2 is not a whole number of hertz; it plays at 48000 Hz"},
        {"48000000/1001", 48000000, 1001, 47952,
            "its rate 48000000/1001 is not a whole number of hertz; it plays at 47952 Hz"},
        {"88200/2", 88200, 2, 44100, ""},
        {"44100/1", 44100, 1, 44100, ""},
    };
    for (const Row& row : rows)
        for (const bool embedded : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (embedded ? ", embedded" : ", linked"));
            testsupport::LinkedSourceTurnover turnover;
            testsupport::LinkedSourceTurnover::Source dialog{"dialog", Descriptor::pcm, 4800};
            dialog.embedded = embedded;
            dialog.describedRate = row.numerator;
            dialog.describedRateDenominator = row.denominator;
            dialog.describedRateThroughout = true;
            dialog.file.rate = row.hz;
            turnover.sources = {dialog};
            turnover.tracks = {{{{0}, 4800}}};
            ExportRig r(reelSource(turnover,
                embedded ? std::map<std::string, std::vector<std::uint8_t>>{}
                         : std::map<std::string, std::vector<std::uint8_t>>{{"dialog.wav", turnover.waveFile(0)}}));
            ASSERT_TRUE(r.open(r.aaf));
            const DocumentSession& session = *r.model->session();
            EXPECT_TRUE(session.skippedClipReasons.empty());
            ASSERT_EQ(session.document->essences.size(), 1u);
            EXPECT_EQ(session.document->essences[0].sampleRateHz, row.hz);
            const auto banner = r.model->mixedRateNotice();
            if (row.told.empty()) {
                EXPECT_FALSE(banner) << banner->title << ": " << banner->detail;
            } else {
                ASSERT_TRUE(banner);
                EXPECT_EQ(banner->title, "Sound read otherwise than the AAF says");
                EXPECT_EQ(banner->detail, "\u201Cdialog\u201D on track 1: " + row.told + ".");
            }
        }
}

// Clips that cannot be exported for different reasons: the Audio Files
// sheet tells each reason with the clips it holds for, as the open's banner
// counts the clips it skipped for it, and the report names each clip with its
// own. Every reason of silentClipRows, each for several clips, beside a
// clip that exports.
TEST(MainWindowExport, TheSheetTellsEveryReasonAClipCannotBeExported)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    // Each source's clips on tracks of their own, the first source's most:
    // the reasons are told in source order.
    const std::vector<SilentClipRow> rows = silentClipRows();
    testsupport::LinkedSourceTurnover turnover;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        turnover.sources.push_back(rows[i].source(fmt::format("source {}", i + 1)));
        for (std::size_t k = i; k < rows.size(); ++k) turnover.tracks.push_back({{{i}, 4800}});
    }
    turnover.sources.push_back({"music", Descriptor::wave});
    turnover.tracks.push_back({{{turnover.sources.size() - 1}, 4800}});
    ExportRig r(reelSource(turnover, {{"music.wav", turnover.waveFile(turnover.sources.size() - 1)}}));
    r.makeExporter();
    ASSERT_TRUE(r.open(r.aaf));
    std::map<std::string, std::int64_t> skipped;
    std::vector<std::string> told;
    std::int64_t excluded = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string reason = rows[i].reasonFor(r.source, fmt::format("source {}", i + 1));
        const auto clips = static_cast<std::int64_t>(rows.size() - i);
        skipped[reason] += clips;
        told.push_back(fmt::format("{}\u00d7 {}", clips, reason));
        excluded += clips;
    }
    ASSERT_EQ(r.model->session()->skippedClipReasons, skipped);
    const std::string list = joined(told, "; ");
    const auto banner = r.model->mixedRateNotice();
    ASSERT_TRUE(banner);
    EXPECT_NE(banner->recoveryHint.find(list), std::string::npos) << banner->recoveryHint;

    r.model->setSelection(TimelineSelection::ofClips(r.firstClips(turnover.tracks.size())));
    r.model->settle();
    const ExportSheetModel sheet = r.exporter->makeSheetModel();
    EXPECT_EQ(
        sheet.audioExclusionTitle(), fmt::format("{} selected clips can\u2019t be exported \u2014 {}", excluded, list));
    EXPECT_EQ(sheet.audioSummary().substr(0, 8), "1 file, ");

    // The report names each clip with its own reason.
    const SF_INFO music = exportedWave(r, "music.wav");
    EXPECT_EQ(music.frames, 4800);
    const std::vector<std::string>& warnings = r.handOff().exportOutcome->warnings;
    for (const auto& [reason, clips] : skipped)
        EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                      [&why = reason](const std::string& line) {
                          return line.ends_with("\u201D was skipped \u2014 " + why + ".");
                      }),
            clips)
            << reason << "\n"
            << ::testing::PrintToString(warnings);
}

// A quiet 440 Hz tone of `frames` mono frames at 48 kHz, as libsndfile writes
// a WAVE file of `format` (SF_FORMAT_PCM_16, _PCM_32, _FLOAT or _DOUBLE).
std::vector<std::uint8_t> toneWave(int format, std::int64_t frames)
{
    const fs::path path = fs::temp_directory_path() / fmt::format("turnvale-tone-{}-{}.wav", ::getpid(), format);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<double> tone(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 48000);
    if (file != nullptr) {
        sf_writef_double(file, tone.data(), frames);
        sf_close(file);
    }
    const std::string bytes = testsupport::readText(path);
    fs::remove(path);
    return {bytes.begin(), bytes.end()};
}

// "Same as source" writes a 32-bit integer or a 64-bit float source as 32-bit
// float: the Export Selected sheet says so beside the source's format, and the
// file written is what it said. A selected clip it cannot export (its media
// missing) is no size it writes.
TEST(MainWindowExport, TheSheetSaysWhatSameAsSourceWrites)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    const struct Row {
        const char* name;
        int sourceFormat;
        std::uint16_t bits;
        std::string sourceRow;
        int written;
        bool besideAMissing64BitClip = false;
    } rows[] = {
        {"16-bit integers", SF_FORMAT_PCM_16, 16, "Source is 16-bit \u00b7 48 kHz", SF_FORMAT_PCM_16},
        {"32-bit integers", SF_FORMAT_PCM_32, 32,
            "Source is 32-bit \u00b7 48 kHz \u2014 32-bit written as 32-bit float", SF_FORMAT_FLOAT},
        {"32-bit float", SF_FORMAT_FLOAT, 32, "Source is 32-bit \u00b7 48 kHz \u2014 32-bit written as 32-bit float",
            SF_FORMAT_FLOAT},
        {"64-bit float", SF_FORMAT_DOUBLE, 64, "Source is 64-bit \u00b7 48 kHz \u2014 64-bit written as 32-bit float",
            SF_FORMAT_FLOAT},
        {"16-bit integers beside a 64-bit float clip whose media is missing", SF_FORMAT_PCM_16, 16,
            "Source is 16-bit \u00b7 48 kHz", SF_FORMAT_PCM_16, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LinkedSourceTurnover turnover;
        testsupport::LinkedSourceTurnover::Source dialog{"dialog", Descriptor::wave, 48000};
        dialog.bits = row.bits;
        dialog.file.floatSamples = row.sourceFormat == SF_FORMAT_FLOAT || row.sourceFormat == SF_FORMAT_DOUBLE;
        turnover.sources = {dialog};
        turnover.tracks = {{{{0}, 48000}}};
        if (row.besideAMissing64BitClip) {
            testsupport::LinkedSourceTurnover::Source missing{"missing", Descriptor::wave, 48000};
            missing.bits = 64;
            missing.file.floatSamples = true;
            turnover.sources.push_back(missing);
            turnover.tracks.push_back({{{1}, 48000}});
        }
        ExportRig r(reelSource(turnover, {{"dialog.wav", toneWave(row.sourceFormat, 48000)}}));
        r.makeExporter();
        ASSERT_TRUE(r.open(r.aaf));
        ASSERT_EQ(r.model->session()->skippedClipReasons.empty(), !row.besideAMissing64BitClip);
        r.model->setSelection(TimelineSelection::ofClips(r.firstClips(turnover.tracks.size())));
        r.model->settle();
        const ExportSheetModel sheet(
            r.exporter->exportContext(), ExportMode::audioFiles, r.exporter->audioExportOptions);
        EXPECT_EQ(sheet.sourceRowText(), row.sourceRow);
        EXPECT_EQ(sheet.audioExclusionTitle().has_value(), row.besideAMissing64BitClip);
        const SF_INFO info = exportedWave(r, "dialog.wav");
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, row.written);
        EXPECT_EQ(info.frames, 48000);
    }
}

// A usable channel count or sample size the media disagrees with: the clip
// plays the channels the AAF names, with its media's own samples, and the
// window says so where it tells what the media holds: the open's banner names
// the clip, and the inspector gives what the media holds beside what the AAF
// says. A sound or PCM descriptor or a WAVE summary of 1 channel over a stereo
// file, of 2 over a mono one, of 7 or 33 bits over 16. A WAVE_FORMAT_EXTENSIBLE
// file of 24 valid bits in 32, or 20 in 24, agrees with a record of its valid
// bits, under each descriptor: a sample's size is its valid bits.
TEST(MainWindowExport, MediaThatDisagreesWithItsDescriptionIsTold)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    struct Row {
        const char* name;
        Descriptor descriptor;
        std::uint16_t fileChannels;
        std::optional<std::uint32_t> channels, bits; // as a sound or PCM descriptor gives them; none: the file's
        std::string told;                            // empty: the media agrees
        std::string channelsRow, formatRow;
        std::uint16_t fileBits = 16;
        bool padded = false; // extensible, its valid bits in a byte more
        int exportedFormat = SF_FORMAT_PCM_16;
    };
    const std::string mono = "Channels: Mono";
    // The media is a linked WAVE file, whichever class describes it.
    const std::string format = "Format: WAVE \u00b7 16-bit \u00b7 48 kHz";
    const Row rows[] = {
        {"whole", Descriptor::sound, 1, std::nullopt, std::nullopt, "", mono, format},
        {"a sound descriptor of 1 channel over stereo", Descriptor::sound, 2, 1u, std::nullopt,
            "its media has 2 channels, but the AAF says 1", mono + " (its media has 2 channels, but the AAF says 1)",
            format},
        {"a PCM descriptor of 1 channel over stereo", Descriptor::pcm, 2, 1u, std::nullopt,
            "its media has 2 channels, but the AAF says 1", mono + " (its media has 2 channels, but the AAF says 1)",
            format},
        {"a WAVE summary of 1 channel over stereo", Descriptor::wave, 2, std::nullopt, std::nullopt,
            "its media has 2 channels, but the AAF says 1", mono + " (its media has 2 channels, but the AAF says 1)",
            format},
        {"2 channels over mono", Descriptor::sound, 1, 2u, std::nullopt, "its media has 1 channel, but the AAF says 2",
            mono + " (its media has 1 channel, but the AAF says 2)", format},
        {"7 bits over 16", Descriptor::sound, 1, std::nullopt, 7u,
            "its media has 16-bit samples, but the AAF says 7-bit", mono, format + " (the AAF says 7-bit)"},
        {"33 bits over 16", Descriptor::pcm, 1, std::nullopt, 33u,
            "its media has 16-bit samples, but the AAF says 33-bit", mono,
            format + " (the AAF says 33-bit)"},
        {"24 in 32 under a PCM descriptor", Descriptor::pcm, 1, std::nullopt, std::nullopt, "", mono,
            "Format: WAVE \u00b7 24-bit \u00b7 48 kHz", 24, true, SF_FORMAT_PCM_24},
        {"24 in 32 under a sound descriptor", Descriptor::sound, 1, std::nullopt, std::nullopt, "", mono,
            "Format: WAVE \u00b7 24-bit \u00b7 48 kHz", 24, true, SF_FORMAT_PCM_24},
        {"24 in 32 under a WAVE summary", Descriptor::wave, 1, std::nullopt, std::nullopt, "", mono,
            "Format: WAVE \u00b7 24-bit \u00b7 48 kHz", 24, true, SF_FORMAT_PCM_24},
        {"20 in 24 under a PCM descriptor", Descriptor::pcm, 1, std::nullopt, std::nullopt, "", mono,
            "Format: WAVE \u00b7 20-bit \u00b7 48 kHz", 20, true, SF_FORMAT_PCM_24},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LinkedSourceTurnover turnover;
        testsupport::LinkedSourceTurnover::Source dialog{"dialog", row.descriptor, 48000};
        dialog.file.channels = row.fileChannels;
        dialog.describedChannels = row.channels;
        dialog.describedBits = row.bits;
        dialog.bits = row.fileBits;
        dialog.file.padded = row.padded;
        dialog.file.extensible = row.padded;
        turnover.sources = {dialog};
        turnover.tracks = {{{{0}, 48000}}};
        ExportRig r(reelSource(turnover, {{"dialog.wav", turnover.waveFile(0)}}));
        r.makeExporter();
        ASSERT_TRUE(r.open(r.aaf));
        const DocumentSession& session = *r.model->session();
        EXPECT_TRUE(session.skippedClipReasons.empty());
        EXPECT_TRUE(session.shortClips.empty());

        const auto banner = r.model->mixedRateNotice();
        if (row.told.empty()) {
            EXPECT_FALSE(banner) << banner->title << ": " << banner->detail;
        } else {
            ASSERT_TRUE(banner);
            EXPECT_EQ(banner->title, "Media differs from the AAF");
            EXPECT_EQ(banner->detail, "\u201Cdialog\u201D on track 1: " + row.told + ".");
            EXPECT_EQ(banner->recoveryHint,
                "It plays the channels the AAF names, with the samples its media holds. If that isn\u2019t the media "
                "the AAF means, re-export the sequence from your editing system.");
        }

        EXPECT_EQ(firstClipRows(r, {"Format", "Channels"}), (std::vector<std::string>{row.formatRow, row.channelsRow}));
        EXPECT_EQ(headerTile(*r.model, "media"), "External WAV");
        ASSERT_FALSE(r.dialogs.lines.empty());
        EXPECT_NE(r.dialogs.lines.back().find("(embedded PCM 0, embedded WAVE 0, embedded AIFC 0, external WAVE 1)"),
            std::string::npos)
            << r.dialogs.lines.back();

        // What plays, and what a Broadcast WAVE export writes: the one channel
        // the AAF names, as the media holds its samples. Where the media holds
        // more, the sheet of either export foresees, and each report tells,
        // which of its channels the export takes.
        r.model->setSelection(TimelineSelection::ofClips(r.firstClips(1)));
        r.model->settle();
        const std::vector<std::string> taken = row.told.starts_with("its media has 2 channels")
            ? std::vector<std::string>{"\u201Cdialog\u201D is exported from channel 1 of the 2 its media holds: " + row.told
                + "."}
            : std::vector<std::string>{};
        for (const ExportMode mode : {ExportMode::audioFiles, ExportMode::aaf}) {
            ExportSheetModel sheet = r.exporter->makeSheetModel();
            sheet.setMode(mode);
            EXPECT_EQ(sheet.damageNotices(), taken);
        }
        const SF_INFO info = exportedWave(r, "dialog.wav");
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, row.exportedFormat);
        EXPECT_EQ(info.frames, 48000);
        // Each report: the line once, and no other of its kind.
        const auto toldTaken = [&r, &taken] {
            ASSERT_TRUE(r.handOff().exportOutcome)
                << (r.handOff().exportFailure ? r.handOff().exportFailure->message : "");
            const std::vector<std::string>& warnings = r.handOff().exportOutcome->warnings;
            std::vector<std::string> told;
            std::copy_if(warnings.begin(), warnings.end(), std::back_inserter(told),
                [](const std::string& warning) { return warning.find(" is exported from channel") != std::string::npos; });
            EXPECT_EQ(told, taken);
        };
        toldTaken();
        r.handOff().clearExportOutcome();
        r.exportDialogs.startFolders.clear();
        r.saveDialog.answers.push_back(r.home / "Stems" / "Reel 1 subset.aaf");
        r.exportSelected(ExportMode::aaf);
        toldTaken();
        r.handOff().clearExportOutcome();
        r.exportDialogs.startFolders.clear();
        const heardtest::HeardClip heard = heardtest::heardFirstClip(*session.document, session.essenceCache, 48000);
        EXPECT_EQ(heard.silentFrames, 0);
    }
}

// A stereo file described as mono: what the sheet foresees and each report
// tells of its channels is what the written file holds, read back. A
// Broadcast WAVE file holds the channel the clip plays; an AAF that keeps the
// opened record (a whole rate: the writer will not embed the file, and copies
// it beside the AAF) links both under a record that says 1; one that embeds
// it under a description written from the media (its rate -1/1) holds both
// under a record that says 2. The reopened AAF plays what the opened one did.
TEST(MainWindowExport, TheChannelWordsSayWhatTheWrittenFileHolds)
{
    using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
    // The line for a written file that holds `channels` of the media's 2
    // under a record that says `record`.
    const auto wordsFor = [](std::int64_t channels, std::int64_t record) -> std::string {
        if (channels == 2 && record == 2)
            return "\u201Cdialog\u201D is embedded with the 2 channels its media holds, under a record that says 2 "
                   "where the opened AAF says 1; its exported clips play channel 1.";
        if (channels == 1 || record == 1)
            return "\u201Cdialog\u201D is exported from channel 1 of the 2 its media holds: its media has 2 channels, "
                   "but the AAF says 1.";
        return fmt::format("no words for {} channels under a record of {}", channels, record);
    };
    const auto channelLines = [](const std::vector<std::string>& lines) {
        std::vector<std::string> told;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(told), [](const std::string& line) {
            return line.find(" channels its media holds") != std::string::npos
                || line.find(" its media holds: ") != std::string::npos;
        });
        return told;
    };
    for (const Descriptor descriptor : {Descriptor::sound, Descriptor::pcm, Descriptor::wave})
        for (const bool rateUnusable : {false, true}) {
            SCOPED_TRACE(fmt::format("{} descriptor, rate {}",
                descriptor == Descriptor::sound     ? "sound"
                    : descriptor == Descriptor::pcm ? "PCM"
                                                    : "WAVE",
                rateUnusable ? "-1/1" : "whole"));
            testsupport::LinkedSourceTurnover turnover;
            testsupport::LinkedSourceTurnover::Source dialog{"dialog", descriptor, 48000};
            dialog.file.channels = 2;
            if (descriptor != Descriptor::wave)
                dialog.describedChannels = 1u; // a WAVE descriptor's Summary says 1
            if (rateUnusable)
                dialog.describedRate = 4294967295u;
            turnover.sources = {dialog};
            turnover.tracks = {{{{0}, 48000}}};
            ExportRig r(reelSource(turnover, {{"dialog.wav", turnover.waveFile(0)}}));
            r.makeExporter();
            ASSERT_TRUE(r.open(r.aaf));
            const DocumentSession& session = *r.model->session();
            r.model->setSelection(TimelineSelection::ofClips(r.firstClips(1)));
            r.model->settle();
            std::map<ExportMode, std::vector<std::string>> foreseen;
            for (const ExportMode mode : {ExportMode::audioFiles, ExportMode::aaf}) {
                ExportSheetModel sheet = r.exporter->makeSheetModel();
                sheet.setMode(mode);
                foreseen[mode] = channelLines(sheet.damageNotices());
            }

            // Broadcast WAVE: the file holds the one channel the clip plays.
            const SF_INFO wave = exportedWave(r, "dialog.wav");
            ASSERT_TRUE(r.handOff().exportOutcome);
            const std::vector<std::string> waveWords{wordsFor(wave.channels, wave.channels)};
            EXPECT_EQ(channelLines(r.handOff().exportOutcome->warnings), waveWords);
            EXPECT_EQ(foreseen[ExportMode::audioFiles], waveWords);
            r.handOff().clearExportOutcome();
            r.exportDialogs.startFolders.clear();

            // AAF.
            r.saveDialog.answers.push_back(r.home / "Stems" / "Reel 1 subset.aaf");
            r.exportSelected(ExportMode::aaf);
            ASSERT_TRUE(r.handOff().exportOutcome)
                << (r.handOff().exportFailure ? r.handOff().exportFailure->message : "");
            const std::vector<std::string> aafTold = channelLines(r.handOff().exportOutcome->warnings);
            fs::path written = r.handOff().exportOutcome->revealURL;
            if (fs::is_directory(written))
                written /= "Reel 1 subset.aaf";
            r.handOff().clearExportOutcome();
            const heardtest::HeardClip opened =
                heardtest::heardFirstClip(*session.document, session.essenceCache, 48000);

            // Read back: the record the written file holds, the channels its
            // media holds, and the channel its clip plays.
            ASSERT_TRUE(r.open(written));
            const DocumentSession& reopened = *r.model->session();
            ASSERT_EQ(reopened.document->essences.size(), 1u);
            const std::optional<HeldSoundFormat> held = reopened.essenceCache->heldFormats()(0);
            ASSERT_TRUE(held);
            const std::int64_t record = reopened.document->essences[0].channelCount.value_or(0);
            EXPECT_EQ(record, rateUnusable ? 2 : 1); // the case this row makes
            const std::vector<std::string> aafWords{wordsFor(held->channelCount, record)};
            EXPECT_EQ(aafTold, aafWords);
            EXPECT_EQ(foreseen[ExportMode::aaf], aafWords);
            const TimelineSourceReference& reference =
                reopened.document->tracks.at(0).clips.at(0).sourceReferences.at(0);
            EXPECT_EQ(reference.essenceChannel.value_or(1), 1u);
            // Exported again, the written file's media and record agree or
            // disagree as it holds them.
            r.model->setSelection(TimelineSelection::ofClips(r.firstClips(1)));
            r.model->settle();
            for (const ExportMode mode : {ExportMode::audioFiles, ExportMode::aaf}) {
                ExportSheetModel sheet = r.exporter->makeSheetModel();
                sheet.setMode(mode);
                EXPECT_EQ(channelLines(sheet.damageNotices()), record == 2 ? std::vector<std::string>{} : waveWords);
            }
            const heardtest::HeardClip heard =
                heardtest::heardFirstClip(*reopened.document, reopened.essenceCache, 48000);
            EXPECT_EQ(heard.clipFrames, 48000);
            EXPECT_EQ(heard.level, opened.level);
        }
}

TEST(MainWindowExport, CancelMidwayLeavesNoScratchAndShowsNothing)
{
    REQUIRE_EXPORT_FIXTURES();
    ExportRig r("pt_session_48k");
    r.makeExporter();
    ASSERT_TRUE(r.open(r.aaf));
    r.model->setSelection(TimelineSelection::ofClips(r.firstClips(2)));
    r.model->settle();
    const auto baseLeases = r.model->session()->essenceCache->leaseCount();

    const fs::path folder = r.home / "Stems";
    fs::create_directory(folder);
    // The progress sheet's Cancel while the first file is being written.
    bool sawProgress = false;
    r.hooks.afterWrite = [&](const fs::path&, const std::string&) {
        sawProgress = r.exporter->audioRun().progressTitle().has_value();
        r.handOff().cancelRunningExport();
    };
    r.exportDialogs.folders.push_back(folder);
    r.exportSelected(ExportMode::audioFiles);

    EXPECT_TRUE(sawProgress);
    EXPECT_FALSE(r.handOff().exportOutcome);
    EXPECT_FALSE(r.handOff().exportFailure);
    EXPECT_FALSE(r.handOff().exportProgressTitle);
    EXPECT_FALSE(r.handOff().isTickerRunning());
    EXPECT_FALSE(r.model->exportRunner().task);
    EXPECT_TRUE(entriesOf(folder).empty());
    EXPECT_EQ(entriesOf(r.home).size(), 1u);
    EXPECT_LE(r.model->session()->essenceCache->leaseCount(), baseLeases);
}

// The handle field shows the handle the next export uses, whatever the last
// presentation left in the bound options.
TEST(MainWindowExport, TheSheetShowsTheHandleTheExportUses)
{
    REQUIRE_EXPORT_FIXTURES();
    ExportRig r("pt_session_48k");
    r.makeExporter();
    ASSERT_TRUE(r.open(r.aaf));
    r.model->setSelection(TimelineSelection::ofClips(r.firstClips(1)));
    r.model->settle();

    struct Step {
        const char* typed; // null: turn "All available" on
        const char* shownNext;
        ClipExportExtent usedNext;
    };
    const std::vector<Step> steps = {
        {"0", "0", ClipExportExtent::timeline(0)},
        {"250", "250", ClipExportExtent::timeline(250)},
        {nullptr, "250", ClipExportExtent::fullSourceExtent()},
        {"", "0", ClipExportExtent::timeline(0)},
    };
    EXPECT_EQ(r.exporter->makeSheetModel().handleText(), QStringLiteral("1000"));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed ? step.typed : "all available");
        {
            ExportSheetModel sheet = r.exporter->makeSheetModel();
            if (step.typed) {
                sheet.setAllAvailable(false);
                sheet.setHandleText(QString::fromUtf8(step.typed));
            } else {
                sheet.setAllAvailable(true);
            }
        }
        const ExportSheetModel next = r.exporter->makeSheetModel();
        EXPECT_EQ(next.handleText(), QString::fromUtf8(step.shownNext));
        EXPECT_EQ(r.exporter->audioExportOptions.extent, step.usedNext);
        EXPECT_EQ(next.options().extent, step.usedNext);
        if (step.usedNext.kind == ClipExportExtent::Kind::timelineExtent) {
            EXPECT_EQ(ExportSheetModel::handleMilliseconds(next.handleText()), step.usedNext.handleMilliseconds);
        }
    }
}

} // namespace
} // namespace turnvale

namespace turnvale {
namespace {

using namespace exportwindowtest;

// While an export makes its plans (the window answering), the Export
// command shows no second sheet; once it has ended, the command works again.
TEST(MainWindowExport, TheExportCommandWaitsForTheRunningExport)
{
    REQUIRE_EXPORT_FIXTURES();
    ExportRig r("pt_session_48k");
    std::vector<std::function<void()>> deferred;
    r.makeExporter(&deferred);
    ASSERT_TRUE(r.open(r.aaf));
    r.model->setSelection(TimelineSelection::ofClips(r.firstClips(2)));
    r.model->settle();

    r.exportSelected(ExportMode::audioFiles);
    ASSERT_EQ(deferred.size(), 1u); // the plans, waiting
    r.model->handleAppCommand(AppCommand::plain(AppCommand::Kind::exportSelected));
    EXPECT_FALSE(r.handOff().isExportSheetPresented);

    // The folder dialog cancelled: the run ends, and the command works.
    auto plans = std::move(deferred.front());
    deferred.clear();
    plans();
    r.settle();
    EXPECT_EQ(r.exportDialogs.foldersShown, 1);
    EXPECT_TRUE(deferred.empty());
    EXPECT_FALSE(r.handOff().isTickerRunning());
    EXPECT_FALSE(r.model->exportRunner().task);
    r.model->handleAppCommand(AppCommand::plain(AppCommand::Kind::exportSelected));
    EXPECT_TRUE(r.handOff().isExportSheetPresented);
}

TEST(MainWindowExport, TerminationCancelsTheRunningExportBeforeClosing)
{
    REQUIRE_EXPORT_FIXTURES();
    ExportRig r("pt_session_48k");
    std::vector<std::function<void()>> deferred;
    r.makeExporter(&deferred);
    ASSERT_TRUE(r.open(r.aaf));
    r.model->setSelection(TimelineSelection::ofClips(r.firstClips(2)));
    r.model->settle();

    const fs::path folder = r.home / "Stems";
    fs::create_directory(folder);
    r.exportDialogs.folders.push_back(folder);
    r.exportSelected(ExportMode::audioFiles);
    ASSERT_TRUE(r.model->exportRunner().task);
    // The steps before the writing run (the plans, the folder's names); the
    // writing waits.
    for (int step = 0; step < 4 && !r.handOff().exportProgressTitle && deferred.size() == 1; ++step) {
        auto work = std::move(deferred.front());
        deferred.clear();
        work();
        r.settle();
    }
    ASSERT_TRUE(r.handOff().exportProgressTitle);
    ASSERT_EQ(deferred.size(), 1u);

    bool closed = false;
    r.model->shutdownForTermination([&] { closed = true; });
    EXPECT_TRUE(closed);
    EXPECT_FALSE(r.model->session());
    // The cancelled worker ends without writing; nothing is shown.
    for (auto& work : deferred)
        work();
    r.settle();
    EXPECT_FALSE(r.handOff().exportProgressTitle);
    EXPECT_FALSE(r.handOff().exportOutcome);
    EXPECT_FALSE(r.handOff().exportFailure);
    EXPECT_FALSE(r.model->exportRunner().task);
    EXPECT_TRUE(entriesOf(folder).empty());
}

} // namespace
} // namespace turnvale
