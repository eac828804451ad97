/*
 * Checks the header tiles, the notice strip and the whole transport deck put together. The tile
 * tests resize a grid and compare its rectangles or the text it would show at a width. The deck
 * tests pass one set of values to the deck, which hands them on to its counters, keys and meter,
 * and then look at those parts. One test shows the header, fires a driver tick and samples the
 * rendered image at positions mapped into header coordinates, so layout, live texts and painting
 * are checked in one go.
 */
#include "Turnvale/transport/widgets/DeckPainting.h"
#include "Turnvale/transport/widgets/MasterMeterWidget.h"
#include "Turnvale/transport/widgets/TransportButton.h"
#include "Turnvale/transport/widgets/TransportDeck.h"

#include "WidgetTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include "Turnvale/shell/AppSettings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using namespace std::chrono_literals;

// The order matters: tiles fill rows of three, so the first three items form the top row and the
// fourth starts the second. Callers cut the list or rely on index modulo 3 to find a tile's
// column.
std::vector<TransportHeaderItem> sixItems()
{
    using K = TransportHeaderItem::Kind;
    return {{"counts", "", "12 tracks · 340 clips", K::ready}, {"tc-start", "Start", "10:00:00:00", K::neutral},
        {"media", "", "Audio only", K::neutral}, {"tc-kind", "", "25 fps", K::neutral},
        {"duration", "Length", "00:42:10:05", K::warning}, {"format", "", "48 kHz · 24-bit", K::error}};
}

// Four items leave one tile alone in the second row, which must start at the left edge. At 2000
// wide a third of the row would be over 600, so the limit of 200 applies. At 360 the tiles share
// the space: 360 less two gaps of 6, divided by 3, is 116.
TEST(MetadataTileGridWidget, RowsHeightsWidthsAndMiddleCut)
{
    test::application();
    MetadataTileGridWidget grid;
    auto items = sixItems();
    items.resize(4);
    grid.setItems(items);
    grid.resize(2000, grid.heightForWidth(2000));
    auto rects = grid.tileRects();
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_GE(rects[0].height(), 36);
    EXPECT_GE(rects[3].height(), 30);
    EXPECT_DOUBLE_EQ(rects[3].left(), 0); // leading edge
    EXPECT_DOUBLE_EQ(rects[0].width(), 200);
    grid.resize(360, 80);
    EXPECT_DOUBLE_EQ(grid.tileRects()[0].width(), 116);

    const TransportHeaderItem longItem{"x", "", "a_very_long_session_name_that_cannot_fit.aaf", TransportHeaderItem::Kind::neutral};
    // The cut keeps the beginning and the end, so the file extension stays readable around the
    // ellipsis.
    const QString shown = grid.shownValue(longItem, 112);
    EXPECT_TRUE(shown.startsWith("a_")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("aaf")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));

    grid.setItems({});
    EXPECT_EQ(grid.heightForWidth(600), 0);
}

// A header too narrow for three columns of the least width leaves the last
// ones out rather than cutting them at its edge; the columns it keeps share
// its width by the same bounds.
TEST(MetadataTileGridWidget, ColumnsThatDoNotFitAreLeftOutWhole)
{
    test::application();
    MetadataTileGridWidget grid;
    grid.setItems(sixItems());
    struct Row {
        int width;
        int columns;
        double tileWidth;
    };
    // Tiles are 112 to 200 wide with gaps of 6. Three need 3 x 112 + 12 = 348, so 347 gives two of
    // (347 - 6) / 2 = 170.5. Two need 230, so 229 gives one, held at 200. Below 112 not even one
    // fits.
    for (const Row row : {Row{2000, 3, 200}, Row{348, 3, 112}, Row{347, 2, 170.5}, Row{277, 2, 135.5}, Row{230, 2, 112},
             Row{229, 1, 200}, Row{111, 0, 0}}) {
        SCOPED_TRACE(row.width);
        grid.resize(row.width, grid.heightForWidth(row.width));
        const auto rects = grid.tileRects();
        // The list keeps one entry per item; a tile that is left out has a null rectangle.
        ASSERT_EQ(rects.size(), 6u);
        for (std::size_t i = 0; i < rects.size(); ++i) {
            // A dropped column takes its items with it and they do not move to another row: with
            // two columns, items 2 and 5 are missing.
            const bool shown = static_cast<int>(i % 3) < row.columns;
            EXPECT_EQ(!rects[i].isNull(), shown) << i;
            if (shown) {
                EXPECT_DOUBLE_EQ(rects[i].width(), row.tileWidth);
                EXPECT_LE(rects[i].right(), row.width);
            }
        }
    }
}

