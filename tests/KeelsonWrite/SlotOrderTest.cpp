/*
 * Checks how a requested slot order is validated and turned into a stored slot sequence plus new
 * track numbers. The first tests give plain lists to the steps for validation, permutation and
 * renumbering. The later ones build a small AAF file, open it through Opened and call
 * resolveSlotOrder, which answers the sequence as local keys and as SlotIDs, together with the
 * property streams that must be replaced, keyed by storage name. A slot's local key, used for its
 * storage name, and its SlotID need not agree, so expected values have to be read in the right one
 * of the two.
 */
#include "KeelsonWrite/SlotOrder.h"

#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/SubsetPlan.h"
#include "KeelsonWrite/SubsetSource.h"

#include "SubsetFixture.h"
#include "tests/support/TempFile.h"

#include <gtest/gtest.h>

namespace {

using namespace keelsonwrite;
using namespace subsettest;
using Role = SlotOrderItem::Role;
using IDs = std::vector<std::uint32_t>;

TEST(SlotOrderValidation, ReportsMissingExtraAndDuplicated)
{
    struct Row {
        IDs order;
        std::set<std::uint32_t> set;
        bool valid;
        IDs missing, extra, duplicated;
    };
    // An id is reported once under each heading that applies: {3, 1, 2, 2} against {1, 2} gives
    // extra 3 and duplicated 2. An empty order for an empty set is valid.
    const std::vector<Row> rows{
        {{2, 1}, {1, 2}, true, {}, {}, {}},
        {{1, 1, 2}, {1, 2}, false, {}, {}, {1}},
        {{1}, {1, 2}, false, {2}, {}, {}},
        {{3, 1, 2, 2}, {1, 2}, false, {}, {3}, {2}},
        {{}, {}, true, {}, {}, {}},
    };
    for (const auto& row : rows) {
        const auto failure = validateSlotOrder(row.order, row.set);
        // This has to be an ASSERT that compares both ways: a failure must exist exactly when the
        // row is invalid, and the checks below dereference it.
        ASSERT_EQ(failure.has_value(), !row.valid);
        if (failure) {
            EXPECT_EQ(failure->kind(), SlotOrderFailure::Kind::mismatch);
            EXPECT_EQ(failure->missing(), row.missing);
            EXPECT_EQ(failure->extra(), row.extra);
            EXPECT_EQ(failure->duplicated(), row.duplicated);
        }
    }
}

TEST(SlotOrderPermutation, EventSlotsTravelWithTheSlotTheyFollowAndOthersStay)
{
    // 1, 2, E(2), 3 reordered to 3, 2, 1.
    const std::vector<SlotOrderItem> items{{1, Role::listed, {}}, {2, Role::listed, {}}, {9, Role::marker, 2},
        {3, Role::listed, {}}};
    // Each result element is the old index of the item that now stands at that position. Slot 3
    // comes from index 3, slot 2 from index 1 with its marker from index 2 right behind it, and
    // slot 1 from index 0.
    EXPECT_EQ(planSlotPermutation(items, {3, 2, 1}), (std::vector<std::size_t>{3, 1, 2, 0}));
    // Already in order: nothing moves.
    EXPECT_EQ(planSlotPermutation(items, {1, 2, 3}), std::nullopt);
    // A marker describing 2 that stands elsewhere, and a fixed slot, keep their places.
    const std::vector<SlotOrderItem> apart{{9, Role::marker, 2}, {1, Role::listed, {}}, {7, Role::fixed, {}},
        {2, Role::listed, {}}};
    // Only the places held by listed items are dealt out again. Indices 1 and 3 swap, while the
    // marker at 0 stays because it does not directly follow slot 2, and the fixed slot stays at 2.
    EXPECT_EQ(planSlotPermutation(apart, {2, 1}), (std::vector<std::size_t>{0, 3, 2, 1}));
}

TEST(PhysicalTrackNumbers, FollowTheNewOrderWithTheSameSetOfNumbers)
{
    using Sound = std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>>;
    // A(1) B(2) C(3) reordered to C, A, B.
    EXPECT_EQ(reassignPhysicalTrackNumbers(Sound{{3, 3}, {1, 1}, {2, 2}}),
        (std::map<std::uint32_t, std::uint32_t>{{3, 1}, {1, 2}, {2, 3}}));
    // 5, 7, 9 reordered to B, C, A.
    EXPECT_EQ(reassignPhysicalTrackNumbers(Sound{{2, 7}, {3, 9}, {1, 5}}),
        (std::map<std::uint32_t, std::uint32_t>{{2, 5}, {3, 7}, {1, 9}}));
    // No numbers at all: nothing renumbered.
    EXPECT_TRUE(reassignPhysicalTrackNumbers(Sound{{1, std::nullopt}, {2, std::nullopt}}).empty());
    // Shared or missing numbers are ambiguous.
    try {
        // Slots 1 and 2 share a number and slot 4 has none, so all three are named; slot 3 holds a
        // number of its own and is not. A partly numbered list is therefore refused, although a
        // wholly unnumbered one is accepted.
        reassignPhysicalTrackNumbers(Sound{{1, 1}, {2, 1}, {3, 2}, {4, std::nullopt}});
        FAIL() << "expected trackNumberingAmbiguous";
    } catch (const SlotOrderFailure& failure) {
        EXPECT_EQ(failure.kind(), SlotOrderFailure::Kind::trackNumberingAmbiguous);
        EXPECT_EQ(failure.slotIDs(), (IDs{1, 2, 4}));
    }
}

// Opens a built fixture and answers its kept slots as the plan builder would list them.
struct Opened {
    // The declaration order matters: the temporary file must exist before source opens its path,
    // and it is destroyed after source. The constructor body then needs the opened source to look
    // up the slot entries.
    testsupport::TempFile file;
    SubsetSource source;
    std::vector<KeptSlot> kept;

