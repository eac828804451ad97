/*
 * Runs whole AAF exports against scratch copies of generated fixtures and checks what lands on
 * disk, what the user is told and that the source files stay as they were. ExportSession opens and
 * stages a fixture, then builds jobs from its current policy and protected sources, so a test can
 * change either before asking for a job. The usual path is to take a snapshot, build a job, run
 * it, list the output folder, reopen the result through a fresh staging and compare the snapshot
 * again. The last test skips the job and drives the replacement of an approved file or folder
 * directly.
 */
#include "Keelson/parse/AAFNativeParser.h"
#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/AAFExportJob.h"
#include "Turnvale/export/EssenceCacheAAFRouting.h"
#include "Turnvale/export/ExportByteCount.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/EssenceCacheExtractor.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"
#include "Turnvale/staging/ParserEmbeddedEssenceSource.h"
#include "Turnvale/staging/StagingProgress.h"
#include "Turnvale/timeline-model/TimelineModelMapping.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"
#include "tests/support/RunProgram.h"
#include "tests/support/FixturePaths.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <set>

namespace turnvale {
namespace {

using exporttest::readAll;
using exporttest::ScratchFolder;
namespace fs = std::filesystem;

// One open of an AAF: parse, map, stage into a cache under `stagingRoot`.
struct StagedOpen {
    keelson::AAFNativeParser parser;
    std::shared_ptr<EssenceCache> cache;
    TimelineModelMapping mapping;

    StagedOpen(const fs::path& aaf, const fs::path& stagingRoot)
    {
        // The parser object that read the file also feeds the extraction below, together with the
        // token of this very parse, which is why it is a member and not a temporary.
        const keelson::AAFNativeParseResult parsed = parser.parse(aaf);
        // Mapping has to come before extraction, which works on the mapped document and takes the
        // rejections found while mapping.
        mapping = mapParsedDocument(parsed.document, aaf);
        cache = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), stagingRoot);
        ParserEmbeddedEssenceSource source(parser);
        StagingProgress progress;
        EssenceCacheExtractor::extractAll(mapping.document, *cache, progress, {}, parsed.documentToken,
                                          mapping.rejections, &source);
    }
    // Disposal is tied to the end of this open and not to the last shared_ptr, because the same
    // cache pointer is also handed to the routing of export jobs.
    ~StagedOpen() { cache->dispose(true); }
    const TimelineDocument& document() const { return mapping.document; }
};

// A file's bytes and identity, to prove a source unchanged.
struct Snapshot {
    std::vector<unsigned char> bytes;
    FileIdentity identity;
    explicit Snapshot(const fs::path& p) : bytes(readAll(p)), identity(FileIdentity::probePath(p).identity) {}
    // Members are compared in order, bytes and then identity. A source replaced by a copy with the
    // same bytes therefore still counts as changed.
    bool operator==(const Snapshot&) const = default;
};

// A fixture copied into a scratch home (with its media folder), opened and
// staged, and everything an AAF export of its selection needs.
struct ExportSession {
    // Has to stay the first member: the folders below are created through it while the session is
    // being built. Members are destroyed in reverse order, so the open disposes of its cache while
    // the scratch folder still exists.
    ScratchFolder dir;
    fs::path home = dir.folder("home");
    fs::path out = dir.folder("home/out");
    fs::path source;
    std::unique_ptr<StagedOpen> open;
    ExportDestinationPolicy policy;
    ProtectedSourceSet sources;
    // Both counters add up over all jobs built from this session, so a test that runs two jobs
    // expects 2.
    int leaseReleases = 0;
    int scopeReleases = 0;
    // Collects the errors a run passes to forgetExportFolderIfSubstituted, so a test can see that
    // the callback fired and with which case.
    std::vector<ExportDestinationError> forgotten;
    std::vector<fs::path> sourceFiles; // as first proven, whatever `sources` becomes