// A time is shown whole or left out; other values are cut in the middle.
TEST(MetadataTileGridWidget, TimesAreShownWholeOrNotAtAll)
{
    test::application();
    MetadataTileGridWidget grid;
    using K = TransportHeaderItem::Kind;
    const std::vector<TransportHeaderItem> times{{"tc-start", "Start", "01:00:00:00", K::neutral},
        {"tc-start", "Start", "01:00:00;00", K::warning}, {"duration", "Dur", "00:00:03.737", K::neutral},
        {"duration", "", "123:59:59.999", K::neutral}};
    for (const TransportHeaderItem& item : times) {
        bool cut = false;
        bool whole = false;
        // Sweeps the widths in steps of 1 so that the point where the text stops fitting is passed
        // whatever the font. At each width the value is either complete or empty.
        for (double width = 60; width <= 200; width += 1) {
            const QString shown = grid.shownValue(item, width);
            EXPECT_TRUE(shown.isEmpty() || shown.toStdString() == item.value)
                << item.value << " shows as " << shown.toStdString() << " in " << width;
            cut = cut || shown.isEmpty();
            whole = whole || !shown.isEmpty();
        }
        // Both outcomes must occur, or the check inside the loop could pass without the limit ever
        // being reached.
        EXPECT_TRUE(cut && whole) << item.value << ": the sweep passes where it stops fitting";
    }
    const QString counts = grid.shownValue({"counts", "", "120 tracks · 34,000 clips", K::neutral}, 112);
    EXPECT_TRUE(counts.contains(QChar(0x2026))) << counts.toStdString();
}

TEST(SessionNoticeStrip, WrapsTheDetailAndReadsTitleThenDetail)
{
    test::application();
    // The space at index 10 leaves a run of 389 characters without a break. The strip must grow
    // taller at 400 than at 4000 to hold it.
    SessionNoticeStrip strip({"Damaged file", std::string(400, 'x').replace(10, 1, " ") + " more words here", "Re-export"});
    EXPECT_EQ(strip.accessibleName().left(14), "Damaged file. ");
    EXPECT_EQ(strip.toolTip(), "Re-export");
    EXPECT_GT(strip.heightForWidth(400), strip.heightForWidth(4000));
}

// The header receives the deck and has it among its child widgets, so it also deletes it; that is
// why `deck` is a plain pointer. The driver and settings are declared earlier and so outlive both.
// `deck` must stay before `header`, whose constructor uses it.
struct DeckFixture {
    test::AppFirst app;
    QTemporaryDir dir;
    AppSettings settings{dir.filePath("deck.ini")};
    test::DriverWithTicker d;
    TransportModuleWidget* deck;
    TransportHeaderWidget header;
    std::vector<std::string> mainCommits;

    DeckFixture()
        : deck(new TransportModuleWidget(d.driver, settings))
        , header(deck, nullptr)
    {
        test::application();
    }

    // A stopped session in which play, seek and zoom are allowed. No meter drain is set, so a test
    // that wants the meter adds one.
    TransportDeckValues values()
    {
        TransportDeckValues v;
        v.canPlay = v.canSeek = v.canZoom = true;
        v.counterTexts = {"10:00:00:00", "00:00:00.000", "00:00:00:00", "00:00:00:00", "00:00:00:00"};
        v.mainCounterDescriptor = {MainCounterMode::timecode("25"), "TIMECODE", std::string("25")};
        v.onMainCounterCommit = [this](const std::string& t) { mainCommits.push_back(t); };
        return v;
    }
};

TEST(TransportDeck, ValuesReachEveryPartAndTheMeterOnlyWithADrain)
{
    DeckFixture f;
    auto v = f.values();
    f.deck->setValues(v);
    // The header is not shown in this test, so isVisible would be false for every part. isHidden
    // tells whether the deck itself hid the meter.
    EXPECT_TRUE(f.deck->masterMeter()->isHidden());
    EXPECT_TRUE(f.deck->transportControls()->button(TransportAction::play)->isEnabled());
    EXPECT_TRUE(f.deck->zoomControls()->key(0)->isEnabled());
    EXPECT_TRUE(f.deck->toggles()->key(1)->buttonStyle().isActive); // clip gain on by default
    EXPECT_FALSE(f.deck->toggles()->key(0)->buttonStyle().isActive);

    v.masterMeterDrain = MasterMeterDrain([] { return std::pair<float, float>{1.0f, 1.0f}; });
    v.isPlaying = true;
    v.subCounterMode = SubCounterMode::samples;
    f.deck->setValues(v);
    EXPECT_FALSE(f.deck->masterMeter()->isHidden());
    EXPECT_TRUE(f.deck->subCounter()->segment(SubCounterMode::samples)->isChecked());
}

