/*
 * Runs the export's move and replace operations on real files in a scratch folder and checks what
 * is left on disk, after failures as much as after successes. Identities are probed before an
 * operation and compared afterwards, which tells a renamed item from a copy or from another file
 * with the same bytes. The three tests cover a move that refuses a name in use, a replacement tied
 * to the identity that was approved, and a temporary folder that is removed only while its path
 * still leads to the folder created.
 */
#include "Turnvale/export/ExportItemMoves.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace turnvale {
namespace {

using exporttest::readAll;
using exporttest::ScratchFolder;
namespace fs = std::filesystem;

std::string contents(const fs::path& p)
{
    const auto bytes = readAll(p);
    return {bytes.begin(), bytes.end()};
}

// Probes the path anew on each call, so a value needed later has to be taken before the item is
// moved or swapped.
FileIdentity identityOf(const fs::path& p) { return FileIdentity::probePath(p).identity; }

TEST(ExportItemMoves, MoveNeverReplaces)
{
    ScratchFolder dir;
    const auto scratch = dir.file("scratch.wav", "new");
    const auto pinned = identityOf(scratch);
    const auto taken = dir.file("taken.wav", "theirs");
    // A link to nothing still occupies its name, though fs::exists follows it and answers false. A
    // move that tested the name that way would wrongly take it as free.
    fs::create_symlink(dir.path / "nowhere", dir.path / "dangling.wav");
    // Both attempts use the same scratch file, and so does the move after the loop: a failed move
    // has to leave its source in place.
    for (const char* name : {"taken.wav", "dangling.wav"}) {
        try {
            moveItemWithoutReplacing(scratch, dir.path / name);
            ADD_FAILURE() << name;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EEXIST);
        }
    }
    EXPECT_EQ(contents(taken), "theirs");
    EXPECT_TRUE(fs::is_symlink(dir.path / "dangling.wav"));
    EXPECT_FALSE(fs::exists(dir.path / "nowhere"));

    moveItemWithoutReplacing(scratch, dir.path / "final.wav");
    EXPECT_EQ(identityOf(dir.path / "final.wav"), pinned);
    EXPECT_FALSE(fs::exists(scratch));
    // Folders move too (bundles).
    dir.folder("bundle/inner");
    moveItemWithoutReplacing(dir.path / "bundle", dir.path / "published");
    EXPECT_TRUE(fs::is_directory(dir.path / "published/inner"));
}

TEST(ExportItemMoves, ReplaceRemovesOnlyTheApprovedOriginal)
{
    ScratchFolder dir;
    const auto original = dir.file("Mix.wav", "old take");
    // Taken before the exchange, because afterwards the same name leads to the new take.
    const auto approved = identityOf(original);
    const auto scratch = dir.file(".turnvale-export-1.wav", "new take");
    const auto written = identityOf(scratch);
    replaceItem(original, approved, scratch);
    EXPECT_EQ(contents(original), "new take");
    EXPECT_EQ(identityOf(original), written);
    EXPECT_FALSE(fs::exists(scratch));

    // The approved file was swapped for a hard link to a source after
    // approval: exchanged back, nothing removed, the source untouched.
    const auto source = dir.file("src/Cut.aaf", "source bytes");
    const auto sourceIdentity = identityOf(source);
    const auto target = dir.file("Stem.wav", "approved");
    const auto stemApproved = identityOf(target);
    // The name stays the same but now leads to the source's own file, so the approved identity no
    // longer matches.
    fs::remove(target);
    fs::create_hard_link(source, target);
    const auto scratch2 = dir.file(".turnvale-export-2.wav", "new");
    try {
        replaceItem(target, stemApproved, scratch2);
        FAIL();
    } catch (const ReplaceItemError& e) {
        EXPECT_EQ(e.errorNumber(), ESTALE);
        // The item found at the name is back there, so the error has no other location to report.
        EXPECT_FALSE(e.originalItemLocation().has_value());
    }
    EXPECT_EQ(identityOf(target), sourceIdentity);
    EXPECT_EQ(contents(source), "source bytes");
    EXPECT_EQ(contents(scratch2), "new");
    // Two links mean that both names of the source survived. Deleting the swapped item would have
    // left the bytes readable through src/Cut.aaf but dropped the count to 1.
    EXPECT_EQ(fs::hard_link_count(source), 2u);

    // Nothing at the original's name: the exchange fails, nothing moved.
    try {
        replaceItem(dir.path / "absent.wav", stemApproved, scratch2);
        FAIL();
    } catch (const ReplaceItemError& e) {
        EXPECT_EQ(e.errorNumber(), ENOENT);
    }
    EXPECT_TRUE(fs::exists(scratch2));
    // A folder is never replaced.
    EXPECT_THROW(replaceItem(dir.folder("f"), identityOf(dir.path / "f"), scratch2), ReplaceItemError);
    EXPECT_TRUE(fs::is_directory(dir.path / "f"));
}

TEST(ExportItemMoves, ReplacementFolderIsPrivateAndRemovedOnlyWhileOurs)
{
    ScratchFolder dir;
    const auto outside = dir.file("outside/keep.wav", "keep");
    {
        const auto folder = ItemReplacementFolder::create(dir.path);
        EXPECT_EQ(folder.path().parent_path(), dir.path);
        struct stat info {};
        ASSERT_EQ(::stat(folder.path().c_str(), &info), 0);
        // The mask strips the file type bits; 0700 lets the owner alone list, enter or change the
        // folder.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        dir.file(folder.path().filename().string() + "/Cut.aaf", "partial");
        fs::create_symlink(dir.path / "outside", folder.path() / "link");
        EXPECT_EQ(folder.removeIfUnchanged(), "");
        EXPECT_FALSE(fs::exists(folder.path()));
        EXPECT_EQ(contents(outside), "keep"); // the link was removed, not followed
    }
    {
        // Swapped for another folder of the same name: nothing is removed.
        const auto folder = ItemReplacementFolder::create(dir.path);
        // Moving our folder aside instead of deleting it keeps its inode in use, so the folder
        // created next cannot happen to get the same one.
        fs::rename(folder.path(), dir.path / "ours-moved");
        fs::create_directory(folder.path());
        dir.file(folder.path().filename().string() + "/theirs.txt", "theirs");
        EXPECT_NE(folder.removeIfUnchanged(), "");
        EXPECT_EQ(contents(folder.path() / "theirs.txt"), "theirs");
        // Swapped for a link to a folder: refused, the link is not followed.
        fs::remove_all(folder.path());
        fs::create_directory_symlink(dir.path / "outside", folder.path());
        EXPECT_NE(folder.removeIfUnchanged(), "");
        EXPECT_EQ(contents(outside), "keep");
    }
}

} // namespace
} // namespace turnvale
