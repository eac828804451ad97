/*
 * Checks where the staging folder lies, that it is made private, and that files made in it are new
 * ones. The path test changes XDG_CACHE_HOME for the whole process and puts it back at its end;
 * the other two work in a scratch folder and read modes back from the file system. Refusals are
 * expected as std::system_error, with the item that was already there left as it was.
 */
#include "Turnvale/platform/StagingRoot.h"
#include "Turnvale/platform/UniqueFd.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <system_error>

using namespace turnvale;

TEST(StagingRoot, PathFollowsXdgCacheHome)
{
    const char* saved = std::getenv("XDG_CACHE_HOME");
    // Copied before the first setenv, which may invalidate the text getenv pointed to.
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_CACHE_HOME", "/var/cachehome", 1);
    EXPECT_EQ(StagingRoot::path(), "/var/cachehome/Turnvale");
    ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
    // The relative value is passed over for a default whose start depends on the machine, so only
    // its end, .cache/Turnvale, is compared.
    EXPECT_EQ(StagingRoot::path().filename(), "Turnvale");
    EXPECT_TRUE(StagingRoot::path().is_absolute());
    EXPECT_EQ(StagingRoot::path().parent_path().filename(), ".cache");
    // A null pointer means the variable was unset, which differs from set but empty, hence
    // unsetenv.
    if (saved)
        ::setenv("XDG_CACHE_HOME", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

TEST(StagingRoot, EnsureCreatesAPrivateFolderAndRefusesLinksAndFiles)
{
    testsupport::ScratchFolder scratch;
    // The test does not make "cache" itself, so ensure has to create the parent too.
    const auto root = scratch.path() / "cache" / "Turnvale";
    StagingRoot::ensure(root);
    struct stat info {};
    ASSERT_EQ(::lstat(root.c_str(), &info), 0);
    // The mask drops the file type bits: 040700 & 0777 is 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ::chmod(root.c_str(), 0755);
    StagingRoot::ensure(root); // made private again
    ASSERT_EQ(::lstat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link to someone's open folder is refused, and that folder keeps its mode.
    const auto shared = scratch.path() / "shared";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    std::filesystem::create_directory_symlink(shared, scratch.path() / "link");
    EXPECT_THROW(StagingRoot::ensure(scratch.path() / "link"), std::system_error);
    ASSERT_EQ(::stat(shared.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    std::ofstream(scratch.path() / "file") << "x";
    EXPECT_THROW(StagingRoot::ensure(scratch.path() / "file"), std::system_error);
}

TEST(StagingRoot, PrivateFilesNeverOpenAnExistingItem)
{
    testsupport::ScratchFolder scratch;
    std::ofstream(scratch.path() / "media.wav") << "user audio";
    // Both names share one inode, so truncating "staged" would empty media.wav, which the read
    // below would show.
    std::filesystem::create_hard_link(scratch.path() / "media.wav", scratch.path() / "staged");
    // A hard link to the user's media at the name: refused, not truncated.
    EXPECT_THROW((void)StagingRoot::createPrivateFile(scratch.path() / "staged"), std::system_error);
    std::filesystem::create_symlink(scratch.path() / "media.wav", scratch.path() / "link");
    EXPECT_THROW((void)StagingRoot::createPrivateFile(scratch.path() / "link"), std::system_error);
    EXPECT_EQ(testsupport::readText(scratch.path() / "media.wav"), "user audio");
    UniqueFd fd = StagingRoot::createPrivateFile(scratch.path() / "new");
    ASSERT_TRUE(fd);
    struct stat info {};
    ASSERT_EQ(::fstat(fd.get(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
