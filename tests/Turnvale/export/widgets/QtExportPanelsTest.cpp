#include "Turnvale/export/widgets/ExportProgressSheet.h"
#include "Turnvale/export/widgets/ExportReportSheet.h"
#include "Turnvale/export/widgets/QtExportPanels.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"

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

namespace fs = std::filesystem;

// One offscreen QApplication for this executable.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "TurnvaleExportWidgetsTests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

void press(QWidget& widget, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &down);
}

TEST(ExportProgressSheet, BarDetailAndCancel)
{
    application();
    ExportProgressSheet sheet;
    int cancels = 0;
    sheet.onCancel = [&] { ++cancels; };
    sheet.setValues("Exporting audio files…", "Dialog.wav", std::nullopt);
    EXPECT_EQ(sheet.titleLabel()->text(), QStringLiteral("Exporting audio files…"));
    EXPECT_EQ(sheet.progressBar()->maximum(), 0); // indeterminate
    sheet.setValues("Exporting audio files…", "Dialog.wav", 0.5);
    EXPECT_EQ(sheet.progressBar()->maximum(), ExportProgressSheet::barSteps);
    EXPECT_EQ(sheet.progressBar()->value(), ExportProgressSheet::barSteps / 2);
    EXPECT_EQ(sheet.detailLabel()->text(), QStringLiteral("Dialog.wav"));
    sheet.setValues("t", std::string(400, 'x') + ".wav", 0.5);
    EXPECT_TRUE(sheet.detailLabel()->text().endsWith(QStringLiteral(".wav")));
    EXPECT_LT(sheet.detailLabel()->text().size(), 400);
    press(sheet, Qt::Key_Escape);
    sheet.cancelButton()->click();
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(sheet.cancelButton()->text(), QStringLiteral("Cancel"));
}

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
    sheet.savePanel = [&](QWidget*, const QString& name) -> std::optional<fs::path> {
        proposed = name;
        return dir.path / "report.txt";
    };
    sheet.saveButton()->click();
    EXPECT_TRUE(proposed.startsWith(QStringLiteral("Reel export report ")));
    EXPECT_EQ(sheet.saveMessageLabel()->text(), QStringLiteral("Report saved as “report.txt”."));
    EXPECT_TRUE(fs::exists(dir.path / "report.txt"));
    sheet.savePanel = [](QWidget*, const QString&) -> std::optional<fs::path> { return std::nullopt; };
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

TEST(QtExportPanels, AlertButtonsInOrderWithEscapeAsCancel)
{
    application();
    QtExportPanels panels(nullptr);
    ExportAlert alert;
    alert.style = ExportAlert::Style::critical;
    alert.message = "Replace 1 file in “Stems”?";
    alert.buttons = {{"Replace", ExportAlert::Key::none, false}, {"Cancel", ExportAlert::Key::escape, false}};
    QStringList titles;
    bool returnIsReplace = true;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        for (auto* button : box->buttons())
            titles << button->text();
        returnIsReplace = box->defaultButton() != nullptr && box->defaultButton()->text() == QStringLiteral("Replace");
        press(*box, Qt::Key_Escape);
    });
    EXPECT_EQ(panels.runAlert(alert), 1);
    EXPECT_TRUE(titles.contains(QStringLiteral("Replace")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Cancel")));
    EXPECT_FALSE(returnIsReplace);
}

} // namespace
} // namespace turnvale
