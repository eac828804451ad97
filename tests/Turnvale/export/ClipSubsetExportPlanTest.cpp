#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/AAFExportRouting.h"
#include "Turnvale/export/ClipSubsetExportPlan.h"

#include <gtest/gtest.h>

#include <map>

namespace turnvale {
namespace {

using Path = SubsetComponentPath;

TimelineSourceReference ref(std::int64_t essence, std::string sourceMob = {}, std::string masterMob = {})
{
    TimelineSourceReference r;
    r.essenceIndex = essence;
    if (!sourceMob.empty())
        r.sourceMobID = sourceMob;
    if (!masterMob.empty())
        r.masterMobID = masterMob;
    return r;
}

TimelineClip clip(std::int64_t id, std::optional<std::uint32_t> slot, std::optional<Path> path,
                  std::vector<TimelineSourceReference> refs = {}, std::optional<std::string> name = std::nullopt)
{
    TimelineClip c;
    c.id = id;
    c.index = id;
    c.name = std::move(name);
    c.originSlotID = slot;
    c.componentPath = std::move(path);
    c.sourceReferences = std::move(refs);
    return c;
}

TimelineTrack track(std::int64_t id, std::int64_t index, std::optional<std::int64_t> sourceIndex,
                    std::vector<std::uint32_t> slots, std::vector<TimelineClip> clips,
                    std::optional<std::string> name = std::nullopt, std::uint32_t number = 1)
{
    TimelineTrack t;
    t.id = id;
    t.index = index;
    t.sourceIndex = sourceIndex;
    t.slotIDs = std::move(slots);
    t.clips = std::move(clips);
    t.name = std::move(name);
    t.trackNumber = number;
    return t;
}

TimelineEssence essence(std::int64_t index, std::optional<bool> embedded, std::optional<std::string> sourceMob,
                        std::optional<std::string> name = std::nullopt)
{
    TimelineEssence e;
    e.id = e.index = index;
    e.isEmbedded = embedded;
    e.sourceMobID = std::move(sourceMob);
    e.name = std::move(name);
    return e;
}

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

    const auto plan = buildClipSubsetExportPlan(select({{10, 1}, {10, 2}, {10, 3}, {10, 4}, {11, 6}, {99, 1}}), doc);

    EXPECT_EQ(plan.keptClips, (SubsetKeptClips{{3, {Path{0, 1}, Path{0, 3}}}}));
    ASSERT_EQ(plan.tracks.size(), 1u);
    EXPECT_EQ(plan.tracks[0], (ClipSubsetTrackSummary{10, 0, "Dialog", 1, 2, 3}));
    ASSERT_EQ(plan.exclusions.size(), 3u);
    EXPECT_EQ(plan.exclusions[0].clipName, "NoPath");
    EXPECT_EQ(ClipSubsetExclusion::reasonText(plan.exclusions[0].reason), "clip has no component path (reopen the AAF)");
    EXPECT_EQ(ClipSubsetExclusion::reasonText(plan.exclusions[1].reason), "clip has no source slot (reopen the AAF)");
    EXPECT_EQ(plan.exclusions[2].clipName, "Clip 6");
    EXPECT_EQ(plan.slotOrder, std::nullopt);

    EXPECT_EQ(subsetTrackDisplayName(doc.tracks[1]), "Track 7");
    EXPECT_TRUE(buildClipSubsetExportPlan({}, doc).keptClips.empty());
}

TEST(ClipSubsetExportPlan, SlotOrderFollowsDisplayWhenTracksAreReordered)
{
    // Display order: the source's third track first.
    TimelineDocument doc;
    doc.tracks.push_back(track(3, 0, 2, {5}, {clip(1, 5, Path{0})}));
    doc.tracks.push_back(track(1, 1, 0, {7, 3}, {clip(2, 9, Path{1}), clip(3, 3, Path{2}), clip(4, 7, Path{3})}));
    doc.tracks.push_back(track(2, 2, 1, {8}, {clip(5, 8, Path{4})}));
    const auto plan = buildClipSubsetExportPlan(select({{3, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}}), doc);
    EXPECT_EQ(plan.slotOrder, (std::vector<std::uint32_t>{5, 7, 3, 9, 8}));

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
    kept.renderedEffect->sourceReferences.push_back(ref(2, "Cc"));
    doc.tracks.push_back(track(1, 0, 0, {2}, {kept, clip(2, 2, Path{1}, {ref(1, "BB")})}));
    doc.essences = {essence(0, false, "AA"), essence(1, false, "BB"), essence(2, true, "CC"), essence(3, false, "DD")};
    doc.essences[3].masterMobID = "m1"; // shares the kept clip's master mob

    const SubsetKeptClips kept1 {{2, {Path{0}}}};
    EXPECT_EQ(neededEssenceIndices(kept1, doc), (std::set<std::int64_t>{0, 2}));
    EXPECT_EQ(collectCarriedSourceMobIDs(doc, kept1), (std::set<std::string>{"aa", "cc", "dd"}));
}

TEST(ClipSubsetExportPlan, EssenceDisplayNameFallsBack)
{
    TimelineEssence e = essence(4, false, std::nullopt, "");
    EXPECT_EQ(essenceDisplayName(e), "essence 4");
    e.originalFilePath = "/Volumes/Media/Take 1.wav";
    EXPECT_EQ(essenceDisplayName(e), "Take 1.wav");
    e.uniqueName = "Unique";
    EXPECT_EQ(essenceDisplayName(e), "Unique");
    e.name = "Name";
    EXPECT_EQ(essenceDisplayName(e), "Name");
}

// A document with one track whose clips reference essences 0..n-1 in turn.
struct RoutingCase {
    TimelineDocument doc;
    std::map<std::int64_t, EssenceVerdict> verdicts;
    std::set<std::filesystem::path> waves;

