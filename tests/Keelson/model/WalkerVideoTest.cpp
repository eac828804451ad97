/*
 * Builds small picture compositions and checks the JSON that Walker::walkVideoTracks returns for
 * them. The fixture's constructor registers the definitions and the master mob that clips name,
 * helper methods make the timeline objects, and walk() adds the composition, opens the file and
 * walks it in one step. The cases cover slot numbering, positions around transitions, operations,
 * speed maps, nested scopes and descent limits. The last test patches the built bytes, so it opens
 * and walks the file itself.
 */
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"

#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerVideo.h"
#include "tests/support/WalkerSourcesFixture.h"
#include "tests/Keelson/model/ModelTestValues.h"

namespace keelson {
namespace {

using testsupport::Json;

using namespace walkertest;
using modeltest::cls::interpolationDef;
using modeltest::cls::operationDef;
using modeltest::cls::parameterDef;
using testsupport::testAUID;
using testsupport::testMobID;
using K = AAFClassKind;
using testsupport::CFBBuilder;

using keelson::test::rationalType;
// The constructor ties this ID to the name ControlPointPointProperties and point() writes its
// tagged values under it, so both must use the same constant.
constexpr std::uint16_t pointPropertiesPID = 0xFFF0;

using keelson::test::rational;

// Writes numerator and denominator as 32-bit little-endian values: 1/2 becomes 01 00 00 00 02 00
// 00 00. The bytes are taken from an unsigned copy, so a negative number keeps its two's
// complement pattern and -2 starts with FE FF FF FF.
std::vector<std::uint8_t> rationalBytes(std::int32_t num, std::int32_t den) {
    std::vector<std::uint8_t> b;
    for (std::int32_t v : {num, den}) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    return b;
}

class WalkerVideoTest : public ::testing::Test {
protected:
    const AUID speedRatioID = testAUID(0x40);
    const AUID speedMapID = testAUID(0x41);
    const AUID namedOpID = testAUID(0x42);
    const AUID otherOpID = testAUID(0x43);
    const AUID cubicID = testAUID(0x44);
    const MobID clipTarget = testMobID(0x50);

    WalkerVideoTest() {
        auto& file = f.file;
        file.addDefinition(DefinitionSet::parameterDefinitions, parameterDef, speedRatioID, "Speed Ratio");
        file.addDefinition(DefinitionSet::parameterDefinitions, parameterDef, speedMapID, "PARAM_SPEED_MAP_U");
        file.addDefinition(DefinitionSet::operationDefinitions, operationDef, namedOpID, "Motion Control");
        file.addDefinition(DefinitionSet::operationDefinitions, operationDef, otherOpID, "Inner");
        file.addDefinition(DefinitionSet::interpolationDefinitions, interpolationDef, cubicID, "CubicInterp");
        // These two show how a slot's data definition is recognised: DataDef_PICTURE counts as
        // picture, PictureWithMatte does not, although the word stands in its name.
        file.addDefinition(DefinitionSet::dataDefinitions, modeltest::cls::dataDef, testAUID(0x45), "DataDef_PICTURE");
        file.addDefinition(DefinitionSet::dataDefinitions, modeltest::cls::dataDef, testAUID(0x46), "PictureWithMatte");
        f.setMetaProperties({{"ControlPointPointProperties", pointPropertiesPID, testAUID(0x82)}});
        // This is the first mob in the file, so the composition added later sits at index 1, where
        // walk() looks it up. Clips that name this mob report its name as their own.
        f.addMob(K::masterMob, clipTarget, obj(K::masterMob, {mp::string(0x4402, "shot 1")}));
    }

