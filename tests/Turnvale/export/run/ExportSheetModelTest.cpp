/*
 * Checks the export sheet's model without a window: the texts it shows, the options it holds and
 * when export is allowed. Tests fill an ExportSheetContext by hand, with plans from plan(), and
 * compare whole strings, so a change of wording, order or rounding fails here. Options are changed
 * through the model's setters and the context through setContext, which is called again after a
 * change to the context before the model is asked anything more.
 */
#include "Turnvale/export/run/ExportSheetModel.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

// Makes a plan of one clip at 48 kHz in and out. The channels are default entries, there for their
// count. bitsPerSample is not set here, so a test about source sizes must set it on the plan it
// gets back.
ClipExportPlan plan(std::int64_t frames, std::int64_t channels = 1, BWFSampleFormat format = BWFSampleFormat::int24)
{
    ClipExportPlan p;
    p.channels.resize(static_cast<std::size_t>(channels));
    p.sampleRateHz = 48000;
    p.outputSampleRateHz = 48000;
    p.outputFormat = format;
    p.endFrame = frames;
    return p;
}

TEST(ExportSheetModel, TextsOfTheSheet)
{
    ExportSheetContext c;
    c.selectedClipCount = 1;
    c.selectedTrackCount = 1;
    EXPECT_EQ(ExportSheetModel::selectionSummaryText(c), "1 clip on 1 track");
    c.selectedClipCount = 3;
    c.selectedTrackCount = 2;
    EXPECT_EQ(ExportSheetModel::selectionSummaryText(c), "3 clips on 2 tracks");

    // Every excluded clip's reason is told: one the clips share alone, several
    // each with its count, most first and equal counts in the reasons' order,
    // as the open's banner counts the clips it skipped.
    struct Title {
        std::vector<std::string> reasons; // one per excluded clip
        std::string told;
    };
    // The third row gives c, a, b and expects a, b, c, so equal counts go by the text of the
    // reason and not by which came first. In the last row the counts 3, 2 and 1 add up to the six
    // clips of the title.
    const Title titles[] = {
        {{"clip has no source reference"},
            "1 selected clip can\u2019t be exported \u2014 clip has no source reference"},
        {{"b", "b", "b"}, "3 selected clips can\u2019t be exported \u2014 b"},
        {{"c", "a", "b"}, "3 selected clips can\u2019t be exported \u2014 1\u00d7 a; 1\u00d7 b; 1\u00d7 c"},
        {{"a", "b", "b", "c", "b", "c"},
            "6 selected clips can\u2019t be exported \u2014 3\u00d7 b; 2\u00d7 c; 1\u00d7 a"},
    };
    for (const Title& title : titles)
        EXPECT_EQ(ExportSheetModel::exclusionTitle(static_cast<std::int64_t>(title.reasons.size()), title.reasons),
            title.told);

    std::vector<std::string> labels;
    for (const auto rate : ExportSheetModel::fixedSampleRates())
        labels.push_back(ExportSheetModel::sampleRateLabel(rate));
    // Compared as one vector, so adding, dropping or reordering a rate fails too. Whole rates
    // carry no decimals: 48 kHz beside 44.1 kHz.
    EXPECT_EQ(labels, (std::vector<std::string>{"44.1 kHz", "48 kHz", "88.2 kHz", "96 kHz", "192 kHz"}));
    EXPECT_EQ(exportModeRawValue(ExportMode::audioFiles), "audioFiles");
    EXPECT_EQ(exportModeLabel(ExportMode::aaf), "AAF");
}

TEST(ExportSheetModel, HandleFieldFiltersAndSetsTheExtent)
{
    ExportSheetModel model({}, ExportMode::audioFiles, AudioExportOptions{});
    int changes = 0;
    model.onOptionsChanged = [&](const AudioExportOptions&) { ++changes; };

    struct Row {
        QString typed;
        QString kept;
        std::int64_t milliseconds;
    };
    const std::vector<Row> rows {
        {QStringLiteral("1a5"), QStringLiteral("15"), 15},
        {QString(), QString(), 0},
        {QStringLiteral("-5"), QStringLiteral("5"), 5},
        {QString::fromUtf8("\u0663\u0664"), QString::fromUtf8("\u0663\u0664"), 0}, // another script's digits stay, count 0
        {QStringLiteral("99999999999999999999"), QStringLiteral("99999999999999999999"), 0}, // overflow
        {QStringLiteral("2500"), QStringLiteral("2500"), 2500},
    };
    for (const auto& row : rows) {
        // Characters that are not digits are dropped and the rest kept, so "1a5" becomes 15 and
        // "-5" loses its sign and becomes 5. Text that can't be read as a number stays in the
        // field but counts as 0 milliseconds.
        model.setHandleText(row.typed);
        EXPECT_EQ(model.handleText(), row.kept) << row.typed.toStdString();
        EXPECT_EQ(model.options().extent, ClipExportExtent::timeline(row.milliseconds)) << row.typed.toStdString();
    }
    // How often the callback runs is left open; the test asks just that edits reach it.
    EXPECT_GT(changes, 0);
    // This call parses raw text without the field's filter: spaces and a plus sign are accepted,
    // but "-12" gives 0, where typing it into the field would drop the minus first.
    EXPECT_EQ(ExportSheetModel::handleMilliseconds(QStringLiteral(" +12 ")), 12);
    EXPECT_EQ(ExportSheetModel::handleMilliseconds(QStringLiteral("-12")), 0);

    // All available: the field is off and its text kept; off again restores it.
    model.setAllAvailable(true);
    EXPECT_EQ(model.options().extent, ClipExportExtent::fullSourceExtent());
    EXPECT_FALSE(model.handleFieldEnabled());
    // Text set while the field is off is stored without touching the extent, and becomes the 40 ms
    // handle once all-available is turned off.
    model.setHandleText(QStringLiteral("40"));
    EXPECT_EQ(model.options().extent, ClipExportExtent::fullSourceExtent());
    model.setAllAvailable(false);
    EXPECT_EQ(model.options().extent, ClipExportExtent::timeline(40));
}

