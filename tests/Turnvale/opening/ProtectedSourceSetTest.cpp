#include "Turnvale/opening/ProtectedSourceSet.h"

#include "Turnvale/platform/FileIdentity.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

using namespace turnvale;

TEST(ProtectedSourceSet, MergesByIdentityAndFindsConflicts)
{
    exporttest::ScratchFolder scratch;
    const auto project = scratch.path / "project";
    std::filesystem::create_directories(project);
    std::ofstream(project / "cut.aaf") << "aaf";
    std::filesystem::create_directories(scratch.path / "cache");
    std::ofstream(scratch.path / "cache" / "essence_00000.aafcache") << "pcm";
    std::filesystem::create_hard_link(scratch.path / "cache" / "essence_00000.aafcache", scratch.path / "hard");

    const auto aaf = FileIdentity::probePath(project / "cut.aaf").identity;
    const auto staged = FileIdentity::probePath(scratch.path / "cache" / "essence_00000.aafcache").identity;
    const ProtectedSourceSet set({
        {aaf, ProtectedSource::Role::linkedMedia, {(project / "alias.aaf").string()}},
        {staged, ProtectedSource::Role::stagedCacheFile, {(scratch.path / "cache" / "essence_00000.aafcache").string()}},
        {aaf, ProtectedSource::Role::openedAAF, {(project / "cut.aaf").string(), (project / "alias.aaf").string()}},
    });
    ASSERT_EQ(set.sources().size(), 2u);
    const auto merged = set.sourceWithIdentity(aaf.device, aaf.inode);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->role, ProtectedSource::Role::openedAAF); // the earliest role wins
    EXPECT_EQ(merged->paths, (std::vector<std::string> {(project / "alias.aaf").string(), (project / "cut.aaf").string()}));
    EXPECT_EQ(merged->displayPath(), (project / "alias.aaf").string());

    const auto conflict = [&](const std::filesystem::path& path) -> std::optional<ProtectedSource::Role> {
        const auto found = set.conflictingSource(path);
        return found ? std::optional(found->role) : std::nullopt;
    };
    EXPECT_EQ(conflict(project), ProtectedSource::Role::openedAAF);               // the folder holding the AAF
    EXPECT_EQ(conflict(project / "new.wav"), std::nullopt);                       // a new name beside it
    EXPECT_EQ(conflict(scratch.path / "hard"), ProtectedSource::Role::stagedCacheFile); // a hard link to staged audio
    EXPECT_EQ(conflict(project / "sub" / ".." / "cut.aaf"), ProtectedSource::Role::openedAAF);
    EXPECT_FALSE(ProtectedSourceSet().conflictingSource(project));
    EXPECT_EQ(ProtectedSource::phrase(ProtectedSource::Role::cacheRoot), "the staged-audio folder");
    EXPECT_EQ(ProtectedSource {}.displayPath(), "an unnamed location");
}