    explicit ExportSession(const std::string& stem)
    {
        const fs::path src = dir.folder("home/src");
        source = src / (stem + ".aaf");
        fs::copy_file(testsupport::generatedAAFFixturesFolder() / (stem + ".aaf"), source);
        // The media folder keeps its place and name beside the AAF. Without the recursive option,
        // fs::copy takes just the files directly inside it.
        if (fs::is_directory(testsupport::generatedAAFFixturesFolder() / (stem + "_media")))
            fs::copy(testsupport::generatedAAFFixturesFolder() / (stem + "_media"), src / (stem + "_media"));
        open = std::make_unique<StagedOpen>(source, dir.folder("staging"));
        policy.homeDirectory = home;
        // Makes the staging folder off limits by location, so a new name inside it is refused even
        // though no protected file has that name yet.
        policy.deniedTrees = {open->cache->directoryURL};
        // Fixed volume facts, so the destination check gives the same answer whatever file system
        // holds the scratch folder.
        policy.volumeFacts = [](const fs::path&) { return ExportVolumeFacts{"uuid:1", false, true, true, true, false}; };

        // What the session proves before an export: the AAF, its media, the
        // staged files and the staging folder.
        std::vector<ProtectedSource> list {{identity(source), ProtectedSource::Role::openedAAF, {source.string()}}};
        for (const auto& pin : open->cache->pinnedExternalSources())
            list.push_back({pin.identity, ProtectedSource::Role::linkedMedia, {pin.url.string()}});
        for (const auto& essence : document().essences) {
            const EssenceVerdict verdict = open->cache->verdict(essence.index);
            // The pointer is null for an essence without a staged file, which then adds nothing to
            // the list.
            if (const auto* staged = verdict.cachedEssence())
                list.push_back({identity(staged->cacheURL), ProtectedSource::Role::stagedCacheFile,
                                {staged->cacheURL.string()}});
        }
        list.push_back({identity(open->cache->directoryURL), ProtectedSource::Role::cacheRoot,
                        {open->cache->directoryURL.string()}});
        sources = ProtectedSourceSet(list);
        for (const auto& item : sources.sources())
            if (item.identity.kind == FileIdentity::Kind::file)
                sourceFiles.push_back(item.paths.front());
    }

    static FileIdentity identity(const fs::path& p) { return FileIdentity::probePath(p).identity; }
    const TimelineDocument& document() const { return open->document(); }

    // The first clip of every track.
    ClipSubsetExportPlan firstClipOfEachTrack() const
    {
        std::vector<ExportClipSelection> selection;
        for (const auto& track : document().tracks)
            if (!track.clips.empty())
                selection.push_back({track.id, track.clips.front().id});
        return buildClipSubsetExportPlan(selection, document());
    }

    // Builds a job that is ready to run. The destination check happens in here and can throw, so a
    // refusal may come before any export starts; callers that want its text call this inside
    // endOf. The callbacks capture this session, which therefore has to outlive the job.
    AAFExportJob job(const fs::path& destination, bool bundle = false)
    {
        AAFExportJob job;
        // Uses the protected set as it stands now, so a test that empties it first gets a job
        // authorized without that protection. An item already at the destination becomes the one
        // approved for replacement.
        job.authorization = checkAAFDestination(destination, policy, sources);
        job.isBundle = bundle;
        job.sourceURL = source;
        job.sourceIdentity = identity(source);
        job.compositionMobIDHex = document().compositionMobIDHex.value_or("");
        job.plan = firstClipOfEachTrack();
        job.routing = computeAAFExportRouting(job.plan.keptClips, document(), open->cache);
        // Routing is first worked out from the clips and then overridden, so a fixture that would
        // export as a self-contained file can be run as a bundle. The embedded media plan is
        // dropped because a bundle copies its media beside the AAF and leaves them linked.
        if (bundle) {
            job.routing.shape = AAFExportRouting::Shape::bundle;
            job.routing.embeddedMedia.reset();
            job.bundleMedia = planBundleMedia(job.plan.keptClips, document(), open->cache->pinnedExternalSources(),
                                              [this](std::int64_t i) { return open->cache->verdict(i); });
        }
        // One fixed notice whatever the set holds; it should come back unchanged in the outcome's
        // warnings.
        job.damageNotices = [](const std::set<std::string>&) { return std::vector<std::string>{"A damage notice."}; };
        job.appShortVersion = "1.0";
        job.bundleCopyOperations = standardBundleMediaCopyOperations();
        job.releaseLease = [this] { ++leaseReleases; };
        job.releaseScope = [this] { ++scopeReleases; };
        job.forgetExportFolderIfSubstituted = [this](const ExportDestinationError& e) { forgotten.push_back(e); };
        return job;
    }

