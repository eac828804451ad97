#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"

#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerFades.h"
#include "Keelson/model/WalkerSegments.h"
#include "Keelson/model/WalkerSourcesDetail.h"
#include "Keelson/model/WalkerTracks.h"
#include "Keelson/model/ComponentPath.h"

// The walker's value helpers and the clip-list rules that work on plain
// dictionaries.
namespace keelson {
namespace {

using testsupport::Json;

Json json(const char* text) { return Json::parse(text); }

// The visit sets must answer exactly as a plain set would, through the switch
// from in-line keys to the table, its growth, the key that marks free slots,
// and clears of both a small and a large table.
TEST(WalkerHelpersTest, FlatKeySetAnswersAsASet) {
    FlatKeySet flat;
    std::set<std::uint32_t> model;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state;
    };
    for (const std::size_t count : {5u, 9u, 200u, 5000u, 3u}) {
        flat.clear();
        model.clear();
        for (std::size_t i = 0; i < count * 3; ++i) {
            // Small keys repeat often; the free-slot marker and zero come up too.
            const std::uint32_t pick = next();
            const std::uint32_t key = pick % 7 == 0   ? 0xFFFFFFFFu
                                      : pick % 11 == 0 ? 0u
                                                       : static_cast<std::uint32_t>(pick % (count + 1));
            ASSERT_EQ(flat.insert(key), model.insert(key).second) << "key " << key << " of " << count;
        }
    }
}

// Room reserved before, between or after inserts (from in-line keys, a
// table, or a table kept by a clear) changes no answer.
TEST(WalkerHelpersTest, FlatKeySetAnswersAsASetAcrossReserves) {
    struct Case {
        std::size_t before;  // keys inserted before the reserve
        std::size_t reserve;
        std::size_t after;   // keys inserted after it
    };
    const Case cases[] = {{0, 400, 900}, {5, 400, 900}, {20, 3, 50}, {40, 2000, 3000}, {300, 40, 10}};
    FlatKeySet flat;
    std::uint32_t state = 777;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state;
    };
    for (const Case& c : cases) {
        flat.clear();
        std::set<std::uint32_t> model;
        const auto insertSome = [&](std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t pick = next();
                const std::uint32_t key = pick % 13 == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(pick % (count + 1));
                ASSERT_EQ(flat.insert(key), model.insert(key).second) << "key " << key << " reserving " << c.reserve;
            }
        };
        insertSome(c.before);
        flat.reserve(c.reserve);
        insertSome(c.after);
        // Every key is still there, and nothing else is.
        for (const std::uint32_t key : model) ASSERT_FALSE(flat.insert(key)) << key;
        ASSERT_TRUE(flat.insert(0xFFFFFFFEu) == !model.contains(0xFFFFFFFEu));
    }
}

// Several keys looked up in one pass find what find() finds for each, from
// any position, and nothing for missing keys or for values that are no map.
TEST(WalkerHelpersTest, FindEachAnswersAsFindForEveryKey) {
    DocumentDictionary dictionary;
    const DictionaryArena::Scope scope(&dictionary.arena());
    const std::array<DictKey, 3> keys{"master_mob_id"_key, "channel"_key, "rendered_effect"_key};
    const std::vector<std::vector<const char*>> layouts = {
        {},
        {"channel"},
        {"rendered_effect", "name", "channel", "master_mob_id"},
        {"a", "b", "c", "d", "e", "master_mob_id", "f", "g", "h", "i", "j", "k", "l", "channel"},
        {"master_mob_id", "channel", "rendered_effect", "extra"},
    };
    for (const auto& layout : layouts) {
        DictValue map = DictValue::map();
        std::int64_t value = 0;
        for (const char* key : layout) map[DictKey::fromText(key)] = ++value;
        const std::array<const DictValue*, 3> found = walkerdetail::findEach(std::as_const(map), keys);
        const std::array<DictValue*, 3> mutableFound = walkerdetail::findEach(map, keys);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(found[i], std::as_const(map).find(keys[i])) << keys[i].text() << " of " << layout.size();
            EXPECT_EQ(mutableFound[i], found[i]);
        }
    }
    const DictValue notAMap = DictValue::list();
    for (const DictValue* found : walkerdetail::findEach(notAMap, keys)) EXPECT_EQ(found, nullptr);
}

