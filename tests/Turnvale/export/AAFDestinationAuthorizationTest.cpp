/*
 * Exercises the two-stage check on where an AAF export may be written. checkAAFDestination judges
 * the chosen path by a policy and a set of protected files and returns an authorization; its
 * recheck, run later, compares what is then on disk with what was approved and with the opened
 * source. Session lays out real files and folders for this, and refusal turns a thrown error into
 * its text so that whole sentences can be compared. The last two tests cover removing an item by
 * identity and testing containment once links are resolved.
 */
#include "Turnvale/export/AAFDestinationAuthorization.h"

#include "Turnvale/export/AAFExportError.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace turnvale {
namespace {

using exporttest::readAll;
using exporttest::ScratchFolder;
using Kind = AAFDestinationAuthorization::Disposition::Kind;
namespace fs = std::filesystem;

// A home with an opened AAF, its linked medium and a staging folder, and a
// policy that denies the staging folder as the real one does.
struct Session {
    Session()
    {
        home = dir.folder("home");
        out = dir.folder("home/out");
        aaf = dir.file("home/src/Cut.aaf", "the source");
        media = dir.file("home/src/Take 1.wav", "RIFF media");
        staging = dir.folder("home/cache/S1");
        staged = dir.file("home/cache/S1/0.wav", "staged");
        policy.homeDirectory = home;
        policy.deniedTrees = {staging};
        // The same fixed facts for every path, so the outcome does not depend on the disk the
        // tests run on.
        policy.volumeFacts = [](const fs::path&) { return ExportVolumeFacts{"uuid:1", false, true, true, true, false}; };
        sources = ProtectedSourceSet({{identity(aaf), ProtectedSource::Role::openedAAF, {aaf.string()}},
                                      {identity(media), ProtectedSource::Role::linkedMedia, {media.string()}},
                                      {identity(staged), ProtectedSource::Role::stagedCacheFile, {staged.string()}},
                                      {identity(staging), ProtectedSource::Role::cacheRoot, {staging.string()}}});
        // Taken while the source is still the original file. A test that later puts another file
        // at the same path relies on this older identity to make the recheck notice.
        sourceIdentity = identity(aaf);
    }
    static FileIdentity identity(const fs::path& p) { return FileIdentity::probePath(p).identity; }
    AAFDestinationAuthorization check(const fs::path& chosen) const
    {
        return checkAAFDestination(chosen, policy, sources);
    }
    // Only the source's path and its identity at opening are handed over here, which is why the
    // recheck can still refuse the source when the protected set was empty.
    void recheck(const AAFDestinationAuthorization& authorization) const { authorization.recheck(aaf, sourceIdentity); }

