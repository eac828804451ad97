/*
 * Pins the exact wording that an export's results are turned into. The tests fill a
 * ClipExportReport by hand, pass it to buildClipExportReport and compare headline, details,
 * warnings and failures as whole strings, so the order of the entries counts as well. Errors
 * thrown by an export are checked in the same way, as an outcome or as a single message. The last
 * test carries the outcome on into the rendered report text.
 */
#include "Turnvale/export/ExportOutcome.h"
#include "Turnvale/export/ExportReportText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace turnvale {
namespace {

// A plain stereo entry at 48 kHz. Tests then set the fields whose wording they check, such as
// handles, dropped channels or a shortfall.
ClipExportWrittenFile written(const std::string& name, std::int64_t bytes = 1000)
{
    ClipExportWrittenFile file;
    file.fileName = name;
    file.byteCount = bytes;
    file.channelCount = 2;
    file.sourceSampleRateHz = 48000;
    return file;
}

TEST(ExportOutcome, AudioOutcomeTexts)
{
    ClipExportReport report;
    // Two of the five are written and one fails, which leaves the 2 planned files named in the
    // refusal text. The excluded clip is not part of this sum.
    report.plannedCount = 5;
    auto shortHandles = written("Short.wav", 1500000);
    shortHandles.requestedHandleFrames = 48000;
    // 24000 frames at 48000 Hz are the 500 ms in the warning. One short side is enough to raise
    // it, and the text then gives both sides, here with the full 1.00 s after the clip.
    shortHandles.grantedLeadingHandleFrames = 24000;
    shortHandles.grantedTrailingHandleFrames = 48000;
    auto dropped = written("Dropped.wav", 500000);
    dropped.requestedHandleFrames = 47980; // 999.6 ms, granted in full
    dropped.grantedLeadingHandleFrames = 47980;
    dropped.grantedTrailingHandleFrames = 47980;
    // Positions count from 1 and refer to the source's channels. The 2 channels written plus the 2
    // dropped give the "instead of 4" in the text.
    dropped.droppedChannelPositions = {2, 4};
    report.written = {shortHandles, dropped};
    report.failures = {{"F.wav", "Fx", "disk full"}};
    ClipExportExclusion excluded;
    excluded.clipName = "Gone";
    excluded.reason.kind = ClipExportExclusion::Reason::Kind::noSourceStart;
    report.exclusions = {excluded};
    report.refusal = "the folder is no longer the one you chose";

    // The details name the folder by the last part of its path, and sizes add up in decimal units:
    // 1500000 + 500000 bytes are 2 MB.
    const auto outcome = buildClipExportReport(report, "/Users/x/Stems", "2 files were renamed.", {"Damage notice."});
    EXPECT_EQ(outcome.headline, "Exported 2 of 5 audio files.");
    EXPECT_EQ(outcome.details, (std::vector<std::string>{"2 files written to “Stems”.", "2 MB total."}));
    // The order is fixed: damage notices, the rename note, the notes on written files in their
    // written order, then the skipped clips.
    EXPECT_EQ(outcome.warnings,
              (std::vector<std::string>{
                  "Damage notice.", "2 files were renamed.",
                  "Short.wav: insufficient handles available to satisfy the requested 1.00 s; the maximum available "
                  "was provided (500 ms before, 1.00 s after).",
                  "“Dropped.wav” was written with 2 channels instead of 4: channels 2, 4 had no audio to read, so they "
                  "were left out and the channels after them moved up.",
                  "“Gone” was skipped — clip has no source start time."}));
    // Failures of single files come first. The refusal follows as a failure too, not as a warning,
    // since it ended the export.
    EXPECT_EQ(outcome.failures,
              (std::vector<std::string>{"“Fx” — disk full",
                                        "The export folder changed after you chose it — the folder is no longer the "
                                        "one you chose. The export stopped there; 2 planned files were not written. "
                                        "Choose the destination again."}));
    EXPECT_EQ(outcome.writtenFiles, (std::vector<std::string>{"Short.wav", "Dropped.wav"}));
    EXPECT_EQ(outcome.revealURL, "/Users/x/Stems");
    EXPECT_EQ(outcome.publishedDeliverables, 2);

    // The unit is picked before rounding: 47980 frames are 999.58 ms, still under a second, so the
    // text is 1000 ms and not 1.00 s.
    EXPECT_EQ(exportHandleDurationText(47980, 48000), "1000 ms");
    EXPECT_EQ(exportHandleDurationText(48000, 48000), "1.00 s");
    // A rate of zero has no duration to work out and gives 0 ms.
    EXPECT_EQ(exportHandleDurationText(48000, 0), "0 ms");

    ClipExportReport one;
    one.plannedCount = 1;
    auto single = written("A.wav");
    single.droppedChannelPositions = {1};
    single.channelCount = 1;
    one.written = {single};
    // The trailing slash must not leave the folder name blank: it is still “Stems”. This report
    // also covers the singular forms of file and channel.
    const auto singleOutcome = buildClipExportReport(one, "/x/Stems/", std::nullopt, {});
    EXPECT_EQ(singleOutcome.headline, "Exported 1 audio file.");
    EXPECT_EQ(singleOutcome.details[0], "1 file written to “Stems”.");
    EXPECT_EQ(singleOutcome.warnings,
              (std::vector<std::string>{"“A.wav” was written with 1 channel instead of 2: channel 1 had no audio to "
                                        "read, so it was left out and the channels after it moved up."}));
    // With nothing planned the headline has its own sentence in place of a count out of zero.
    EXPECT_EQ(buildClipExportReport(ClipExportReport{}, "/x/Stems", std::nullopt, {}).headline, "Nothing was exported.");

    // A file of a clip whose media ends early holds what there is and says
    // what it lacks.
    ClipExportReport cut;
    cut.plannedCount = 1;
    auto partial = written("Dialog.wav");
    ClipSoundShortfall lacking;
    lacking.cause = ClipSoundShortfall::Cause::mediaCutShort;
    lacking.sampleRateHz = 48000;
    // The figures in the text come from these fields: 48000 clip frames at 48000 Hz are 1.00 s,
    // the 24000 missing are 500 ms, and the media holds 24000 of the 48000 declared.
    lacking.clipFrames = 48000;
    lacking.missingFrames = 24000;
    lacking.mediaFrames = 24000;
    lacking.declaredFrames = 48000;
    partial.soundShortfall = lacking;
    cut.written = {partial};
    EXPECT_EQ(buildClipExportReport(cut, "/x/Stems", std::nullopt, {}).warnings,
        (std::vector<std::string>{"“Dialog.wav” holds what its clip’s media has: at its media’s own 48 kHz, 500 ms of "
                                  "its 1.00 s (24000 of 48000 samples) is missing \u2014 its media file holds 24000 "
                                  "of the 48000 samples its header declares: the file was cut short."}));

    const auto refused = audioDestinationErrorOutcome(
        ExportDestinationError::locationSubstituted("/x/Stems", "it moved"), "/x/Stems", 1);
    EXPECT_EQ(refused.details, (std::vector<std::string>{"0 of 1 file written to “Stems”."}));
    // After a substituted location the path to reveal is the parent, not the chosen folder.
    EXPECT_EQ(refused.revealURL, "/x");
    EXPECT_EQ(refused.failures.size(), 1u);
    // An ordinary exception is shown by its own text, while a ClipExportError is put into words by
    // its kind.
    EXPECT_EQ(exportFailureMessage(std::runtime_error("plain")), "plain");
    EXPECT_EQ(exportFailureMessage(ClipExportError::cancelled()), "export cancelled");
}

// Samples of a clip's media that are not a number are written as silence and
// told by count, file by file, in the words the open tells them in.
TEST(ExportOutcome, SamplesWrittenAsSilenceAreToldByCount)
{
    const struct Row {
        const char* name;
        std::vector<std::int64_t> silenced; // per written file
        std::vector<std::string> warnings;
    } rows[] = {
        {"none", {0, 0}, {}},
        {"one file, one sample", {1, 0},
            {"“File 1.wav” holds what its clip’s media has: 1 sample is not a number: silent."}},
        {"two files", {8000, 24000},
            {"“File 1.wav” holds what its clip’s media has: 8000 samples are not a number: silent.",
                "“File 2.wav” holds what its clip’s media has: 24000 samples are not a number: silent."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClipExportReport report;
        for (const std::int64_t count : row.silenced) {
            // The size is read before the new entry goes in, so the names start at “File 1.wav”.
            report.written.push_back(written("File " + std::to_string(report.written.size() + 1) + ".wav"));
            report.written.back().silencedSamples = count;
        }
        // Planned equals written, so no unwritten files come into the outcome.
        report.plannedCount = static_cast<std::int64_t>(report.written.size());
        const auto outcome = buildClipExportReport(report, "/x/Stems", std::nullopt, {});
        EXPECT_EQ(outcome.warnings, row.warnings);
        // The saved report holds them under "Please note".
        const std::string text =
            ExportReportText::render(outcome, ExportReportText::Date{}, "Reel.aaf", ReportTimeZone::utc());
        // The line breaks on both sides make the search match a whole bullet line, not a part of a
        // longer one.
        for (const std::string& warning : row.warnings)
            EXPECT_NE(text.find("\n• " + warning + "\n"), std::string::npos) << text;
    }
}

} // namespace
} // namespace turnvale
