/*
 * Checks the enabled state, symbols and texts that transportButtonFaces derives for the buttons
 * from four flags: playing, playable, seekable and looping, in that order.
 */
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
    // Faces are told apart by position, 4 being stop and 5 play, so a new order would break those
    // who index them.
    EXPECT_EQ(faces[5].help, "Play (Space) — open an AAF first");
    EXPECT_EQ(faces[4].help, "Stop playback (Space) — open an AAF first");
}

TEST(TransportControls, SeekableButNotPlayable)
{
    const auto faces = transportButtonFaces({false, false, true, false});
    // Being seekable is enough for the first four faces, while stop and play need more than that.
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
    // Looping changes the value, the loop mark and the help; the symbol and label depend on
    // playing alone.
    const Case cases[] = {
        {false, false, "play.fill", "Play", "", "Play (Space)"},
        {false, true, "pause.fill", "Pause", "", "Pause playback (Space)"},
        {true, false, "play.fill", "Play", "Loop enabled", "Play (Space) — looping (Ctrl+L)"},
        {true, true, "pause.fill", "Pause", "Loop enabled", "Pause (Space) — looping (Ctrl+L)"},
    };
    for (const Case& c : cases) {
        const auto play = transportButtonFaces({c.playing, true, true, c.loop})[5];
        EXPECT_EQ(play.symbol, c.symbol);
        EXPECT_EQ(play.showsLoopMark, c.loop);
        EXPECT_EQ(play.style.isActive, c.playing);
        EXPECT_EQ(play.accessibilityLabel, c.label);
        EXPECT_EQ(play.accessibilityValue, c.value);
        EXPECT_EQ(play.help, c.help);
        // The face keeps this tint while playing too; it is transportButtonColors that puts the
        // active glyph colour in its place.
        EXPECT_EQ(play.style.neutralGlyphTint, deck_palette::transportPlayTint);
    }
}

} // namespace
} // namespace turnvale