    // Everything the session reads, to prove it unchanged afterwards.
    std::vector<Snapshot> snapshot() const
    {
        std::vector<Snapshot> all;
        for (const auto& file : sourceFiles)
            all.emplace_back(file);
        return all;
    }

    // Nothing of an export is left in the folder but what was published.
    std::set<std::string> outEntries() const
    {
        std::set<std::string> names;
        // The iterator also lists hidden entries, so a temporary item left behind shows up under
        // its name. It doesn't descend, so a bundle counts as one entry.
        for (const auto& entry : fs::directory_iterator(out))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// The user text of whatever ended the export: an error, or the failure of a
// "Nothing was exported." outcome; "ok" for a published one.
std::string endOf(const std::function<ExportOutcome()>& run)
{
    // An export can end in three ways: an outcome, with or without failures, an AAFExportError, or
    // an ExportDestinationError from the check or the run. Any other exception passes through and
    // fails the test.
    try {
        const ExportOutcome outcome = run();
        return outcome.failures.empty() ? "ok" : outcome.failures.front();
    } catch (const AAFExportError& e) {
        return e.description();
    } catch (const ExportDestinationError& e) {
        return e.description();
    }
}

// What our reader makes of an exported AAF: its clips (on tracks) and whether
// every essence they need stages as playable audio.
struct Reopened {
    std::int64_t clipCount = 0;
    // Counts distinct essences, not references; the two counts below are taken over the same set,
    // so equality with this one means that none is missing.
    std::int64_t neededEssences = 0;
    std::int64_t stagedEssences = 0;
    std::int64_t embeddedEssences = 0;
};

Reopened reopen(const fs::path& aaf, const fs::path& stagingRoot)
{
    StagedOpen open(aaf, stagingRoot);
    Reopened r;
    // A set, because several clips can refer to one essence: three clips cut from the same
    // recording still need it once.
    std::set<std::int64_t> needed;
    for (const auto& track : open.document().tracks)
        for (const auto& clip : track.clips) {
            ++r.clipCount;
            for (const auto& ref : clip.sourceReferences)
                if (ref.essenceIndex)
                    needed.insert(*ref.essenceIndex);
        }
    r.neededEssences = static_cast<std::int64_t>(needed.size());
    for (const auto index : needed) {
        if (open.cache->verdict(index).cachedEssence() != nullptr)
            ++r.stagedEssences;
        // The index comes from the file that was just written, so its range is checked before it
        // is cast to an unsigned type and used as a subscript.
        if (index >= 0 && index < static_cast<std::int64_t>(open.document().essences.size()) &&
            open.document().essences[static_cast<std::size_t>(index)].isEmbedded == true)
            ++r.embeddedEssences;
    }
    return r;
}

// python3-olefile lists the file's streams; the count, or -1 when it fails.
std::optional<int> oleStreamCount(const fs::path& aaf, const fs::path& scratch)
{
    // The import is tried on its own first, to tell a missing module from a file it can't read. No
    // module gives an empty optional and callers skip the check; a failed listing gives -1, which
    // fails their test for more than zero streams.
    const auto probe = testsupport::runProgram({"/usr/bin/python3", "-c", "import olefile"}, scratch / "probe.txt");
    if (probe.exitCode != 0)
        return std::nullopt;
    const auto result = testsupport::runProgram(
        {"/usr/bin/python3", "-c",
         "import sys, olefile\nole = olefile.OleFileIO(sys.argv[1])\n"
         "print(sum(1 for e in ole.listdir(streams=True, storages=False)))",
         aaf.string()},
        scratch / "ole.txt");
    // stoi stops at the newline that print adds after the number.
    return result.exitCode == 0 ? std::stoi(result.output) : -1;
}

class AAFExportJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests can count on the
        // folder being there.
        if (!fs::is_directory(testsupport::generatedAAFFixturesFolder()))
            GTEST_SKIP() << "generated AAF fixtures not found in " << testsupport::generatedAAFFixturesFolder();
    }
};

