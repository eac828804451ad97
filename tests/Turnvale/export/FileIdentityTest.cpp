/*
 * Checks how files are told apart by identity rather than by name, and how the set of protected
 * sources uses that. The first test probes real entries of several kinds, the second covers path
 * rules that work on the text alone, and the last one builds a set from identities and paths and
 * asks which locations conflict with it.
 */
#include "Turnvale/export/FileIdentity.h"
#include "Turnvale/export/ProtectedSourceSet.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

using namespace turnvale;

namespace {

FileIdentity identityOf(const std::filesystem::path& path)
{
    return FileIdentity::probePath(path).identity;
}

} // namespace

TEST(FileIdentity, ProbesDoNotFollowTheFinalLink)
{
    exporttest::ScratchFolder scratch;
    std::ofstream(scratch.path / "file") << "x";
    std::filesystem::create_symlink(scratch.path / "file", scratch.path / "link");
    std::filesystem::create_symlink(scratch.path / "nowhere", scratch.path / "dangling");
    struct Row {
        std::filesystem::path path;
        FileIdentity::Probe::Case result;
        FileIdentity::Kind kind;
        int error;
    };
    // A missing entry is an answer, not an error, so its error number stays 0; only a probe that
    // could not tell reports one. A dangling link is present, since the link itself exists.
    const std::vector<Row> rows = {
        {scratch.path / "file", FileIdentity::Probe::Case::present, FileIdentity::Kind::file, 0},
        {scratch.path, FileIdentity::Probe::Case::present, FileIdentity::Kind::directory, 0},
        {scratch.path / "link", FileIdentity::Probe::Case::present, FileIdentity::Kind::symlink, 0},
        {scratch.path / "dangling", FileIdentity::Probe::Case::present, FileIdentity::Kind::symlink, 0},
        {"/dev/null", FileIdentity::Probe::Case::present, FileIdentity::Kind::other, 0},
        {scratch.path / "missing", FileIdentity::Probe::Case::absent, FileIdentity::Kind::other, 0},
        // a parent that is a regular file: failed with ENOTDIR, not absent
        {scratch.path / "file" / "child", FileIdentity::Probe::Case::failed, FileIdentity::Kind::other, ENOTDIR},
    };
    for (const Row& row : rows) {
        const auto probe = FileIdentity::probePath(row.path);
        EXPECT_EQ(probe.kind, row.result) << row.path;
        // Only a present entry has a kind to compare; the kind in the absent and failed rows is a
        // filler.
        if (probe.isPresent()) {
            EXPECT_EQ(probe.identity.kind, row.kind) << row.path;
        }
        EXPECT_EQ(probe.errorNumber, row.error) << row.path;
    }
    // A link has an inode of its own, so it does not share the identity of the file it points to.
    EXPECT_NE(identityOf(scratch.path / "file"), identityOf(scratch.path / "link"));
    EXPECT_FALSE(FileIdentity::probeDescriptor(-1));
}

TEST(FileIdentity, LexicalPaths)
{
    // ".." cannot climb above the root, and a trailing slash is dropped. A relative path is left
    // as it is, ".." included.
    const std::vector<std::pair<std::string, std::string>> normalized = {
        {"/a/./b/../c", "/a/c"}, {"/..", "/"}, {"/../..", "/"}, {"/a/b/", "/a/b"}, {"a/../b", "a/../b"},
    };
    for (const auto& [input, expected] : normalized)
        EXPECT_EQ(lexicallyNormalizedURL(input), expected) << input;
    struct Inside {
        const char* inner;
        const char* outer;
        bool inside;
    };
    // Strictly inside: a path is not inside itself. Whole components count, so "/ab" is not in
    // "/a", and "/a/x/../b" is judged as "/a/b".
    const std::vector<Inside> rows = {
        {"/a/b", "/a", true}, {"/a", "/a", false}, {"/ab", "/a", false}, {"/a/x/../b", "/a", true}, {"/a", "/a/b", false},
    };
    for (const Inside& row : rows)
        EXPECT_EQ(pathIsStrictlyInside(row.inner, row.outer), row.inside) << row.inner << " in " << row.outer;
}

TEST(ProtectedSourceSet, MergesByIdentityAndFindsConflicts)
{
    exporttest::ScratchFolder scratch;
    const auto project = scratch.path / "project";
    std::filesystem::create_directories(project);
    std::ofstream(project / "cut.aaf") << "aaf";
    std::filesystem::create_directories(scratch.path / "cache");
    std::ofstream(scratch.path / "cache" / "essence_00000.aafcache") << "pcm";
    std::filesystem::create_hard_link(scratch.path / "cache" / "essence_00000.aafcache", scratch.path / "hard");

    const auto aaf = identityOf(project / "cut.aaf");
    const auto staged = identityOf(scratch.path / "cache" / "essence_00000.aafcache");
    // alias.aaf is never created: an entry's paths are only recorded, and the identity beside them
    // decides what is merged.
    const ProtectedSourceSet set({
        {aaf, ProtectedSource::Role::linkedMedia, {(project / "alias.aaf").string()}},
        {staged, ProtectedSource::Role::stagedCacheFile, {(scratch.path / "cache" / "essence_00000.aafcache").string()}},
        {aaf, ProtectedSource::Role::openedAAF, {(project / "cut.aaf").string(), (project / "alias.aaf").string()}},
    });
    // Three entries with two identities: the two for the AAF become one source.
    ASSERT_EQ(set.sources().size(), 2u);
    const auto merged = set.sourceWithIdentity(aaf.device, aaf.inode);
    ASSERT_TRUE(merged);
    // linkedMedia was given first for this identity, so the order of the list does not decide the
    // role.
    EXPECT_EQ(merged->role, ProtectedSource::Role::openedAAF); // the earliest role wins
    // alias.aaf was given by both entries and is kept once; displayPath() shows the first path.
    EXPECT_EQ(merged->paths, (std::vector<std::string> {(project / "alias.aaf").string(), (project / "cut.aaf").string()}));
    EXPECT_EQ(merged->displayPath(), (project / "alias.aaf").string());

    const auto conflict = [&](const std::filesystem::path& path) -> std::optional<ProtectedSource::Role> {
        const auto found = set.conflictingSource(path);
        return found ? std::optional(found->role) : std::nullopt;
    };
    EXPECT_EQ(conflict(project), ProtectedSource::Role::openedAAF);               // the folder holding the AAF
    EXPECT_EQ(conflict(project / "new.wav"), std::nullopt);                       // a new name beside it
    // This name lies outside the cache folder, so only the shared device and inode can give the
    // match.
    EXPECT_EQ(conflict(scratch.path / "hard"), ProtectedSource::Role::stagedCacheFile); // a hard link to staged audio
    // "sub" does not exist, so the file system could not resolve this path; the match needs ".."
    // folded in the text first.
    EXPECT_EQ(conflict(project / "sub" / ".." / "cut.aaf"), ProtectedSource::Role::openedAAF);
    EXPECT_FALSE(ProtectedSourceSet().conflictingSource(project));
    EXPECT_EQ(ProtectedSource::phrase(ProtectedSource::Role::cacheRoot), "the staged-audio folder");
    // A source without paths still needs words for a message.
    EXPECT_EQ(ProtectedSource {}.displayPath(), "an unnamed location");
}
