#include "Turnvale/export/widgets/ExportSheet.h"
#include "tests/Turnvale/export/widgets/ExportWidgetTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace turnvale {
namespace {

ClipExportPlan plan(std::int64_t frames)
{
    ClipExportPlan p;
    p.fileName = "Take.wav";
    p.channels.resize(2);
    p.sampleRateHz = 48000;
    p.outputSampleRateHz = 48000;
    p.endFrame = frames;
    return p;
}

ExportSheetContext context()
{
    ExportSheetContext c;
    c.audioPlan.plans = {plan(48000), plan(48000)};
    for (ClipExportPlan& p : c.audioPlan.plans) p.bitsPerSample = 24;
    c.sourceAAFBytes = 10'000'000;
    c.selectedClipCount = 3;
    c.selectedTrackCount = 2;
    c.aafPlan.tracks = {{1, 0, "Dialog", 1, 2, 3}};
    c.aafPlan.keptClips = {{2, {{0, 1}, {0, 2}}}};
    c.aafPlan.exclusions = {{1, 9, "Clip 9", ClipSubsetExclusion::Reason::noComponentPath}};
    c.routing = AAFExportRouting{};
    c.routing->shape = AAFExportRouting::Shape::bundle;
    return c;
}

// Offscreen smoke test: the sheet draws its model, forwards edits to it and
// only calls back on Cancel, Escape and "Export…".
TEST(ExportSheet, DrawsBothModesAndForwardsEdits)
{
    exportwidgettest::application();
    std::vector<AudioExportOptions> changes;
    ExportSheetModel model(context(), ExportMode::audioFiles, AudioExportOptions{});
    model.onOptionsChanged = [&](const AudioExportOptions& o) { changes.push_back(o); };
    ExportSheet sheet(std::move(model));
    int cancels = 0;
    int exports = 0;
    sheet.onCancel = [&] { ++cancels; };
    sheet.onExport = [&] { ++exports; };
    sheet.show();

    EXPECT_EQ(sheet.subtitleLabel()->text(), QStringLiteral("3 clips on 2 tracks"));
    EXPECT_TRUE(sheet.audioContent()->isVisible());
    EXPECT_FALSE(sheet.aafContent()->isVisible());
    EXPECT_EQ(sheet.sourceRowLabel()->text(), QStringLiteral("Source is 24-bit \u00b7 48 kHz"));
    EXPECT_TRUE(sheet.audioSummaryLabel()->text().startsWith(QStringLiteral("2 files, ")));
    EXPECT_EQ(sheet.sampleRatePicker()->itemText(1), QStringLiteral("44.1 kHz"));
    EXPECT_TRUE(sheet.exportButton()->isEnabled());

    sheet.handleField()->setText(QStringLiteral("1a5"));
    EXPECT_EQ(sheet.handleField()->text(), QStringLiteral("15"));
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().extent, ClipExportExtent::timeline(15));
    sheet.allAvailableBox()->setChecked(true);
    EXPECT_EQ(changes.back().extent, ClipExportExtent::fullSourceExtent());
    EXPECT_FALSE(sheet.handleField()->isEnabled());
    EXPECT_EQ(sheet.handleField()->text(), QStringLiteral("15"));
    sheet.bitDepthPicker()->setCurrentIndex(2);
    sheet.sampleRatePicker()->setCurrentIndex(1);
    EXPECT_EQ(changes.back().bitDepth, ExportBitDepth::int24);
    EXPECT_EQ(changes.back().sampleRate, ExportSampleRate::fixedRate(44100));
    EXPECT_TRUE(sheet.sourceRowLabel()->isHidden()); // neither picker on "Same as source"

    sheet.modeButton(ExportMode::aaf)->click();
    EXPECT_EQ(sheet.model().mode(), ExportMode::aaf);
    EXPECT_FALSE(sheet.audioContent()->isVisible());
    EXPECT_TRUE(sheet.aafContent()->isVisible());
    const QStringList texts = sheet.aafTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Dialog")));
    EXPECT_TRUE(texts.contains(QStringLiteral("2 of 5 clips")));
    EXPECT_TRUE(texts.contains(QString::fromUtf8(ExportSheetModel::allMarkersNote)));
    EXPECT_TRUE(texts.contains(QString::fromUtf8(ExportSheetModel::bundleNote)));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("1 selected clip can\u2019t be exported \u2014 clip has no component "
                                                 "path (reopen the AAF)")));

    // No clip kept: the AAF content says so and "Export…" is off.
    ExportSheetContext empty = context();
    empty.aafPlan = {};
    sheet.setContext(empty);
    EXPECT_EQ(sheet.aafTexts(), QStringList{QString::fromUtf8(ExportSheetModel::nothingForAAF)});
    EXPECT_FALSE(sheet.exportButton()->isEnabled());

    sheet.cancelButton()->click();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &escape);
    sheet.exportButton()->setEnabled(true);
    sheet.exportButton()->click();
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(exports, 1);
    EXPECT_TRUE(sheet.isVisible()); // it never closes itself
}

