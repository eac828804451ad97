/*
 * Builds small synthetic compound files and checks the plan that buildSubsetPlan derives from
 * them: which slots and mobs stay, which Fillers replace dropped clips and which requests are
 * refused. Most tests take mixedFixture, let Planned write it to a temporary file and open it as a
 * source, then ask for plans with different keep sets and drops. Slots are requested by SlotID but
 * also reported by local key, a separate numbering, so slot 5 appears as key 2. No subset is
 * written here; the assertions read the plan alone.
 */
#include "KeelsonWrite/SubsetPlan.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/ComponentPathFailure.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/SubsetPlanFailure.h"
#include "KeelsonWrite/SubsetSource.h"

#include "SubsetFixture.h"
#include "tests/support/TempFile.h"

#include <gtest/gtest.h>

namespace {

using namespace keelsonwrite;
using namespace subsettest;
using IDs = std::vector<std::uint32_t>;

// The member order matters: file must exist before source opens its path, and source is destroyed
// before file.
struct Planned {
    testsupport::TempFile file;
    SubsetSource source;
    explicit Planned(SubsetFixture& fixture) : file(fixture.builder.build().bytes, ".aaf"), source(file.path()) {}

    // Plans against mob 1, the composition. No keep set means that slots are not filtered at all,
    // while an empty set is a filter that names no slot.
    SubsetPlan plan(std::optional<std::set<std::uint32_t>> keep,
        std::map<std::uint32_t, std::vector<std::vector<std::int64_t>>> drops = {}, bool clipAddressed = false)
    {
        return buildSubsetPlan(source, mobIDHex(1), keep, drops, std::nullopt, clipAddressed);
    }
};

// Slots: 1 (sound, clips on mobs 2 and 3), 2 (sound, clip on 4), 5 (timeline slot
// holding a Timecode), 7 (event slot), 9 (a slot of an unknown class).
SubsetFixture mixedFixture()
{
    // Sixteen equal bytes give a class that matches neither slot class used below, and a hex text
    // that is easy to recognise in the plan.
    std::array<std::uint8_t, 16> oddball{};
    oddball.fill(0xAB);
    // A slot row starts with its local key and SlotID; a clip pair is a length and the mob it
    // plays. The second list gives the source mobs with their local keys, so mob 4 has key 3. Key
    // 0 is the composition itself.
    return SubsetFixture(
        {
            {0, 1, timelineMobSlotClassID, 1, soundKey, {{10, 2}, {20, 3}}, {}, false},
            {1, 2, timelineMobSlotClassID, 2, soundKey, {{30, 4}}, {}, false},
            {2, 5, timelineMobSlotClassID, {}, soundKey, {}, {}, true},
            {3, 7, eventMobSlotClassID, {}, soundKey, {}, {1}, false},
            {4, 9, oddball, {}, soundKey, {{5, {}}}, {}, false},
        },
        {{1, 2, {}}, {2, 3, {}}, {3, 4, {}}});
}

TEST(SubsetPlanBuilder, ClassifiesSlotsByClassAndKeepSet)
{
    auto fixture = mixedFixture();
    Planned planned(fixture);

    const auto all = planned.plan(std::nullopt);
    EXPECT_EQ(all.keptSlotIDs, (IDs{1, 2, 5, 7, 9}));
    EXPECT_TRUE(all.droppedSlotIDs.empty());
    EXPECT_FALSE(all.keptSlotLocalKeys);
    EXPECT_EQ(all.keptMobLocalKeys, (std::set<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(all.oddballSlotClasses.empty()); // only classified under a keep set

    // An empty keep set keeps event slots, timecode slots and unknown classes only.
    const auto none = planned.plan(std::set<std::uint32_t>{});
    EXPECT_EQ(none.keptSlotIDs, (IDs{5, 7, 9}));
    EXPECT_EQ(none.droppedSlotIDs, (IDs{1, 2}));
    // The local keys of slots 5, 7 and 9.
    EXPECT_EQ(none.keptSlotLocalKeys, (std::set<std::uint32_t>{2, 3, 4}));
    // Mobs 2, 3 and 4 are reached only through the dropped slots 1 and 2, so the composition alone
    // remains.
    EXPECT_EQ(none.keptMobLocalKeys, (std::set<std::uint32_t>{0}));
    EXPECT_EQ(none.oddballSlotClasses, (std::vector<std::string>{"abababababababababababababababab"}));

    // Slot 2 plays mob 4, so that mob's local key 3 joins the composition's 0.
    const auto one = planned.plan(std::set<std::uint32_t>{2});
    EXPECT_EQ(one.keptSlotIDs, (IDs{2, 5, 7, 9}));
    EXPECT_EQ(one.keptMobLocalKeys, (std::set<std::uint32_t>{0, 3}));
    EXPECT_EQ(one.compositionPath(), fixture.compositionPath());
}

TEST(SubsetPlanBuilder, FillerKeepsTheSequenceDataDefinitionAndTheClipLengthAndTimes)
{
    auto fixture = mixedFixture();
    // Give the first clip of slot 1 a picture DataDefinition of its own and times.
    fixture.builder.node(fixture.clipNodes[0][0] + 1).data = PropertyStreamBuilder()
                                                                 .add(0x0201, 0x02, dataDefinitionRef(pictureKey()))
                                                                 .add(0x0202, 0x82, u64le(10))
                                                                 .add(0x1101, 0x82, mobID(2))
                                                                 .build();
    // The times are patched after the build because they sit in the directory entry, not in a
    // stream: a compound file entry holds its creation time at byte 100 and its modification time
    // at byte 108.
    auto built = fixture.builder.build();
    built.setUInt64(built.dirEntryOffset(static_cast<std::uint32_t>(fixture.clipNodes[0][0])) + 100, 77);
    built.setUInt64(built.dirEntryOffset(static_cast<std::uint32_t>(fixture.clipNodes[0][0])) + 108, 88);
    testsupport::TempFile file(built.bytes, ".aaf");
    SubsetSource source(file.path());

    const auto plan = buildSubsetPlan(source, mobIDHex(1), std::set<std::uint32_t>{1}, {{1, {{0}}}}, std::nullopt, true);
    EXPECT_EQ(plan.droppedClipCount, 1);
    EXPECT_EQ(plan.keptMobLocalKeys, (std::set<std::uint32_t>{0, 2})); // mob 2 only on the dropped clip
    // Substitutions are keyed by the full storage path of the dropped component; at() throws, and
    // so fails the test, if the key is missing.
    const auto& filler = plan.fillerSubstitutions.at(fixture.compositionPath() + "/Slots-4403{0}/Segment-4803/Components-1001{0}");
    EXPECT_EQ(filler.classID, fillerClassID);
    EXPECT_EQ(filler.createTime, 77u);
    EXPECT_EQ(filler.modifyTime, 88u);
    const auto props = RawPropertyStream::parse(filler.propertiesStream);
    // Just DataDefinition and Length are written; the clip's reference to mob 2 is not carried
    // over.
    ASSERT_EQ(props.properties.size(), 2u);
    EXPECT_EQ(props.properties[0].data, dataDefinitionRef(soundKey)); // the Sequence's
    EXPECT_EQ(props.properties[1].data, u64le(10));

    // The Segment itself (an empty path) keeps its own DataDefinition.
    const auto whole = buildSubsetPlan(source, mobIDHex(1), std::set<std::uint32_t>{1}, {{1, {{}}}}, std::nullopt, true);
    // The Segment's length covers both clips, 10 + 20 = 30, and with it gone neither mob 2 nor mob
    // 3 is needed.
    const auto& segmentFiller = whole.fillerSubstitutions.at(fixture.compositionPath() + "/Slots-4403{0}/Segment-4803");
    EXPECT_EQ(RawPropertyStream::parse(segmentFiller.propertiesStream).properties[1].data, u64le(30));
    EXPECT_EQ(whole.keptMobLocalKeys, (std::set<std::uint32_t>{0}));
}

TEST(SubsetPlanBuilder, RefusesRequestsTheSourceCannotAnswer)
{
    auto fixture = mixedFixture();
    Planned planned(fixture);

    // In each block FAIL ends the test if nothing is thrown, and an exception of another type
    // escapes the handler and fails it too.
    try {
        buildSubsetPlan(planned.source, "urn:smpte:umid:nothing", std::nullopt, {}, std::nullopt, false);
        FAIL();
    } catch (const SubsetPlanFailure& f) {
        EXPECT_EQ(f.kind(), SubsetPlanFailure::Kind::compositionNotFound);
        EXPECT_EQ(f.mobIDText(), "urn:smpte:umid:nothing");
    }
    try {
        // Slots 2 and 9 exist; the unknown ones are reported together and in ascending order.
        planned.plan(std::set<std::uint32_t>{9, 2, 3, 11});
        FAIL();
    } catch (const SubsetPlanFailure& f) {
        EXPECT_EQ(f.slotIDs(), (IDs{3, 11}));
    }
    try {
        // Slot 2 exists but is outside the keep set. The path is empty because the fault lies with
        // the slot, not with a component.
        planned.plan(std::set<std::uint32_t>{1}, {{2, {{0}}}});
        FAIL();
    } catch (const ComponentPathFailure& f) {
        EXPECT_EQ(f.reason(), "clip drops requested on a slot that is itself dropped");
        EXPECT_TRUE(f.path().empty());
    }
    try {
        // The composition has no slot 4, so this counts as an unknown slot and not as a bad path.
        planned.plan(std::set<std::uint32_t>{1}, {{4, {{0}}}});
        FAIL();
    } catch (const SubsetPlanFailure& f) {
        EXPECT_EQ(f.slotIDs(), (IDs{4}));
    }
    try {
        // The same path twice would put two Fillers in one place; the plan refuses instead of
        // merging them.
        planned.plan(std::set<std::uint32_t>{1}, {{1, {{1}, {1}}}});
        FAIL();
    } catch (const ComponentPathFailure& f) {
        EXPECT_EQ(f.reason(),
            "substitution collision at " + fixture.compositionPath() + "/Slots-4403{0}/Segment-4803/Components-1001{1}");
    }
    try {
        buildSubsetPlan(planned.source, mobIDHex(1), std::nullopt, {}, IDs{1}, false);
        FAIL();
    } catch (const CFBWriteError& e) {
        EXPECT_EQ(e.text(), "slot order given without a keep set");
    }
}

TEST(SubsetPlanBuilder, SharedSlotIDCannotBeAddressedByClips)
{
    SubsetFixture fixture({{0, 3, timelineMobSlotClassID, 1, soundKey, {{10, {}}}, {}, false},
        {1, 3, timelineMobSlotClassID, 2, soundKey, {{10, {}}}, {}, false}});
    Planned planned(fixture);
    try {
        // The clip form alone triggers the refusal, even with no drops: SlotID 3 does not say
        // which of the two slots a path starts from.
        planned.plan(std::set<std::uint32_t>{3}, {}, true);
        FAIL();
    } catch (const SourceStructureFailure& f) {
        EXPECT_EQ(f.text(), "SlotID carried by more than one slot of the composition: 3 (2 slots); its clips cannot be addressed");
    }
    // The slot form keeps both.
    EXPECT_EQ(planned.plan(std::set<std::uint32_t>{3}).keptSlotIDs, (IDs{3, 3}));
}

} // namespace
