/*
 * Checks how an export's outcome becomes the report sheet's icon, its lists and its save message.
 * The first test builds models from outcome() and reads their answers. The second takes one model
 * through several saves in a scratch folder, where a later call replaces the message an earlier
 * one left, so the checks hold only in that order.
 */
#include "Turnvale/export/run/ExportReportSheetModel.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

namespace fs = std::filesystem;
using exporttest::ScratchFolder;
using Icon = ExportReportSheetModel::Icon;

// Leaves writtenFiles empty, so a test that wants the written list must fill it in itself.
ExportOutcome outcome(std::int64_t planned, std::int64_t published, std::vector<std::string> failures = {},
                      std::vector<std::string> warnings = {})
{
    ExportOutcome o;
    o.headline = "Exported.";
    o.plannedDeliverables = planned;
    o.publishedDeliverables = published;
    o.failures = std::move(failures);
    o.warnings = std::move(warnings);
    return o;
}

TEST(ExportReportSheetModel, IconAndSections)
{
    const auto now = std::chrono::system_clock::now();
    // Success with warnings keeps the check mark; any failure or a shortfall
    // (an AAF that could not be verified) shows the warning.
    EXPECT_EQ(ExportReportSheetModel(outcome(2, 2, {}, {"note"}), "", now, std::nullopt).icon(), Icon::success);
    EXPECT_EQ(ExportReportSheetModel(outcome(2, 2, {"x"}), "", now, std::nullopt).icon(), Icon::warning);
    EXPECT_EQ(ExportReportSheetModel(outcome(1, 0, {"not verified"}), "", now, std::nullopt).icon(), Icon::warning);
    // No failure is listed here: 2 published of 3 planned must be enough to turn the icon.
    EXPECT_EQ(ExportReportSheetModel(outcome(3, 2), "", now, std::nullopt).icon(), Icon::warning);

    // Six warnings and seven files sit on either side of the cap: a list of six is not capped, one
    // of seven is.
    auto seven = outcome(7, 7);
    seven.writtenFiles = {"1", "2", "3", "4", "5", "6", "7"};
    seven.warnings = {"a", "b", "c", "d", "e", "f"};
    const ExportReportSheetModel model(seven, "", now, std::nullopt);
    const auto lists = model.visibleLists();
    // There are no failures, so no list is made for them. The assert ends the test before lists[1]
    // could be read out of range.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].heading, "Please note");
    EXPECT_EQ(*lists[0].items, seven.warnings);
    EXPECT_FALSE(ExportReportSheetModel::listIsCapped(lists[0]));
    EXPECT_EQ(lists[1].heading, "Written");
    EXPECT_EQ(*lists[1].items, seven.writtenFiles);
    EXPECT_TRUE(ExportReportSheetModel::listIsCapped(lists[1]));
}

TEST(ExportReportSheetModel, SaveMessages)
{
    ScratchFolder dir;
    const auto aaf = dir.file("Reel 3.aaf", "aaf");
    // The set knows the AAF by the identity probed from disk, so the file has to exist before this
    // line.
    const ProtectedSourceSet sources(
        {{FileIdentity::probePath(aaf).identity, ProtectedSource::Role::openedAAF, {aaf.string()}}});
    ExportReportSheetModel model(outcome(1, 1), "Reel 3.aaf", std::chrono::system_clock::now(), sources);
    EXPECT_TRUE(model.proposedFileName().starts_with("Reel 3 export report "));
    EXPECT_FALSE(model.saveMessage());

    model.finishSave(aaf);
    EXPECT_EQ(model.saveMessage(), "The report could not be saved — that is the AAF this session is reading. Choose "
                                   "another name — nothing was written.");
    EXPECT_TRUE(model.saveMessageIsFailure());
    // Still the three bytes of "aaf": the refused save neither emptied nor replaced the file.
    EXPECT_EQ(exporttest::readAll(aaf).size(), 3u);

    model.finishSave(dir.path / "report.txt");
    EXPECT_EQ(model.saveMessage(), "Report saved as “report.txt”.");
    EXPECT_FALSE(model.saveMessageIsFailure());
    const auto saved = exporttest::readAll(dir.path / "report.txt");
    EXPECT_EQ(std::string(saved.begin(), saved.end()), model.renderedReport());

    model.finishSave(std::nullopt); // cancelled dialog clears the message
    EXPECT_FALSE(model.saveMessage());

    model.failWithoutWindow();
    EXPECT_EQ(model.saveMessage(), "The report could not be saved — no window is available to show the save dialog.");

    // Without a protected set nothing is written anywhere.
    ExportReportSheetModel unproven(outcome(1, 1), "x.aaf", std::chrono::system_clock::now(), std::nullopt);
    unproven.finishSave(dir.path / "other.txt");
    EXPECT_TRUE(unproven.saveMessageIsFailure());
    EXPECT_FALSE(fs::exists(dir.path / "other.txt"));
}

} // namespace
} // namespace turnvale