    Obj clip(std::int64_t length, std::int64_t start = 0) {
        return sourceClip(f.picture(), length, clipTarget, 1, start);
    }
    Obj clipTo(const MobID& target, std::int64_t length) { return sourceClip(f.picture(), length, target, 2); }
    Obj transition(std::int64_t length) { return obj(K::transition, {f.picture(), mp::i64(0x0202, length)}); }
    Obj filler(std::int64_t length) { return obj(K::filler, {f.picture(), mp::i64(0x0202, length)}); }
    Obj group(std::int64_t length, std::optional<AUID> operation, std::vector<Obj> inputs,
              std::vector<Obj> parameters = {}) {
        Obj g = obj(K::operationGroup, {f.picture(), mp::i64(0x0202, length)});
        if (operation) g.with(AAFTestFile::definitionRef(0x0B01, DefinitionSet::operationDefinitions, *operation));
        g.list(0x0B02, std::move(inputs));
        if (!parameters.empty()) g.list(0x0B03, std::move(parameters));
        return g;
    }
    Obj constant(const AUID& definition, std::int32_t num, std::int32_t den) {
        return obj(K::constantValue, {mp::auid(0x4C01, definition), mp::indirect(0x4D01, rationalType, rationalBytes(num, den))});
    }
    // Time is optional so that a case can build a point without one, which the speed map then
    // leaves out. The named values go in as tagged values holding rationals, and their list is
    // written just when there are some.
    Obj point(std::optional<std::pair<int, int>> time, std::pair<int, int> value,
              std::vector<std::pair<std::string, std::pair<int, int>>> properties = {}) {
        Obj p = obj(K::controlPoint, {mp::indirect(0x1A02, rationalType, rationalBytes(value.first, value.second))});
        if (time) p.with(mp::rational(0x1A03, time->first, time->second));
        std::vector<Obj> tagged;
        for (const auto& [name, v] : properties) {
            tagged.push_back(obj(K::taggedValue, {mp::string(0x5001, name),
                                                  mp::indirect(0x5003, rationalType, rationalBytes(v.first, v.second))}));
        }
        if (!tagged.empty()) p.list(pointPropertiesPID, std::move(tagged));
        return p;
    }
    Obj varying(const AUID& definition, std::vector<Obj> points) {
        Obj v = obj(K::varyingValue, {mp::auid(0x4C01, definition),
                                      AAFTestFile::definitionRef(0x4E01, DefinitionSet::interpolationDefinitions, cubicID)});
        v.list(0x4E02, std::move(points));
        return v;
    }

    // The video tracks of a composition with these slots.
    Json walk(std::vector<Obj> slots) {
        Obj comp = obj(K::compositionMob);
        comp.list(0x4403, std::move(slots));
        f.addMob(K::compositionMob, testMobID(1), comp);
        opened_ = f.open();
        Walker walker(opened_.doc());
        return walker.walkVideoTracks(*aafCast<CompositionMob>(mobAt(opened_.doc(), 1)));
    }

