#pragma once

#include "Turnvale/export/ClipAudioExporter.h"
#include "Turnvale/export/ExportDestinationError.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// The result of every export that is neither cancelled nor ended by an
// error: what the outcome sheet shows and the saved report holds. Built once,
// then only read.
struct ExportOutcome {
    enum class Kind { audioFiles, aaf };

    Kind kind = Kind::audioFiles;
    // What "Reveal" selects: the audio folder, the written AAF or bundle, or
    // the folder holding a destination that refused.
    std::filesystem::path revealURL;
    std::string headline;
    std::vector<std::string> details;
    std::vector<std::string> warnings;     // "Please note"
    std::vector<std::string> failures;     // "Not written"
    std::vector<std::string> writtenFiles; // "Written"; empty for AAF
    std::int64_t plannedDeliverables = 0;
    std::int64_t publishedDeliverables = 0;

    bool operator==(const ExportOutcome&) const = default;
};

// A handle length for the report: "500 ms" below one second, else "1.00 s".
std::string exportHandleDurationText(std::int64_t frames, std::int64_t sampleRateHz);

// The outcome of an audio export from the exporter's report. `startingWarnings`
// are the source-damage notices; `note` the destination note (renamed or
// replaced files). Main thread.
ExportOutcome buildClipExportReport(const ClipExportReport& report, const std::filesystem::path& destinationFolder,
                                    const std::optional<std::string>& note,
                                    const std::vector<std::string>& startingWarnings);

// The outcome of an audio export that a destination error ended before any
// file: nothing written, the error as the one failure.
ExportOutcome audioDestinationErrorOutcome(const ExportDestinationError& error,
                                           const std::filesystem::path& destinationFolder, std::int64_t plannedCount);

// The one mapping from an export error to the sentence the user sees.
std::string exportFailureMessage(const std::exception& error);

} // namespace turnvale