// Component paths keep a few levels in place and the rest on the heap: each
// length across that switch must hold exactly the positions appended.
TEST(WalkerHelpersTest, ComponentPathsKeepEveryPositionAcrossTheInPlaceLimit) {
    ComponentPath path;
    std::vector<std::int64_t> model;
    for (std::int64_t position = 0; position < 12; ++position) {
        const ComponentPath deeper = appendedPath(path, position * 7 - 3);
        model.push_back(position * 7 - 3);
        ASSERT_EQ(std::vector<std::int64_t>(deeper.begin(), deeper.end()), model) << "length " << model.size();
        // The shorter path is left as it was, and copies compare equal.
        EXPECT_EQ(path.size(), model.size() - 1);
        const ComponentPath copy = deeper;
        EXPECT_EQ(copy, deeper);
        EXPECT_EQ(ComponentPath(std::span<const std::int64_t>(model)), deeper);
        path = deeper;
    }
}

TEST(WalkerHelpersTest, RationalDictionaryReducesWithSignOnNumerator) {
    struct Row {
        std::int32_t num, den;
        std::int64_t wantNum, wantDen;
    };
    const std::vector<Row> rows = {
        {48000, 1, 48000, 1}, {30000, -1001, -30000, 1001}, {0, 5, 0, 1},   {10, 0, 10, 0},
        {0, 0, 0, 0},         {-6, -4, 3, 2},               {6, -4, -3, 2},
        // The most negative 32-bit values must not overflow when negated.
        {std::numeric_limits<std::int32_t>::min(), -1, 2147483648LL, 1},
    };
    for (const Row& row : rows) {
        const std::optional<Json> out = rationalDictionary(AAFRational{row.num, row.den});
        ASSERT_TRUE(out);
        EXPECT_EQ(out->at("num"), row.wantNum) << row.num << "/" << row.den;
        EXPECT_EQ(out->at("den"), row.wantDen) << row.num << "/" << row.den;
    }
    EXPECT_FALSE(rationalDictionary(std::nullopt));
}

