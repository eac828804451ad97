/*
 * Tests what a session answers when asked to list the sources an export must protect, using real
 * files in a scratch folder. Each case builds a fixture in which the files on disk, the cache
 * records and the session fields agree, then usually alters one of these and asks for the list.
 * The answer is either a set of sources or a refusal whose text is compared word for word.
 * Identities are recorded when the fixture is built, so a file swapped afterwards no longer
 * matches its record.
 */
#include "Turnvale/opening/DocumentSession.h"

#include "OpeningTestSupport.h"
#include "Turnvale/staging/EssenceCache.h"

#include <gtest/gtest.h>

#include <functional>

namespace turnvale {
namespace {

namespace fs = std::filesystem;
using openingtest::ScratchFolder;

FileIdentity identityOf(const fs::path& path)
{
    return FileIdentity::probePath(path).identity;
}

// A session over real files: an opened AAF, one linked medium that was
// pinned, one staged file, and the staging folder, all recorded as staged.
struct SessionFixture {
    // Declared first and so destroyed last: the folder object outlives the cache and session that
    // refer to files in it.
    ScratchFolder scratch;
    std::shared_ptr<EssenceCache> cache;
    DocumentSession session;
    fs::path aaf, media, staged;

    SessionFixture()
    {
        aaf = scratch.path() / "cut.aaf";
        media = scratch.path() / "dialog.wav";
        openingtest::writeBytes(aaf, {1});
        openingtest::writeBytes(media, {2});
        const fs::path root = scratch.path() / "staging";
        fs::create_directory(root);
        cache = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), root);
        fs::create_directory(cache->directoryURL);
        staged = cache->directoryURL / "0.wav";
        openingtest::writeBytes(staged, {3});
        {
            cache->withRecords([&](EssenceCache::Records& records) {
                // Key 0 is also the essence's index below, which ties the essence to its staged
                // file, that file's identity and the medium it came from. The files must already
                // be written here, because their identities are probed now.
                records.entries[0] = CachedEssence {0, staged};
                records.entryIdentities[0] = identityOf(staged);
                records.externalSources[0] = PinnedExternalSource {0, media, identityOf(media)};
                records.rootIdentity = identityOf(cache->directoryURL);
            });
        }
        TimelineEssence essence;
        essence.index = 0;
        essence.name = "Dialog";
        essence.isEmbedded = false;
        TimelineDocument document;
        document.essences = {essence};
        session.document = std::make_shared<const TimelineDocument>(std::move(document));
        session.essenceCache = cache;
        session.sourceIdentity = identityOf(aaf);
        session.canonicalSourceURL = aaf;
    }

    // Turns both possible answers into one string, so an unexpected acceptance shows up as a
    // readable mismatch.
    std::string refusal() const
    {
        const auto result = session.exportProtectedSources();
        const auto* refused = std::get_if<SourceProtectionUnavailable>(&result);
        return refused ? refused->reason : std::string("accepted");
    }
};

TEST(ExportProtectedSources, IntactSessionListsEverySourceInOrder)
{
    SessionFixture f;
    const auto result = f.session.exportProtectedSources();
    ASSERT_TRUE(std::holds_alternative<ProtectedSourceSet>(result));
    const auto& set = std::get<ProtectedSourceSet>(result);
    // The AAF, the linked medium, the staged file and the staging folder make four.
    ASSERT_EQ(set.sources().size(), 4U);
    EXPECT_TRUE(set.sourceWithIdentity(identityOf(f.aaf).device, identityOf(f.aaf).inode));
    EXPECT_EQ(set.sourceWithIdentity(identityOf(f.staged).device, identityOf(f.staged).inode)->role,
              ProtectedSource::Role::stagedCacheFile);
    // The reason is placed in mid-sentence after "because", so every reason is a lower-case clause
    // without a full stop.
    EXPECT_EQ(SourceProtectionUnavailable {"x"}.description(),
              "This AAF can\u2019t be exported right now because x, so the export cannot prove a destination is safe. "
              "Reopen the file and try again.");
}