TEST_F(AAFExportJobTest, SelfContainedExportsReopenWithTheKeptClips)
{
    // One fixture exports without an embedded media plan, the other links its audio and has to be
    // given one. Both must end as a single file that needs nothing beside it.
    for (const std::string stem : {"pt_session_48k", "mc_linked_wav"}) {
        SCOPED_TRACE(stem);
        ExportSession s(stem);
        const auto before = s.snapshot();
        const fs::path destination = s.out / (stem + " (subset).aaf");
        AAFExportJob job = s.job(destination);
        ASSERT_EQ(job.routing.shape, AAFExportRouting::Shape::selfContained);
        const bool linked = stem == "mc_linked_wav";
        EXPECT_EQ(job.routing.embeddedMedia.has_value(), linked); // linked audio goes in from its staged copy
        std::vector<AAFExportProgress> progress;
        job.progress = [&](const AAFExportProgress& p) { progress.push_back(p); };

        const ExportOutcome outcome = runAAFExport(job);

        EXPECT_EQ(outcome.headline, "Exported " + stem + " (subset).aaf.");
        EXPECT_EQ(outcome.kind, ExportOutcome::Kind::aaf);
        EXPECT_EQ(outcome.revealURL, destination);
        EXPECT_EQ(outcome.publishedDeliverables, 1);
        // Asserted and not just expected, because the next line indexes into the vector.
        ASSERT_EQ(outcome.details.size(), 2u);
        // The selection takes the first clip of each track that has one, so two tracks give two
        // clips.
        EXPECT_EQ(outcome.details[0], "2 tracks, 2 clips.");
        EXPECT_EQ(outcome.warnings, std::vector<std::string>{"A damage notice."});
        EXPECT_EQ(s.outEntries(), std::set<std::string>{destination.filename().string()});
        EXPECT_EQ(s.leaseReleases, 1);
        EXPECT_EQ(s.scopeReleases, 1);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front().phase, AAFExportProgress::Phase::planning);
        EXPECT_EQ(progress.back().phase, AAFExportProgress::Phase::finishing);

        // A staging folder of its own keeps the session's staged files out of this check; what
        // gets staged here comes from opening the exported file.
        const Reopened reopened = reopen(destination, s.dir.folder("restage"));
        EXPECT_EQ(reopened.clipCount, 2);
        // Without this, the two equalities below would also hold for a file that needs no essence
        // at all, as 0 equals 0.
        EXPECT_GT(reopened.neededEssences, 0);
        EXPECT_EQ(reopened.stagedEssences, reopened.neededEssences);
        EXPECT_EQ(reopened.embeddedEssences, reopened.neededEssences); // self-contained
        if (const auto streams = oleStreamCount(destination, s.dir.path)) {
            EXPECT_GT(*streams, 0);
        } else {
            std::cout << "[ SKIPPED ] python3-olefile is not installed\n";
        }

        // Taken after the reopen as well, so neither the export nor the reading back may have
        // touched a source.
        EXPECT_EQ(s.snapshot(), before);
    }
}

TEST_F(AAFExportJobTest, BundleCarriesTheAAFAndItsMedia)
{
    ExportSession s("mc_linked_wav");
    const auto before = s.snapshot();
    const fs::path destination = s.out / "Cut (subset)";
    AAFExportJob job = s.job(destination, true);
    // With no pins the loop below would compare nothing and the byte total would be zero.
    ASSERT_FALSE(job.bundleMedia.pins.empty());

    const ExportOutcome outcome = runAAFExport(job);

    EXPECT_EQ(outcome.headline, "Exported Cut (subset).");
    // The AAF inside a bundle takes the name of the bundle folder plus the extension.
    const fs::path aaf = destination / "Cut (subset).aaf";
    ASSERT_TRUE(fs::is_regular_file(aaf));
    std::int64_t mediaBytes = 0;
    for (const auto& pin : job.bundleMedia.pins) {
        const fs::path copy = destination / "Avid MediaFiles" / "MXF" / "1" / pin.url.filename();
        EXPECT_EQ(readAll(copy), readAll(pin.url)) << copy;
        // Summed from the copies on disk, so the size in the outcome text is checked against what
        // was really written.
        mediaBytes += static_cast<std::int64_t>(fs::file_size(copy));
    }
    ASSERT_EQ(outcome.details.size(), 3u);
    EXPECT_EQ(outcome.details[2], exportByteCountText(static_cast<std::uint64_t>(mediaBytes), true) +
                                      " of media copied alongside.");
    EXPECT_EQ(s.outEntries(), std::set<std::string>{"Cut (subset)"});
    const Reopened reopened = reopen(aaf, s.dir.folder("restage"));
    EXPECT_EQ(reopened.clipCount, 2);
    EXPECT_EQ(reopened.stagedEssences, reopened.neededEssences);
    EXPECT_EQ(reopened.embeddedEssences, 0); // the media stay linked
    if (const auto streams = oleStreamCount(aaf, s.dir.path)) {
        EXPECT_GT(*streams, 0);
    }
    EXPECT_EQ(s.snapshot(), before);
}

