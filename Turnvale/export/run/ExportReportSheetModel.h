#pragma once

#include "Turnvale/export/ExportOutcome.h"
#include "Turnvale/export/ExportReportText.h"
#include "Turnvale/opening/ProtectedSourceSet.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// Writes the report while holding access to the chosen file, released once
// afterwards. Nothing without a URL (the save dialog was cancelled).
std::optional<ExportReportText::SaveResult> saveExportReport(const std::string& text,
                                                             const std::optional<std::filesystem::path>& url,
                                                             const ProtectedSourceSet* protectedSources);

// What the outcome sheet shows and does, without widgets: the status icon,
// the sections, the report's save and its message. Main thread.
class ExportReportSheetModel final {
public:
    enum class Icon { success, warning };
    static constexpr std::size_t itemsBeforeCap = 6;
    static constexpr int cappedListHeight = 120;

    ExportReportSheetModel(ExportOutcome outcome, std::string sourceName, ExportReportText::Date completedAt,
                           std::optional<ProtectedSourceSet> protectedSources,
                           ReportTimeZone zone = ReportTimeZone::current());

    const ExportOutcome& outcome() const { return outcome_; }
    // A warning whenever something failed or fewer files than planned exist.
    Icon icon() const;
    // The lists that have items, in the report's order, over the outcome held
    // here; each item is made safe for one line (ExportReportText::sanitizedLine)
    // only when it is shown, so a long list costs nothing until drawn.
    std::vector<ExportReportList> visibleLists() const;
    static bool listIsCapped(const ExportReportList& list) { return list.items->size() > itemsBeforeCap; }

    // The report as it is saved now, and the name the save dialog proposes.
    std::string renderedReport() const;
    std::string proposedFileName() const;
    // The save dialog's answer: a URL, or nothing when it was cancelled
    // (which clears an earlier message).
    void finishSave(const std::optional<std::filesystem::path>& url);
    // No window could host the save dialog.
    void failWithoutWindow();

    const std::optional<ExportReportText::SaveResult>& lastSave() const { return lastSave_; }
    // The line under the buttons, and whether it reports a failure.
    std::optional<std::string> saveMessage() const;
    bool saveMessageIsFailure() const;

private:
    ExportOutcome outcome_;
    std::string sourceName_;
    ExportReportText::Date completedAt_;
    std::optional<ProtectedSourceSet> protectedSources_;
    ReportTimeZone zone_;
    std::optional<ExportReportText::SaveResult> lastSave_;
};

} // namespace turnvale
