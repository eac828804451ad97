/*
 * Feeds the progress sheet a title, a detail line and an optional fraction through setValues, then
 * reads its labels and bar back and counts the calls of onCancel.
 */
#include "Turnvale/export/widgets/ExportProgressSheet.h"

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

TEST(ExportProgressSheet, BarDetailAndCancel)
{
    // Comes first because Qt can't create a widget without a QApplication.
    application();
    ExportProgressSheet sheet;
    int cancels = 0;
    sheet.onCancel = [&] { ++cancels; };
    sheet.setValues("Exporting audio files…", "Dialog.wav", std::nullopt);
    EXPECT_EQ(sheet.titleLabel()->text(), QStringLiteral("Exporting audio files…"));
    EXPECT_EQ(sheet.progressBar()->maximum(), 0); // indeterminate
    // A fraction makes the bar determinate again: 0.5 lands on half of barSteps.
    sheet.setValues("Exporting audio files…", "Dialog.wav", 0.5);
    EXPECT_EQ(sheet.progressBar()->maximum(), ExportProgressSheet::barSteps);
    EXPECT_EQ(sheet.progressBar()->value(), ExportProgressSheet::barSteps / 2);
    EXPECT_EQ(sheet.detailLabel()->text(), QStringLiteral("Dialog.wav"));
    // 404 characters are too many to show; the text is shortened but keeps its end, so the file's
    // extension stays readable.
    sheet.setValues("t", std::string(400, 'x') + ".wav", 0.5);
    EXPECT_TRUE(sheet.detailLabel()->text().endsWith(QStringLiteral(".wav")));
    EXPECT_LT(sheet.detailLabel()->text().size(), 400);
    press(sheet, Qt::Key_Escape);
    sheet.cancelButton()->click();
    // One call from Escape and one from the button: both ways reach the same callback.
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(sheet.cancelButton()->text(), QStringLiteral("Cancel"));
}

} // namespace
} // namespace turnvale
