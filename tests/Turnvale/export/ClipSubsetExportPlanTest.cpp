/*
 * Checks how an export of selected clips is planned, on documents built in memory.
 * buildClipSubsetExportPlan takes track and clip id pairs and works out the component paths to
 * keep per slot, the track summaries, the clips it must leave out and, if needed, a slot order.
 * The kept paths then go, with the same document, to neededEssenceIndices and
 * collectCarriedSourceMobIDs, so a wrong path there would pull in the wrong media.
 */
#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/ClipSubsetExportPlan.h"
#include "tests/Turnvale/export/ExportDocumentBuilders.h"

#include <gtest/gtest.h>

#include <map>

namespace turnvale {
namespace {

using Path = SubsetComponentPath;

using exporttest::clip;
using exporttest::essence;
using exporttest::ref;
using exporttest::track;

// Order and repeats pass through unchanged, since a test below selects a clip twice on purpose.
std::vector<ExportClipSelection> select(std::vector<std::pair<std::int64_t, std::int64_t>> pairs)
{
    std::vector<ExportClipSelection> out;
    for (auto [t, c] : pairs)
        out.push_back({t, c});
    return out;
}

TEST(ClipSubsetExportPlan, KeepsPathsPerSlotSummarisesAndExcludes)
{
    TimelineDocument doc;
    doc.tracks.push_back(track(10, 0, 0, {3},
                               {clip(1, 3, Path{0, 1}), clip(2, 3, Path{0, 3}), clip(3, 3, std::nullopt, {}, "NoPath"),
                                clip(4, std::nullopt, Path{0, 7}, {}, "NoSlot"), clip(5, 3, Path{0, 9})},
                               "Dialog"));
    // Every selected clip of this track is excluded: no summary, no slots.
    doc.tracks.push_back(track(11, 1, 1, {4}, {clip(6, 4, std::nullopt)}, std::nullopt, 7));

    // Clips 1 and 2 are kept. Clips 3, 4 and 6 are selected but lack a path or a slot, which gives
    // the three exclusions. Track 99 is not in the document and adds neither a summary nor an
    // exclusion.
    const auto plan = buildClipSubsetExportPlan(select({{10, 1}, {10, 2}, {10, 3}, {10, 4}, {11, 6}, {99, 1}}), doc);

    EXPECT_EQ(plan.keptClips, (SubsetKeptClips{{3, {Path{0, 1}, Path{0, 3}}}}));
    ASSERT_EQ(plan.tracks.size(), 1u);
    EXPECT_EQ(plan.tracks[0], (ClipSubsetTrackSummary{10, 0, "Dialog", 1, 2, 3}));
    ASSERT_EQ(plan.exclusions.size(), 3u);
    EXPECT_EQ(plan.exclusions[0].clipName, "NoPath");
    EXPECT_EQ(ClipSubsetExclusion::reasonText(plan.exclusions[0].reason), "clip has no component path (reopen the AAF)");
    EXPECT_EQ(ClipSubsetExclusion::reasonText(plan.exclusions[1].reason), "clip has no source slot (reopen the AAF)");
    // Clip 6 was built without a name, so the exclusion falls back to its number.
    EXPECT_EQ(plan.exclusions[2].clipName, "Clip 6");
    EXPECT_EQ(plan.slotOrder, std::nullopt);

    // An unnamed track is shown by its track number, 7, not by its id 11 or its index 1.
    EXPECT_EQ(subsetTrackDisplayName(doc.tracks[1]), "Track 7");
    EXPECT_TRUE(buildClipSubsetExportPlan({}, doc).keptClips.empty());

    // Of the clips whose media ends early, the report names those it keeps:
    // not one left out of the plan (3), nor one not selected (5).
    const auto shortClip = [](std::int64_t trackID, std::int64_t clipID) {
        return ShortClip{trackID, clipID, ClipSoundShortfall{}};
    };
    // The result keeps the order of the list passed in, so clip 2 comes before clip 1 although
    // clip 1 was selected first.
    EXPECT_EQ(keptShortClips({shortClip(10, 5), shortClip(10, 2), shortClip(10, 3), shortClip(10, 1)},
                  select({{10, 1}, {10, 2}, {10, 3}}), plan),
        (std::vector<ShortClip>{shortClip(10, 2), shortClip(10, 1)}));
}

TEST(ClipSubsetExportPlan, SlotOrderFollowsDisplayWhenTracksAreReordered)
{
    // Display order: the source's third track first.
    TimelineDocument doc;
    doc.tracks.push_back(track(3, 0, 2, {5}, {clip(1, 5, Path{0})}));
    // Clip 2 sits in slot 9, which this track does not list. Its listed slots 7 and 3 come first
    // in their own order, then 9, and only then the next track's 8.
    doc.tracks.push_back(track(1, 1, 0, {7, 3}, {clip(2, 9, Path{1}), clip(3, 3, Path{2}), clip(4, 7, Path{3})}));
    doc.tracks.push_back(track(2, 2, 1, {8}, {clip(5, 8, Path{4})}));
    const auto plan = buildClipSubsetExportPlan(select({{3, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}}), doc);
    EXPECT_EQ(plan.slotOrder, (std::vector<std::uint32_t>{5, 7, 3, 9, 8}));

    // The number in an entry is the track's place in the source, and entries stand in display
    // order. An order is returned only where that number falls from one entry to the next: 0, 1, 2
    // gives none, while 2, 0, 1 gives the slots 3, 1, 2.
    struct Row {
        std::vector<std::pair<std::int64_t, std::vector<std::uint32_t>>> entries;
        std::optional<std::vector<std::uint32_t>> expected;
    };
    const std::vector<Row> rows {
        {{{0, {1}}, {1, {2}}, {2, {3}}}, std::nullopt},
        {{{0, {1}}, {0, {2}}, {1, {3}}}, std::nullopt}, // equal neighbours still ascend
        {{{2, {3}}, {0, {1}}, {1, {2}}}, std::vector<std::uint32_t>{3, 1, 2}},
        {{{1, {4, 2}}, {0, {2, 5}}}, std::vector<std::uint32_t>{4, 2, 5}}, // a repeat keeps its first place
        {{}, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(subsetSlotOrder(row.entries), row.expected);
}

TEST(ClipSubsetExportPlan, NeededEssencesAndCarriedMobsComeFromKeptClipsOnly)
{
    TimelineDocument doc;
    TimelineClip kept = clip(1, 2, Path{0}, {ref(0, "AA", "M1")});
    kept.renderedEffect = TimelineRenderedEffect{};
    // Media behind a rendered effect counts like the clip's own, so essence 2 is needed although
    // no clip refers to it directly.
    kept.renderedEffect->sourceReferences.push_back(ref(2, "Cc"));
    doc.tracks.push_back(track(1, 0, 0, {2}, {kept, clip(2, 2, Path{1}, {ref(1, "BB")})}));
    doc.essences = {essence(0, false, "AA"), essence(1, false, "BB"), essence(2, true, "CC"), essence(3, false, "DD")};
    doc.essences[3].masterMobID = "m1"; // shares the kept clip's master mob

    const SubsetKeptClips kept1 {{2, {Path{0}}}};
    EXPECT_EQ(neededEssenceIndices(kept1, doc), (std::set<std::int64_t>{0, 2}));
    // Ids are compared and returned in lower case, so "Cc" and "CC" become one entry. "dd" is
    // carried through the shared master mob without being a needed essence, and "bb" is absent
    // because clip 2 is not kept.
    EXPECT_EQ(collectCarriedSourceMobIDs(doc, kept1), (std::set<std::string>{"aa", "cc", "dd"}));
}

// Clips out of the order of their ids and paths, a path kept twice, and one
// essence spelt two ways on different clips: every kept clip is found, and
// every spelling carried.
TEST(ClipSubsetExportPlan, KeptClipsOutOfOrderAndSpellingsOfOneEssenceAllCount)
{
    TimelineDocument doc;
    doc.tracks.push_back(track(1, 0, 0, {2},
        {clip(9, 2, Path{5}, {ref(0, "AA")}), clip(3, 2, Path{1}, {ref(1, "BB")}), clip(4, 2, Path{5}, {ref(0, "EE")}),
            clip(5, 2, Path{0}, {ref(0, "AA")}), clip(6, 2, Path{7}, {ref(2, "FF")}),
            clip(7, 2, Path{2}, {ref(0, "aa", "M2")})}));
    doc.essences = {essence(0, false, "AA"), essence(1, false, "BB"), essence(2, false, "CC"), essence(3, false, "DD")};
    doc.essences[3].masterMobID = "m2";

    // Clip 6 is not selected; clip 4 shares clip 9's path, so it is kept with it.
    const auto plan = buildClipSubsetExportPlan(select({{1, 7}, {1, 5}, {1, 9}, {1, 3}, {1, 7}}), doc);
    // Paths come out sorted and without repeats, although the selection runs 7, 5, 9, 3, 7.
    EXPECT_EQ(plan.keptClips, (SubsetKeptClips{{2, {Path{0}, Path{1}, Path{2}, Path{5}}}}));
    // Clips 7, 5, 9 and 3 make four: the second 7 is not counted again, nor is clip 4, which is
    // kept only through its path.
    EXPECT_EQ(plan.tracks.at(0).selectedClipCount, 4);
    EXPECT_EQ(neededEssenceIndices(plan.keptClips, doc), (std::set<std::int64_t>{0, 1}));
    // "ee" is clip 4's own spelling for essence 0, and "dd" comes in through clip 7's master mob.
    // "cc" and "ff" stay out with clip 6.
    EXPECT_EQ(collectCarriedSourceMobIDs(doc, plan.keptClips), (std::set<std::string>{"aa", "bb", "dd", "ee"}));
}

TEST(ClipSubsetExportPlan, EssenceDisplayNameFallsBack)
{
    // The fields are filled from the weakest source of a name to the strongest, so each new value
    // must win over those already set: index, file name, unique name, name.
    TimelineEssence e = essence(4, false, std::nullopt, "");
    EXPECT_EQ(essenceDisplayName(e), "essence 4");
    e.originalFilePath = "/Volumes/Media/Take 1.wav";
    EXPECT_EQ(essenceDisplayName(e), "Take 1.wav");
    e.uniqueName = "Unique";
    EXPECT_EQ(essenceDisplayName(e), "Unique");
    e.name = "Name";
    EXPECT_EQ(essenceDisplayName(e), "Name");
}

} // namespace
} // namespace turnvale