TEST_F(AAFExportJobTest, ReplacesTheApprovedFileOrFolder)
{
    ExportSession s("pt_session_48k");
    // Exists before the job is built, so the destination check approves this very file for
    // replacement.
    const fs::path file = s.dir.file("home/out/Old.aaf", "old export");
    EXPECT_EQ(endOf([&] { return runAAFExport(s.job(file)); }), "ok");
    // The text old export is 10 bytes long, so any other size shows that the content was replaced.
    EXPECT_NE(readAll(file).size(), 10u);

    const fs::path folder = s.dir.folder("home/out/Old bundle");
    s.dir.file("home/out/Old bundle/inner/old.wav", "old");
    EXPECT_EQ(endOf([&] { return runAAFExport(s.job(folder, true)); }), "ok");
    EXPECT_TRUE(fs::is_regular_file(folder / "Old bundle.aaf"));
    // The old folder is replaced as a whole and not merged into: a file from the earlier bundle
    // must not survive beside the new ones.
    EXPECT_FALSE(fs::exists(folder / "inner"));
    EXPECT_EQ(s.outEntries(), (std::set<std::string>{"Old.aaf", "Old bundle"}));
}

// Destinations a hostile user would try, at the save dialog or while the
// writer runs: each refused with its text, the session's files untouched and
// nothing of the export left behind.
TEST_F(AAFExportJobTest, HostileDestinationsAreRefusedAndSourcesStayUnchanged)
{
    ExportSession s("mc_linked_wav");
    const auto before = s.snapshot();
    const auto pins = s.open->cache->pinnedExternalSources();
    ASSERT_FALSE(pins.empty());
    fs::create_symlink(s.source, s.out / "Shortcut.aaf");
    // A hard link shares no path with the media it points to, so it can be recognized by file
    // identity alone. The symbolic link above is the easier case, since it resolves to the path of
    // the AAF.
    fs::create_hard_link(pins.front().url, s.out / "Media link.wav");
    const fs::path staging = s.open->cache->directoryURL;

    const auto protectedText = [](const fs::path& at, const char* role, const fs::path& path) {
        return ExportDestinationError::protectedSource(at, role, path.string()).description();
    };
    struct Row {
        fs::path chosen;
        std::string expected;
    };
    const std::vector<Row> rows {
        {s.source, protectedText(s.source, "the AAF", s.source)},
        {s.out / "Shortcut.aaf", protectedText(s.out / "Shortcut.aaf", "the AAF", s.source)},
        {s.out / "Media link.wav", protectedText(s.out / "Media link.wav", "media", pins.front().url)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chosen.string());
        // The job is built inside the lambda, so a refusal thrown by the destination check reaches
        // endOf just as one from the run does.
        EXPECT_EQ(endOf([&] { return runAAFExport(s.job(row.chosen)); }), row.expected);
    }
    // Inside the staging folder: refused by the policy before anything exists.
    try {
        (void)s.job(staging / "Inside.aaf");
        ADD_FAILURE() << "the staging folder was accepted";
    } catch (const ExportDestinationError& e) {
        EXPECT_EQ(e.kind(), ExportDestinationError::Case::locationRefused);
    }

    // Had the protected set missed it, the run's own re-check still refuses
    // the source and a link to it.
    const std::string isSource = AAFExportError::destinationIsSource(s.source).description();
    // Stays empty for the rest of this test, so the later jobs are authorized without a protected
    // set too. The final snapshot still works because it reads from sourceFiles.
    s.sources = {};
    for (const auto& chosen : {s.source, s.out / "Shortcut.aaf"}) {
        // Built outside endOf on purpose: the destination check has to let it pass now, so the
        // refusal can come from the run alone.
        AAFExportJob job = s.job(chosen);
        EXPECT_EQ(endOf([&] { return runAAFExport(job); }), isSource);
    }

    // A file swapped in while the writer runs: new, and approved for replacement.
    {
        // Nothing has this name yet, so the job is approved for a free name and may not replace
        // whatever turns up there later.
        AAFExportJob job = s.job(s.out / "Race.aaf");
        job.progress = [&](const AAFExportProgress& p) {
            if (p.phase == AAFExportProgress::Phase::copying && !fs::exists(s.out / "Race.aaf"))
                s.dir.file("home/out/Race.aaf", "intruder");
        };
        EXPECT_EQ(endOf([&] { return runAAFExport(job); }), "Race.aaf already exists.");
        // The word intruder is 8 bytes, so the file that appeared during the run was left as it
        // was.
        EXPECT_EQ(readAll(s.out / "Race.aaf").size(), 8u);
    }
    {
        AAFExportJob job = s.job(s.out / "Race.aaf");
        bool swapped = false;
        job.progress = [&](const AAFExportProgress& p) {
            // Copying can be reported more than once; the flag keeps the swap to a single time.
            if (p.phase == AAFExportProgress::Phase::copying && !swapped) {
                swapped = true;
                // Moved aside and not deleted: while the approved file still exists, the file
                // system can't give its inode number to the newcomer and make the two look alike.
                fs::rename(s.out / "Race.aaf", s.dir.path / "aside.aaf");
                s.dir.file("home/out/Race.aaf", "second intruder");
            }
        };
        EXPECT_EQ(endOf([&] { return runAAFExport(job); }),
                  "\u201CRace.aaf\u201D can\u2019t be used as the export destination \u2014 the item there now is not "
                  "the one approved for replacement. Choose a different name or folder.");
        // The text second intruder is 15 bytes, so the newcomer was neither overwritten nor
        // removed.
        EXPECT_EQ(readAll(s.out / "Race.aaf").size(), 15u);
    }
    // The chosen folder swapped for another after approval.
    {
        AAFExportJob job = s.job(s.out / "Moved.aaf");
        // The job already holds its approval for the old folder. The new one has the same path but
        // is another directory, so a check by path would not notice.
        fs::rename(s.out, s.home / "out-before");
        fs::create_directory(s.out);
        // Called directly because this case ends in an outcome with failures and not in an
        // exception, and the outcome's fields are checked one by one.
        const ExportOutcome outcome = runAAFExport(job);
        EXPECT_EQ(outcome.headline, "Nothing was exported.");
        EXPECT_EQ(outcome.details, std::vector<std::string>{"0 of 1 AAF written to \u201Cout\u201D."});
        EXPECT_EQ(outcome.revealURL, s.out);
        ASSERT_EQ(s.forgotten.size(), 1u);
        EXPECT_EQ(s.forgotten.front().kind(), ExportDestinationError::Case::locationSubstituted);
        EXPECT_TRUE(fs::is_empty(s.out));
    }
    EXPECT_EQ(s.leaseReleases, s.scopeReleases);
    EXPECT_EQ(s.snapshot(), before);
    // This is the new folder now at that path; the one that held the earlier attempts is listed
    // below under its new name.
    EXPECT_EQ(s.outEntries(), std::set<std::string>{});
    std::set<std::string> kept;
    for (const auto& entry : fs::directory_iterator(s.home / "out-before"))
        kept.insert(entry.path().filename().string());
    // The two links made at the start and the second intruder, and no temporary item from any of
    // the runs.
    EXPECT_EQ(kept, (std::set<std::string>{"Shortcut.aaf", "Media link.wav", "Race.aaf"}));
}

