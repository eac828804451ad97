// The main window's export sheets, offscreen, over a real session: the
// command brings up the export sheet, its bindings rebuild the inputs, Export
// closes it and starts one run, the progress sheet cancels, the outcome and
// failure sheets dismiss through the hand-off.
#include "Turnvale/main-window/widgets/MainWindowExportSheets.h"

#include "tests/Turnvale/main-window/MainWindowExportTestSupport.h"
#include "tests/Turnvale/main-window/widgets/WidgetTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace turnvale {
namespace {

using namespace exportwindowtest;

// The rig with the sheets over a window, the exporter's work kept until the
// test runs it.
struct SheetsRig {
    SheetsRig() : r("pt_session_48k")
    {
        window.resize(1500, 820);
        window.show();
        MainWindowExportSheets::Services services;
        services.window = &window;
        services.exportServices = r.services();
        services.exportServices.runDetached = [this](std::function<void()> work) { deferred.push_back(std::move(work)); };
        sheets = std::make_unique<MainWindowExportSheets>(*r.model, std::move(services));
        r.exporter = &sheets->exporter();
    }
    // The sheets go before the rig's model.
    ~SheetsRig() { sheets.reset(); }
    void runDeferred()
    {
        auto work = std::move(deferred);
        deferred.clear();
        for (auto& item : work)
            item();
        r.settle();
    }
    // Runs the run's steps before the writing (the plans, the folder's
    // names), each with what it leaves on the main thread (the folder
    // dialog), until the writing waits.
    void runUntilWriting()
    {
        for (int step = 0; step < 4 && !sheets->progressSheet() && !deferred.empty(); ++step) runDeferred();
    }
    void openAndSelect()
    {
        ASSERT_TRUE(r.open(r.aaf));
        r.model->setSelection(TimelineSelection::ofClips(r.firstClips(2)));
        r.model->settle();
    }
    void command() { r.model->handleAppCommand(AppCommand::plain(AppCommand::Kind::exportSelected)); }

    QApplication& app = testing_widgets::application();
    ExportRig r;
    QWidget window;
    std::vector<std::function<void()>> deferred;
    std::unique_ptr<MainWindowExportSheets> sheets;
};

TEST(MainWindowExportSheets, ExportSheetBindsItsChoicesAndStartsOneRunAfterItCloses)
{
    REQUIRE_EXPORT_FIXTURES();
    SheetsRig s;
    s.openAndSelect();
    s.command();
    ExportSheet* sheet = s.sheets->exportSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->model().context().selectedClipCount, 2);

    // The bindings write the window's options and mode; the inputs follow.
    auto* depth = sheet->bitDepthPicker();
    const int int16 = depth->findData(static_cast<int>(ExportBitDepth::int16));
    ASSERT_GE(int16, 0);
    depth->setCurrentIndex(int16);
    EXPECT_EQ(s.r.exporter->audioExportOptions.bitDepth, ExportBitDepth::int16);
    EXPECT_EQ(sheet->model().context().audioPlan.plans.front().outputFormat, BWFSampleFormat::int16);
    sheet->modeButton(ExportMode::aaf)->click();
    EXPECT_EQ(s.r.handOff().exportMode, ExportMode::aaf);
    sheet->modeButton(ExportMode::audioFiles)->click();
    EXPECT_EQ(s.r.handOff().exportMode, ExportMode::audioFiles);

    // Export: the sheet goes, then the folder dialog, then the run.
    const fs::path folder = s.r.home / "Stems";
    fs::create_directory(folder);
    s.r.exportDialogs.folders.push_back(folder);
    sheet->exportButton()->click();
    EXPECT_EQ(s.sheets->exportSheet(), nullptr);
    EXPECT_EQ(s.r.exportDialogs.foldersShown, 0);
    s.r.settle();
    s.runUntilWriting();
    EXPECT_EQ(s.r.exportDialogs.foldersShown, 1);
    ASSERT_NE(s.sheets->progressSheet(), nullptr);
    EXPECT_TRUE(s.sheets->progressSheet()->isVisible());
    EXPECT_EQ(s.sheets->progressSheet()->titleLabel()->text(), QStringLiteral("Exporting audio files\u2026"));

    s.runDeferred();
    EXPECT_EQ(s.sheets->progressSheet(), nullptr);
    ASSERT_NE(s.sheets->reportSheet(), nullptr);
    EXPECT_TRUE(s.sheets->reportSheet()->isVisible());
    EXPECT_EQ(s.sheets->reportSheet()->model().outcome().publishedDeliverables, 2);
    EXPECT_EQ(entriesOf(folder).size(), 2u);
    s.sheets->reportSheet()->doneButton()->click();
    EXPECT_FALSE(s.r.handOff().exportOutcome);
    EXPECT_EQ(s.sheets->reportSheet(), nullptr);

    // Cancel (and Escape) start nothing.
    s.command();
    ASSERT_NE(s.sheets->exportSheet(), nullptr);
    s.sheets->exportSheet()->cancelButton()->click();
    EXPECT_EQ(s.sheets->exportSheet(), nullptr);
    s.r.settle();
    EXPECT_EQ(s.r.exportDialogs.foldersShown, 1);
    EXPECT_EQ(s.sheets->progressSheet(), nullptr);
}

