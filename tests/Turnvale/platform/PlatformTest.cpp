/*
 * Exercises the platform helpers against the real file system, environment and threads. The file
 * tests work in a temporary folder of their own and look mainly at what must stay untouched: the
 * targets of links, files sharing an inode, and folders that belong to someone else. The
 * environment tests change variables of the whole process and clear or restore them before they
 * end. The last test covers the two ways of running work, a pool of threads and a queue pumped by
 * hand.
 */
#include "Turnvale/opening/OpenStageLog.h"
#include "Turnvale/platform/AtomicFile.h"
#include "Turnvale/platform/DiagnosticSwitch.h"
#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/platform/StagingRoot.h"
#include "Turnvale/platform/TreeRemoval.h"
#include "Turnvale/platform/UniqueFd.h"
#include "Turnvale/platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using namespace turnvale;

namespace {

struct Scratch {
    std::filesystem::path path;
    Scratch()
    {
        // mkdtemp writes the chosen name over the X characters in place, so the pattern has to be
        // a mutable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "turnvale-platform-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    // remove_all deletes a symbolic link itself and does not follow it, so links left by a test do
    // not endanger their targets.
    ~Scratch() { std::filesystem::remove_all(path); }
};

// Reads the file byte for byte; one that cannot be opened reads as an empty string.
std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(DiagnosticSwitch, TrimmedLowerCasedOneTrueOrYes)
{
    const std::vector<std::pair<std::string, bool>> rows = {
        {"1", true},      {"true", true}, {"TrUe", true}, {" Yes\n", true}, {"\xC2\xA0yes\xE2\x80\x83", true},
        {"on", false},    {"2", false},   {"", false},    {" ", false},     {"y es", false}, {"yes!", false},
    };
    for (const auto& [value, on] : rows)
        EXPECT_EQ(isDiagnosticSwitchValueOn(value), on) << '"' << value << '"';
    ::setenv("TURNVALE_TEST_SWITCH", "\tTRUE ", 1);
    EXPECT_TRUE(isDiagnosticSwitchOn("TURNVALE_TEST_SWITCH"));
    ::unsetenv("TURNVALE_TEST_SWITCH");
    EXPECT_FALSE(isDiagnosticSwitchOn("TURNVALE_TEST_SWITCH"));
}

TEST(OpenStageLog, TwoDecimalsInTheCLocale)
{
    // 0.126 is rounded to 0.13 rather than cut to 0.12, and 1234.5 is padded to two decimals
    // without a thousands separator.
    const std::vector<std::pair<double, std::string>> rows = {
        {0.126, "[TurnvaleOpen] stage duration=0.13ms"},
        {0.0, "[TurnvaleOpen] stage duration=0.00ms"},
        {1234.5, "[TurnvaleOpen] stage duration=1234.50ms"},
    };
    for (const auto& [ms, line] : rows)
        EXPECT_EQ(openStageLine("stage", ms), line);
    // The line has to go to standard output and end in a newline, which openStageLine leaves out.
    testing::internal::CaptureStdout();
    logOpenStage("map", 2.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[TurnvaleOpen] map duration=2.00ms\n");
}

TEST(StagingRoot, PathFollowsXdgCacheHome)
{
    const char* saved = std::getenv("XDG_CACHE_HOME");
    // The text is copied before the first setenv, which may invalidate what getenv returned.
    // Afterwards the old pointer serves only to tell whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_CACHE_HOME", "/var/cachehome", 1);
    EXPECT_EQ(StagingRoot::path(), "/var/cachehome/Turnvale");
    ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
    // A relative value is ignored as the XDG rules ask, so the path falls back to an absolute one
    // under .cache.
    EXPECT_EQ(StagingRoot::path().filename(), "Turnvale");
    EXPECT_TRUE(StagingRoot::path().is_absolute());
    EXPECT_EQ(StagingRoot::path().parent_path().filename(), ".cache");
    if (saved)
        ::setenv("XDG_CACHE_HOME", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

TEST(StagingRoot, EnsureCreatesAPrivateFolderAndRefusesLinksAndFiles)
{
    Scratch scratch;
    const auto root = scratch.path / "cache" / "Turnvale";
    StagingRoot::ensure(root);
    // lstat does not follow links, so the mode checked is that of the item at the name itself.
    struct stat info {};
    ASSERT_EQ(::lstat(root.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: 0700 gives access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ::chmod(root.c_str(), 0755);
    StagingRoot::ensure(root); // made private again
    ASSERT_EQ(::lstat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link to someone's open folder is refused, and that folder keeps its mode.
    const auto shared = scratch.path / "shared";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    std::filesystem::create_directory_symlink(shared, scratch.path / "link");
    EXPECT_THROW(StagingRoot::ensure(scratch.path / "link"), std::system_error);
    ASSERT_EQ(::stat(shared.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    std::ofstream(scratch.path / "file") << "x";
    EXPECT_THROW(StagingRoot::ensure(scratch.path / "file"), std::system_error);
}

TEST(StagingRoot, PrivateFilesNeverOpenAnExistingItem)
{
    Scratch scratch;
    std::ofstream(scratch.path / "media.wav") << "user audio";
    // Both names now share one inode, so truncating "staged" would empty the user's media too.
    std::filesystem::create_hard_link(scratch.path / "media.wav", scratch.path / "staged");
    // A hard link to the user's media at the name: refused, not truncated.
    EXPECT_THROW(StagingRoot::createPrivateFile(scratch.path / "staged"), std::system_error);
    std::filesystem::create_symlink(scratch.path / "media.wav", scratch.path / "link");
    EXPECT_THROW(StagingRoot::createPrivateFile(scratch.path / "link"), std::system_error);
    // Checked after both refusals, since an open that truncated first and failed later would have
    // emptied the file.
    EXPECT_EQ(contents(scratch.path / "media.wav"), "user audio");
    UniqueFd fd = StagingRoot::createPrivateFile(scratch.path / "new");
    ASSERT_TRUE(fd);
    struct stat info {};
    ASSERT_EQ(::fstat(fd.get(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, ReplacesByRenameAndLeavesLinkedFilesAlone)
{
    Scratch scratch;
    const auto target = scratch.path / "peaks.wf";
    std::ofstream(target) << "old";
    std::filesystem::create_hard_link(target, scratch.path / "elsewhere");
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
    writeFileAtomically(target, bytes);
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(contents(scratch.path / "elsewhere"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path), {}), 2); // no temporary left
    EXPECT_THROW(writeFileAtomically(scratch.path / "missing" / "x", bytes), std::system_error);
}

TEST(TreeRemoval, RemovesContentsWithoutFollowingLinks)
{
    Scratch scratch;
    const auto folder = scratch.path / "folder";
    const auto outside = scratch.path / "outside";
    std::filesystem::create_directories(folder / "a" / "b");
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "keep") << "k";
    std::ofstream(folder / "a" / "b" / "f") << "f";
    std::filesystem::create_directory_symlink(outside, folder / "dirlink");
    std::filesystem::create_symlink(outside / "keep", folder / "filelink");
    // O_DIRECTORY makes the open fail on anything but a folder. The removal is then given this
    // descriptor and no path.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // An empty string means success; the refusal further down returns a text instead.
    EXPECT_EQ(removeFolderContents(fd.get()), "");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // Both dirlink and filelink led here, so the file survives only if the links themselves were
    // removed.
    EXPECT_TRUE(std::filesystem::exists(outside / "keep"));

    struct stat info {};
    // Device and inode together identify the folder; passing them on lets the removal check that
    // the name still means the same one. An inode number one higher plays the part of another
    // folder that has taken the name.
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    UniqueFd parent(::open(scratch.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A different identity at the name is left alone.
    EXPECT_NE(removeEmptyFolderAt(parent.get(), "folder", info.st_dev, info.st_ino + 1), "");
    EXPECT_TRUE(std::filesystem::exists(folder));
    EXPECT_EQ(removeEmptyFolderAt(parent.get(), "folder", info.st_dev, info.st_ino), "");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(TaskLayer, PoolRunsEverythingAndMainQueueRunsInOrder)
{
    // Atomic because three workers add to it at the same time.
    std::atomic<int> ran = 0;
    {
        WorkerPool pool(3);
        for (int i = 0; i < 100; ++i)
            pool.submit([&] { ++ran; });
    } // drains, then joins
    // The pool's destructor has finished by now, so no item can still be waiting or running.
    EXPECT_EQ(ran.load(), 100);

    {
        // Waiting for idle covers the item running and what it queues.
        WorkerPool pool(2);
        std::atomic<bool> last = false;
        pool.submit([&] {
            // The pause makes it likely that waitUntilIdle starts while this item runs and nothing
            // is queued. A wait that looked only at the queue would return then, before last is
            // set.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pool.submit([&] { last = true; });
        });
        pool.waitUntilIdle();
        EXPECT_TRUE(last.load());
    }

    // Unlike the pool, the queue runs nothing until it is pumped, so a plain vector needs no lock.
    ManualMainQueue queue;
    std::vector<int> order;
    queue.post([&] {
        order.push_back(1);
        queue.post([&] { order.push_back(3); }); // posted while running: runs in the same pump
    });
    queue.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(queue.runPending(), 3u);
    EXPECT_EQ(order, (std::vector<int> {1, 2, 3}));
}
