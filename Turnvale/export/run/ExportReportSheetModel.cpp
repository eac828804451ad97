/*
 * Turns one finished export's outcome into a status icon, the lists worth showing and the report
 * text, and remembers how saving that report went. finishSave renders the text from the stored
 * outcome, hands it to saveExportReport and keeps the answer in lastSave_. saveMessage and
 * saveMessageIsFailure read that one value, so the line and its failure mark agree.
 */
#include "Turnvale/export/run/ExportReportSheetModel.h"

#include "Turnvale/shell/FileAccess.h"

namespace turnvale {

std::optional<ExportReportText::SaveResult> saveExportReport(const std::string& text,
                                                             const std::optional<std::filesystem::path>& url,
                                                             const ProtectedSourceSet* protectedSources)
{
    if (!url)
        return std::nullopt;
    OutputScope scope(*url);
    auto result = ExportReportText::write(text, url, protectedSources);
    scope.release();
    return result;
}

ExportReportSheetModel::ExportReportSheetModel(ExportOutcome outcome, std::string sourceName,
                                               ExportReportText::Date completedAt,
                                               std::optional<ProtectedSourceSet> protectedSources, ReportTimeZone zone)
    : outcome_(std::move(outcome)), sourceName_(std::move(sourceName)), completedAt_(completedAt),
      protectedSources_(std::move(protectedSources)), zone_(zone)
{
}

ExportReportSheetModel::Icon ExportReportSheetModel::icon() const
{
    // The counts are compared too, so 3 files published of 5 planned is a warning even with an
    // empty failure list.
    if (!outcome_.failures.empty() || outcome_.publishedDeliverables < outcome_.plannedDeliverables)
        return Icon::warning;
    return Icon::success;
}

std::vector<ExportReportList> ExportReportSheetModel::visibleLists() const
{
    // The copied entries point at items of outcome_, so they must not be used after this model is
    // gone.
    std::vector<ExportReportList> out;
    for (const auto& list : ExportReportText::lists(outcome_))
        if (!list.items->empty())
            out.push_back(list);
    return out;
}

std::string ExportReportSheetModel::renderedReport() const
{
    return ExportReportText::render(outcome_, completedAt_, sourceName_, zone_);
}

std::string ExportReportSheetModel::proposedFileName() const
{
    return ExportReportText::defaultFileName(sourceName_, completedAt_, zone_);
}

void ExportReportSheetModel::finishSave(const std::optional<std::filesystem::path>& url)
{
    lastSave_ = saveExportReport(renderedReport(), url, protectedSources_ ? &*protectedSources_ : nullptr);
}

void ExportReportSheetModel::failWithoutWindow()
{
    lastSave_ = ExportReportText::SaveResult::failed("no window is available to show the save dialog.");
}

std::optional<std::string> ExportReportSheetModel::saveMessage() const
{
    // With no stored result there is no line at all. The kind has to be tested before the text is
    // used: for a failure the text is the reason, otherwise it is what goes between the quotes.
    if (!lastSave_)
        return std::nullopt;
    if (lastSave_->kind == ExportReportText::SaveResult::Kind::failed)
        return "The report could not be saved — " + lastSave_->text;
    return "Report saved as “" + lastSave_->text + "”.";
}

bool ExportReportSheetModel::saveMessageIsFailure() const
{
    return lastSave_ && lastSave_->kind == ExportReportText::SaveResult::Kind::failed;
}

} // namespace turnvale