// A clip whose media cannot give all of its sound is told in either mode, as
// a clip that cannot be exported is: counted once (whatever its files), the
// first one's figure on its media's own clock.
TEST(ExportSheet, TellsTheClipsWhoseMediaLacksSound)
{
    exportwidgettest::application();
    ClipSoundShortfall lacking;
    lacking.cause = ClipSoundShortfall::Cause::shorterThanDescribed;
    lacking.sampleRateHz = 44100;
    lacking.clipFrames = 44100;
    lacking.missingFrames = 22050;
    lacking.mediaFrames = 22050;
    lacking.declaredFrames = 44100;
    const std::string figure = "at its media\u2019s own 44.1 kHz, 500 ms of its 1.00 s (22050 of 44100 samples) is "
                               "missing \u2014 its media file holds 22050 samples, fewer than the 44100 the AAF "
                               "describes";
    ExportSheetContext c = context();
    ExportSheet whole(ExportSheetModel(c, ExportMode::audioFiles, AudioExportOptions{}));
    whole.show();
    EXPECT_FALSE(whole.audioShortfallLabel()->isVisible());

    // Two mono files of one clip, and a clip of its own.
    c.audioPlan.plans[0].trackID = 1;
    c.audioPlan.plans[0].clipID = 2;
    c.audioPlan.plans[0].channels[1].soundShortfall = lacking;
    c.audioPlan.plans[1] = c.audioPlan.plans[0];
    c.audioPlan.plans.push_back(c.audioPlan.plans[0]);
    c.audioPlan.plans.back().clipID = 3;
    c.aafShortClips = {{1, 2, lacking}};
    ExportSheet sheet(ExportSheetModel(c, ExportMode::audioFiles, AudioExportOptions{}));
    sheet.show();
    EXPECT_TRUE(sheet.audioShortfallLabel()->isVisible());
    EXPECT_EQ(sheet.audioShortfallLabel()->text().toStdString(),
        "2 selected clips are exported without all of their sound \u2014 " + figure);
    sheet.modeButton(ExportMode::aaf)->click();
    EXPECT_TRUE(sheet.aafTexts().contains(
        QString::fromStdString("1 selected clip is exported without all of its sound \u2014 " + figure)));
}

// The source row says in full what "Same as source" writes each size as,
// however many lines that takes at the sheet's one width: the row is laid out
// as high as its wrapped text, inside the sheet and above the next row, when
// the sheet opens and as the bit depth changes.
TEST(ExportSheet, TheSourceRowShowsEveryWordAtTheSheetsWidth)
{
    exportwidgettest::application();
    ExportSheetContext c = context();
    // Every size and rate the source row can name.
    c.audioPlan.plans.clear();
    const std::int64_t rates[] = {44100, 48000, 88200, 96000, 192000, 48000, 48000};
    for (const std::int64_t bits : {8, 12, 16, 20, 24, 32, 64}) {
        c.audioPlan.plans.push_back(plan(48000));
        c.audioPlan.plans.back().bitsPerSample = bits;
        c.audioPlan.plans.back().sampleRateHz = rates[c.audioPlan.plans.size() - 1];
    }
    ExportSheet sheet(ExportSheetModel(c, ExportMode::audioFiles, AudioExportOptions{}));
    // The nested layouts settle over a few passes, before the sheet is seen.
    const auto settle = [] {
        for (int pass = 0; pass < 3; ++pass)
            QApplication::processEvents();
    };
    sheet.show();
    settle();
    const QLabel* row = sheet.sourceRowLabel();
    const auto placed = [&sheet](const QWidget* widget) {
        return QRect(widget->mapTo(&sheet, QPoint(0, 0)), widget->size());
    };
    const auto everyWordShows = [&] {
        ASSERT_TRUE(row->isVisible());
        EXPECT_EQ(sheet.width(), 460);
        EXPECT_GE(row->height(), row->heightForWidth(row->width())) << row->text().toStdString();
        EXPECT_TRUE(sheet.rect().contains(placed(row)));
        EXPECT_LT(placed(row).bottom(), placed(sheet.channelsPicker()).top());
    };
    const QString written = QStringLiteral(
        " \u2014 8 and 12-bit written as 16-bit; 20-bit written as 24-bit; 32 and 64-bit written as 32-bit float");
    {
        SCOPED_TRACE("\u201CSame as source\u201D: the source and what each size is written as");
        EXPECT_TRUE(row->text().endsWith(written)) << row->text().toStdString();
        // Long enough to take three lines or more.
        EXPECT_GT(row->heightForWidth(row->width()), 2 * row->fontMetrics().lineSpacing());
        everyWordShows();
    }
    sheet.bitDepthPicker()->setCurrentIndex(1);
    settle();
    {
        SCOPED_TRACE("a fixed size: the source alone");
        EXPECT_FALSE(row->text().endsWith(written));
        everyWordShows();
    }
    sheet.bitDepthPicker()->setCurrentIndex(0);
    settle();
    {
        SCOPED_TRACE("\u201CSame as source\u201D again");
        EXPECT_TRUE(row->text().endsWith(written));
        everyWordShows();
    }
}

// A turnover of many tracks keeps "Export…" on the screen: the track list
// scrolls inside the sheet and still holds every track.
TEST(ExportSheet, ManyTracksScrollInsideTheSheet)
{
    exportwidgettest::application();
    ExportSheetContext c = context();
    c.aafPlan.tracks.clear();
    for (std::int64_t t = 1; t <= 64; ++t)
        c.aafPlan.tracks.push_back({t, t - 1, "A" + std::to_string(t), static_cast<std::uint32_t>(t), 400, 0});
    ExportSheet sheet(ExportSheetModel(c, ExportMode::aaf, AudioExportOptions{}));
    sheet.show();
    QApplication::processEvents();

    EXPECT_LT(sheet.height(), 720);
    const QRect button(sheet.exportButton()->mapTo(&sheet, QPoint(0, 0)), sheet.exportButton()->size());
    EXPECT_TRUE(sheet.rect().contains(button));
    const QStringList texts = sheet.aafTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("A1")));
    EXPECT_TRUE(texts.contains(QStringLiteral("A64")));
    EXPECT_TRUE(texts.contains(QString::fromUtf8(ExportSheetModel::allMarkersNote)));
}

} // namespace
} // namespace turnvale