TEST_F(AAFExportJobTest, CancelLeavesNothingAndBundleSubstitutionStops)
{
    ExportSession s("mc_linked_wav");
    {
        std::stop_source stop;
        AAFExportJob job = s.job(s.out / "Cancelled.aaf");
        job.progress = [&](const AAFExportProgress& p) {
            // Requested from inside the callback, so the stop falls in the copying phase without a
            // second thread. A repeated request has no effect.
            if (p.phase == AAFExportProgress::Phase::copying)
                stop.request_stop();
        };
        EXPECT_EQ(endOf([&] { return runAAFExport(job, stop.get_token()); }), "Export cancelled.");
    }
    {
        // A linked medium swapped after the open: the bundle is never created.
        AAFExportJob job = s.job(s.out / "Bundle", true);
        const fs::path media = job.bundleMedia.pins.front().url;
        // The copy has the same name and the same bytes as the pinned file and differs by identity
        // alone, so a comparison of content or size would let it through.
        fs::rename(media, s.dir.path / "moved.wav");
        fs::copy_file(s.dir.path / "moved.wav", media);
        EXPECT_EQ(endOf([&] { return runAAFExport(job); }),
                  AAFExportError::bundleMediaSubstituted(media, "a different file now has that name").description());
    }
    EXPECT_EQ(s.outEntries(), std::set<std::string>{});
    // One release for each of the two jobs: a cancelled run and a refused one have to let go just
    // as a published one does.
    EXPECT_EQ(s.leaseReleases, 2);
    EXPECT_EQ(s.scopeReleases, 2);
}

} // namespace
} // namespace turnvale