// Every text the shown mode's content and the notices show, and whether
// Export is enabled.
std::vector<std::string> shownTexts(ExportSheet& sheet)
{
    const QWidget* content = sheet.model().mode() == ExportMode::aaf ? sheet.aafContent() : sheet.audioContent();
    std::vector<std::string> texts{sheet.subtitleLabel()->text().toStdString()};
    for (const QLabel* label : content->findChildren<QLabel*>())
        if (label->isVisibleTo(&sheet) && !label->text().isEmpty())
            texts.push_back(label->text().toStdString());
    for (const QString& text : sheet.damageTexts()) texts.push_back(text.toStdString());
    texts.push_back(sheet.exportButton()->isEnabled() ? "Export enabled" : "Export disabled");
    return texts;
}

// A mode's inputs are built when the sheet first shows it: a sheet opened on
// the other mode and switched shows the same as one opened on it, and again
// after switching back and forth.
TEST(MainWindowExportSheets, AModeShowsTheSameWhicheverModeTheSheetOpenedOn)
{
    REQUIRE_EXPORT_FIXTURES();
    SheetsRig s;
    ASSERT_TRUE(s.r.open(s.r.aaf));
    // A second, smaller selection: a mode first shown later reads the new one.
    std::map<ExportMode, std::vector<std::string>> lastOpenedOn;
    for (const std::size_t count : {2u, 1u}) {
        SCOPED_TRACE(count);
        s.r.model->setSelection(TimelineSelection::ofClips(s.r.firstClips(count)));
        s.r.model->settle();
        std::map<ExportMode, std::vector<std::string>> openedOn;
        for (const ExportMode mode : {ExportMode::audioFiles, ExportMode::aaf}) {
            s.r.handOff().exportMode = mode;
            s.command();
            ASSERT_NE(s.sheets->exportSheet(), nullptr);
            openedOn[mode] = shownTexts(*s.sheets->exportSheet());
            s.sheets->exportSheet()->cancelButton()->click();
            s.r.settle();
        }
        ASSERT_NE(openedOn[ExportMode::aaf], openedOn[ExportMode::audioFiles]);
        // The content as well as the subtitle (first) follows the selection.
        const auto content = [](const std::vector<std::string>& texts) {
            return std::vector<std::string>(texts.begin() + 1, texts.end());
        };
        for (const auto& [mode, texts] : lastOpenedOn)
            EXPECT_NE(content(openedOn[mode]), content(texts)) << exportModeLabel(mode);
        for (const auto& [first, second] :
            {std::pair{ExportMode::audioFiles, ExportMode::aaf}, std::pair{ExportMode::aaf, ExportMode::audioFiles}}) {
            SCOPED_TRACE(exportModeLabel(first));
            s.r.handOff().exportMode = first;
            s.command();
            ExportSheet* sheet = s.sheets->exportSheet();
            ASSERT_NE(sheet, nullptr);
            for (const ExportMode mode : {second, first, second}) {
                sheet->modeButton(mode)->click();
                EXPECT_EQ(shownTexts(*sheet), openedOn[mode]) << exportModeLabel(mode);
            }
            sheet->cancelButton()->click();
            s.r.settle();
        }
        lastOpenedOn = openedOn;
    }
}

TEST(MainWindowExportSheets, ProgressCancelShowsNothingAndFailuresDismiss)
{
    REQUIRE_EXPORT_FIXTURES();
    SheetsRig s;
    s.openAndSelect();
    const fs::path folder = s.r.home / "Stems";
    fs::create_directory(folder);
    s.r.exportDialogs.folders.push_back(folder);
    s.command();
    s.sheets->exportSheet()->exportButton()->click();
    s.r.settle();
    s.runUntilWriting();
    ASSERT_NE(s.sheets->progressSheet(), nullptr);
    EXPECT_TRUE(s.r.handOff().isTickerRunning());

    s.sheets->progressSheet()->cancelButton()->click();
    s.runDeferred();
    EXPECT_EQ(s.sheets->progressSheet(), nullptr);
    EXPECT_EQ(s.sheets->reportSheet(), nullptr);
    EXPECT_EQ(s.sheets->failureSheet(), nullptr);
    EXPECT_FALSE(s.r.handOff().isTickerRunning());
    EXPECT_FALSE(s.r.model->exportRunner().task);
    EXPECT_TRUE(entriesOf(folder).empty());

    // A failure is shown until its sheet is dismissed.
    s.r.handOff().exportFailure = UserFacingFailure::exportFailed("The disk is full.", std::nullopt);
    s.sheets->refresh();
    ASSERT_NE(s.sheets->failureSheet(), nullptr);
    EXPECT_TRUE(s.sheets->failureSheet()->isVisible());
    s.sheets->failureSheet()->okButton()->click();
    EXPECT_FALSE(s.r.handOff().exportFailure);
    EXPECT_EQ(s.sheets->failureSheet(), nullptr);
}

} // namespace
} // namespace turnvale
