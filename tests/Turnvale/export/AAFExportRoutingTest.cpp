#include "Turnvale/export/AAFExportRouting.h"

#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/ClipSubsetExportPlan.h"
#include "tests/Turnvale/export/ExportDocumentBuilders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using Path = SubsetComponentPath;
using exporttest::clip;
using exporttest::essence;
using exporttest::ref;
using exporttest::track;

// A document with one track whose clips reference essences 0..n-1 in turn.
struct RoutingCase {
    TimelineDocument doc;
    std::map<std::int64_t, EssenceVerdict> verdicts;
    std::map<std::string, std::string> refusals; // the writer's, by lower-cased mob id
    std::set<std::string> describedFromMedia;    // what the writer describes from the media
    std::vector<std::map<std::string, std::filesystem::path>> refusalQueries;

    AAFRoutingCacheQuery query()
    {
        return {[this](std::int64_t i) {
                    const auto it = verdicts.find(i);
                    return it == verdicts.end() ? EssenceVerdict::unknown() : it->second;
                },
            [this](const std::map<std::string, std::filesystem::path>& staged) {
                refusalQueries.push_back(staged);
                return WriterEmbedding{refusals, describedFromMedia};
            }};
    }
    void stage(std::int64_t index, bool wave)
    {
        CachedEssence staged;
        staged.essenceIndex = index;
        staged.cacheURL = "/stage/" + std::to_string(index) + (wave ? ".wav" : ".aif");
        verdicts[index] = EssenceVerdict::cached(staged);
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
        // Not staged at all: a bundle, names sorted. The writer is still
        // asked about what was staged, so that the report says why a refused
        // one goes beside the AAF too.
        auto c = routingCase({essence(0, false, "A", "Zulu"), essence(1, false, "B", "Alpha"),
            essence(2, false, "C", "Mike"), essence(3, false, "D", "Room")});
        c.stage(2, true);
        c.stage(3, true);
        const auto routing = computeAAFExportRouting({{1, {Path{0}, Path{1}, Path{2}, Path{3}}}}, c.doc, c.query());
        EXPECT_EQ(routing.shape, Shape::bundle);
        EXPECT_EQ(routing.embeddedMedia, std::nullopt);
        EXPECT_EQ(routing.unsuppliedRequired, (std::vector<std::string>{"Alpha", "Zulu"}));
        EXPECT_TRUE(routing.notEmbeddable.empty());

        c.refusals = {{"c", "longer than the AAF says"}};
        const auto refused = computeAAFExportRouting({{1, {Path{0}, Path{1}, Path{2}, Path{3}}}}, c.doc, c.query());
        EXPECT_EQ(c.refusalQueries,
            (std::vector<std::map<std::string, std::filesystem::path>>(
                2, {{"c", "/stage/2.wav"}, {"d", "/stage/3.wav"}})));
        EXPECT_EQ(refused.shape, Shape::bundle);
        EXPECT_EQ(refused.unsuppliedRequired, (std::vector<std::string>{"Alpha", "Mike", "Zulu"}));
        EXPECT_EQ(refused.notEmbeddable, c.refusals);
    }
    {
        // Whatever was staged, AIFF or WAVE, the writer's own checks decide:
        // what it refuses goes beside the AAF in a bundle.
        auto c = routingCase({essence(0, false, "A", "Dialog"), essence(1, false, "B", "Music")});
        c.stage(0, false);
        c.stage(1, true);
        c.refusals = {{"a", "its media is not a WAVE file that can be embedded"}};
        const auto routing = computeAAFExportRouting({{1, {Path{0}, Path{1}}}}, c.doc, c.query());
        EXPECT_EQ(c.refusalQueries,
            (std::vector<std::map<std::string, std::filesystem::path>>{
                {{"a", "/stage/0.aif"}, {"b", "/stage/1.wav"}}}));
        EXPECT_EQ(routing.shape, Shape::bundle);
        EXPECT_EQ(routing.unsuppliedRequired, std::vector<std::string>{"Dialog"});
        EXPECT_EQ(routing.notEmbeddable, c.refusals);
    }
    {
        // Staged as WAVE, but the writer would refuse to embed it (its
        // descriptor carries a property it cannot carry over): a needed one
        // goes beside the AAF in a bundle; one not needed stays linked. The
        // writer is asked once, about what was to be embedded.
        auto c = routingCase(
            {essence(0, false, "A", "Dialog"), essence(1, false, "B", "Music"), essence(2, false, "C", "Room tone")});
        for (std::int64_t i = 0; i < 3; ++i) c.stage(i, true);
        c.refusals = {{"a", "extension property"}, {"b", "extension property"}};
        const auto routing = computeAAFExportRouting({{1, {Path{0}, Path{2}}}}, c.doc, c.query());
        EXPECT_EQ(c.refusalQueries,
            (std::vector<std::map<std::string, std::filesystem::path>>{
                {{"a", "/stage/0.wav"}, {"b", "/stage/1.wav"}, {"c", "/stage/2.wav"}}}));
        EXPECT_EQ(routing.shape, Shape::bundle);
        EXPECT_EQ(routing.embeddedMedia, std::nullopt);
        EXPECT_EQ(routing.unsuppliedRequired, std::vector<std::string>{"Dialog"});
        EXPECT_EQ(routing.notEmbeddable, c.refusals);
        EXPECT_EQ(routing.neededLinkedMobIDs, (std::set<std::string>{"a", "c"}));

        // Refused only where not needed: still one self-contained file.
        c.refusals = {{"b", "extension property"}};
        const auto unneeded = computeAAFExportRouting({{1, {Path{0}, Path{2}}}}, c.doc, c.query());
        EXPECT_EQ(unneeded.shape, Shape::selfContained);
        EXPECT_EQ(unneeded.embeddedMedia,
            (std::map<std::string, std::filesystem::path>{{"a", "/stage/0.wav"}, {"c", "/stage/2.wav"}}));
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

// The sources whose records an export copies are those it carries but for
// the ones the writer describes from the media it embeds: a self-contained
// export's accepted files, never a refused one's, nor any in a bundle, which
// embeds nothing.
TEST(AAFExportRouting, RecordsDescribedFromTheMediaAreNotCopied)
{
    auto c = routingCase(
        {essence(0, false, "A", "Dialog"), essence(1, false, "B", "Music"), essence(2, false, "C", "Room tone")});
    for (std::int64_t i = 0; i < 3; ++i) c.stage(i, true);
    c.describedFromMedia = {"a", "b"};
    const SubsetKeptClips all{{1, {Path{0}, Path{1}, Path{2}}}};
    const std::set<std::string> carried = {"a", "b", "c", "d"};
    EXPECT_EQ(computeAAFExportRouting(all, c.doc, c.query()).describedFromMedia, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(sourcesWithCopiedRecords(carried, {"a", "b"}), (std::set<std::string>{"c", "d"}));

    // Refused where not needed: the rest still embedded as the writer says.
    c.refusals = {{"b", "extension property"}};
    const auto unneeded = computeAAFExportRouting({{1, {Path{0}, Path{2}}}}, c.doc, c.query());
    EXPECT_EQ(unneeded.shape, AAFExportRouting::Shape::selfContained);
    EXPECT_EQ(unneeded.describedFromMedia, (std::set<std::string>{"a"}));

    // A needed one refused: a bundle, every record copied.
    const auto bundle = computeAAFExportRouting(all, c.doc, c.query());
    EXPECT_EQ(bundle.shape, AAFExportRouting::Shape::bundle);
    EXPECT_TRUE(bundle.describedFromMedia.empty());
    EXPECT_EQ(sourcesWithCopiedRecords(carried, bundle.describedFromMedia), carried);
}

// The report names a linked file as the inspector shows it (one decoder for
// both): decoded, a file URL's name or a plain path's, and an escape cut
// short as it stands.
TEST(AAFExportRouting, NamesLinkedFilesDecoded)
{
    auto c = routingCase({essence(0, false, "A"), essence(1, false, "B"), essence(2, false, "C")});
    c.doc.essences[0].originalFilePath = "file://VSD/Media/Avid%20MediaFiles/out-b%20(loop)-HD.1.mxf";
    c.doc.essences[1].originalFilePath = "/media/100%20percent.wav";
    c.doc.essences[2].originalFilePath = "file:///media/tone%2";
    const auto routing = computeAAFExportRouting({{1, {Path{0}, Path{1}, Path{2}}}}, c.doc, c.query());
    EXPECT_EQ(routing.essenceFileNames,
        (std::map<std::string, std::string>{
            {"a", "out-b (loop)-HD.1.mxf"}, {"b", "100 percent.wav"}, {"c", "tone%2"}}));
    EXPECT_EQ(routing.essenceNames.at("a"), "out-b (loop)-HD.1.mxf");
}

// Only a linked file that was not there is "not found" in the report; one that
// is there but is not sound, or whose description in the AAF does not read,
// is named with the reason its clips are skipped with.
TEST(AAFExportRouting, OnlyAFileThatWasNotThereIsNotFound)
{
    auto c = routingCase({essence(0, false, "A", "Gone"), essence(1, false, "B", "Text"),
        essence(2, false, "C", "Unnamed"), essence(3, false, "D", "Damaged"), essence(4, false, "E", "Cut")});
    c.verdicts[0] = EssenceVerdict::skipped(EssenceCacheSkipReason::externalPathNotResolved("missing: /m/a.wav"));
    c.verdicts[1] = EssenceVerdict::skipped(EssenceCacheSkipReason::externalContainerUnsupported("unknown magic=6869"));
    c.verdicts[2] = EssenceVerdict::skipped(EssenceCacheSkipReason::noExternalPath());
    // The reader found its description unreadable: its path is no clue.
    c.verdicts[3] = EssenceVerdict::skipped(EssenceCacheSkipReason::externalPathNotResolved("missing: /m/d"));
    c.doc.unplayableSources = {{"d", TimelineSourceDescription::descriptionUnreadable}};
    c.verdicts[4] = EssenceVerdict::skipped(EssenceCacheSkipReason::mediaUnreadable("libsndfile verify failed: x"));
    const SubsetKeptClips all{{1, {Path{0}, Path{1}, Path{2}, Path{3}, Path{4}}}};

    EXPECT_EQ(computeAAFExportRouting(all, c.doc, c.query()).linkedNotFound, (std::set<std::string>{"a"}));
    const auto plan = planBundleMedia(all, c.doc, {}, c.query().verdict);
    EXPECT_EQ(plan.skippedNames, (std::vector<std::string>{"Gone"}));
    EXPECT_EQ(plan.unplayable,
        (std::vector<std::pair<std::string, std::string>>{
            {"Text", "media there but not sound this app can read (unknown magic=6869)"},
            {"Unnamed", "media whose description does not read"}, {"Damaged", "media whose description does not read"},
            {"Cut", "media there but not sound this app can read (libsndfile verify failed: x)"}}));
}

TEST(AAFExportRouting, BundlePlanPinsSkipsAndRefusesUnpinned)
{
    auto c = routingCase({essence(0, false, "A", "Dialog"), essence(1, false, "B"), essence(2, true, "C"),
                          essence(3, std::nullopt, "D", "")});
    c.stage(0, false);
    c.verdicts[1] = EssenceVerdict::skipped(EssenceCacheSkipReason::externalPathNotResolved("missing: /m/b.wav"));
    c.stage(3, false);
    PinnedExternalSource first {0, "/media/Dialog.aif", {1, 10, FileIdentity::Kind::file}};
    PinnedExternalSource second {0, "/media/Other.aif", {1, 11, FileIdentity::Kind::file}};
    PinnedExternalSource third {3, "/media/D.aif", {1, 12, FileIdentity::Kind::file}};
    const SubsetKeptClips all {{1, {Path{0}, Path{1}, Path{2}, Path{3}}}};

    const auto plan = planBundleMedia(all, c.doc, {first, second, third}, c.query().verdict);
    EXPECT_EQ(plan.pins, (std::vector<PinnedExternalSource>{first, third}));
    EXPECT_EQ(plan.skippedNames, (std::vector<std::string>{"essence 1"}));
    // The needed linked essences the bundle accounts for, copied or noted.
    EXPECT_EQ(plan.sourceMobIDs, (std::set<std::string>{"a", "b", "d"}));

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

// A bundle's report names each file it copies once: a refused file with its
// reason, and the files that could have been embedded together, after them,
// with why the export is a folder told once. A file two sources share is one.
TEST(AAFExportRouting, ABundleReportNamesEachCopiedFileOnce)
{
    struct Source {
        const char* key;
        const char* file;
        std::uint64_t inode; // 0: not found, no pin
        const char* refusal; // the writer's reason, none when it could embed it
    };
    struct Row {
        const char* name;
        std::vector<Source> sources;
        std::vector<std::string> notes;
    };
    const std::string shared = " could have been embedded, but ";
    const Row rows[] = {
        {"one of each", {{"a", "a.wav", 1, "why a"}, {"b", "b.wav", 2, nullptr}},
            {"\u201Ca.wav\u201D could not be embedded (why a), so it is copied beside the AAF, which links to it.",
                "\u201Cb.wav\u201D" + shared
                    + "is copied beside the AAF, which links to it: the export is a folder because \u201Ca.wav\u201D "
                      "could not be embedded."}},
        {"several of each, one not found, one file shared",
            {{"a", "a.wav", 1, "why a"}, {"b", "b.wav", 2, nullptr}, {"c", "c.wav", 3, "why c"},
                {"d", "d.wav", 4, nullptr}, {"e", "d.wav", 4, nullptr}, {"f", "f.wav", 0, nullptr},
                {"g", "g.wav", 5, nullptr}},
            {"\u201Ca.wav\u201D could not be embedded (why a), so it is copied beside the AAF, which links to it.",
                "\u201Cc.wav\u201D could not be embedded (why c), so it is copied beside the AAF, which links to it.",
                "\u201Cb.wav\u201D, \u201Cd.wav\u201D and \u201Cg.wav\u201D" + shared
                    + "are copied beside the AAF, which links to them: the export is a folder because "
                      "\u201Ca.wav\u201D and \u201Cc.wav\u201D could not be embedded, and \u201Cf.wav\u201D was "
                      "not found."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AAFExportRouting routing;
        BundleMediaPlan plan;
        for (const Source& source : row.sources) {
            routing.essenceFileNames[source.key] = source.file;
            if (source.refusal) {
                routing.notEmbeddable[source.key] = source.refusal;
                routing.unsuppliedRequiredMobIDs.insert(source.key);
            }
            if (source.inode == 0) {
                routing.linkedNotFound.insert(source.key);
                routing.unsuppliedRequiredMobIDs.insert(source.key);
                continue;
            }
            plan.pins.push_back({0, source.file, {1, source.inode, FileIdentity::Kind::file}});
            plan.pinSourceMobIDs.push_back(source.key);
        }
        EXPECT_EQ(bundleCopiedMediaNotes(routing, plan), row.notes);
    }
}

} // namespace
} // namespace turnvale
