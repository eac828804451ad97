#pragma once

#include "Turnvale/export/ExportOutcome.h"
#include "Turnvale/opening/ProtectedSourceSet.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace turnvale {

// One titled list of the report and of the outcome sheet.
struct ExportReportSection {
    std::string heading;
    std::vector<std::string> items;
    bool operator==(const ExportReportSection&) const = default;
};

// One titled list of an outcome, its items as the outcome holds them (not yet
// made safe for one line); valid while the outcome is.
struct ExportReportList {
    std::string_view heading;
    const std::vector<std::string>* items = nullptr;
};

// The zone a report's dates are written in: the system's local zone, or a
// fixed offset from UTC (tests).
struct ReportTimeZone {
    std::optional<std::int64_t> utcOffsetSeconds;

    static ReportTimeZone current() { return {}; }
    static ReportTimeZone utc() { return {std::int64_t{0}}; }
};

// The plain-text export report: its layout, its proposed name and the
// guarded write of the file. Stateless; main thread (the write is small).
struct ExportReportText {
    using Date = std::chrono::system_clock::time_point;

    struct SaveResult {
        enum class Kind { saved, failed };
        Kind kind = Kind::saved;
        std::string text; // the saved file's name, or the reason (lower case)

        static SaveResult saved(std::string fileName) { return {Kind::saved, std::move(fileName)}; }
        static SaveResult failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
        bool operator==(const SaveResult&) const = default;
    };

    // Tabs become spaces; controls, line and paragraph separators and the
    // bidirectional formatting characters become U+FFFD, so a name can neither
    // break a line nor reorder its text.
    static std::string sanitizedLine(std::string_view text);
    // Western digits and a 24-hour clock whatever the locale; the pattern's
    // letters yyyy, MM, dd, HH, mm, ss are replaced, everything else kept.
    static std::string formatDate(Date date, std::string_view pattern, const ReportTimeZone& zone);
    // "Not written", "Please note", "Written", always in that order.
    static std::array<ExportReportList, 3> lists(const ExportOutcome& outcome);
    // The same lists, every item made safe for one line.
    static std::vector<ExportReportSection> sections(const ExportOutcome& outcome);
    static std::string render(const ExportOutcome& outcome, Date completedAt, std::string_view sourceName,
                              const ReportTimeZone& zone);
    static std::string defaultFileName(std::string_view sourceName, Date date, const ReportTimeZone& zone);
    // Nothing without a URL (the user cancelled). Never writes over a
    // protected source, a folder, a link or an item it cannot examine.
    static std::optional<SaveResult> write(const std::string& text, const std::optional<std::filesystem::path>& url,
                                           const ProtectedSourceSet* protectedSources);
};

} // namespace turnvale
