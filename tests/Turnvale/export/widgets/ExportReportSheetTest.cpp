#include "Turnvale/export/widgets/ExportReportSheet.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"
#include "tests/Turnvale/export/widgets/ExportWidgetTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace turnvale {
namespace {

using exportwidgettest::application;
using exportwidgettest::press;

namespace fs = std::filesystem;

TEST(ExportReportSheet, ContentButtonsAndSave)
{
    application();
    exporttest::ScratchFolder dir;
    ExportOutcome outcome;
    outcome.headline = "Exported 7 audio files.";
    outcome.details = {"7 files written to “Stems”.", "2 MB total."};
    outcome.warnings = {"Renamed."};
    outcome.writtenFiles = {"1.wav", "2.wav", "3.wav", "4.wav", "5.wav", "6.wav", "7.wav"};
    outcome.plannedDeliverables = 7;
    outcome.publishedDeliverables = 7;
    outcome.revealURL = dir.path;
    ExportReportSheet sheet(ExportReportSheetModel(outcome, "Reel.aaf", std::chrono::system_clock::now(),
                                                   ProtectedSourceSet()));
    EXPECT_EQ(sheet.iconLabel()->objectName(), QStringLiteral("successIcon"));
    EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("Please note")));
    EXPECT_FALSE(sheet.findChild<QLabel*>(QStringLiteral("Not written")));
    auto* written = sheet.findChild<QScrollArea*>(QStringLiteral("Written list"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->height(), ExportReportSheetModel::cappedListHeight);
    EXPECT_FALSE(sheet.findChild<QScrollArea*>(QStringLiteral("Please note list"))); // six or fewer: no cap
    EXPECT_EQ(sheet.revealButton()->text(), QStringLiteral("Reveal in File Manager"));
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Save Report…"));
    EXPECT_TRUE(sheet.doneButton()->isDefault());

    std::vector<fs::path> revealed;
    sheet.reveal = [&](const fs::path& url) { revealed.push_back(url); };
    sheet.revealButton()->click();
    EXPECT_EQ(revealed, std::vector<fs::path>{dir.path});

    QString proposed;
    sheet.saveDialog = [&](QWidget*, const QString& name) -> std::optional<fs::path> {
        proposed = name;
        return dir.path / "report.txt";
    };
    sheet.saveButton()->click();
    EXPECT_TRUE(proposed.startsWith(QStringLiteral("Reel export report ")));
    EXPECT_EQ(sheet.saveMessageLabel()->text(), QStringLiteral("Report saved as “report.txt”."));
    EXPECT_TRUE(fs::exists(dir.path / "report.txt"));
    sheet.saveDialog = [](QWidget*, const QString&) -> std::optional<fs::path> { return std::nullopt; };
    sheet.saveButton()->click();
    EXPECT_TRUE(sheet.saveMessageLabel()->isHidden());

    int dismissed = 0;
    sheet.onDismiss = [&] { ++dismissed; };
    sheet.show();
    press(*sheet.doneButton(), Qt::Key_Return);
    sheet.doneButton()->click();
    EXPECT_GE(dismissed, 1);

    outcome.failures = {"“A” — broken"};
    ExportReportSheet failed(ExportReportSheetModel(outcome, "", std::chrono::system_clock::now(), std::nullopt));
    EXPECT_EQ(failed.iconLabel()->objectName(), QStringLiteral("warningIcon"));
    EXPECT_TRUE(failed.findChild<QLabel*>(QStringLiteral("Not written")));
}

} // namespace
} // namespace turnvale