// "Source is" names the sizes and rates of the clips the sheet exports, each
// rate in its one form: a clip it cannot export is told among the exclusions.
TEST(ExportSheetModel, SourceIsNamesOnlyTheClipsItExports)
{
    const struct Row {
        const char* name;
        std::vector<std::pair<std::int64_t, std::int64_t>> planned; // bits, rate
        std::size_t excluded;
        std::optional<std::string> sameAsSource;
        std::optional<std::string> fixedSizeSameRate;
    } rows[] = {
        {"8 and 64-bit clips skipped", {{16, 48000}, {20, 48000}, {24, 48000}, {32, 48000}}, 2,
            "Source is 16 / 20 / 24 / 32-bit \u00b7 48 kHz \u2014 20-bit written as 24-bit; 32-bit written as "
            "32-bit float",
            "Source is 16 / 20 / 24 / 32-bit \u00b7 48 kHz"},
        {"every clip exported", {{8, 44100}, {16, 48000}, {64, 96000}}, 0,
            "Source is 8 / 16 / 64-bit \u00b7 44.1 / 48 / 96 kHz \u2014 8-bit written as 16-bit; 64-bit written as "
            "32-bit float",
            "Source is 8 / 16 / 64-bit \u00b7 44.1 / 48 / 96 kHz"},
        {"rates a hertz apart", {{24, 48001}, {24, 47999}, {24, 48000}}, 1, "Source is 24-bit \u00b7 48 kHz",
            "Source is 24-bit \u00b7 48 kHz"},
        {"nothing exported", {}, 3, std::nullopt, std::nullopt},
    };
    // Each row is asked twice: with default options, which keep the source's size and rate, and
    // with a fixed 24-bit size. Sizes and rates are listed once, in rising order, and rates are
    // merged by their label: 48001, 47999 and 48000 Hz are all told as 48 kHz.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExportSheetContext c;
        for (const auto& [bits, rate] : row.planned) {
            c.audioPlan.plans.push_back(plan(1000));
            c.audioPlan.plans.back().bitsPerSample = bits;
            c.audioPlan.plans.back().sampleRateHz = rate;
        }
        ClipExportExclusion::Reason offline;
        offline.kind = ClipExportExclusion::Reason::Kind::essenceNotStaged;
        // Excluded clips add nothing to the row; with three of them and no plan there is no row at
        // all.
        for (std::size_t i = 0; i < row.excluded; ++i)
            c.audioPlan.exclusions.push_back({1, static_cast<std::int64_t>(i), "Skipped", offline});
        EXPECT_EQ(ExportSheetModel(c, ExportMode::audioFiles, AudioExportOptions{}).sourceRowText(), row.sameAsSource);
        // The rate still follows the source, so the row stays, but its "written as" part goes
        // because the size no longer depends on the source.
        AudioExportOptions fixedSize;
        fixedSize.bitDepth = ExportBitDepth::int24;
        EXPECT_EQ(ExportSheetModel(c, ExportMode::audioFiles, fixedSize).sourceRowText(), row.fixedSizeSameRate);
    }
}

