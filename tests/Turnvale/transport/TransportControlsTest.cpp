#include "Turnvale/transport/MetadataTiles.h"
#include "Turnvale/transport/TransportControls.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

TEST(TransportControls, NoDocumentDisablesEverythingWithTheSuffix)
{
    const auto faces = transportButtonFaces({});
    for (const auto& f : faces) {
        EXPECT_FALSE(f.enabled) << f.accessibilityLabel;
        EXPECT_TRUE(f.help.ends_with(" — open an AAF first")) << f.help;
    }
    EXPECT_EQ(faces[5].help, "Play (Space) — open an AAF first");
    EXPECT_EQ(faces[4].help, "Stop playback (Space) — open an AAF first");
}

TEST(TransportControls, SeekableButNotPlayable)
{
    const auto faces = transportButtonFaces({false, false, true, false});
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(faces[static_cast<std::size_t>(i)].enabled);
        EXPECT_FALSE(faces[static_cast<std::size_t>(i)].help.ends_with("first"));
    }
    EXPECT_FALSE(faces[4].enabled);
    EXPECT_FALSE(faces[5].enabled);
    EXPECT_EQ(faces[1].help, "Rewind 5 seconds");
}

TEST(TransportControls, PlayButtonByLoopAndPlaying)
{
    struct Case {
        bool loop;
        bool playing;
        const char* symbol;
        const char* label;
        const char* value;
        const char* help;
    };
    const Case cases[] = {
        {false, false, "play.fill", "Play", "", "Play (Space)"},
        {false, true, "pause.fill", "Pause", "", "Pause playback (Space)"},
        {true, false, "play.fill", "Play", "Loop enabled", "Play (Space) — looping (⌘L)"},
        {true, true, "pause.fill", "Pause", "Loop enabled", "Pause (Space) — looping (⌘L)"},
    };
    for (const Case& c : cases) {
        const auto play = transportButtonFaces({c.playing, true, true, c.loop})[5];
        EXPECT_EQ(play.symbol, c.symbol);
        EXPECT_EQ(play.showsLoopMark, c.loop);
        EXPECT_EQ(play.style.isActive, c.playing);
        EXPECT_EQ(play.accessibilityLabel, c.label);
        EXPECT_EQ(play.accessibilityValue, c.value);
        EXPECT_EQ(play.help, c.help);
        EXPECT_EQ(play.style.neutralGlyphTint, deck_palette::transportPlayTint);
    }
}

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
    const auto six = metadataTileRows({item("a"), item("b"), item("c"), item("d"), item("e"), item("f")}, 3);
    EXPECT_EQ(six.size(), 2u);
    EXPECT_EQ(six[1].back().id, "f");
    EXPECT_EQ(metadataTileRows({item("a"), item("b")}, 0).size(), 2u);
}

TEST(MetadataTiles, CaptionHelpAndColours)
{
    const TransportHeaderItem start{"tc-start", "Start", "10:00:00:00", TransportHeaderItem::Kind::ready};
    EXPECT_EQ(tileCaption(start), "START");
    EXPECT_EQ(tileHelp(start), "Start 10:00:00:00");
    const TransportHeaderItem bare{"counts", "", "12 tracks", TransportHeaderItem::Kind::neutral};
    EXPECT_EQ(tileHelp(bare), "12 tracks");
    EXPECT_FALSE(tileDotColor(TransportHeaderItem::Kind::neutral));
    EXPECT_EQ(tileDotColor(TransportHeaderItem::Kind::ready), deck_palette::playingDot);
    EXPECT_EQ(tileValueColor(TransportHeaderItem::Kind::error), deck_palette::errorRed);
    EXPECT_EQ(tileValueColor(TransportHeaderItem::Kind::warning), deck_palette::warningAmber);
    EXPECT_EQ(tileValueColor(TransportHeaderItem::Kind::ready), deck_palette::strongText);
}

TEST(SessionNotice, AccessibilityLabel)
{
    EXPECT_EQ(noticeAccessibilityLabel({"Damaged file", "Two clips were skipped.", "Re-export"}),
        "Damaged file. Two clips were skipped.");
}

} // namespace
} // namespace turnvale
