/*
 * Checks how short clips that stand for a rendered fade or a sample-accurate edit are folded into
 * the clips beside them, and how crossfades are then tied to those clips. The first test builds
 * whole turnover files and walks them from end to end. The others call the folding, recording and
 * pairing functions directly on hand-made clip records, converting between Json and DictValue
 * because those functions change DictValue maps in place.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Keelson/model/AAFTestFile.h"
#include "tests/support/DictionaryJson.h"
#include "tests/support/FadeClipTurnover.h"
#include "tests/support/WalkerWalk.h"

#include "Keelson/model/WalkerTracks.h"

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
    // Each row starts from the same turnover, with the cut at 1000, a fade of 100 and a tail of
    // 900, and its edit changes at most one property, so a different result comes from that
    // property alone.
    const auto with = [](auto edit) {
        testsupport::FadeClipTurnover turnover;
        turnover.cut = 1000;
        turnover.fade = 100;
        turnover.tail = 900;
        edit(turnover);
        return turnover;
    };
    // Two clips mean the middle one was folded away, three that it stayed an ordinary clip. A
    // sample-accurate edit is folded too but leaves no crossfade, which is why the count and the
    // flag are separate columns.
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
        // With the cut at 1000 and a span of 100, the first clip now runs to 1100 while the second
        // starts at 1000, so they overlap over 1000 to 1100.
        const std::int64_t span = row.turnover.fade;
        const std::int64_t end = row.turnover.cut + span;
        EXPECT_EQ(a["timeline_duration_edit_units"], end);
        EXPECT_EQ(b["timeline_start_edit_units"], row.turnover.cut);
        // The kind of each fade is spelled like the key that holds it, so one string serves for
        // both lookup and comparison.
        for (const auto& [clip, key] : {std::pair{a, "fade_out"}, std::pair{b, "fade_in"}}) {
            const Json& fade = clip[key];
            EXPECT_EQ(fade["present"], true) << key;
            EXPECT_EQ(fade["kind"], key);
            EXPECT_EQ(fade["duration_edit_units"], span) << key;
            EXPECT_EQ(fade["interpolation"], "linear") << key;
        }
        ASSERT_EQ(track["crossfades"].size(), 1u);
        const Json& crossfade = track["crossfades"][0];
        // Clip indices in crossfade records count from one, so 1 and 2 mean clips[0] and clips[1].
        EXPECT_EQ(crossfade["previous_clip_index"], 1);
        EXPECT_EQ(crossfade["next_clip_index"], 2);
        EXPECT_EQ(crossfade["fade"]["kind"], "crossfade");
        EXPECT_EQ(crossfade["fade"]["interpolation"], "linear");
        // The crossfade's start is the end of the overlap, 1100 in the plain case, not the 1000
        // where the overlap begins.
        EXPECT_EQ(crossfade["fade"]["timeline_start_edit_units"], end);
        EXPECT_EQ(crossfade["fade"]["duration_edit_units"], span);
        // Integer division rounds down, so the odd length of 101 puts the cut point at 50.
        EXPECT_EQ(crossfade["fade"]["cut_point_edit_units"], span / 2);
        EXPECT_EQ(crossfade["fade"]["previous_clip_index"], 1);
        EXPECT_EQ(crossfade["fade"]["next_clip_index"], 2);
    }
}

// A clip record of the clip list, as the walker writes it.
Json clipRecord(std::int64_t start, std::int64_t duration, std::int64_t sourceStart = 0) {
    Json c = Json::object();
    // The path is made from the start alone, which lets a test tell from the path which record was
    // absorbed.
    c["component_path"] = Json::array({start});
    c["timeline_start_edit_units"] = start;
    c["timeline_duration_edit_units"] = duration;
    c["source_start_edit_units"] = sourceStart;
    return c;
}

TEST(WalkerProToolsTest, FadeAndEditClipsFoldIntoNeighbours) {
    struct Row {
        std::string name;
        bool fade;
        Json before, piece, after;
        bool absorbed;
        std::int64_t beforeDuration, afterStart, afterDuration, afterSource;
    };
    // When the next clip takes a piece of 10, its start and source start move back by 10 and its
    // duration grows by 10: start 110 becomes 100, duration 90 becomes 100, source 50 becomes 40.
    // Its old material thus stays at the same timeline position. The previous clip only grows in
    // duration.
    const std::vector<Row> rows = {
        // A [0,100), F [100,110), B [110,200) from 50: both neighbours take F.
        {"fade touching both", true, clipRecord(0, 100), clipRecord(100, 10), clipRecord(110, 90, 50), true, 110, 100, 100, 40},
        // A sample-accurate edit goes to the previous clip only.
        {"edit touching both", false, clipRecord(0, 100), clipRecord(100, 10), clipRecord(110, 90, 50), true, 110, 110, 90, 50},
        // An edit with a gap before it goes to the next clip.
        {"edit touching next", false, clipRecord(0, 90), clipRecord(100, 10), clipRecord(110, 90, 50), true, 90, 100, 100, 40},
        // Gaps on both sides: nothing absorbed.
        {"fade touching none", true, clipRecord(0, 90), clipRecord(100, 10), clipRecord(120, 80), false, 90, 120, 80, 0},
    };
    // The row is copied because the folded clips are written back into it before the checks.
    for (Row row : rows) {
        SCOPED_TRACE(row.name);
        DictValue before = testsupport::toDictValue(row.before);
        DictValue after = testsupport::toDictValue(row.after);
        const DictValue piece = testsupport::toDictValue(row.piece);
        const bool absorbed = row.fade ? absorbFadeClip(&before, piece, &after)
                                       : absorbSampleAccurateEditClip(&before, piece, &after);
        row.before = before;
        row.after = after;
        EXPECT_EQ(absorbed, row.absorbed);
        EXPECT_EQ(row.before.at("timeline_duration_edit_units"), row.beforeDuration);
        EXPECT_EQ(row.after.at("timeline_start_edit_units"), row.afterStart);
        EXPECT_EQ(row.after.at("timeline_duration_edit_units"), row.afterDuration);
        EXPECT_EQ(row.after.at("source_start_edit_units"), row.afterSource);
    }
}

// The record at 105 is absorbed into the one at 100, which is then absorbed into the receiver. The
// receiver ends up with a flat list, 105 before 100: what a record had already absorbed comes
// ahead of the record itself. An entry keeps only path, start and duration, so the source start is
// dropped.
TEST(WalkerProToolsTest, AbsorbedRecordsKeepOlderOnesFirst) {
    Json receiver = clipRecord(0, 100);
    Json inner = clipRecord(100, 5);
    inner = testsupport::edited(
        inner, [](DictValue& value) { recordAbsorbedComponent(value, testsupport::toDictValue(clipRecord(105, 5))); });
    receiver = testsupport::edited(
        receiver, [&](DictValue& value) { recordAbsorbedComponent(value, testsupport::toDictValue(inner)); });
    EXPECT_EQ(receiver.at("_absorbed_components"),
              Json::parse(R"([{"component_path":[105],"timeline_start_edit_units":105,"timeline_duration_edit_units":5},
                       {"component_path":[100],"timeline_start_edit_units":100,"timeline_duration_edit_units":5}])"));
}

TEST(WalkerProToolsTest, CrossfadesPairWithTheClipsAroundTheOverlap) {
    struct Row {
        std::string name;
        Json clips;
        std::int64_t previous, next;
    };
    // The fade record stands at 100, the end of the overlap, and lasts 20.
    const std::vector<Row> rows = {
        {"overlapping clips", Json::array({clipRecord(0, 100), clipRecord(80, 100)}), 1, 2},
        {"butt-joined clips", Json::array({clipRecord(0, 100), clipRecord(120, 100)}), 1, 2},
        {"nothing after", Json::array({clipRecord(0, 100)}), 1, 0},
        {"nothing before", Json::array({clipRecord(150, 10)}), 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json track = Json::object();
        // Both outer indices start at zero and the inner fade has none, so the pairing has to fill
        // in the outer pair and add the inner one.
        track["crossfades"] = Json::parse(R"([{"previous_clip_index":0,"next_clip_index":0,
            "fade":{"timeline_start_edit_units":100,"duration_edit_units":20}}])");
        track = testsupport::edited(track, [&](DictValue& value) {
            pairCrossfadesWithClips(value, testsupport::toDictValue(row.clips));
        });
        const Json& crossfade = track.at("crossfades")[0];
        EXPECT_EQ(crossfade.at("previous_clip_index"), row.previous);
        EXPECT_EQ(crossfade.at("next_clip_index"), row.next);
        EXPECT_EQ(crossfade.at("fade").at("previous_clip_index"), row.previous);
        EXPECT_EQ(crossfade.at("fade").at("next_clip_index"), row.next);
    }
}

} // namespace
} // namespace keelson