    Opened(SubsetFixture& fixture, const std::vector<SlotShape>& shapes, const std::set<std::uint32_t>& listed)
        : file(fixture.builder.build().bytes, ".aaf"), source(file.path())
    {
        const auto composition = source.cf.entry(fixture.compositionPath());
        for (const auto& shape : shapes) {
            const auto entry = source.cf.child(*composition, fixture.slotStorageName(shape.localKey));
            // An event slot is never marked as listed, even if its SlotID is in the set. Callers
            // can thus pass every SlotID of a fixture without making event slots reorderable.
            kept.push_back(KeptSlot{shape.localKey, shape.slotID, fixture.slotStorageName(shape.localKey), *entry,
                shape.classID, shape.classID != eventMobSlotClassID && listed.contains(shape.slotID)});
        }
    }
};

std::uint32_t numberIn(const std::vector<std::uint8_t>& stream)
{
    // Reads the track number, pid 0x4804, as 32-bit little-endian. The stream passed in must hold
    // that property with at least four bytes. The top byte is widened to unsigned before its
    // shift, since shifting a promoted int by 24 could reach the sign bit.
    const auto parsed = RawPropertyStream::parse(stream);
    const auto number = parsed.property(0x4804);
    return static_cast<std::uint32_t>(number->data[0] | (number->data[1] << 8) | (number->data[2] << 16))
        | (static_cast<std::uint32_t>(number->data[3]) << 24);
}

TEST(SlotOrderResolution, RenumbersReorderedSoundSlotsAndTheirEventSlots)
{
    // Local keys 0, 1, 2, 3, 4 carry SlotIDs 1, 2, 10, 3, 4. Slot 10 is an event slot that
    // describes slot 2 and shares its track number.
    const std::vector<SlotShape> shapes{
        {0, 1, timelineMobSlotClassID, 1, soundKey, {{100, {}}}, {}, false},
        {1, 2, timelineMobSlotClassID, 2, soundKey, {{100, {}}}, {}, false},
        {2, 10, eventMobSlotClassID, 2, soundKey, {}, {2}, false},
        {3, 3, timelineMobSlotClassID, 3, soundKey, {{100, {}}}, {}, false},
        {4, 4, timelineMobSlotClassID, 8, pictureKey(), {{100, {}}}, {}, false},
    };
    SubsetFixture fixture(shapes);
    Opened opened(fixture, shapes, {1, 2, 3, 4});

    const auto resolution = resolveSlotOrder(opened.source, opened.kept, IDs{3, 2, 4, 1});
    // Both lists give the same sequence, first as local keys and then as SlotIDs. The order asked
    // for does not mention slot 10, which is placed after slot 2 because it followed it in the
    // source.
    EXPECT_EQ(resolution.slotVectorLocalKeys, (IDs{3, 1, 2, 4, 0}));
    EXPECT_EQ(resolution.keptSlotOrder, (IDs{3, 2, 10, 4, 1}));
    // Sound numbers 1, 2, 3 dealt out to 3, 2, 1; the picture slot keeps 8; the event
    // slot follows slot 2, whose number does not change.
    ASSERT_EQ(resolution.rewrittenStreams.size(), 2u);
    EXPECT_EQ(numberIn(resolution.rewrittenStreams.at(fixture.slotStorageName(3))), 1u);
    EXPECT_EQ(numberIn(resolution.rewrittenStreams.at(fixture.slotStorageName(0))), 3u);

    // Only the four number bytes differ from the source's stream.
    const auto original = opened.source.cf.child(opened.kept[3].entry, "properties");
    const auto before = readWholeStream(*original, opened.source);
    const auto& after = resolution.rewrittenStreams.at(fixture.slotStorageName(3));
    // The loop below indexes both streams with one counter, so unequal sizes must stop the test
    // here.
    ASSERT_EQ(before.size(), after.size());
    int differing = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        differing += before[i] != after[i];
    EXPECT_EQ(differing, 1); // 3 -> 1 changes one byte
}

TEST(SlotOrderResolution, EventSlotRenumberedWithTheSlotItDescribes)
{
    const std::vector<SlotShape> shapes{
        {0, 1, timelineMobSlotClassID, 1, soundKey, {{100, {}}}, {}, false},
        {1, 10, eventMobSlotClassID, 1, soundKey, {}, {1}, false},
        {2, 2, timelineMobSlotClassID, 2, soundKey, {{100, {}}}, {}, false},
    };
    SubsetFixture fixture(shapes);
    Opened opened(fixture, shapes, {1, 2});
    // The sound slots in their new order are 2, 1 and the numbers in use are 1, 2, so slot 2 takes
    // 1 and slot 1 takes 2. Event slot 10 copies the new number of slot 1. Sharing a number with
    // the slot it describes does not count as ambiguous, unlike two listed sound slots with the
    // same number.
    const auto resolution = resolveSlotOrder(opened.source, opened.kept, IDs{2, 1});
    EXPECT_EQ(resolution.keptSlotOrder, (IDs{2, 1, 10}));
    EXPECT_EQ(numberIn(resolution.rewrittenStreams.at(fixture.slotStorageName(1))), 2u);
    EXPECT_EQ(numberIn(resolution.rewrittenStreams.at(fixture.slotStorageName(0))), 2u);
    EXPECT_EQ(numberIn(resolution.rewrittenStreams.at(fixture.slotStorageName(2))), 1u);
}

TEST(SlotOrderResolution, RefusesOrdersItCannotWrite)
{
    struct Row {
        const char* what;
        std::vector<SlotShape> shapes;
        IDs order;
        SlotOrderFailure::Kind kind;
        IDs ids;
    };
    // Each row breaks one rule. Naming event slot 9 is answered with notReorderable rather than as
    // an extra id, although Opened leaves it unlisted. The mismatch row keeps its ids empty
    // because that kind reports through missing() instead of slotIDs().
    const std::vector<Row> rows{
        {"event slot named", {{0, 1, timelineMobSlotClassID, 1, soundKey, {{10, {}}}, {}, false},
                                 {1, 9, eventMobSlotClassID, {}, soundKey, {}, {1}, false}},
            {9, 1}, SlotOrderFailure::Kind::notReorderable, {9}},
        {"shared SlotID", {{0, 1, timelineMobSlotClassID, 1, soundKey, {{10, {}}}, {}, false},
                              {1, 1, timelineMobSlotClassID, 2, soundKey, {{10, {}}}, {}, false},
                              {2, 2, timelineMobSlotClassID, 3, soundKey, {{10, {}}}, {}, false}},
            {2, 1}, SlotOrderFailure::Kind::slotIDShared, {1}},
        {"numbers shared", {{0, 1, timelineMobSlotClassID, 1, soundKey, {{10, {}}}, {}, false},
                               {1, 2, timelineMobSlotClassID, 1, soundKey, {{10, {}}}, {}, false},
                               {2, 3, timelineMobSlotClassID, 2, soundKey, {{10, {}}}, {}, false}},
            {3, 2, 1}, SlotOrderFailure::Kind::trackNumberingAmbiguous, {1, 2}},
        {"missing from order", {{0, 1, timelineMobSlotClassID, 1, soundKey, {{10, {}}}, {}, false},
                                   {1, 2, timelineMobSlotClassID, 2, soundKey, {{10, {}}}, {}, false}},
            {1}, SlotOrderFailure::Kind::mismatch, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SubsetFixture fixture(row.shapes);
        std::set<std::uint32_t> listed;
        for (const auto& shape : row.shapes)
            listed.insert(shape.slotID);
        Opened opened(fixture, row.shapes, listed);
        try {
            resolveSlotOrder(opened.source, opened.kept, row.order);
            ADD_FAILURE() << "expected a SlotOrderFailure";
        } catch (const SlotOrderFailure& failure) {
            EXPECT_EQ(failure.kind(), row.kind);
            if (row.kind == SlotOrderFailure::Kind::mismatch)
                EXPECT_EQ(failure.missing(), (IDs{2}));
            else
                EXPECT_EQ(failure.slotIDs(), row.ids);
        }
    }
}

TEST(SlotOrderResolution, DamagedNumberOfAMovedSlotIsRecordUnreadable)
{
    std::vector<SlotShape> shapes{{0, 1, timelineMobSlotClassID, 1, soundKey, {{10, {}}}, {}, false},
        {1, 2, timelineMobSlotClassID, 2, soundKey, {{10, {}}}, {}, false}};
    SubsetFixture fixture(shapes);
    // Slot 2's PhysicalTrackNumber stored as 2 bytes.
    auto& props = fixture.builder.node(fixture.slotNodes[1] + 1).data;
    // The replacement holds the right value, 2, but in two bytes instead of four, so the refusal
    // can only come from the width. It must be in place before Opened is constructed, because that
    // is where the fixture is built into file bytes.
    props = PropertyStreamBuilder()
                .add(0x4801, 0x82, u32le(2))
                .add(0x4803, 0x22, name16("Segment-4803"))
                .add(0x4804, 0x82, {2, 0})
                .build();
    Opened opened(fixture, shapes, {1, 2});
    try {
        // Swapping the slots means their numbers must be dealt out again, which forces the damaged
        // one to be read.
        resolveSlotOrder(opened.source, opened.kept, IDs{2, 1});
        FAIL() << "expected recordUnreadable";
    } catch (const SlotOrderFailure& failure) {
        EXPECT_EQ(failure.kind(), SlotOrderFailure::Kind::recordUnreadable);
        EXPECT_EQ(failure.slotID(), 2u);
        EXPECT_EQ(failure.detail(), "slot 2: PhysicalTrackNumber is 2 bytes, format 0x82");
    }
    // The same damage when nothing moves is never read.
    EXPECT_NO_THROW(resolveSlotOrder(opened.source, opened.kept, IDs{1, 2}));
}

} // namespace
