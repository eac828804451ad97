/*
 * Builds a small source file whose storages and index streams contain both usable and broken child
 * references, then walks index paths through it with resolveClipComponent. A path starts at the
 * slot's Segment and each number picks one child of the component reached so far. Successful walks
 * are compared by the storage names passed on the way, failed ones by the exact reason and step. A
 * second test hands over slots whose Segment itself cannot be reached, so the walk never begins.
 */
#include "KeelsonWrite/ClipComponentResolution.h"

#include "tests/KeelsonWrite/CFBWriteTestSupport.h"
#include "tests/KeelsonWrite/SubsetSourceBuilder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using keelsonwrite::ComponentPathFailure;
using keelsonwrite::resolveClipComponent;
using keelsonwrite::SubsetSource;
using namespace subsetsourcetest;

namespace {

// Stored forms for reference properties: vec and set are collections that need an index stream,
// obj is a single reference.
constexpr std::uint16_t vec = 0x32, set = 0x3A, obj = 0x22;

// Slot -> Segment (Sequence of Components{0,5,2,7}); Components{7} is absent.
//   {0}: Components and NestedScope Slots at once (ambiguous)
//   {5}: OperationGroup whose InputSegments set lists 9, 3 -> Inputs{9}, Inputs{3}
//        Inputs{9}: Selector whose Selected is stored as plain data (not a reference)
//        Inputs{3}: a source clip (no child family)
//   {2}: Selector with only Alternates (vector 4, 1)
//        Alts{4}: Components stored as a single reference (wrong form)
//        Alts{1}: Components vector without an index stream
void buildSource(const std::filesystem::path& file)
{
    const std::string seg = "/Slot/Segment";
    SourceBuilder b;
    b.storage("/Slot").properties("/Slot", {refProperty(0x4803, obj, "Segment")});
    b.storage(seg).properties(seg, {refProperty(0x1001, vec, "Components")});
    // The index stream fixes the order: position 1 means key 5 and position 3 means key 7. No
    // storage is created for key 7, which gives the missing member case.
    b.stream(seg + "/Components index", vectorIndex({0, 5, 2, 7}));
    b.storage(seg + "/Components{0}")
        .properties(seg + "/Components{0}", {refProperty(0x1001, vec, "C"), refProperty(0x0C01, vec, "S")});
    const std::string op = seg + "/Components{5}";
    b.storage(op).properties(op, {refProperty(0x0B02, set, "Inputs")});
    // Key 9 comes first here, so position and key order differ and a lookup by sorted key would
    // pick the wrong input.
    b.stream(op + "/Inputs index", setIndex({9, 3}));
    b.storage(op + "/Inputs{9}").properties(op + "/Inputs{9}", {{0x0F01, 0x02, {1, 2}}});
    b.storage(op + "/Inputs{3}").properties(op + "/Inputs{3}", {{0x0201, 0x82, {0}}});
    const std::string sel = seg + "/Components{2}";
    b.storage(sel).properties(sel, {refProperty(0x0F02, vec, "Alts")});
    b.stream(sel + "/Alts index", vectorIndex({4, 1}));
    b.storage(sel + "/Alts{4}").properties(sel + "/Alts{4}", {refProperty(0x1001, obj, "X")});
    // X has an index stream, so the single-reference form is the one thing left for the walk to
    // reject. Y below has the right form and lacks the stream.
    b.stream(sel + "/Alts{4}/X index", vectorIndex({0}));
    b.storage(sel + "/Alts{1}").properties(sel + "/Alts{1}", {refProperty(0x1001, vec, "Y")});
    // Segment is present here but in vector form, which does not count as a strong reference. The
    // Orphan slot has the right form and names a child storage that is never created.
    b.storage("/NoSegment").properties("/NoSegment", {refProperty(0x4803, vec, "Segment")});
    b.storage("/Orphan").properties("/Orphan", {refProperty(0x4803, obj, "Gone")});
    b.write(file);
}

TEST(ClipComponentResolution, PathsResolveOrFailWithTheirReasons)
{
    cfbwritetest::TempDir dir;
    const auto file = dir.file("source.aaf");
    buildSource(file);
    SubsetSource source(file);
    const auto slot = source.cf.entry("/Slot");
    // The entry is dereferenced for each case below, so the test must stop here if the slot was
    // not found.
    ASSERT_TRUE(slot);

    struct Case {
        std::vector<std::int64_t> path;
        std::vector<std::string> names; // empty: expect failure
        std::string reason;
    };
    // In a Selector, index 0 means Selected and the alternates start at 1. Path {2, 2} goes to
    // Components{2}, then to alternate position 1, which is key 1, so Alts{1}. Path {2, 3} asks
    // for alternate position 2 of 2, hence the "index 2" in its message although the path says 3.
    // An empty path ends at the Segment itself.
    const std::vector<Case> cases = {
        {{}, {"Segment"}, ""},
        {{1}, {"Segment", "Components{5}"}, ""},
        // A set member is picked by its position in the index, not its key.
        {{1, 1}, {"Segment", "Components{5}", "Inputs{3}"}, ""},
        {{1, 0}, {"Segment", "Components{5}", "Inputs{9}"}, ""},
        {{2, 2}, {"Segment", "Components{2}", "Alts{1}"}, ""},
        {{2, 1}, {"Segment", "Components{2}", "Alts{4}"}, ""},
        {{-1}, {}, "negative index at step 0"},
        {{3}, {}, "member storage 'Components{7}' missing at step 0"},
        {{4}, {}, "index 4 out of range (4) in 'Components' at step 0"},
        {{0, 0}, {}, "ambiguous child families at step 1"},
        {{1, 1, 0}, {}, "no descendable child family at step 2"},
        {{1, 0, 0}, {}, "Selector without Selected at step 2"},
        {{2, 0}, {}, "Selector without Selected at step 1"},
        {{2, 3}, {}, "index 2 out of range (2) in 'Alts' at step 1"},
        {{2, 1, 0}, {}, "unexpected ref format 0x22 for 'X' at step 2"},
        {{2, 2, 0}, {}, "no index stream for 'Y' at step 2"},
    };
    for (const Case& c : cases) {
        const std::string label = ::testing::PrintToString(c.path);
        try {
            // The 7 is the slot ID; it plays no part in the expected names and is checked again in
            // the failure.
            const auto resolved = resolveClipComponent(source, *slot, 7, c.path);
            EXPECT_EQ(resolved.storageNames, c.names) << label;
            EXPECT_EQ(resolved.terminal.name(), c.names.back()) << label;
            EXPECT_TRUE(c.reason.empty()) << label << " resolved";
        } catch (const ComponentPathFailure& e) {
            // A case that was meant to resolve but throws ends up here too, and fails because its
            // expected reason is empty.
            EXPECT_EQ(e.kind(), ComponentPathFailure::Kind::unresolvable) << label;
            EXPECT_EQ(e.reason(), c.reason) << label;
            EXPECT_EQ(e.slotID(), 7u) << label;
            EXPECT_EQ(e.path(), c.path) << label;
        }
    }
}

TEST(ClipComponentResolution, SlotWithoutAUsableSegmentFails)
{
    cfbwritetest::TempDir dir;
    const auto file = dir.file("source.aaf");
    buildSource(file);
    SubsetSource source(file);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/NoSegment", "slot has no MobSlot::Segment strong-ref"},
        {"/Orphan", "Segment child storage 'Gone' missing"},
        {"/Slot/Segment/Components{5}/Inputs{3}", "slot has no MobSlot::Segment strong-ref"},
    };
    for (const auto& [path, reason] : cases) {
        const auto slot = source.cf.entry(path);
        ASSERT_TRUE(slot) << path;
        try {
            // Path {0} leads to an existing member when started from /Slot, so a failure here
            // comes from the slot and not from the path.
            resolveClipComponent(source, *slot, 1, {0});
            ADD_FAILURE() << path << " resolved";
        } catch (const ComponentPathFailure& e) {
            EXPECT_EQ(e.reason(), reason) << path;
        }
    }
}

} // namespace
