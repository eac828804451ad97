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
#include <QTest>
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

// The long lists move as a user's keys say, each key sent to the sheet's
// window as it comes from the keyboard (Qt's shortcut map, then the focus
// widget): a click in a list gives it the keys; Home and Ctrl+Home show its
// first line, End and Ctrl+End its last line whole; Page Down starts at the
// first line not shown whole and Page Up ends just above the first line
// shown, so paging either way passes every line, none skipped, though some
// lines wrap to more rows than others. The other list stays where it was.
TEST(ExportReportSheet, ListKeysMoveThroughTheLines)
{
    application();
    exporttest::ScratchFolder dir;
    ExportOutcome outcome;
    outcome.headline = "Exported 150 of 153 audio files.";
    for (int i = 0; i < 9; ++i) outcome.warnings.push_back("Note " + std::to_string(i + 1) + ".");
    for (int i = 0; i < 150; ++i) {
        // Every seventh name is long enough to wrap.
        const std::string name = i % 7 == 3 ? std::string(200, 'x') + " " + std::string(20, 'y') : "Take";
        outcome.writtenFiles.push_back(name + " " + std::to_string(i + 1) + ".wav");
    }
    outcome.failures = {"“A” — broken", "“B” — broken", "“C” — broken"};
    outcome.plannedDeliverables = 153;
    outcome.publishedDeliverables = 150;
    outcome.revealURL = dir.path;

    QWidget window;
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* sheet = new ExportReportSheet(
        ExportReportSheetModel(outcome, "Reel.aaf", std::chrono::system_clock::now(), ProtectedSourceSet()), &window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QWindow* keys = sheet->windowHandle();
    ASSERT_TRUE(keys);

    auto* written = sheet->findChild<ReportLinesView*>(QStringLiteral("Written list"));
    auto* notes = sheet->findChild<ReportLinesView*>(QStringLiteral("Please note list"));
    ASSERT_TRUE(written && notes);
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(keys, key, modifiers);
    };
    const auto clickIn = [&](ReportLinesView* view) {
        QTest::mouseClick(
            keys, Qt::LeftButton, Qt::NoModifier, view->viewport()->mapTo(sheet, view->viewport()->rect().center()));
        ASSERT_TRUE(view->hasFocus());
    };
    const auto lastLine = [](ReportLinesView* view) { return view->lineCount() - 1; };
    // The first line shown when the last is shown whole at the bottom.
    const auto lastFirst = [](ReportLinesView* view) {
        return static_cast<std::size_t>(view->verticalScrollBar()->maximum());
    };
    const auto showsWhole = [](ReportLinesView* view, std::size_t line) {
        return line >= view->firstShownLine() && line < view->firstShownLine() + view->wholeLinesShown();
    };

    for (ReportLinesView* view : {written, notes}) {
        SCOPED_TRACE(view->objectName().toStdString());
        ReportLinesView* other = view == written ? notes : written;
        clickIn(view);
        const std::size_t otherFirst = other->firstShownLine();
        ASSERT_GT(view->wholeLinesShown(), 1u);
        ASSERT_LT(view->wholeLinesShown(), view->lineCount());

        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            bool toEnd;
        } ends[] = {
            {Qt::Key_End, Qt::NoModifier, true},
            {Qt::Key_Home, Qt::NoModifier, false},
            {Qt::Key_End, Qt::ControlModifier, true},
            {Qt::Key_Home, Qt::ControlModifier, false},
        };
        for (const auto& row : ends) {
            SCOPED_TRACE(QKeySequence(row.key | row.modifiers).toString().toStdString());
            press(row.key, row.modifiers);
            if (row.toEnd) {
                EXPECT_TRUE(showsWhole(view, lastLine(view)));
                EXPECT_EQ(view->firstShownLine(), lastFirst(view));
            } else {
                EXPECT_EQ(view->firstShownLine(), 0u);
            }
        }

        // Page Down from the top to the end, then Page Up back: each page
        // starts (or ends) next to the last, and the ends are reached.
        for (int guard = 0; guard < 200 && !showsWhole(view, lastLine(view)); ++guard) {
            const std::size_t next = view->firstShownLine() + view->wholeLinesShown();
            press(Qt::Key_PageDown);
            EXPECT_EQ(view->firstShownLine(), std::min(next, lastFirst(view)));
        }
        EXPECT_TRUE(showsWhole(view, lastLine(view)));
        for (int guard = 0; guard < 200 && view->firstShownLine() > 0; ++guard) {
            const std::size_t first = view->firstShownLine();
            press(Qt::Key_PageUp);
            const std::size_t above = view->firstShownLine();
            ASSERT_LT(above, first);
            // Just above: the line before the old first is shown whole, and
            // a page one line higher would not reach it.
            EXPECT_TRUE(showsWhole(view, first - 1));
            if (above > 0) {
                view->verticalScrollBar()->setValue(static_cast<int>(above - 1));
                EXPECT_FALSE(showsWhole(view, first - 1)) << "from line " << first;
                view->verticalScrollBar()->setValue(static_cast<int>(above));
            }
        }
        EXPECT_EQ(view->firstShownLine(), 0u);
        EXPECT_EQ(other->firstShownLine(), otherFirst);
    }

    // Return still presses Done with a list holding the keys.
    bool dismissed = false;
    sheet->onDismiss = [&] { dismissed = true; };
    press(Qt::Key_Return);
    EXPECT_TRUE(dismissed);
}

} // namespace
} // namespace turnvale
