/*
 * Checks how an object turns its property stream into values and references, and what it does when
 * that stream is damaged. Small files are built in memory, opened, and read through the typed
 * readers, the full property map and the single-value decode. Decoding is lazy: the map appears
 * with the first access that needs it, so the order of calls is part of what the tests examine.
 * The last test ties this to document state, as the selected composition and the sequence walk
 * decide whether a failed decode is kept or tried again.
 */
#include "Keelson/model/AAFObject.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/storage/Log.h"
#include "tests/Keelson/model/AAFTestFile.h"

namespace keelson {
namespace {

using namespace modeltest;
using testsupport::aafClassAUID;
using testsupport::testAUID;
using testsupport::testMobID;

// Integers of each width come back as a signed 64-bit number: unsigned ones are extended with
// zeros and signed ones keep their sign. Only a uint64 can fall outside the range, and it keeps
// its bits, so 2^63 becomes the smallest int64. Other types give no value, even text that looks
// like a number.
TEST(AAFObjectTest, IntegerValueConversions) {
    struct Row {
        const char* what;
        AAFValue value;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Row> rows = {
        {"uint8", AAFValue::UInt8{200}, 200},
        {"uint16", AAFValue::UInt16{65535}, 65535},
        {"uint32 zero-extended", AAFValue::UInt32{0xFFFFFFFFu}, 4294967295LL},
        {"int16 sign-extended", AAFValue::Int16{-2}, -2},
        {"int32 sign-extended", AAFValue::Int32{-70000}, -70000},
        {"int64", AAFValue::Int64{std::numeric_limits<std::int64_t>::min()}, std::numeric_limits<std::int64_t>::min()},
        {"uint64 2^63 wraps negative", AAFValue::UInt64{0x8000000000000000ull}, std::numeric_limits<std::int64_t>::min()},
        {"bool is not an integer", AAFValue::Bool{true}, std::nullopt},
        {"rational is not an integer", AAFValue::Rational{1, 2}, std::nullopt},
        {"text", AAFValue::Utf16String{"12"}, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(integerValue(row.value), row.expected) << row.what;
    }
}

TEST(AAFObjectTest, UnwrapIndirectRemovesOneLevel) {
    const AAFValue inner = AAFValue::UInt32{7};
    const AAFValue once = AAFValue::Indirect{testAUID(1), inner};
    const AAFValue twice = AAFValue::Indirect{testAUID(2), once};
    EXPECT_EQ(unwrapIndirect(once), inner);
    // Two wrappers need two calls. The result of the first is still an indirect value.
    EXPECT_EQ(unwrapIndirect(twice), once);
    // A value that is not wrapped comes back unchanged, so callers need not check first.
    EXPECT_EQ(unwrapIndirect(inner), inner);
}

// One object holds a property of each kind, and each reader is tried on matching, mismatched and
// absent pids. A mismatch gives the same default as an absent property.
TEST(AAFObjectTest, TypedReaders) {
    ModelFileBuilder b;
    b.setRootProperties({});
    b.addObject(ModelFileBuilder::root, "X", aafClassAUID(cls::sourceClip),
                {mp::u32(0x4801, 5),                 // SlotID, uint32
                 mp::string(0x4802, "first"),
                 mp::string(0x4802, "second"),       // a repeated pid: the last wins
                 mp::i64(0x0202, -3),                // Length, int64
                 mp::u16(0x1502, 25),                // uint16
                 mp::boolean(0x1503, true),          // bool
                 mp::rational(0x4B01, 30000, 1001),
                 mp::auid(0x1B01, testAUID(9)),
                 mp::indirect(0x5003, AUID::parse("01010300-0000-0000-060e-2b3401040101"), {4, 0, 0, 0})});
    OpenedDocument opened = openBytes(b.build());
    AAFObject& x = *opened.doc().object("/X");

    EXPECT_EQ(x.integerProperty(0x4801), 5);
    EXPECT_EQ(x.uint32Property(0x4801), 5u);
    EXPECT_EQ(x.stringProperty(0x4802), "second");
    EXPECT_EQ(x.integerProperty(0x0202), -3);
    EXPECT_EQ(x.optionalIntegerProperty(0x0202), -3);
    // This reader accepts only the exact stored type, while integerProperty converts from any
    // integer width.
    EXPECT_EQ(x.uint32Property(0x0202), std::nullopt); // int64, not uint32
    EXPECT_EQ(x.integerProperty(0x1502), 25);
    // The plain reader falls back to 0, which looks the same as a stored 0. The optional reader on
    // the next line is the one that can tell them apart.
    EXPECT_EQ(x.integerProperty(0x1503), 0);           // bool is no integer
    EXPECT_EQ(x.optionalIntegerProperty(0x1503), std::nullopt);
    EXPECT_EQ(x.rationalProperty(0x4B01), (AAFRational{30000, 1001}));
    EXPECT_EQ(x.auidProperty(0x1B01), testAUID(9));
    EXPECT_EQ(x.stringProperty(0x1B01), std::nullopt);
    // The wrapper names uint32 as its type, so the bytes 4, 0, 0, 0 are decoded as the number 4
    // and returned without the wrapper.
    EXPECT_EQ(x.unwrappedValueProperty(0x5003), AAFValue(AAFValue::UInt32{4}));
    // absent pid: defaults, and nothing recorded
    EXPECT_EQ(x.integerProperty(0x7777), 0);
    EXPECT_EQ(x.optionalIntegerProperty(0x7777), std::nullopt);
    EXPECT_EQ(x.dateProperty(0x7777), std::nullopt);
    EXPECT_EQ(x.strongReference(0x7777), nullptr);
    EXPECT_TRUE(x.strongReferences(0x7777).empty());
    EXPECT_EQ(x.weakReference(0x7777), nullptr);
    // Covers the mismatched reads above as well as the absent pids: neither leaves a diagnostic.
    EXPECT_TRUE(opened.sink->entries().empty());
}

TEST(AAFObjectTest, ALongStreamKeepsTheLastOccurrenceOfEachPid) {
    // Over 32 entries: repeats are found through the bitmap, not by search.
    std::vector<ModelProperty> properties;
    // Forty entries share twenty pids. Pid 0x7000 is written with 0 and again with 20, pid 0x7001
    // with 1 and again with 21, so the surviving value is the position plus 20.
    for (std::uint16_t i = 0; i < 40; ++i) properties.push_back(mp::u32(static_cast<std::uint16_t>(0x7000 + i % 20), i));
    ModelFileBuilder b;
    b.setRootProperties({});
    b.addObject(ModelFileBuilder::root, "X", aafClassAUID(cls::sourceClip), properties);
    OpenedDocument opened = openBytes(b.build());
    AAFObject& x = *opened.doc().object("/X");
    const AAFPropertyMap map = x.properties();
    // Half of the forty entries must be gone, one for each repeated pid.
    EXPECT_EQ(map.size(), 20u);
    // Entries moved while repeats are dropped keep their own pids.
    for (const auto& [pid, value] : map) {
        EXPECT_EQ(map.find(pid)->first, pid);
        // Comparing addresses shows that the lookup lands on the same entry the loop is visiting,
        // not on another one with an equal value.
        EXPECT_EQ(&map.find(pid)->second, &value);
    }
    // Pids the catalog does not know stay raw bytes.
    for (std::uint8_t i = 0; i < 20; ++i) {
        // For i = 3 the pid is 0x7003, written first with 3 and then with 23, so the bytes are 23,
        // 0, 0, 0.
        EXPECT_EQ(map.at(static_cast<std::uint16_t>(0x7000 + i)), AAFValue::raw({static_cast<std::uint8_t>(20 + i), 0, 0, 0}))
            << int{i};
    }
}

// One owner has a vector with a hole, a set, a single reference and a reference to nothing. The
// plain lists close the hole, while the indexed lists keep the position an element has in the
// stored index.
TEST(AAFObjectTest, StrongReferenceListsKeepPositions) {
    ModelFileBuilder b;
    b.setRootProperties({});
    const int owner = b.addObject(ModelFileBuilder::root, "Owner", aafClassAUID(cls::sequence),
                                  {mp::strongRefVector(0x1001, "Components"), mp::strongRefSet(0x7001, "Bag"),
                                   mp::strongRef(0x7002, "Single"), mp::strongRef(0x7003, "Missing")});
    // the vector's second element has no storage
    b.addObject(owner, "Components{0}", aafClassAUID(cls::filler), {});
    b.addObject(owner, "Components{2}", aafClassAUID(cls::sourceClip), {});
    // Names three elements although storage exists only for 0 and 2. The missing one is skipped
    // and does not cut off the elements after it.
    b.addVectorIndex(owner, "Components", {0, 1, 2});
    b.addObject(owner, "Bag{5}", aafClassAUID(cls::filler), {});
    // The member has local key 5 but is the first and only entry of the index, which is why its
    // position is later expected to be 0 and not 5.
    b.addSetIndex(owner, "Bag", {{5, std::vector<std::uint8_t>(16, 1)}});
    b.addObject(owner, "Single", aafClassAUID(cls::filler), {});
    OpenedDocument opened = openBytes(b.build());
    AAFObject& o = *opened.doc().object("/Owner");

    const auto vec = o.strongReferenceVector(0x1001);
    ASSERT_EQ(vec.size(), 2u);
    EXPECT_EQ(vec[0]->storagePath(), "/Owner/Components{0}");
    EXPECT_EQ(vec[1]->storagePath(), "/Owner/Components{2}");
    const auto indexed = o.indexedStrongReferenceVector(0x1001);
    ASSERT_EQ(indexed.size(), 2u);
    EXPECT_EQ(indexed[0].first, 0u);
    EXPECT_EQ(indexed[1].first, 2u);
    // Filtering by a base class keeps both elements, since a filler and a source clip are both
    // segments. Filtering by SourceClip keeps one.
    EXPECT_EQ(o.objects<Segment>(0x1001).size(), 2u);
    EXPECT_EQ(o.objects<SourceClip>(0x1001).size(), 1u);
    const auto clips = o.indexedObjects<SourceClip>(0x1001);
    ASSERT_EQ(clips.size(), 1u);
    // The clip is the only result but reports position 2, its place in the stored vector, not its
    // place among the filtered results.
    EXPECT_EQ(clips[0].first, 2u);

    // The set and vector readers each refuse the other kind, while strongReferences further down
    // accepts both.
    EXPECT_TRUE(o.strongReferenceSet(0x1001).empty()); // a vector is not a set
    EXPECT_TRUE(o.strongReferenceVector(0x7001).empty());
    ASSERT_EQ(o.strongReferenceSet(0x7001).size(), 1u);
    EXPECT_EQ(o.strongReferences(0x7001).size(), 1u);
    EXPECT_EQ(o.strongReferences(0x1001).size(), 2u);
    EXPECT_EQ(o.indexedStrongReferences(0x7001).at(0).first, 0u);
    ASSERT_NE(o.strongReference(0x7002), nullptr);
    EXPECT_EQ(o.strongReference(0x7002)->storagePath(), "/Owner/Single");
    // The property exists here but the storage it names does not, and the reader answers with null
    // as it does for an absent pid.
    EXPECT_EQ(o.strongReference(0x7003), nullptr);
}

// Asking for one property can be answered without decoding the whole stream. The two ways differ
// on a repeated pid, so the answer to the same question changes once the full map exists.
TEST(AAFObjectTest, SingleDecodeLeavesTheMapAbsent) {
    ModelFileBuilder b;
    b.setRootProperties({});
    b.addObject(ModelFileBuilder::root, "M", aafClassAUID(cls::masterMob),
                {mp::string(0x4402, "first"), mp::string(0x4402, "second")});
    OpenedDocument opened = openBytes(b.build());
    AAFObject& m = *opened.doc().object("/M");
    // the single decode takes the first occurrence, the full map the last
    EXPECT_EQ(m.propertyValue(0x4402), AAFValue(AAFValue::Utf16String{"first"}));
    EXPECT_FALSE(m.hasPropertyMap());
    // Looking for an absent pid does not build the map either.
    EXPECT_EQ(m.propertyValue(0x4444), std::nullopt);
    EXPECT_FALSE(m.hasPropertyMap());
    // The typed reader needs the full map and builds it here. From now on propertyValue answers
    // from that map and returns the later of the two names.
    EXPECT_EQ(m.stringProperty(0x4402), "second");
    EXPECT_TRUE(m.hasPropertyMap());
    EXPECT_EQ(m.propertyValue(0x4402), AAFValue(AAFValue::Utf16String{"second"}));
}

TEST(AAFObjectTest, AChildReachedByReferenceReportsFailuresAtItsFullPath) {
    // The child's path is made only when something asks for it, here the
    // failure of a stream that holds no collection.
    ModelFileBuilder b;
    b.setRootProperties({});
    const int owner = b.addObject(ModelFileBuilder::root, "Owner", aafClassAUID(cls::sequence),
                                  {mp::strongRef(0x7002, "Single")});
    // Uses a bare storage so that a damaged stream can be added by hand in place of a well-formed
    // one.
    const int child = b.addBareStorage(owner, "Single", aafClassAUID(cls::filler));
    std::vector<std::uint8_t> damaged = testsupport::encodePropertyStream({mp::i64(0x0202, 10)});
    // Cutting off the last byte leaves the header and the entry table intact but makes the final
    // value shorter than its declared size.
    damaged.resize(damaged.size() - 1);
    b.addStream(child, "properties", damaged);
    OpenedDocument opened = openBytes(b.build());
    AAFObject* single = opened.doc().object("/Owner")->strongReference(0x7002);
    ASSERT_NE(single, nullptr);
    // Swallows the error line that the failed decode is expected to log. The empty capture set
    // after the read removes this one again.
    Log::setCaptureForTesting([](LogLevel, const std::string&) {});
    EXPECT_TRUE(single->properties().empty());
    Log::setCaptureForTesting({});
    ASSERT_EQ(opened.sink->entries().size(), 1u);
    EXPECT_EQ(opened.sink->entries()[0].at, "/Owner/Single");
    EXPECT_EQ(opened.sink->entries()[0].code, "property.stream_truncated");
    EXPECT_EQ(single->storagePath(), "/Owner/Single");
}

// The failure rules of the lazy decode: which objects are emptied for good
// and which are decoded (and logged, and reported) again at every access.
TEST(AAFObjectTest, PropertyFailureRules) {
    // Names the one object in the file whose stream is damaged. The others stay readable, so a
    // failure cannot come from somewhere else.
    enum class Target { component, selectedSlot, otherSlot, selectedComposition, header, locator, unknownClass };
    enum class Damage { byteOrder, truncated, missingStream };
    struct Row {
        Target target;
        Damage damage;
        bool walk;
        int expectedLogs;       // after two full accesses
        bool emptiedForGood;
        // The role the object plays when the failure is reported. It depends on the walk as well
        // as the class: a selected slot counts as an ordinary slot while the walk is off.
        PropertyFailureOwnerKind kind;
    };
    using K = PropertyFailureOwnerKind;
    // Components, mobs and slots keep a failure only while the walk is on. With the walk off they
    // fail again at each access, which gives two log lines for two reads. The header and objects
    // of other kinds are emptied at the first failure even with the walk off.
    const std::vector<Row> rows = {
        {Target::component, Damage::byteOrder, false, 2, false, K::component},
        {Target::component, Damage::truncated, true, 1, true, K::component},
        {Target::selectedSlot, Damage::missingStream, false, 2, false, K::mobOrSlot},
        {Target::selectedSlot, Damage::truncated, true, 1, true, K::selectedSlot},
        {Target::otherSlot, Damage::truncated, true, 1, true, K::mobOrSlot},
        {Target::selectedComposition, Damage::byteOrder, false, 2, false, K::mobOrSlot},
        {Target::selectedComposition, Damage::byteOrder, true, 1, true, K::selectedComposition},
        {Target::header, Damage::truncated, false, 1, true, K::header},
        {Target::locator, Damage::missingStream, false, 1, true, K::other},
        {Target::unknownClass, Damage::byteOrder, false, 1, true, K::other},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        // Composition "Comp" (selected) with slots 0 and 1; slot 0's segment a Filler.
        ModelFileBuilder b;
        const auto streamFor = [&](const std::vector<ModelProperty>& props) {
            std::vector<std::uint8_t> bytes = testsupport::encodePropertyStream(props);
            // Replaces the byte-order marker at the start of the stream with the big-endian one,
            // which the decoder does not support.
            if (row.damage == Damage::byteOrder) bytes[0] = 0x42;
            if (row.damage == Damage::truncated) bytes.resize(bytes.size() - 1);
            return bytes;
        };
        // Creates the storage in any case and varies only its properties stream: well formed,
        // damaged, or left out. A missing stream is therefore not the same as a missing object.
        const auto object = [&](int parent, const std::string& name, const AUID& clsid,
                                const std::vector<ModelProperty>& props, bool damage) {
            const int node = b.addBareStorage(parent, name, clsid);
            if (!damage) {
                b.setProperties(node, props);
            } else if (row.damage != Damage::missingStream) {
                b.addStream(node, "properties", streamFor(props));
            }
            return node;
        };
        const std::vector<ModelProperty> someProps = {mp::u32(0x4801, 1), mp::string(0x4802, "x")};
        b.setRootProperties({});
        const int header = object(ModelFileBuilder::root, "Header-2", aafClassAUID(cls::header), someProps,
                                  row.target == Target::header);
        (void)header;
        const int comp = object(ModelFileBuilder::root, "Comp", aafClassAUID(cls::compositionMob),
                                {mp::strongRefVector(0x4403, "Slots"), mp::string(0x4402, "c")},
                                row.target == Target::selectedComposition);
        // The index is a stream of its own beside the properties, so it stays intact even when the
        // composition's properties are the damaged part.
        b.addVectorIndex(comp, "Slots", {0, 1});
        const int slot0 = object(comp, "Slots{0}", aafClassAUID(cls::timelineMobSlot),
                                 {mp::strongRef(0x4803, "Seg"), mp::u32(0x4801, 1)},
                                 row.target == Target::selectedSlot);
        object(slot0, "Seg", aafClassAUID(cls::filler), {mp::i64(0x0202, 10)}, row.target == Target::component);
        object(comp, "Slots{1}", aafClassAUID(0x39), someProps, false);
        object(ModelFileBuilder::root, "OtherSlot", aafClassAUID(cls::mobSlot), someProps,
               row.target == Target::otherSlot);
        object(ModelFileBuilder::root, "Loc", aafClassAUID(0x31), someProps, row.target == Target::locator);
        object(ModelFileBuilder::root, "Odd", testAUID(0x55), someProps, row.target == Target::unknownClass);
        OpenedDocument opened = openBytes(b.build());
        AAFDocument& doc = opened.doc();

        // Select the composition with the walk off, so its own decode succeeds
        // or is retried.
        auto* composition = aafCast<CompositionMob>(doc.object("/Comp"));
        ASSERT_NE(composition, nullptr);
        // Has to come before the target is read, because both selected roles are decided by
        // comparing with this composition.
        doc.setSelectedComposition(composition);
        const char* path = nullptr;
        switch (row.target) {
        case Target::component: path = "/Comp/Slots{0}/Seg"; break;
        case Target::selectedSlot: path = "/Comp/Slots{0}"; break;
        case Target::otherSlot: path = "/OtherSlot"; break;
        case Target::selectedComposition: path = "/Comp"; break;
        case Target::header: path = "/Header-2"; break;
        case Target::locator: path = "/Loc"; break;
        case Target::unknownClass: path = "/Odd"; break;
        }
        AAFObject* target = doc.object(path);
        ASSERT_NE(target, nullptr);
        // Reading the slots first makes sure that the slot can be reached from the selected
        // composition before its own stream fails. This happens before the log capture starts, so
        // it does not affect the counts.
        if (row.target == Target::selectedSlot) {
            // the slot list itself must come from a readable composition
            ASSERT_EQ(composition->slots().size(), 2u);
        }

        int logs = 0;
        std::vector<std::string> lines;
        Log::setCaptureForTesting([&](LogLevel level, const std::string& line) {
            // Counts error lines only, so messages at other levels cannot disturb the expected
            // numbers.
            if (level == LogLevel::error) {
                ++logs;
                lines.push_back(line);
            }
        });
        // Switched on only now, after the composition was chosen and the target made, so the reads
        // below are the first accesses to the target under the walk.
        doc.setSequenceWalkActive(row.walk);
        EXPECT_EQ(target->failureOwnerKind(row.walk), row.kind);
        EXPECT_TRUE(target->properties().empty());
        // The repeated read is the point of the test: an object emptied for good answers from its
        // stored empty map, while any other decodes and logs once more.
        EXPECT_TRUE(target->properties().empty());
        EXPECT_EQ(target->propertyValue(0x4801), std::nullopt); // never logged
        doc.setSequenceWalkActive(false);
        // The capture refers to local variables of this loop pass, so it must be removed before
        // they go out of scope.
        Log::setCaptureForTesting({});

        EXPECT_EQ(logs, row.expectedLogs);
        // An empty result alone does not show which rule applied, since both return an empty map.
        // Only the stored map tells a kept failure from one that will be tried again.
        EXPECT_EQ(target->hasPropertyMap(), row.emptiedForGood);
        ASSERT_FALSE(lines.empty());
        // A search limited to position 0 is a prefix check. The reason after the prefix varies
        // with the damage and is left open.
        EXPECT_EQ(lines[0].rfind("Objects: AAFObject(" + std::string(path) + "): property decode failed: ", 0), 0u)
            << lines[0];
        // one diagnostic at the object's path, however often it was handed over
        int atPath = 0;
        for (const AAFParsedDiagnostic& d : opened.sink->entries()) {
            if (d.at == path) {
                ++atPath;
                // Each kind of damage has its own code, so a reader of the report can tell an
                // unsupported byte order from a cut-off or an absent stream.
                const char* code = row.damage == Damage::byteOrder   ? "property.format_unsupported"
                                   : row.damage == Damage::truncated ? "property.stream_truncated"
                                                                     : "property.stream_unreadable";
                EXPECT_EQ(d.code, code);
                EXPECT_EQ(d.detail.at("class"), std::string(target->typeName()));
            }
        }
        // Rows with two log lines still expect one diagnostic, so repeated reports of the same
        // failure are merged in the sink.
        EXPECT_EQ(atPath, 1);
        const auto& ledger = opened.sink->ledger();
        if (row.kind == K::header) {
            EXPECT_EQ(ledger.headerCodes.size(), 1u);
        }
        // The row's role and walk state together decide which ledger entry to expect. A component
        // that fails outside the walk is not counted here, which the last check confirms.
        if (row.kind == K::component && row.walk) {
            EXPECT_EQ(ledger.walkComponentCount, 1);
        }
        if (row.kind == K::selectedSlot) {
            // The slot is read twice, yet it counts once, because the first failure during the
            // walk is final.
            EXPECT_EQ(ledger.selectedSlotCount, 1);
        }
        if (row.kind == K::selectedComposition) {
            EXPECT_TRUE(ledger.selectedCompositionCode.has_value());
        }
        // With the walk off neither counter may move, whichever object was damaged.
        if (!row.walk) {
            EXPECT_EQ(ledger.walkComponentCount, 0);
            EXPECT_EQ(ledger.selectedSlotCount, 0);
        }
    }
}

} // namespace
} // namespace keelson
