/*
 * Empties a folder through its descriptor, then removes the folder itself through its parent's, by
 * name and identity. Both calls answer with text, empty on success. The order matters: the folder
 * must be empty before its own removal can succeed.
 */
#include "Turnvale/platform/TreeRemoval.h"
#include "Turnvale/platform/UniqueFd.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace turnvale;

TEST(TreeRemoval, RemovesContentsWithoutFollowingLinks)
{
    testsupport::ScratchFolder scratch;
    const auto folder = scratch.path() / "folder";
    const auto outside = scratch.path() / "outside";
    std::filesystem::create_directories(folder / "a" / "b");
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "keep") << "k";
    std::ofstream(folder / "a" / "b" / "f") << "f";
    // Both links lead to the folder outside, so a removal that followed either could delete
    // "keep"; only the links may go.
    std::filesystem::create_directory_symlink(outside, folder / "dirlink");
    std::filesystem::create_symlink(outside / "keep", folder / "filelink");
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(removeFolderContents(fd.get()), "");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep"));

    struct stat info {};
    // Device and inode together identify the folder; with the inode one higher, the name matches
    // but the identity does not.
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    UniqueFd parent(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A different identity at the name is left alone.
    EXPECT_NE(removeEmptyFolderAt(parent.get(), "folder", info.st_dev, info.st_ino + 1), "");
    EXPECT_TRUE(std::filesystem::exists(folder));
    EXPECT_EQ(removeEmptyFolderAt(parent.get(), "folder", info.st_dev, info.st_ino), "");
    EXPECT_FALSE(std::filesystem::exists(folder));
}