    SourcesFile f;
    modeltest::OpenedDocument opened_;
};

// Slots 1, 2 and 4 count as picture, while slot 3 holds sound and slot 5 has a definition that is
// not accepted. The number runs over the accepted slots and physical_slot_index over all of them
// from 0, so slot 4 has number 3 and index 3.
TEST_F(WalkerVideoTest, PictureSlotsAreNumberedInSlotOrder) {
    const Json tracks =
        walk({timelineSlot(1, filler(1)), timelineSlot(2, clip(5)), timelineSlot(3, obj(K::filler, {f.sound()})),
              timelineSlot(4, sourceClip(f.dataDef(testAUID(0x45)), 7, clipTarget, 1)),
              timelineSlot(5, sourceClip(f.dataDef(testAUID(0x46)), 7, clipTarget, 1))});
    // Slot 1 holds a picture Filler: a picture slot with no clip.
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[1]["number"], 2);
    EXPECT_EQ(tracks[1]["physical_slot_index"], 1);
    EXPECT_EQ(tracks[2]["number"], 3);
    EXPECT_EQ(tracks[2]["physical_slot_index"], 3);
    EXPECT_EQ(tracks[2]["slot_id"], 4);
    EXPECT_EQ(tracks[0]["clip_count"], 0);
    EXPECT_EQ(tracks[0]["kind"], "video");
    EXPECT_EQ(tracks[1]["edit_rate"], rational(25, 1));
    EXPECT_EQ(tracks[1]["length_edit_units"], 5);
}

TEST_F(WalkerVideoTest, SequenceWithTransitions) {
    const Json tracks = walk({timelineSlot(
        1, sequence(f.picture(), {filler(10), clip(100, 3), transition(20), clip(50), transition(10), clip(40)}))});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]["clip_count"], 3);
    const Json& clips = tracks[0]["clips"];
    ASSERT_EQ(clips.size(), 3u);
    struct Expect {
        std::int64_t start, length;
        Json in, out;
    };
    // The filler puts the first clip at 10, and it ends at 110. The transition of 20 takes the
    // position back to 90 for the second clip, which ends at 140, and the one of 10 brings the
    // third to 130. Clip lengths stay whole, and null marks a side without a transition.
    const std::vector<Expect> expected = {{10, 100, nullptr, 20}, {90, 50, 20, 10}, {130, 40, 10, nullptr}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(clips[i]["timeline_start_edit_units"], expected[i].start) << i;
        EXPECT_EQ(clips[i]["length_edit_units"], expected[i].length) << i;
        EXPECT_EQ(clips[i]["transition_in_edit_units"], expected[i].in) << i;
        EXPECT_EQ(clips[i]["transition_out_edit_units"], expected[i].out) << i;
    }
    EXPECT_EQ(clips[0]["source_start_edit_units"], 3);
    EXPECT_EQ(clips[0]["name"], "shot 1");
    EXPECT_EQ(clips[0]["slot_id"], 1);
    EXPECT_EQ(clips[0]["mob_id"]["hex"], *canonicalMobIDHex(clipTarget.description()));
    EXPECT_TRUE(clips[0]["speed_ratio"].is_null());
}

// The timeline length comes from the group, not from the clip inside it: the first clip reports 48
// rather than 100, and the next one starts at 48. The last group holds just a filler, so it yields
// no clip record but still raises clip_count to 4.
TEST_F(WalkerVideoTest, OperationsSpeedRatioAndNames) {
    const MobID missing = testMobID(0x66);
    const Json tracks = walk({timelineSlot(
        1, sequence(f.picture(),
                    {group(48, namedOpID, {clip(100)}, {constant(speedRatioID, 1, 2)}),
                     group(10, std::nullopt, {group(10, otherOpID, {clip(10)})}),
                     group(12, namedOpID, {group(12, otherOpID, {clipTo(missing, 12)})}),
                     group(5, namedOpID, {filler(5)})}))});
    const Json& clips = tracks[0]["clips"];
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0]["length_edit_units"], 48);
    EXPECT_EQ(clips[0]["operation_raw_name"], "Motion Control");
    EXPECT_EQ(clips[0]["speed_ratio"], rational(1, 2));
    EXPECT_EQ(clips[1]["operation_raw_name"], "Inner") << "an unnamed outer group passes the inner name";
    EXPECT_EQ(clips[1]["timeline_start_edit_units"], 48);
    EXPECT_EQ(clips[2]["operation_raw_name"], "Motion Control") << "the outermost named group wins";
    EXPECT_TRUE(clips[2]["name"].is_null()) << "no mob with that id";
    EXPECT_EQ(clips[2]["mob_id"]["hex"], *canonicalMobIDHex(missing.description()));
    EXPECT_EQ(tracks[0]["clip_count"], 4) << "a group without a clip still counts";
}

