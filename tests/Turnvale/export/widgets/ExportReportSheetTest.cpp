#include "Turnvale/export/widgets/ExportReportSheet.h"
#include "Turnvale/export/widgets/ReportLinesView.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"
#include "tests/Turnvale/export/widgets/ExportWidgetTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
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
    auto* written = sheet.findChild<QAbstractScrollArea*>(QStringLiteral("Written list"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->height(), ExportReportSheetModel::cappedListHeight);
    // Six or fewer take their natural height.
    EXPECT_FALSE(sheet.findChild<QAbstractScrollArea*>(QStringLiteral("Please note list")));
    ASSERT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("Please note list")));
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("Please note list"))->text(), QStringLiteral("• Renamed."));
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

// A big export's report: the sums first, then every line of each list in one
// view of its own (a widget per line made the window stop answering).
TEST(ExportReportSheet, TheSumsComeFirstAndEveryLineBelow)
{
    application();
    exporttest::ScratchFolder dir;
    constexpr int files = 20'000;
    ExportOutcome outcome;
    outcome.headline = "Exported 20,000 audio files.";
    outcome.details = {"20,000 files written to “Stems”.", "2 GB total."};
    outcome.failures = {"“A” — broken", "“B” — broken"};
    for (int i = 0; i < 7; ++i) outcome.warnings.push_back("Note " + std::to_string(i + 1) + ".");
    for (int i = 0; i < files; ++i) outcome.writtenFiles.push_back("Take " + std::to_string(i + 1) + ".wav");
    outcome.plannedDeliverables = files + 2;
    outcome.publishedDeliverables = files;
    outcome.revealURL = dir.path;
    ExportReportSheet sheet(
        ExportReportSheetModel(outcome, "Reel.aaf", std::chrono::system_clock::now(), ProtectedSourceSet()));
    sheet.show();
    QApplication::processEvents();

    const auto lines = [&](const QString& heading) {
        QStringList out;
        if (auto* view = sheet.findChild<ReportLinesView*>(heading + QStringLiteral(" list"))) {
            for (std::size_t i = 0; i < view->lineCount(); ++i) out.push_back(view->lineText(i));
        } else if (auto* label = sheet.findChild<QLabel*>(heading + QStringLiteral(" list"))) {
            out = label->text().split(QLatin1Char('\n'));
        }
        return out;
    };
    const QStringList written = lines(QStringLiteral("Written"));
    ASSERT_EQ(written.size(), files);
    EXPECT_EQ(written.front(), QStringLiteral("• Take 1.wav"));
    EXPECT_EQ(written.back(), QStringLiteral("• Take 20000.wav"));
    const QStringList notes = lines(QStringLiteral("Please note"));
    ASSERT_EQ(notes.size(), 7);
    EXPECT_EQ(notes.front(), QStringLiteral("• Note 1."));
    EXPECT_EQ(notes.back(), QStringLiteral("• Note 7."));
    EXPECT_EQ(lines(QStringLiteral("Not written")),
        (QStringList{QStringLiteral("• “A” — broken"), QStringLiteral("• “B” — broken")}));
    // One view per list, not a label per line; the long one scrolls to its last lines.
    EXPECT_LT(sheet.findChildren<QLabel*>().size(), 20);
    auto* view = sheet.findChild<ReportLinesView*>(QStringLiteral("Written list"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->height(), ExportReportSheetModel::cappedListHeight);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    EXPECT_GT(view->firstShownLine(), static_cast<std::size_t>(files - 10));
    EXPECT_LT(view->firstShownLine(), static_cast<std::size_t>(files));

    // From the top: the headline, the sums, each list under its heading in
    // the report's order, then the buttons.
    const auto top = [&](const QString& name) {
        QWidget* widget = sheet.findChild<QWidget*>(name);
        return widget ? widget->mapTo(&sheet, QPoint(0, 0)).y() : -1;
    };
    QLabel* sums = nullptr;
    for (QLabel* label : sheet.findChildren<QLabel*>())
        if (label->text() == QStringLiteral("2 GB total."))
            sums = label;
    ASSERT_TRUE(sums);
    const std::vector<int> order{sheet.iconLabel()->mapTo(&sheet, QPoint(0, 0)).y(),
        sums->mapTo(&sheet, QPoint(0, 0)).y(), top(QStringLiteral("Not written")),
        top(QStringLiteral("Not written list")), top(QStringLiteral("Please note")),
        top(QStringLiteral("Please note list")), top(QStringLiteral("Written")), top(QStringLiteral("Written list")),
        sheet.doneButton()->mapTo(&sheet, QPoint(0, 0)).y()};
    for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]) << "item " << i;
}

} // namespace
} // namespace turnvale