TEST(WalkerHelpersTest, RoundToNineSignificantDigits) {
    struct Row {
        double in;
        double want;
    };
    const std::vector<Row> rows = {
        {1.0 / 3.0, 0.333333333}, {123456789012.0, 123456789000.0}, {-2.0 / 3.0, -0.666666667},
        {0.0, 0.0},               {1e30, 1e30},
        // Tiny magnitudes round to zero instead of turning into NaN.
        {1e-305, 0.0},            {-4.9e-324, 0.0},
    };
    for (const Row& row : rows) {
        const std::optional<double> out = roundToSignificantDigits(row.in);
        ASSERT_TRUE(out) << row.in;
        EXPECT_DOUBLE_EQ(*out, row.want) << row.in;
    }
    EXPECT_FALSE(roundToSignificantDigits(std::nullopt));
    EXPECT_FALSE(roundToSignificantDigits(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(roundToSignificantDigits(std::numeric_limits<double>::infinity()));
}

TEST(WalkerHelpersTest, DatesPrintAsUTCWholeSeconds) {
    using namespace std::chrono;
    const AAFTimePoint date = sys_days{year{2021} / 6 / 1} + hours{12} + seconds{7} + microseconds{999999};
    EXPECT_EQ(formatISO8601UTC(date), "2021-06-01T12:00:07Z");
    EXPECT_FALSE(formatISO8601UTC(std::nullopt));
}

TEST(WalkerHelpersTest, MixedRateRescaleRoundsHalvesAwayFromZero) {
    struct Row {
        std::int64_t start;
        AAFRational slot, mixed;
        std::int64_t want;
    };
    const std::vector<Row> rows = {
        {44100, {48000, 1}, {44100, 1}, 48000},
        {1, {48000, 1}, {44100, 1}, 1},   // 1.088 -> 1
        {-3, {48000, 1}, {44100, 1}, -3}, // -3.265 -> -3
        {0, {48000, 1}, {44100, 1}, 0},
        {100, {0, 1}, {44100, 1}, 100},   // a zero rate term leaves it alone
        {1, {3, 1}, {2, 1}, 2},           // 1.5 -> 2
        {-1, {3, 1}, {2, 1}, -2},         // -1.5 -> -2
        // Products past 64 bits saturate rather than wrap.
        {std::numeric_limits<std::int64_t>::max(), {48000, 1}, {1, 1}, std::numeric_limits<std::int64_t>::max()},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(rescaleMixedRateStart(row.start, row.slot, row.mixed), row.want) << row.start;
    }
}

Json clip(std::int64_t start, std::int64_t duration, std::int64_t sourceStart = 0) {
    Json c = Json::object();
    c["component_path"] = Json::array({start});
    c["timeline_start_edit_units"] = start;
    c["timeline_duration_edit_units"] = duration;
    c["source_start_edit_units"] = sourceStart;
    return c;
}

TEST(WalkerHelpersTest, ProToolsFadeAndEditClipsFoldIntoNeighbours) {
    struct Row {
        std::string name;
        bool fade;
        Json before, piece, after;
        bool absorbed;
        std::int64_t beforeDuration, afterStart, afterDuration, afterSource;
    };
    const std::vector<Row> rows = {
        // A [0,100), F [100,110), B [110,200) from 50: both neighbours take F.
        {"fade touching both", true, clip(0, 100), clip(100, 10), clip(110, 90, 50), true, 110, 100, 100, 40},
        // A sample-accurate edit goes to the previous clip only.
        {"edit touching both", false, clip(0, 100), clip(100, 10), clip(110, 90, 50), true, 110, 110, 90, 50},
        // An edit with a gap before it goes to the next clip.
        {"edit touching next", false, clip(0, 90), clip(100, 10), clip(110, 90, 50), true, 90, 100, 100, 40},
        // Gaps on both sides: nothing absorbed.
        {"fade touching none", true, clip(0, 90), clip(100, 10), clip(120, 80), false, 90, 120, 80, 0},
    };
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

TEST(WalkerHelpersTest, AbsorbedRecordsKeepOlderOnesFirst) {
    Json receiver = clip(0, 100);
    Json inner = clip(100, 5);
    inner = testsupport::edited(
        inner, [](DictValue& value) { recordAbsorbedComponent(value, testsupport::toDictValue(clip(105, 5))); });
    receiver = testsupport::edited(
        receiver, [&](DictValue& value) { recordAbsorbedComponent(value, testsupport::toDictValue(inner)); });
    EXPECT_EQ(receiver.at("_absorbed_components"),
              json(R"([{"component_path":[105],"timeline_start_edit_units":105,"timeline_duration_edit_units":5},
                       {"component_path":[100],"timeline_start_edit_units":100,"timeline_duration_edit_units":5}])"));
}

TEST(WalkerHelpersTest, CrossfadesPairWithTheClipsAroundTheOverlap) {
    struct Row {
        std::string name;
        Json clips;
        std::int64_t previous, next;
    };
    // The fade record stands at 100, the end of the overlap, and lasts 20.
    const std::vector<Row> rows = {
        {"overlapping clips", Json::array({clip(0, 100), clip(80, 100)}), 1, 2},
        {"butt-joined clips", Json::array({clip(0, 100), clip(120, 100)}), 1, 2},
        {"nothing after", Json::array({clip(0, 100)}), 1, 0},
        {"nothing before", Json::array({clip(150, 10)}), 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json track = Json::object();
        track["crossfades"] = json(R"([{"previous_clip_index":0,"next_clip_index":0,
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

TEST(WalkerHelpersTest, ValuesAsDoubles) {
    EXPECT_EQ(doubleValue(AAFValue(AAFValue::UInt64{std::numeric_limits<std::uint64_t>::max()})), 18446744073709551615.0);
    EXPECT_EQ(doubleValue(AAFValue(AAFValue::Int16{-3})), -3.0);
    EXPECT_EQ(doubleValue(AAFValue(AAFValue::Rational{1, 4})), 0.25);
    EXPECT_FALSE(doubleValue(AAFValue(AAFValue::Rational{1, 0})));
    EXPECT_FALSE(doubleValue(AAFValue(AAFValue::Bool{true})));
    const std::vector<std::pair<std::string, AAFValue>> properties = {
        {"PP_IN_TANGENT_POS_U", AAFValue(AAFValue::Utf16String{"x"})},
        {"PP_IN_TANGENT_POS_U", AAFValue(AAFValue::Int32{4})},
    };
    // The first pair of that name decides, even when it is not a number.
    EXPECT_FALSE(pointPropertyNumber("PP_IN_TANGENT_POS_U", properties));
}

} // namespace
} // namespace keelson