// The empty varying value is passed over and the next one supplies the map, although it stands
// under the Speed Ratio definition. Of its three points, the one without a time drops out, which
// leaves two.
TEST_F(WalkerVideoTest, SpeedMaps) {
    const Json tracks = walk({timelineSlot(
        1, sequence(f.picture(),
                    {group(10, namedOpID, {clip(10)},
                           {varying(speedMapID, {}),  // no points: passed over
                            varying(speedRatioID,
                                    {point(std::pair{0, 1}, {0, 1}, {{"PP_OUT_TANGENT_VAL_U", {1, 3}}}),
                                     point(std::nullopt, {5, 1}),  // no Time: skipped
                                     point(std::pair{10, 1}, {20, 1},
                                           {{"PP_BASE_FRAME_U", {7, 2}}, {"PP_IN_TANGENT_POS_U", {-2, 1}}})})}),
                     group(10, namedOpID, {group(10, otherOpID, {clip(10)}, {varying(speedMapID, {point(std::pair{0, 1}, {1, 1})})})})}))});
    const Json& clips = tracks[0]["clips"];
    ASSERT_EQ(clips.size(), 2u);
    const Json& map = clips[0]["speed_map"];
    ASSERT_TRUE(map.is_object());
    EXPECT_EQ(map["interpolation_raw_name"], "CubicInterp");
    // The base frame is tagged on the last point but reported for the map as a whole, with 7/2
    // given as 3.5.
    EXPECT_EQ(map["base_frame"], 3.5);
    ASSERT_EQ(map["points"].size(), 2u);
    const Json& first = map["points"][0];
    EXPECT_FALSE(first.contains("in_tangent"));
    // A tangent appears once one of its halves is given, and the other half is then 0. The value
    // 1/3 is rounded to nine decimals.
    EXPECT_EQ(first["out_tangent"], (Json{{"pos", 0.0}, {"val", 0.333333333}}));
    EXPECT_EQ(map["points"][1]["time"], rational(10, 1));
    EXPECT_EQ(map["points"][1]["in_tangent"], (Json{{"pos", -2.0}, {"val", 0.0}}));
    EXPECT_FALSE(map["points"][1].contains("out_tangent"));
    // The outer group has no speed parameter: its input's map is found.
    EXPECT_EQ(clips[1]["speed_map"]["points"][0]["value"], rational(1, 1));
}

// When a slot's segment is a NestedScope, its slots become layers numbered from 0, and each layer
// starts again at position 0. The three scope slots give four clips, because the last one holds
// two, at 0 and 7.
TEST_F(WalkerVideoTest, NestedScopeLayers) {
    Obj scope = obj(K::nestedScope, {f.picture(), mp::i64(0x0202, 30)});
    scope.list(0x0C01, {sequence(f.picture(), {filler(5), clip(10)}), clip(20),
                        sequence(f.picture(), {clip(7), clip(8)})});
    Obj inner = obj(K::nestedScope, {f.picture(), mp::i64(0x0202, 9)});
    inner.list(0x0C01, {clip(1), sequence(f.picture(), {clip(4), clip(5)})});
    const Json tracks =
        walk({timelineSlot(1, scope), timelineSlot(2, sequence(f.picture(), {filler(2), inner, clip(3)}))});
    const Json& layers = tracks[0]["clips"];
    ASSERT_EQ(layers.size(), 4u);
    EXPECT_EQ(layers[0]["layer"], 0);
    EXPECT_EQ(layers[0]["timeline_start_edit_units"], 5);
    EXPECT_EQ(layers[1]["layer"], 1);
    EXPECT_EQ(layers[1]["timeline_start_edit_units"], 0);
    EXPECT_EQ(layers[3]["layer"], 2);
    EXPECT_EQ(layers[3]["timeline_start_edit_units"], 7);
    // Only the last slot of a NestedScope inside a layer is collected; the
    // scope advances by its own Length.
    const Json& nested = tracks[1]["clips"];
    // The scope starts at 2, after the filler, so the clips of its last slot stand at 2 and 6. Its
    // own length of 9 then puts the following clip at 11.
    ASSERT_EQ(nested.size(), 3u);
    EXPECT_EQ(nested[0]["timeline_start_edit_units"], 2);
    EXPECT_EQ(nested[1]["timeline_start_edit_units"], 6);
    EXPECT_EQ(nested[2]["timeline_start_edit_units"], 11);
}