    ScratchFolder dir;
    fs::path home, out, aaf, media, staging, staged;
    ExportDestinationPolicy policy;
    ProtectedSourceSet sources;
    FileIdentity sourceIdentity;
};

// The user text of whatever the action refused with, or "ok".
std::string refusal(const std::function<void()>& action)
{
    // Only the two export error types become text. Any other exception leaves this function and
    // fails the test instead of passing for a refusal.
    try {
        action();
    } catch (const ExportDestinationError& e) {
        return e.description();
    } catch (const AAFExportError& e) {
        return e.description();
    }
    return "ok";
}

TEST(AAFDestinationAuthorization, PreCheckApprovesNewAndExistingItems)
{
    Session s;
    const auto created = s.check(s.out / "Cut (subset).aaf");
    EXPECT_EQ(created.disposition.kind, Kind::createNew);
    EXPECT_EQ(created.url, s.out / "Cut (subset).aaf");
    EXPECT_EQ(created.location.role, ApprovedLocation::DirectoryRole::containerOfChosenItem);
    EXPECT_EQ(refusal([&] { s.recheck(created); }), "ok");

    const auto existing = s.dir.file("home/out/Old.aaf", "old");
    const auto replaced = s.check(existing);
    // Approval to replace is tied to the identity of the file found now, not just to its name; the
    // recheck depends on that.
    EXPECT_EQ(replaced.disposition, AAFDestinationAuthorization::Disposition::replace(Session::identity(existing)));
    EXPECT_EQ(refusal([&] { s.recheck(replaced); }), "ok");
    EXPECT_EQ(readAll(existing).size(), 3u); // checks never write
}

// Destinations a hostile user might choose: each refused with its text at
// the first check that can see it, and the session's files left as they were.
TEST(AAFDestinationAuthorization, HostileDestinationsAreRefused)
{
    Session s;
    const auto aafBytes = readAll(s.aaf);
    const auto mediaBytes = readAll(s.media);
    const auto aafIdentity = Session::identity(s.aaf);
    const auto mediaIdentity = Session::identity(s.media);

    fs::create_hard_link(s.media, s.out / "Linked.wav");
    fs::create_symlink(s.aaf, s.out / "Shortcut.aaf");
    // The target does not exist, so there is no protected file for the pre-check to match. This
    // row gets through to the recheck, which refuses the link itself.
    fs::create_symlink(s.out / "nowhere", s.out / "Dangling.aaf");
    // Also creates Holder, which must exist before the hard link below can be made in it.
    s.dir.file("home/out/Holder/Cut.aaf.bak", "x");
    fs::create_hard_link(s.aaf, s.out / "Holder" / "Cut hard.aaf");
    ::mkfifo((s.out / "Pipe.aaf").c_str(), 0600);

    struct Row {
        fs::path chosen;
        std::string preCheck; // "ok" when the pre-check approves
        std::string reCheck;  // what the re-check then says
    };
    // The recheck's own wording for the source. It differs from the protectedSource text the
    // pre-check gives in the rows below, so a match shows which stage refused.
    const std::string sourceText = "\u201CCut.aaf\u201D is the AAF you are exporting from. Choose a different name or "
                                   "folder \u2014 an export never writes over its source.";
    // An empty reCheck marks a row that the pre-check refuses, so it is never compared. The
    // staging row takes its expected text from the policy, asked about the containing folder,
    // because that folder and not x.aaf is what is denied.
    const std::vector<Row> rows {
        {s.aaf, ExportDestinationError::protectedSource(s.aaf, "the AAF", s.aaf.string()).description(), ""},
        {s.out / "Linked.wav",
         ExportDestinationError::protectedSource(s.out / "Linked.wav", "media", s.media.string()).description(), ""},
        {s.staging / "x.aaf",
         refusal([&] { s.policy.evaluate(s.staging, ApprovedLocation::DirectoryRole::containerOfChosenItem); }), ""},
        {s.staging, ExportDestinationError::protectedSource(s.staging, "the staged-audio folder", s.staging.string())
                        .description(),
         ""},
        {s.out / ".hidden.aaf", ExportDestinationError::unsafeOutputName(".hidden.aaf").description(), ""},
        // A hard link to the source inside a folder to be replaced: the walk finds it.
        {s.out / "Holder",
         ExportDestinationError::protectedSource(s.out / "Holder" / "Cut hard.aaf", "the AAF", s.aaf.string())
             .description(),
         ""},
        {s.out / "Shortcut.aaf",
         ExportDestinationError::protectedSource(s.out / "Shortcut.aaf", "the AAF", s.aaf.string()).description(), ""},
        {s.out / "Dangling.aaf", "ok",
         "\u201CDangling.aaf\u201D can\u2019t be used as the export destination \u2014 it is a symbolic link. Choose a "
         "different name or folder."},
        {s.out / "Pipe.aaf", "ok",
         "\u201CPipe.aaf\u201D can\u2019t be used as the export destination \u2014 it is not a regular file or folder. "
         "Choose a different name or folder."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chosen.string());
        // Stays empty when the check throws, so the recheck below runs only for rows that were
        // approved.
        std::optional<AAFDestinationAuthorization> approved;
        EXPECT_EQ(refusal([&] { approved = s.check(row.chosen); }), row.preCheck);
        if (approved) {
            EXPECT_EQ(refusal([&] { s.recheck(*approved); }), row.reCheck);
        }
    }
    // Independently of the protected set, the source itself, or a link to
    // it, is refused by the re-check.
    Session bare;
    // With no protected files the pre-check lets both choices through; a throw from check in the
    // loop would end the test.
    bare.sources = {};
    fs::create_symlink(bare.aaf, bare.out / "Shortcut.aaf");
    for (const auto& chosen : {bare.aaf, bare.out / "Shortcut.aaf"}) {
        const auto approved = bare.check(chosen);
        EXPECT_EQ(refusal([&] { bare.recheck(approved); }), sourceText);
    }

    EXPECT_EQ(readAll(s.aaf), aafBytes);
    EXPECT_EQ(readAll(s.media), mediaBytes);
    // Equal bytes alone would not reveal a file replaced by a copy of itself; the identity does.
    EXPECT_EQ(Session::identity(s.aaf), aafIdentity);
    EXPECT_EQ(Session::identity(s.media), mediaIdentity);
}

TEST(AAFDestinationAuthorization, RecheckSeesChangesAfterApproval)
{
    Session s;
    const auto name = [](const std::string& reason) {
        return "\u201CNew.aaf\u201D can\u2019t be used as the export destination \u2014 " + reason +
               ". Choose a different name or folder.";
    };
    {
        // Appeared since the check.
        const auto a = s.check(s.out / "New.aaf");
        // The approval was for creating a new item, so a file now under that name must not be
        // overwritten. It stays in place, and the next block gets its approval to replace from it.
        s.dir.file("home/out/New.aaf", "intruder");
        EXPECT_EQ(refusal([&] { s.recheck(a); }), "New.aaf already exists.");
    }
    {
        // Swapped for another file of the same name, then removed.
        const auto a = s.check(s.out / "New.aaf");
        // Moved aside first, so the newcomer cannot reuse its inode number.
        fs::rename(s.out / "New.aaf", s.home / "aside.aaf");
        s.dir.file("home/out/New.aaf", "swapped");
        EXPECT_EQ(refusal([&] { s.recheck(a); }), name("the item there now is not the one approved for replacement"));
        fs::remove(s.out / "New.aaf");
        EXPECT_EQ(refusal([&] { s.recheck(a); }), name("the item approved for replacement is no longer there"));
    }
    {
        // The source replaced on disk after opening.
        const auto a = s.check(s.out / "Fine.aaf");
        // Renaming keeps the old file alive, so the new Cut.aaf cannot get the same inode number.
        // The destination is fine here; the source alone causes the refusal.
        fs::rename(s.aaf, s.home / "src" / "moved.aaf");
        s.dir.file("home/src/Cut.aaf", "another");
        EXPECT_EQ(refusal([&] { s.recheck(a); }),
                  "The source AAF could not be read: \u201CCut.aaf\u201D is no longer the file that was opened, so the "
                  "export cannot prove the destination is safe");
    }
    {
        // The approved folder swapped for another.
        Session t;
        // A fresh session is needed: the source in s has been swapped, and that alone would make
        // its recheck refuse.
        const auto a = t.check(t.out / "Fine.aaf");
        fs::rename(t.out, t.home / "out-old");
        fs::create_directory(t.out);
        const auto text = refusal([&] { t.recheck(a); });
        // Proves that the recheck throws. The try block below checks only the kind of error and
        // would pass silently if nothing were thrown.
        EXPECT_NE(text, "ok");
        try {
            t.recheck(a);
        } catch (const ExportDestinationError& e) {
            EXPECT_EQ(e.kind(), ExportDestinationError::Case::locationSubstituted);
        }
    }
}

TEST(AAFDestinationAuthorization, ReplacingAFolderThatHoldsTheSourceIsRefused)
{
    // Without the protected set, the re-check alone still sees the source inside.
    Session s;
    // Otherwise the pre-check would find Cut.aaf inside the folder, as it does for Holder, and no
    // authorization would be returned to recheck.
    s.sources = {};
    // The chosen folder sits directly in home, so the policy's home moves one level up and home
    // becomes an ordinary folder beneath it.
    s.policy.homeDirectory = s.dir.path;
    const auto a = s.check(s.home / "src");
    EXPECT_EQ(a.disposition.kind, Kind::replace);
    EXPECT_EQ(refusal([&] { s.recheck(a); }),
              "\u201Csrc\u201D can\u2019t be used as the export destination \u2014 it contains the AAF you are exporting "
              "from. Choose a different name or folder.");
}

TEST(AAFDestinationAuthorization, RemovesOnlyTheUnchangedItem)
{
    ScratchFolder dir;
    const auto folder = dir.folder("made/inner");
    dir.file("made/inner/a.txt");
    const auto identity = FileIdentity::probePath(dir.path / "made").identity;
    // A different folder now under the name is left alone.
    fs::rename(dir.path / "made", dir.path / "mine");
    // The first folder still exists as "mine", so this one has a different identity under the same
    // name.
    dir.folder("made");
    removeItemIfUnchanged(dir.path / "made", identity);
    EXPECT_TRUE(fs::exists(dir.path / "made"));
    fs::remove(dir.path / "made");
    fs::rename(dir.path / "mine", dir.path / "made");
    // A link to it is not it.
    fs::create_directory_symlink(dir.path / "made", dir.path / "link");
    removeItemIfUnchanged(dir.path / "link", identity);
    EXPECT_TRUE(fs::exists(dir.path / "made" / "inner" / "a.txt"));
    // Name and identity now agree, and the folder goes together with its contents.
    removeItemIfUnchanged(dir.path / "made", identity);
    EXPECT_FALSE(fs::exists(dir.path / "made"));

    const auto file = dir.file("f.aaf");
    removeItemIfUnchanged(file, FileIdentity::probePath(file).identity);
    EXPECT_FALSE(fs::exists(file));
}

TEST(AAFDestinationAuthorization, StrictlyInsideResolvesLinks)
{
    ScratchFolder dir;
    dir.folder("a/b");
    fs::create_directory_symlink(dir.path / "a", dir.path / "l");
    EXPECT_TRUE(resolvedPathIsStrictlyInside(dir.path / "l" / "b", dir.path / "a"));
    // The link resolves to the folder itself, and a folder is not strictly inside itself.
    EXPECT_FALSE(resolvedPathIsStrictlyInside(dir.path / "l", dir.path / "a"));
    // "ab" begins with the same letters as "a" but is a sibling, so comparing paths as plain
    // string prefixes would give the wrong answer.
    EXPECT_FALSE(resolvedPathIsStrictlyInside(dir.path / "ab", dir.path / "a"));
}

} // namespace
} // namespace turnvale