    AAFRoutingCacheQuery query() const
    {
        return {[this](std::int64_t i) {
                    const auto it = verdicts.find(i);
                    return it == verdicts.end() ? EssenceVerdict::unknown() : it->second;
                },
                [this](const std::filesystem::path& p) { return waves.contains(p); }};
    }
    void stage(std::int64_t index, bool wave)
    {
        CachedEssence staged;
        staged.essenceIndex = index;
        staged.cacheURL = "/stage/" + std::to_string(index) + (wave ? ".wav" : ".aif");
        verdicts[index] = EssenceVerdict::cached(staged);
        if (wave)
            waves.insert(staged.cacheURL);
    }
};

RoutingCase routingCase(std::vector<TimelineEssence> essences)
{
    RoutingCase c;
    std::vector<TimelineClip> clips;
    for (std::size_t i = 0; i < essences.size(); ++i)
        clips.push_back(clip(static_cast<std::int64_t>(i), 1, Path{static_cast<std::int64_t>(i)},
                             {ref(static_cast<std::int64_t>(i))}));
    c.doc.tracks.push_back(track(1, 0, 0, {1}, clips));
    c.doc.essences = std::move(essences);
    return c;
}

TEST(AAFExportRouting, DecidesSelfContainedOrBundle)
{
    using Shape = AAFExportRouting::Shape;
    {
        // All embedded (or unknown): nothing to decide.
        auto c = routingCase({essence(0, true, "A1"), essence(1, std::nullopt, "B2")});
        const auto routing = computeAAFExportRouting({{1, {Path{0}, Path{1}}}}, c.doc, c.query());
        EXPECT_EQ(routing, AAFExportRouting{});
    }
    {
        // A needed linked essence staged as WAVE is embedded under its lower-cased id.
        auto c = routingCase({essence(0, false, "ABCD", "Dialog"), essence(1, true, "EF")});
        c.stage(0, true);
        const auto routing = computeAAFExportRouting({{1, {Path{0}}}}, c.doc, c.query());
        EXPECT_EQ(routing.shape, Shape::selfContained);
        EXPECT_EQ(routing.embeddedMedia, (std::map<std::string, std::filesystem::path>{{"abcd", "/stage/0.wav"}}));
        EXPECT_TRUE(routing.unsuppliedRequired.empty());
        EXPECT_EQ(routing.essenceNames, (std::map<std::string, std::string>{{"abcd", "Dialog"}, {"ef", "essence 1"}}));
    }
    {
        // Staged as AIFF, or not staged at all: a bundle, names sorted.
        auto c = routingCase({essence(0, false, "A", "Zulu"), essence(1, false, "B", "Alpha"), essence(2, false, "C")});
        c.stage(0, false);
        c.stage(2, true);
        const auto routing = computeAAFExportRouting({{1, {Path{0}, Path{1}, Path{2}}}}, c.doc, c.query());
        EXPECT_EQ(routing.shape, Shape::bundle);
        EXPECT_EQ(routing.embeddedMedia, std::nullopt);
        EXPECT_EQ(routing.unsuppliedRequired, (std::vector<std::string>{"Alpha", "Zulu"}));
    }
    {
        // A linked essence that is not staged but not needed changes nothing.
        auto c = routingCase({essence(0, false, "A"), essence(1, false, "B")});
        c.stage(0, true);
        const auto routing = computeAAFExportRouting({{1, {Path{0}}}}, c.doc, c.query());
        EXPECT_EQ(routing.shape, Shape::selfContained);
        EXPECT_EQ(routing.embeddedMedia->size(), 1u);
    }
}

TEST(AAFExportRouting, BundlePlanPinsSkipsAndRefusesUnpinned)
{
    auto c = routingCase({essence(0, false, "A", "Dialog"), essence(1, false, "B"), essence(2, true, "C"),
                          essence(3, std::nullopt, "D", "")});
    c.stage(0, false);
    c.verdicts[1] = EssenceVerdict::skipped(EssenceCacheSkipReason::unsupported("x"));
    c.stage(3, false);
    PinnedExternalSource first {0, "/media/Dialog.aif", {1, 10, FileIdentity::Kind::file}};
    PinnedExternalSource second {0, "/media/Other.aif", {1, 11, FileIdentity::Kind::file}};
    PinnedExternalSource third {3, "/media/D.aif", {1, 12, FileIdentity::Kind::file}};
    const SubsetKeptClips all {{1, {Path{0}, Path{1}, Path{2}, Path{3}}}};

    const auto plan = planBundleMedia(all, c.doc, {first, second, third}, c.query().verdict);
    EXPECT_EQ(plan.pins, (std::vector<PinnedExternalSource>{first, third}));
    EXPECT_EQ(plan.skippedNames, (std::vector<std::string>{"essence 1"}));

    // Staged without a pin, and unknown to the cache: both named, in order.
    c.verdicts.erase(1);
    try {
        (void)planBundleMedia(all, c.doc, {second}, c.query().verdict);
        FAIL() << "expected bundleMediaUnpinned";
    } catch (const AAFExportError& error) {
        EXPECT_EQ(error.kind(), AAFExportError::Case::bundleMediaUnpinned);
        EXPECT_EQ(error.texts, (std::vector<std::string>{"essence 1", ""}));
    }
}

} // namespace
} // namespace turnvale