TEST_F(WalkerVideoTest, DepthLimits) {
    // 300 nested Sequences, each holding a clip and the next level.
    Obj deepest = sequence(f.picture(), {clip(1)});
    for (int level = 0; level < 299; ++level) {
        deepest = sequence(f.picture(), {clip(1), std::move(deepest)});
    }
    // A SourceClip 40 levels below an OperationGroup.
    Obj buried = clip(6);
    for (int level = 0; level < 39; ++level) {
        buried = sequence(f.picture(), {std::move(buried)});
    }
    const Json tracks = walk({timelineSlot(1, deepest),
                                            timelineSlot(2, sequence(f.picture(), {group(6, namedOpID, {buried}), clip(2)}))});
    // With one clip on each level, the clip count equals the number of levels entered: the walk
    // stops after 256 of the 300 and keeps what it has collected.
    EXPECT_EQ(tracks[0]["clips"].size(), 256u);
    // The search for a clip below an operation group gives up sooner than the walk through nested
    // Sequences: at 40 levels down the clip is not found. The group still takes up its length, so
    // the next clip starts at 6.
    ASSERT_EQ(tracks[1]["clips"].size(), 1u);
    EXPECT_EQ(tracks[1]["clips"][0]["timeline_start_edit_units"], 6);
}

// A damaged directory: at each of 40 levels a Sequence's second component is
// patched to share the first one's child tree, so the graph has 2^40 paths.
TEST_F(WalkerVideoTest, SharedStoragesAreEnteredOnce) {
    // Forty levels stay well under the depth limit of 256, so that limit cannot end this walk. The
    // second component of each level starts as an empty Sequence and is there to be patched.
    Obj level = sequence(f.picture(), {clip(1)}, 1);
    for (int i = 0; i < 40; ++i) {
        level = sequence(f.picture(), {std::move(level), sequence(f.picture(), {}, 1)}, 1);
    }
    Obj comp = obj(K::compositionMob);
    comp.list(0x4403, {timelineSlot(1, std::move(level))});
    f.addMob(K::compositionMob, testMobID(1), comp);
    f.file.build();
    CFBBuilder& cfb = f.file.b.cfb();
    testsupport::CFBBuilder::Result built = cfb.build();
    const std::string first = ModelFileBuilder::elementName(collectionName(0x1001), 0);
    const std::string second = ModelFileBuilder::elementName(collectionName(0x1001), 1);
    int patched = 0;
    // The node count is not known here: node() throws out_of_range past the last node, and that
    // ends the search.
    for (int i = 1;; ++i) {
        int copy = -1;
        try {
            if (cfb.node(i).name != second) continue;
            copy = i;
        } catch (const std::out_of_range&) {
            break;
        }
        for (int j = 1; j < i; ++j) {
            if (cfb.node(j).name == first && cfb.node(j).parent == cfb.node(copy).parent) {
                // In a compound file's directory entry the child ID is the four little-endian
                // bytes at offset 76. Copying it from the first component to the second makes both
                // storages hold the same subtree, which doubles the paths at each level.
                const std::size_t from = built.dirEntryOffset(static_cast<std::uint32_t>(j)) + 76;
                std::uint32_t child = 0;
                for (int k = 3; k >= 0; --k) child = (child << 8) | built.bytes[from + static_cast<std::size_t>(k)];
                built.setUInt32(built.dirEntryOffset(static_cast<std::uint32_t>(copy)) + 76, child);
                ++patched;
            }
        }
    }
    // One pair must be found for each level, or the file would lack the shape that the bounds
    // below are meant to test.
    ASSERT_EQ(patched, 40);
    opened_ = modeltest::openBytes(built.bytes);
    Walker walker(opened_.doc());
    const Json tracks = walker.walkVideoTracks(*aafCast<CompositionMob>(mobAt(opened_.doc(), 1)));
    ASSERT_EQ(tracks.size(), 1u);
    // The file holds a single clip object, which a walk along each path would record 2^40 times.
    // The bounds leave open how often the shared storages yield it, as long as the walk ends with
    // 1 to 41 clips.
    EXPECT_GE(tracks[0]["clips"].size(), 1u);
    EXPECT_LE(tracks[0]["clips"].size(), 41u);
}

} // namespace
} // namespace keelson