TEST(TransportDeck, RenderedOffscreenShowsTheCounterTextAndTheMeterLevel)
{
    DeckFixture f;
    auto v = f.values();
    v.isPlaying = true;
    v.masterMeterDrain = MasterMeterDrain([] { return std::pair<float, float>{1.0f, 1.0f}; });
    f.deck->setValues(v);
    f.header.setMetadataItems(sixItems());
    f.header.resize(1600, 200);
    f.header.show();
    // Lets the pending layout work run, so the parts have their final places before they are
    // sampled.
    QApplication::processEvents();

    // These texts differ from the ones passed in by setValues, so finding them in the labels
    // proves that the tick reached both counters.
    f.d.driver->provider = [] {
        return TransportCounterTexts{"10:00:05:00", "00:00:05.000", "00:00:00:00", "00:00:00:00", "00:00:00:00"};
    };
    f.d.driver->setRunning(true);
    // One tick is enough for the meter too, as a rising level is shown at once.
    f.d.ticker->fire();
    EXPECT_EQ(f.deck->mainCounter()->digits()->label()->text(), "10:00:05:00");
    EXPECT_EQ(f.deck->subCounter()->label()->text(), "00:00:05.000");

    QImage image(f.header.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    f.header.render(&image);
    const Appearance appearance = appearanceOf(f.header);

    auto* digits = f.deck->mainCounter()->digits();
    // Child positions are relative to their parent, while the image covers the whole header, so
    // each sample area is mapped first.
    const QRect digitsRect(digits->mapTo(&f.header, QPoint(0, 0)), digits->size());
    EXPECT_GT(test::countNear(image, digitsRect, toQColor(deck_palette::counterDigits, appearance)), 50);

    // Full scale: the bar is coloured to its right end and carries the clip band.
    auto* meter = f.deck->masterMeter();
    const QPoint meterAt = meter->mapTo(&f.header, QPoint(0, 0));
    EXPECT_GT(test::countNear(image, QRect(meterAt + QPoint(289, 1), QSize(4, 5)),
                  toQColor(meter_palette::clip, appearance)),
        5);
    // A patch just left of the clip band, 42 pixels in size. It shows the last segment colour only
    // if the fill reaches this far.
    EXPECT_GT(test::countNear(image, QRect(meterAt + QPoint(272, 2), QSize(14, 3)),
                  toQColor(meter_palette::segmentColors[2]), 50),
        20);

    // Tiles sit between the Open key and the deck.
    EXPECT_FALSE(f.header.tiles()->isHidden());
    EXPECT_GT(f.header.tiles()->mapTo(&f.header, QPoint(0, 0)).x(), f.header.openButton()->geometry().right());
    EXPECT_LT(f.header.tiles()->mapTo(&f.header, QPoint(0, 0)).x(), f.deck->mapTo(&f.header, QPoint(0, 0)).x());
}

// Follows a typed time through the assembled deck: a click opens the main counter's field, Return
// commits, and the handler given in the values receives the text unchanged.
TEST(TransportDeck, TypedEntryInTheMainCounterReachesTheWindowsHandler)
{
    DeckFixture f;
    f.deck->setValues(f.values());
    f.header.resize(1600, 200);
    f.header.show();
    QApplication::processEvents();
    QTest::mouseClick(f.deck->mainCounter(), Qt::LeftButton, {}, QPoint(30, 30));
    auto* field = f.deck->mainCounter()->digits()->field();
    field->selectAll();
    QTest::keyClicks(field, "10:00:05:00");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(f.mainCommits, std::vector<std::string>{"10:00:05:00"});
}

// The open key works without any values having been passed to the deck, and an empty item list
// hides the tile grid as a whole.
TEST(TransportHeader, OpenKeyAndNoTiles)
{
    DeckFixture f;
    int opens = 0;
    f.header.setOnOpenAAF([&] { ++opens; });
    f.header.openButton()->click();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(f.header.openButton()->toolTip(), "Open an AAF file (Ctrl+O)");
    EXPECT_EQ(f.header.openButton()->size(), QSize(112, 72));
    f.header.setMetadataItems({});
    EXPECT_TRUE(f.header.tiles()->isHidden());
}

} // namespace
} // namespace turnvale