// Eleven rows give eight kinds of refusal: a changed AAF, untraceable media and incomplete staged
// audio each have two rows.
TEST(ExportProtectedSources, EightRefusalsInOrder)
{
    struct Row {
        std::function<void(SessionFixture&)> damage;
        std::string reason;
    };
    const std::vector<Row> rows{
        {[](SessionFixture& f) { f.session.sourceIdentity.reset(); }, "the opened AAF could not be identified"},
        // Replaced by a copy under the same name: a new inode.
        {[](SessionFixture& f) {
             // The copy is written while the original still exists, so the two cannot share an
             // inode. The bytes are equal, so only the identity tells them apart.
             const fs::path copy = f.scratch.path() / "copy.aaf";
             openingtest::writeBytes(copy, {1});
             fs::rename(copy, f.aaf);
         },
            "the opened AAF is no longer the file that was read"},
        {[](SessionFixture& f) { fs::remove(f.aaf); }, "the opened AAF is no longer the file that was read"},
        {[](SessionFixture& f) {
             f.cache->withRecords([&](EssenceCache::Records& records) {
                 records.externalSources.clear();
             });
         },
            "the media staged for \u201CDialog\u201D could not be traced back to the file it came from"},
        {[](SessionFixture& f) {
             // The session holds the document as const, so a changed copy replaces it. Without a
             // name, the refusal falls back to the index: 0 gives "essence 0" where the row above
             // gives "Dialog".
             TimelineDocument changed = *f.session.document;
             changed.essences[0].name.reset();
             changed.essences[0].index = 0;
             f.session.document = std::make_shared<const TimelineDocument>(std::move(changed));
             f.cache->withRecords([&](EssenceCache::Records& records) {
                 records.externalSources.clear();
             });
         },
            "the media staged for \u201Cessence 0\u201D could not be traced back to the file it came from"},
        // The medium replaced by a link to the same data: the check does not follow links.
        {[](SessionFixture& f) {
             const fs::path moved = f.scratch.path() / "moved.wav";
             fs::rename(f.media, moved);
             fs::create_symlink(moved, f.media);
         },
            "the media this AAF was opened with is no longer the same file"},
        {[](SessionFixture& f) {
             // The staged file stays on disk and in entries; only the identity to compare it with
             // is gone.
             f.cache->withRecords([&](EssenceCache::Records& records) {
                 records.entryIdentities.clear();
             });
         },
            "the staged audio for this document cannot be accounted for"},
        {[](SessionFixture& f) { fs::remove(f.staged); },
            "the staged audio for this document is incomplete or has changed"},
        // A hard link of another file in the staged file's place.
        {[](SessionFixture& f) {
             // The name must be freed first, since a hard link cannot be created over an existing
             // file.
             fs::remove(f.staged);
             fs::create_hard_link(f.media, f.staged);
         },
            "the staged audio for this document is incomplete or has changed"},
        {[](SessionFixture& f) {
             f.cache->withRecords([&](EssenceCache::Records& records) {
                 records.rootIdentity.reset();
             });
         },
            "the staged-audio folder was never established"},
        {[](SessionFixture& f) {
             // Renaming keeps the old folder's inode in use, so the new folder must get another.
             // Linking 0.wav back in restores the staged file with its recorded inode, leaving the
             // folder as the only mismatch.
             const fs::path old = f.scratch.path() / "old";
             fs::rename(f.cache->directoryURL, old);
             fs::create_directory(f.cache->directoryURL);
             fs::create_hard_link(old / "0.wav", f.staged);
         },
            "the staged-audio folder is no longer the one this document staged into"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A fresh fixture for each row keeps damage from adding up.
        SessionFixture f;
        rows[i].damage(f);
        EXPECT_EQ(f.refusal(), rows[i].reason) << "row " << i;
    }
}

TEST(ExportProtectedSources, LinksAndSkippedMediaThatStillCheckOut)
{
    {
        // Opened through a link: the resolved path is what is checked.
        SessionFixture f;
        const fs::path link = f.scratch.path() / "link.aaf";
        fs::create_symlink(f.aaf, link);
        f.session.url = link;
        f.session.canonicalSourceURL = realPathOrNormalized(link);
        EXPECT_EQ(f.refusal(), "accepted");
    }
    {
        // The same inode under the same name through a hard link still counts.
        SessionFixture f;
        // The second name keeps the inode alive while the first is removed, so linking back
        // restores the recorded identity, unlike the copy in the refusal table.
        const fs::path other = f.scratch.path() / "other.aaf";
        fs::create_hard_link(f.aaf, other);
        fs::remove(f.aaf);
        fs::create_hard_link(other, f.aaf);
        EXPECT_EQ(f.refusal(), "accepted");
    }
    {
        // A linked essence that was skipped needs no pinned source; no media, no staged files: two items.
        SessionFixture f;
        {
            f.cache->withRecords([&](EssenceCache::Records& records) {
                records.externalSources.clear();
                records.entries.clear();
                records.skipReasons[0] = EssenceCacheSkipReason::externalPathNotResolved("x");
            });
        }
        const auto result = f.session.exportProtectedSources();
        ASSERT_TRUE(std::holds_alternative<ProtectedSourceSet>(result));
        // The four sources less the medium and the staged file leave the AAF and the staging
        // folder. The file 0.wav is still on disk, but without an entry it is not listed.
        EXPECT_EQ(std::get<ProtectedSourceSet>(result).sources().size(), 2U);
    }
}

} // namespace
} // namespace turnvale
