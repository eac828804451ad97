#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Keelson/model/AAFTestFile.h"
#include "tests/support/DictionaryJson.h"
#include "tests/support/FadeClipTurnover.h"
#include "tests/support/WalkerWalk.h"

namespace keelson {
namespace {

using testsupport::Json;

// A fade clip folded into both neighbours leaves them overlapping over its span;
// they get the crossfade it was the render of: a linear fade-out and fade-in over
// the span, and a crossfade record paired with the two. A fade clip of another
// product, one named otherwise, or a sample-accurate edit gets none.
TEST(WalkerProToolsTest, AFadeClipFoldedIntoBothNeighboursBecomesTheirCrossfade) {
    struct Row {
        const char* what;
        testsupport::FadeClipTurnover turnover;
        std::size_t clips;
        bool crossfade;
    };
    const auto with = [](auto edit) {
        testsupport::FadeClipTurnover turnover;
        turnover.cut = 1000;
        turnover.fade = 100;
        turnover.tail = 900;
        edit(turnover);
        return turnover;
    };
    const std::vector<Row> rows = {
        {"Pro Tools fade clip", with([](auto&) {}), 2, true},
        {"localised fade clip", with([](auto& t) { t.fadeName = "Fondu "; }), 2, true},
        {"odd length", with([](auto& t) { t.fade = 101; }), 2, true},
        {"sample-accurate edit", with([](auto& t) { t.fadeName = "Sample accurate edit"; }), 2, false},
        {"ordinary clip", with([](auto& t) { t.fadeName = "Fade"; }), 3, false},
        {"another product", with([](auto& t) { t.product = "Cutter"; }), 3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto opened = modeltest::openBytes(row.turnover.build());
        const Json dictionary = testsupport::walkWholeDocument(opened.doc());
        ASSERT_EQ(dictionary["tracks"].size(), 1u);
        const Json& track = dictionary["tracks"][0];
        ASSERT_EQ(track["clips"].size(), row.clips);
        const Json& a = track["clips"][0];
        const Json& b = track["clips"][1];
        if (!row.crossfade) {
            EXPECT_EQ(a["fade_out"]["present"], false);
            EXPECT_EQ(b["fade_in"]["present"], false);
            EXPECT_TRUE(track["crossfades"].empty());
            continue;
        }
        const std::int64_t span = row.turnover.fade;
        const std::int64_t end = row.turnover.cut + span;
        EXPECT_EQ(a["timeline_duration_edit_units"], end);
        EXPECT_EQ(b["timeline_start_edit_units"], row.turnover.cut);
        for (const auto& [clip, key] : {std::pair{a, "fade_out"}, std::pair{b, "fade_in"}}) {
            const Json& fade = clip[key];
            EXPECT_EQ(fade["present"], true) << key;
            EXPECT_EQ(fade["kind"], key);
            EXPECT_EQ(fade["duration_edit_units"], span) << key;
            EXPECT_EQ(fade["interpolation"], "linear") << key;
        }
        ASSERT_EQ(track["crossfades"].size(), 1u);
        const Json& crossfade = track["crossfades"][0];
        EXPECT_EQ(crossfade["previous_clip_index"], 1);
        EXPECT_EQ(crossfade["next_clip_index"], 2);
        EXPECT_EQ(crossfade["fade"]["kind"], "crossfade");
        EXPECT_EQ(crossfade["fade"]["interpolation"], "linear");
        EXPECT_EQ(crossfade["fade"]["timeline_start_edit_units"], end);
        EXPECT_EQ(crossfade["fade"]["duration_edit_units"], span);
        EXPECT_EQ(crossfade["fade"]["cut_point_edit_units"], span / 2);
        EXPECT_EQ(crossfade["fade"]["previous_clip_index"], 1);
        EXPECT_EQ(crossfade["fade"]["next_clip_index"], 2);
    }
}

} // namespace
} // namespace keelson
