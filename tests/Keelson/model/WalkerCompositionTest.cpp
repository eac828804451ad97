/*
 * Checks how a Walker turns compositions into dictionary records: the composition list, slot
 * lengths, one full record, the dominant sample rate and the attached diagnostics. Mobs are
 * described as Obj trees and added to a SourcesFile, which is then opened; the opened document
 * goes to a Walker, or one of its slots goes straight to slotLength. Mobs have to be added before
 * open(), and mobAt finds them again by the order of adding, counted from 0. Calls that change a
 * DictValue in place run inside testsupport::edited, which hands back the changed Json for
 * comparison.
 */
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"

#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerComposition.h"
#include "tests/support/WalkerSourcesFixture.h"
#include "tests/Keelson/model/ModelTestValues.h"

namespace keelson {
namespace {

using testsupport::Json;

using namespace walkertest;
using testsupport::testMobID;
using K = AAFClassKind;

// Type of the "Take" comment's value, under which the bytes 25, 0 are read low byte first and come
// out as the text "25".
const AUID uint16Type = AUID::parse("01010200-0000-0000-060e-2b3401040101");

using keelson::test::rational;

Obj filler(const ModelProperty& def, std::int64_t length) { return obj(K::filler, {def, mp::i64(0x0202, length)}); }

// Of the four mobs one is a master and is left out, so the list has three entries in file order
// and list[2] describes the fourth mob.
TEST(WalkerCompositionTest, CompositionList) {
    SourcesFile f;
    f.addMob(K::compositionMob, testMobID(1), obj(K::compositionMob, {mp::string(0x4402, "Reel 1")}));
    Obj chosen = obj(K::compositionMob, {mp::string(0x4402, "")});
    chosen.list(0x4403, {timelineSlot(1, filler(f.sound(), 10)), timelineSlot(2, filler(f.sound(), 10))});
    f.addMob(K::compositionMob, testMobID(2), chosen);
    f.addMob(K::masterMob, testMobID(3), obj(K::masterMob));
    // With withID false the mob carries no id, which is why the third entry's mob_id is null; the
    // entry itself is still listed.
    f.addMob(K::compositionMob, testMobID(4), obj(K::compositionMob), /*withID=*/false);
    auto opened = f.open();
    Walker walker(opened.doc());
    // Index 1 is the second mob added, the one with two slots.
    auto* composition = aafCast<CompositionMob>(mobAt(opened.doc(), 1));
    ASSERT_NE(composition, nullptr);

    const Json list = walker.walkCompositionInfos(composition);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["name"], "Reel 1");
    EXPECT_EQ(list[0]["is_topmost"], false);
    EXPECT_TRUE(list[1]["name"].is_null());
    EXPECT_EQ(list[1]["slot_count"], 2);
    EXPECT_EQ(list[1]["is_topmost"], true);
    EXPECT_EQ(list[1]["mob_id"]["hex"], *canonicalMobIDHex(testMobID(2).description()));
    EXPECT_TRUE(list[2]["mob_id"].is_null());
    EXPECT_EQ(list[2]["is_topmost"], false);
    EXPECT_TRUE(list[2]["usage_code"].is_null());

