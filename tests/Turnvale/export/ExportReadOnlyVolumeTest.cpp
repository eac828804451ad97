/*
 * Checks that a destination folder approved while its disk was writable is refused once that disk
 * turns read-only, both on a new evaluation and on reverifying the earlier approval. The mounting
 * happens in a forked child, which reports only through its exit code; the parent turns that code
 * into a pass, a failure or a skip.
 */
#include "Turnvale/export/ExportDestinationPolicy.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace turnvale {
namespace {

namespace fs = std::filesystem;

// Codes the child answers with.
enum ChildResult { passed = 0, cannotMount = 77, wrongApproval = 1, notReadOnly = 2, wrongRefusal = 3, wrongReverify = 4 };

// In a private mount namespace of a child process: a tmpfs inside the home
// folder is approved while writable, then remounted read-only.
int readOnlyVolumeChild(const fs::path& home)
{
    const auto mountPoint = home / "disk";
    // MS_PRIVATE over the whole tree comes before the tmpfs mount: a new namespace can still share
    // mount events with the parent's, where the disk would then appear too.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        return cannotMount;
    fs::create_directory(mountPoint / "out");
    ExportDestinationPolicy policy;
    policy.homeDirectory = home;
    policy.volumeFacts = ExportVolumeFacts::probe;
    ApprovedLocation location;
    try {
        location = policy.evaluate(mountPoint / "out", ApprovedLocation::DirectoryRole::destination);
    } catch (const ExportDestinationError&) {
        return wrongApproval;
    }
    if (::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return cannotMount;
    const auto facts = ExportVolumeFacts::probe(mountPoint / "out");
    if (!facts || !facts->isReadOnly)
        return notReadOnly;
    // Same folder and same role as the approval above, so only the remount can account for the
    // refusal.
    try {
        policy.evaluate(mountPoint / "out", ApprovedLocation::DirectoryRole::destination);
        return wrongRefusal;
    } catch (const ExportDestinationError& e) {
        if (e.reason() != "its disk is read-only")
            return wrongRefusal;
    }
    // location still holds the approval from before the remount, so reverify must notice what
    // changed since.
    try {
        policy.reverify(location);
        return wrongReverify;
    } catch (const ExportDestinationError& e) {
        if (e.kind() != ExportDestinationError::Case::locationSubstituted || e.reason() != "its disk is read-only")
            return wrongReverify;
    }
    return passed;
}

TEST(ExportReadOnlyVolume, ReadOnlyDiskIsRefusedAndCaughtOnReverify)
{
    exporttest::ScratchFolder dir;
    const auto home = dir.folder("home");
    dir.folder("home/disk");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit keeps the child from running on through the test body, where dir's destructor would
    // remove the folder under the parent.
    if (child == 0)
        ::_exit(readOnlyVolumeChild(home));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannotMount)
        GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(WEXITSTATUS(status), passed);
}

} // namespace
} // namespace turnvale
