/*
 * Builds small in-memory AAF files with one composition, walks their markers, and compares the
 * records with expected values. The helpers assemble marker, event slot and track slot objects
 * from raw property ids, and walkMarkers turns a list of slots into a file, opens it and returns
 * the walker's list. Names for the user and colour properties have to be registered on the file
 * before it is walked, because the walker finds those two by name.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"

#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerMarkers.h"
#include "tests/support/WalkerSourcesFixture.h"
#include "tests/Keelson/model/ModelTestValues.h"

namespace keelson {
namespace {

using testsupport::Json;

using namespace walkertest;
using testsupport::testAUID;
using testsupport::testMobID;
using K = AAFClassKind;
using Bytes = std::vector<std::uint8_t>;

// These ids carry no meaning of their own. Each test binds them to names through
// setMetaProperties, and the marker data must then use the same id.
constexpr std::uint16_t userPID = 0xFF01;
constexpr std::uint16_t colorPID = 0xFF02;

using keelson::test::le32;

Obj marker(K kind, std::int64_t position, std::vector<ModelProperty> extra = {}) {
    Obj m = obj(kind, {mp::i64(0x0601, position)});
    for (auto& p : extra) m.with(std::move(p));
    return m;
}

// A missing track number or rate is left out of the slot altogether instead of being written as
// zero, so the tests can see what the walker does without the property.
Obj eventSlot(std::uint32_t id, std::optional<std::uint32_t> track, Obj segment, bool withRate = true) {
    Obj slot = obj(K::eventMobSlot, {mp::u32(0x4801, id)});
    if (track) slot.with(mp::u32(0x4804, *track));
    if (withRate) slot.with(mp::rational(0x4901, 25, 1));
    slot.ref(0x4803, std::move(segment));
    return slot;
}

Obj trackSlot(std::uint32_t id, std::optional<std::uint32_t> track, const ModelProperty& def) {
    Obj slot = timelineSlot(id, obj(K::filler, {def, mp::i64(0x0202, 10)}));
    if (track) slot.with(mp::u32(0x4804, *track));
    return slot;
}

// The opened document goes back through the reference so that a caller can still query it after
// the walk. The cast result is dereferenced directly, so the composition must be mob 0.
Json walkMarkers(SourcesFile& f, std::vector<Obj> slots, modeltest::OpenedDocument& opened) {
    Obj comp = obj(K::compositionMob);
    comp.list(0x4403, std::move(slots));
    f.addMob(K::compositionMob, testMobID(1), comp);
    opened = f.open();
    Walker walker(opened.doc());
    return walker.walkMarkers(*aafCast<CompositionMob>(mobAt(opened.doc(), 0)));
}

TEST(WalkerMarkersTest, MarkerRecords) {
    SourcesFile f;
    f.setMetaProperties({{"CommentMarkerUSer", userPID, stringType}, {"CommentMarkerColor", colorPID, testAUID(0x70)}});
    const Json nullValue = nullptr;
    auto color = [](std::int64_t r, std::int64_t g, std::int64_t b) {
        return Json{{"r", r}, {"g", g}, {"b", b}};
    };
    struct Row {
        const char* what;
        std::int64_t position;
        Json editRate;
        Json user;
        Json track;
        Json color;
    };
    const Json rate25 = {{"num", 25}, {"den", 1}};
    // Rows stand in the order the walker meets the markers: slot 10's sequence from first to last,
    // then slots 11 and 12. Colours are three little-endian 16-bit values, so the bytes FF A1 66
    // 2F A4 19 read as 0xA1FF, 0x2F66 and 0x19A4, or 41471, 12134 and 6564. In the last row the V
    // comes from the described picture slot, while 4 is both that slot's id and the event slot's
    // own track number.
    const std::vector<Row> expected = {
        {"no DescribedSlots: the event slot's track", 100, rate25, "anna", "A1", color(65535, 0, 0)},
        {"five colour bytes", 50, rate25, nullValue, "A1", nullValue},
        {"described picture slot", 0, rate25, nullValue, "V1", color(41471, 12134, 6564)},
        {"described sound slot", 0, rate25, nullValue, "A2", nullValue},
        {"described slot id not in the composition", 0, rate25, nullValue, "A1", nullValue},
        {"lone marker without rate or track number", 7, nullValue, nullValue, nullValue, nullValue},
        {"described picture slot without number", 0, rate25, nullValue, "V4", nullValue},
    };

    modeltest::OpenedDocument opened;
    // A marker placed in a timeline slot yields no record. It has no row in the table, so the size
    // check fails if the walker starts to collect it.
    Obj markerInTimelineSlot = obj(K::timelineMobSlot, {mp::u32(0x4801, 13)});
    markerInTimelineSlot.ref(0x4803, marker(K::commentMarker, 1));
    const Json markers = walkMarkers(
        f,
        {trackSlot(1, 2, f.sound()), trackSlot(3, 1, f.picture()), trackSlot(4, std::nullopt, f.picture()),
         eventSlot(10, 1,
                   sequence(f.sound(),
                            {marker(K::commentMarker, 100,
                                    {mp::string(0x0602, "first"), mp::string(userPID, "anna"),
                                     mp::data(colorPID, {0xFF, 0xFF, 0, 0, 0, 0})}),
                             marker(K::commentMarker, 50, {mp::data(colorPID, {1, 2, 3, 4, 5})}),
                             // The editing program's red marker, stored little-endian.
                             marker(K::descriptiveMarker, 0,
                                    {mp::data(0x6102, le32(3)), mp::data(colorPID, {0xFF, 0xA1, 0x66, 0x2F, 0xA4, 0x19})}),
                             marker(K::descriptiveMarker, 0, {mp::data(0x6102, le32(1))}),
                             marker(K::descriptiveMarker, 0, {mp::data(0x6102, le32(99))})})),
         eventSlot(11, std::nullopt, marker(K::commentMarker, 7, {mp::string(0x0602, "")}), false),
         eventSlot(12, 4, marker(K::descriptiveMarker, 0, {mp::data(0x6102, le32(4))})),
         markerInTimelineSlot},
        opened);

    ASSERT_EQ(markers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Row& row = expected[i];
        SCOPED_TRACE(row.what);
        const Json& m = markers[i];
        // Five of the six fields are compared below for each row; the sixth, the comment, is
        // checked after the loop.
        ASSERT_EQ(m.size(), 6u);
        EXPECT_EQ(m["position_edit_units"], row.position);
        EXPECT_EQ(m["edit_rate"], row.editRate);
        EXPECT_EQ(m["user"], row.user);
        EXPECT_EQ(m["track"], row.track);
        EXPECT_EQ(m["color"], row.color);
    }
    EXPECT_EQ(markers[0]["comment"], "first");
    EXPECT_TRUE(markers[5]["comment"].is_null());
}

// Either spelling of the user property's name is found.
TEST(WalkerMarkersTest, UserPropertyNames) {
    for (const std::string name : {"CommentMarkerUser", "CommentMarkerUSer", "CommentMarkerAuthor"}) {
        SourcesFile f;
        f.setMetaProperties({{name, userPID, stringType}});
        modeltest::OpenedDocument opened;
        const Json markers = walkMarkers(
            f, {eventSlot(1, 1, marker(K::commentMarker, 0, {mp::string(userPID, "joshm")}))}, opened);
        ASSERT_EQ(markers.size(), 1u);
        // The third name is the counterexample: id and value are the same, but the name is not one
        // the walker knows, so the user stays null.
        const Json expected = name == "CommentMarkerAuthor" ? Json(nullptr) : "joshm";
        EXPECT_EQ(markers[0]["user"], expected) << name;
        EXPECT_EQ(commentMarkerColorPID(opened.doc()), std::nullopt);
    }
}

} // namespace
} // namespace keelson