    // The topmost mark follows the pointer passed in: the same entry that was marked above loses
    // it when no composition is given.
    EXPECT_EQ(Json(walker.walkCompositionInfos(nullptr))[1]["is_topmost"], false);
}

TEST(WalkerCompositionTest, SlotLengths) {
    struct Row {
        const char* what;
        // A function rather than a finished Obj, because the data definition must come from the
        // SourcesFile that the loop creates for the row.
        std::function<Obj(const SourcesFile&)> segment;
        std::int64_t expected;
    };
    // Transitions overlap their neighbours, so the first row gives 100 - 20 + 60 = 140. In the
    // second the written 500 outweighs the 100 that its clips add up to.
    const std::vector<Row> rows = {
        {"Sequence without Length sums clips, transitions subtract",
         [](const SourcesFile& f) {
             return sequence(f.sound(), {filler(f.sound(), 100), obj(K::transition, {f.sound(), mp::i64(0x0202, 20)}),
                                         filler(f.sound(), 60)});
         },
         140},
        {"Sequence Length wins",
         [](const SourcesFile& f) { return sequence(f.sound(), {filler(f.sound(), 100)}, 500); }, 500},
        {"other segment without Length", [](const SourcesFile& f) { return obj(K::filler, {f.sound()}); }, 0},
    };
    for (const Row& row : rows) {
        SourcesFile f;
        Obj comp = obj(K::compositionMob);
        comp.list(0x4403, {timelineSlot(1, row.segment(f))});
        f.addMob(K::compositionMob, testMobID(1), comp);
        auto opened = f.open();
        MobSlot* slot = mobAt(opened.doc(), 0)->slots().at(0);
        EXPECT_EQ(slotLength(*slot), row.expected) << row.what;
    }
}

// Sound slots of 100, 250 (at 30/1) and 250 (at 24/1); a Sequence-wrapped
// timecode, then a bare timecode on a non-timeline slot; a picture slot at 24000/1001.
TEST(WalkerCompositionTest, CompositionRecord) {
    SourcesFile f;
    const AUID tcID = f.timecodeID;
    Obj comp = obj(K::compositionMob, {mp::string(0x4402, "Reel")});
    comp.list(0x4406, {obj(K::taggedValue, {mp::string(0x5001, "Take"), mp::indirect(0x5003, uint16Type, {25, 0})}),
                       obj(K::taggedValue, {mp::string(0x5001, "Note"), mp::indirect(0x5003, stringType, {0, 0})})});
    // This slot is given no edit rate, so the timecode taken from it reports a null edit_rate.
    Obj staticTimecode = obj(K::staticMobSlot, {mp::u32(0x4801, 9)});
    staticTimecode.ref(0x4803, obj(K::timecode, {f.dataDef(tcID), mp::i64(0x1501, 3600), mp::u16(0x1502, 24)}));
    comp.list(0x4403,
              {timelineSlot(1, filler(f.sound(), 100)), timelineSlot(2, filler(f.sound(), 250), 30),
               timelineSlot(3, filler(f.sound(), 250), 24),
               timelineSlot(4, sequence(f.dataDef(tcID), {obj(K::timecode, {f.dataDef(tcID), mp::i64(0x1501, 1)})}), 25),
               staticTimecode, timelineSlot(6, filler(f.picture(), 10), 24000, 1001),
               timelineSlot(7, sequence(f.picture(), {obj(K::edgeCode, {f.picture(), mp::i64(0x0202, 5),
                                                                        mp::i64(0x0401, 77)})}))});
    f.addMob(K::compositionMob, testMobID(1), comp);
    auto opened = f.open();
    Walker walker(opened.doc());
    auto* composition = aafCast<CompositionMob>(mobAt(opened.doc(), 0));
    const Json record = walker.walkComposition(*composition);

    EXPECT_EQ(record.size(), 12u);
    // The longest sound slot is found by its count of edit units, not by its duration: 250 at 24/1
    // lasts longer than 250 at 30/1, yet the counts tie and the earlier slot supplies the rate.
    EXPECT_EQ(record["length_edit_units"], 250);
    EXPECT_EQ(record["start_edit_rate"], rational(30, 1));
    EXPECT_EQ(record["length_edit_rate"], rational(30, 1));
    // Slot 4 comes first but hides its timecode in a Sequence, so the bare one starting at 3600 is
    // reported. Its drop-frame flag was not written and reads as false.
    const Json expectedTimecode = {
        {"present", true}, {"start_edit_units", 3600}, {"fps", 24}, {"is_drop_frame", false}, {"edit_rate", nullptr}};
    EXPECT_EQ(record["timecode"], expectedTimecode);
    // Taken from the first picture slot, slot 6; slot 7 is a picture slot too, but runs at 25/1.
    EXPECT_EQ(record["timeline_edit_rate"], rational(24000, 1001));
    // walkEssences was not called, so there are no essences to take a rate from.
    EXPECT_EQ(record["dominant_sample_rate_hz"], 0);
    EXPECT_TRUE(record["dominant_sample_rate_rational"].is_null());
    ASSERT_EQ(record["user_comments"].size(), 2u);
    EXPECT_EQ(record["user_comments"][0], (Json{{"name", "Take"}, {"value", "25"}}));
    EXPECT_EQ(record["user_comments"][1], (Json{{"name", "Note"}, {"value", nullptr}}));
    // Unlike a timecode, an edge code is found inside a Sequence. Its start and length are its own
    // properties, while slot id and edit rate come from the slot around it.
    ASSERT_EQ(record["edge_codes"].size(), 1u);
    const Json& edge = record["edge_codes"][0];
    EXPECT_EQ(edge["slot_id"], 7);
    EXPECT_EQ(edge["edit_rate"], rational(25, 1));
    EXPECT_EQ(edge["start_edit_units"], 77);
    EXPECT_TRUE(edge["header"].is_null());
    EXPECT_EQ(edge["length_edit_units"], 5);
}

// A composition of a picture slot only, its timecode wrapped in a Sequence.
TEST(WalkerCompositionTest, NoSoundSlotsAndHiddenTimecode) {
    SourcesFile f;
    Obj comp = obj(K::compositionMob);
    comp.list(0x4403, {timelineSlot(1, sequence(f.dataDef(f.timecodeID), {obj(K::timecode, {mp::i64(0x1501, 1)})})),
                       timelineSlot(2, filler(f.picture(), 10), 30)});
    f.addMob(K::compositionMob, testMobID(1), comp);
    auto opened = f.open();
    Walker walker(opened.doc());
    const Json record = walker.walkComposition(*aafCast<CompositionMob>(mobAt(opened.doc(), 0)));
    // Length and start rate are drawn from sound slots alone, so the picture filler of length 10
    // leaves them at 0 and null.
    EXPECT_EQ(record["length_edit_units"], 0);
    EXPECT_TRUE(record["start_edit_rate"].is_null());
    // Without a usable timecode the record holds just the flag, with no start, fps or rate keys.
    EXPECT_EQ(record["timecode"], (Json{{"present", false}}));
    EXPECT_EQ(record["timeline_edit_rate"], rational(30, 1));
    EXPECT_EQ(record["edge_codes"], Json::array());
}

TEST(WalkerCompositionTest, DominantSampleRate) {
    struct Row {
        const char* what;
        std::vector<Json> essences;
        std::int64_t rate;
        std::int64_t bits;
    };
    auto e = [](Json rate, Json bits) {
        return Json{{"sample_rate_hz", rate}, {"sample_size_bits", bits}};
    };
    // In the first row both rates occur twice and 48000 came first; in the second 44100 leads by
    // three to two. The third shows that rate and sample size are tallied apart: no rate there is
    // usable, yet the 24 beside the text "48000" still counts.
    const std::vector<Row> rows = {
        {"tie goes to the rate seen first", {e(48000, 24), e(44100, 16), e(44100, 16), e(48000, 24)}, 48000, 24},
        {"majority wins", {e(48000, 24), e(44100, 16), e(44100, 16), e(48000, 24), e(44100, 16)}, 44100, 16},
        {"zero, negative, null and text are ignored", {e(0, 0), e(-5, nullptr), e("48000", 24)}, 0, 24},
        {"no essences", {}, 0, 0},
    };
    for (const Row& row : rows) {
        SourcesFile f;
        auto opened = f.open();
        Walker walker(opened.doc());
        // Appended directly instead of through registerEssence, since the tally reads just this
        // list and needs no lookup by mob.
        for (const auto& essence : row.essences) walker.essences.append(testsupport::toDictValue(essence));
        // The three keys start at the values expected when no essence counts, so a row without a
        // usable rate must leave them as they are.
        Json record = {{"dominant_sample_rate_hz", 0},
                                     {"dominant_sample_rate_rational", nullptr},
                                     {"dominant_sample_size_bits", 0}};
        record = testsupport::edited(record, [&](DictValue& value) { walker.addDominantSampleRate(value); });
        EXPECT_EQ(record["dominant_sample_rate_hz"], row.rate) << row.what;
        EXPECT_EQ(record["dominant_sample_size_bits"], row.bits) << row.what;
        EXPECT_EQ(record["dominant_sample_rate_rational"],
                  row.rate == 0 ? Json(nullptr) : rational(row.rate, 1))
            << row.what;
    }
}

TEST(WalkerCompositionTest, NoCompositionAndDiagnostics) {
    SourcesFile f;
    auto opened = f.open();
    Walker walker(opened.doc());
    Json document = {{"compositions", Json::array()}};
    document = testsupport::edited(document, [&](DictValue& value) { walker.attachDiagnostics(nullptr, value); });
    EXPECT_FALSE(document.contains("_diagnostics")) << "an empty sink writes no key";

    // The order matters: recordNoComposition puts its entry in the sink, and attachDiagnostics
    // then writes what the sink holds into the document.
    document = testsupport::edited(document, [&](DictValue& value) {
        walker.recordNoComposition(value);
        walker.attachDiagnostics(nullptr, value);
    });
    ASSERT_TRUE(document.contains("_diagnostics"));
    const Json& first = document["_diagnostics"][0];
    EXPECT_EQ(first["code"], "sequence.none_found");
    EXPECT_EQ(first["message"], "no CompositionMob found");
    // Detail values are text, so the count is compared as "0" and not as a number.
    EXPECT_EQ(first["detail"], (Json{{"composition_count", "0"}}));
}

} // namespace
} // namespace keelson