namespace turnvale {
namespace {

// Only the approved file or folder is ever removed; anything swapped in is
// put back, and an interrupted replacement names where the original is.
TEST(AAFExportReplacement, RemovesOnlyTheApprovedItem)
{
    ScratchFolder dir;
    const auto folder = dir.folder("out/Old bundle");
    dir.file("out/Old bundle/a.wav", "old");
    // Taken before the replacement, since afterwards the path leads to a different folder.
    const auto approved = FileIdentity::probePath(folder).identity;
    const auto staged = dir.folder("tmp/Old bundle");
    dir.file("tmp/Old bundle/new.aaf", "new");
    replaceApprovedItem(folder, approved, staged);
    EXPECT_TRUE(fs::exists(folder / "new.aaf"));
    // The staged folder itself moved into place, so nothing is left at its old path.
    EXPECT_FALSE(fs::exists(staged));

    // A folder swapped in after approval is exchanged back, untouched.
    const auto other = dir.folder("tmp/Other");
    dir.file("tmp/Other/new.aaf", "newer");
    // The path now holds the folder that was staged above. Its identity is not the approved one,
    // so the next call has to refuse it.
    const auto current = FileIdentity::probePath(folder).identity;
    try {
        replaceApprovedItem(folder, approved, other);
        ADD_FAILURE() << "replaced an item that was not approved";
    } catch (const ReplaceItemError& error) {
        // No location is given because the item is back at its own path, so there is nothing for
        // the user to recover elsewhere.
        EXPECT_FALSE(error.originalItemLocation());
    }
    // The same identity as before proves that the folder itself was put back and not a copy of it.
    EXPECT_EQ(FileIdentity::probePath(folder).identity, current);
    // Still the 3 bytes of new; the refused folder held newer, which is 5.
    EXPECT_EQ(readAll(folder / "new.aaf").size(), 3u);

    // The error's location holds the approved item: replacementInterrupted.
    const auto kept = dir.file("tmp/kept.aaf", "original");
    // Identity decides how the error is described. When the file at the error's location matches,
    // the user is told where the original is; with the made-up identity further down, the
    // ReplaceItemError comes back as it was.
    const auto keptIdentity = FileIdentity::probePath(kept).identity;
    // Built by hand, so no real replacement has to fail halfway.
    const ReplaceItemError interrupted(EIO, "removing", kept);
    try {
        // The description comes back as an exception_ptr, so it is rethrown to get at its type and
        // text. The call can't return normally, and a type other than the one caught leaves the
        // test and fails it.
        std::rethrow_exception(describeInterruptedAAFReplacement(interrupted, dir.path / "out" / "X.aaf", keptIdentity));
    } catch (const AAFExportError& e) {
        EXPECT_EQ(e.description(),
                  "Replacing \u201CX.aaf\u201D failed partway. Your original file was preserved at \u201C" +
                      kept.string() +
                      "\u201D. The destination may now be in an uncertain state \u2014 do not move, delete, or "
                      "overwrite either location until you have inspected both. Turnvale did not clean up whatever "
                      "temporary items remain.");
    }
    // Anything else there: the error as it was.
    EXPECT_THROW(std::rethrow_exception(describeInterruptedAAFReplacement(interrupted, dir.path / "out" / "X.aaf",
                                                                          FileIdentity{1, 2, FileIdentity::Kind::file})),
                 ReplaceItemError);
}

} // namespace
} // namespace turnvale