TEST(ExportSheetModel, SummaryExportButtonSourceRowAndNotes)
{
    ExportSheetContext c;
    ExportSheetModel model(c, ExportMode::audioFiles, AudioExportOptions{});
    EXPECT_EQ(model.audioSummary(), "Nothing to export.");
    EXPECT_FALSE(model.exportEnabled());
    EXPECT_EQ(model.sourceRowText(), std::nullopt); // no file, no source to name

    // An estimate equal to the source is not larger.
    c.audioPlan.plans = {plan(1000, 2)}; // 1000 x 2 x 3 = 6000 bytes
    c.sourceAAFBytes = 6000;
    // The kept clip is what allows an AAF export further down, after the audio plans are cleared.
    c.aafPlan.keptClips = {{1, {{0}}}};
    model.setContext(c);
    EXPECT_FALSE(model.estimateIsLarger());
    EXPECT_EQ(model.audioSummary(), "1 file, 6 KB");
    // One byte less than the estimate is enough. Both sizes print as 6 KB, so the comparison must
    // use the bytes and not the rounded text.
    c.sourceAAFBytes = 5999;
    model.setContext(c);
    EXPECT_TRUE(model.estimateIsLarger());
    EXPECT_EQ(model.audioSummary(), "1 file, 6 KB \u2014 larger than the source AAF (6 KB)");

    AudioExportOptions fixed;
    fixed.bitDepth = ExportBitDepth::int16;
    fixed.sampleRate = ExportSampleRate::fixedRate(96000);
    ExportSheetModel fixedModel(c, ExportMode::audioFiles, fixed);
    // With size and rate both fixed nothing follows the source, so there is no row. Letting the
    // rate follow it brings the row back, without a size because this plan has none set.
    EXPECT_EQ(fixedModel.sourceRowText(), std::nullopt);
    fixedModel.setSampleRate(ExportSampleRate::sameAsSourceRate());
    EXPECT_EQ(fixedModel.sourceRowText(), "Source is 48 kHz");

    // "Same as source" tells the sizes of the files it writes that it does
    // not keep; a fixed size, none.
    const auto planOf = [](std::int64_t bits) {
        ClipExportPlan p = plan(1000);
        p.bitsPerSample = bits;
        return p;
    };
    // Out of order and with 24 twice, to show that sizes are sorted and told once. 32 and 64 are
    // written in the same format and so share one clause; 24 is kept and not mentioned.
    c.audioPlan.plans = {planOf(24), planOf(64), planOf(32), planOf(24)};
    model.setContext(c);
    EXPECT_EQ(
        model.sourceRowText(), "Source is 24 / 32 / 64-bit \u00b7 48 kHz \u2014 32 and 64-bit written as 32-bit float");
    fixedModel.setContext(c);
    EXPECT_EQ(fixedModel.sourceRowText(), "Source is 24 / 32 / 64-bit \u00b7 48 kHz");
    // The 32 and 64-bit clips cannot be exported: the sheet tells them as
    // such, and names no size they would be written as.
    c.audioPlan.plans.resize(1);
    ClipExportExclusion::Reason offline;
    offline.kind = ClipExportExclusion::Reason::Kind::essenceNotStaged;
    c.audioPlan.exclusions = {{1, 2, "B", offline}, {1, 3, "C", offline}};
    model.setContext(c);
    EXPECT_EQ(model.sourceRowText(), "Source is 24-bit \u00b7 48 kHz");
    c.audioPlan.exclusions.clear();

    // AAF: export follows the kept clips; the bundle note only for a bundle.
    c.audioPlan.plans.clear();
    model.setContext(c);
    EXPECT_FALSE(model.exportEnabled());
    // The context stays the same: changing the mode alone enables export, since audio looks at the
    // plans and AAF at the kept clips.
    model.setMode(ExportMode::aaf);
    EXPECT_TRUE(model.exportEnabled());
    EXPECT_FALSE(model.showsBundleNote());
    // A routing that is present but not a bundle must not bring up the note either. It also has to
    // be set before its shape can be changed below.
    c.routing = AAFExportRouting{};
    model.setContext(c);
    EXPECT_FALSE(model.showsBundleNote());
    c.routing->shape = AAFExportRouting::Shape::bundle;
    model.setContext(c);
    EXPECT_TRUE(model.showsBundleNote());

    // The row's total is the sum of the last two counts: 2 and 3 give "2 of 5 clips".
    c.aafPlan.tracks = {{1, 0, "Dialog", 1, 2, 3}};
    c.aafPlan.exclusions = {{1, 2, "A", ClipSubsetExclusion::Reason::noOriginSlot},
                            {1, 3, "B", ClipSubsetExclusion::Reason::noComponentPath}};
    model.setContext(c);
    EXPECT_EQ(model.trackRows(), (std::vector<ExportSheetModel::TrackRow>{{"Dialog", "2 of 5 clips"}}));
    // One clip for each reason, so the text decides: "component" comes before "source", though the
    // exclusions were given the other way round.
    EXPECT_EQ(model.aafExclusionTitle(),
        "2 selected clips can\u2019t be exported \u2014 1\u00d7 clip has no component path (reopen the AAF); 1\u00d7 "
        "clip has no source slot (reopen the AAF)");
}

} // namespace
} // namespace turnvale
