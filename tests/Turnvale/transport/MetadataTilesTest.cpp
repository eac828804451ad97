/*
 * Checks how header items are cut into rows of tiles, which caption, help text and colours a tile
 * gets, and what a session notice reads out to assistive technology.
 */
#include "Turnvale/transport/MetadataTiles.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace turnvale {
namespace {

TransportHeaderItem item(std::string id, std::string label = "L", TransportHeaderItem::Kind kind = TransportHeaderItem::Kind::neutral)
{
    return {std::move(id), std::move(label), "v", kind};
}

TEST(MetadataTiles, RowsAreCutInOrder)
{
    EXPECT_TRUE(metadataTileRows({}, 3).empty());
    const auto rows = metadataTileRows({item("a"), item("b"), item("c"), item("d")}, 3);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size(), 3u);
    ASSERT_EQ(rows[1].size(), 1u);
    EXPECT_EQ(rows[1][0].id, "d");
    // Six items at three a row fill two rows exactly, so no empty third row may follow.
    const auto six = metadataTileRows({item("a"), item("b"), item("c"), item("d"), item("e"), item("f")}, 3);
    EXPECT_EQ(six.size(), 2u);
    EXPECT_EQ(six[1].back().id, "f");
    // A column count of zero still gives rows: two items come out as two.
    EXPECT_EQ(metadataTileRows({item("a"), item("b")}, 0).size(), 2u);
}

TEST(MetadataTiles, CaptionHelpAndColours)
{
    const TransportHeaderItem start{"tc-start", "Start", "10:00:00:00", TransportHeaderItem::Kind::ready};
    EXPECT_EQ(tileCaption(start), "START");
    EXPECT_EQ(tileHelp(start), "Start 10:00:00:00");
    const TransportHeaderItem bare{"counts", "", "12 tracks", TransportHeaderItem::Kind::neutral};
    // With an empty label the help is the value alone, with no leading space.
    EXPECT_EQ(tileHelp(bare), "12 tracks");
    EXPECT_FALSE(tileDotColor(TransportHeaderItem::Kind::neutral));
    EXPECT_EQ(tileDotColor(TransportHeaderItem::Kind::ready), deck_palette::playingDot);
    EXPECT_EQ(tileValueColor(TransportHeaderItem::Kind::error), deck_palette::errorRed);
    EXPECT_EQ(tileValueColor(TransportHeaderItem::Kind::warning), deck_palette::warningAmber);
    EXPECT_EQ(tileValueColor(TransportHeaderItem::Kind::ready), deck_palette::strongText);
}

TEST(SessionNotice, AccessibilityLabel)
{
    // Only the first two strings are read out: the first gains a full stop, the second brings its
    // own.
    EXPECT_EQ(noticeAccessibilityLabel({"Damaged file", "Two clips were skipped.", "Re-export"}),
        "Damaged file. Two clips were skipped.");
}

} // namespace
} // namespace turnvale
