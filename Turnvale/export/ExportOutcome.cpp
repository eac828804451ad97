/*
 * Turns the result of an export into the sentences the user reads. The normal path counts written,
 * failed and planned files, picks a headline from them, then fills details, warnings and failures
 * in a fixed order that is also the order of display. A destination that refuses before the first
 * file gets a short outcome of its own. Caught errors become one sentence through
 * exportFailureMessage. Apart from building these values, nothing here changes state.
 */
#include "Turnvale/export/ExportOutcome.h"

#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/ExportByteCount.h"
#include "Turnvale/timeline-model/DescribedSoundFormat.h"

#include <fmt/format.h>

#include <numeric>

namespace turnvale {

namespace {

const char* pluralS(std::int64_t n) { return n == 1 ? "" : "s"; }

// filename() is empty for a path that ends in a slash, so the parent supplies the name: "/a/Mix/"
// gives "Mix". The root has no name and gives "".
std::string lastComponent(const std::filesystem::path& url)
{
    const auto normal = lexicallyNormalizedURL(url);
    if (!normal.filename().empty())
        return normal.filename().string();
    return normal.parent_path().filename().string();
}

std::string joinedPositions(const std::vector<std::int64_t>& positions)
{
    std::string out;
    for (std::size_t i = 0; i < positions.size(); ++i)
        out += (i == 0 ? "" : ", ") + std::to_string(positions[i]);
    return out;
}

} // namespace

std::string exportHandleDurationText(std::int64_t frames, std::int64_t sampleRateHz)
{
    // Keeps a missing or negative rate out of the division.
    if (sampleRateHz < 1)
        return "0 ms";
    const double ms = static_cast<double>(frames) * 1000.0 / static_cast<double>(sampleRateHz);
    // At 48000 Hz, 24000 frames are 500 ms and stay in milliseconds; 72000 frames are 1500 ms and
    // read "1.50 s".
    if (ms >= 1000.0)
        return fmt::format("{:.2f} s", ms / 1000.0);
    return fmt::format("{:.0f} ms", ms);
}

// The warnings are collected in one loop per kind, so they appear grouped by kind and not by file.
// One file can therefore show up in several of them.
ExportOutcome buildClipExportReport(const ClipExportReport& report, const std::filesystem::path& destinationFolder,
                                    const std::optional<std::string>& note,
                                    const std::vector<std::string>& startingWarnings)
{
    const auto n = static_cast<std::int64_t>(report.written.size());
    const std::int64_t planned = report.plannedCount;
    const auto failed = static_cast<std::int64_t>(report.failures.size());

    ExportOutcome outcome;
    outcome.kind = ExportOutcome::Kind::audioFiles;
    outcome.revealURL = destinationFolder;
    outcome.plannedDeliverables = planned;
    outcome.publishedDeliverables = n;
    for (const auto& file : report.written)
        outcome.writtenFiles.push_back(file.fileName);

    // Comes first so that an export with 0 planned files also reads "Nothing was exported." and
    // not "Exported 0 audio files."
    if (n == 0)
        outcome.headline = "Nothing was exported.";
    else if (n < planned)
        outcome.headline = fmt::format("Exported {} of {} audio files.", n, planned);
    else
        outcome.headline = fmt::format("Exported {} audio file{}.", n, pluralS(n));

    outcome.details.push_back(
        fmt::format("{} file{} written to “{}”.", n, pluralS(n), lastComponent(destinationFolder)));
    const std::uint64_t bytes = std::accumulate(report.written.begin(), report.written.end(), std::uint64_t{0},
                                                [](std::uint64_t sum, const ClipExportWrittenFile& file) {
                                                    // A negative count is taken as 0, because the cast
                                                    // would turn -1 into a huge unsigned number.
                                                    return sum + static_cast<std::uint64_t>(std::max<std::int64_t>(0, file.byteCount));
                                                });
    if (n > 0 && bytes >= 1)
        outcome.details.push_back(exportByteCountText(bytes, true) + " total.");

    // The notices about the source lead, then the destination note, then what happened to single
    // files.
    outcome.warnings = startingWarnings;
    if (note)
        outcome.warnings.push_back(*note);
    for (const auto& file : report.filesWithShortenedHandles()) {
        // Requested and granted handles are all converted at the source's rate, so their durations
        // can be compared.
        const auto r = file.sourceSampleRateHz;
        const std::string provided =
            file.grantedLeadingHandleFrames == file.grantedTrailingHandleFrames
                ? exportHandleDurationText(file.grantedLeadingHandleFrames, r) + " before and after"
                : exportHandleDurationText(file.grantedLeadingHandleFrames, r) + " before, " +
                      exportHandleDurationText(file.grantedTrailingHandleFrames, r) + " after";
        outcome.warnings.push_back(file.fileName + ": insufficient handles available to satisfy the requested " +
                                   exportHandleDurationText(file.requestedHandleFrames, r) +
                                   "; the maximum available was provided (" + provided + ").");
    }
    for (const auto& file : report.written) {
        const auto k = static_cast<std::int64_t>(file.droppedChannelPositions.size());
        if (k == 0)
            continue;
        const std::int64_t c = file.channelCount;
        const bool one = k == 1;
        // channelCount is what was written, so adding the dropped ones gives the original number:
        // 4 written with positions 2 and 5 dropped reads "4 channels instead of 6: channels 2, 5".
        outcome.warnings.push_back(fmt::format(
            "“{}” was written with {} channel{} instead of {}: channel{}{} had no audio to read, so {} left out and "
            "the channels after {} moved up.",
            file.fileName, c, pluralS(c), c + k, one ? " " : "s ", joinedPositions(file.droppedChannelPositions),
            one ? "it was" : "they were", one ? "it" : "them"));
    }
    for (const auto& file : report.written)
        if (file.soundShortfall)
            outcome.warnings.push_back(
                "“" + file.fileName + "” holds what its clip’s media has: " + file.soundShortfall->mediaText() + ".");
    for (const auto& file : report.written)
        if (file.silencedSamples > 0)
            outcome.warnings.push_back("“" + file.fileName + "” holds what its clip’s media has: "
                + silentSamplesText(file.silencedSamples) + ".");
    for (const auto& exclusion : report.exclusions)
        outcome.warnings.push_back("“" + exclusion.clipName + "” was skipped — " + exclusion.reason.text() + ".");

    for (const auto& failure : report.failures)
        outcome.failures.push_back("“" + failure.clipName + "” — " + failure.message);
    // Planned files that neither succeeded nor failed: 10 planned, 6 written and 1 failed leave 3.
    // Exclusions play no part in the sum, and the floor of 0 keeps a negative number out of the
    // text.
    const std::int64_t missing = std::max<std::int64_t>(0, planned - n - failed);
    // Independent of stoppedBy below: when both are set, both sentences appear with the same
    // number. The last argument carries the plural "s" together with the verb.
    if (report.refusal)
        outcome.failures.push_back(fmt::format(
            "The export folder changed after you chose it — {}. The export stopped there; {} planned file{} not "
            "written. Choose the destination again.",
            *report.refusal, missing, missing == 1 ? " was" : "s were"));
    if (report.stoppedBy)
        outcome.failures.push_back(fmt::format("{} {} planned file{} not written.",
                                               *report.stoppedBy, missing, missing == 1 ? " was" : "s were"));
    return outcome;
}

ExportOutcome audioDestinationErrorOutcome(const ExportDestinationError& error,
                                           const std::filesystem::path& destinationFolder, std::int64_t plannedCount)
{
    ExportOutcome outcome;
    outcome.kind = ExportOutcome::Kind::audioFiles;
    outcome.headline = "Nothing was exported.";
    outcome.details = {fmt::format("0 of {} {} written to “{}”.", plannedCount, plannedCount == 1 ? "file" : "files",
                                   lastComponent(destinationFolder))};
    outcome.failures = {error.description()};
    // Points to the parent, because the destination itself is what refused; buildClipExportReport
    // reveals the destination.
    outcome.revealURL = lexicallyNormalizedURL(destinationFolder).parent_path();
    outcome.plannedDeliverables = plannedCount;
    outcome.publishedDeliverables = 0;
    return outcome;
}

// A pointer dynamic_cast gives null on a mismatch, so the error falls through to the next test.
// Types not listed here, such as ReplaceItemError, end at what(); a new error class with its own
// description() needs a branch here for that text to be shown.
std::string exportFailureMessage(const std::exception& error)
{
    if (const auto* aaf = dynamic_cast<const AAFExportError*>(&error))
        return aaf->description();
    if (const auto* destination = dynamic_cast<const ExportDestinationError*>(&error))
        return destination->description();
    if (const auto* clip = dynamic_cast<const ClipExportError*>(&error))
        return clip->description();
    if (const auto* safety = dynamic_cast<const ExportSafetyError*>(&error))
        return safety->description();
    return error.what();
}

} // namespace turnvale
