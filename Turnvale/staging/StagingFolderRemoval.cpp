// Identity-checked removal of a staging folder and the launch sweep of folders
// left behind by earlier runs.
#include "Turnvale/staging/EssenceCache.h"

#include "Turnvale/platform/StagingRoot.h"
#include "Turnvale/platform/TreeRemoval.h"
#include "Turnvale/platform/UniqueFd.h"
#include "Turnvale/platform/WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnvale {

namespace {

// Looked up relative to an open folder descriptor, so the answer concerns that folder whatever its
// name now points to. A lock on this file is how a live cache shows that its folder is in use.
constexpr const char* ownerMarkerName = ".turnvale-cache-owner";
// The minimum age of any folder the sweep looks into, marked or not. It keeps a folder that is
// just being set up out of reach.
constexpr double markerAgeSeconds = 300;
// A folder without a marker has no lock that could show it is in use, so age is the only evidence
// and a full day is required.
constexpr double unmarkedAgeSeconds = 86400;

// Takes the error number as an argument, so callers pass errno straight after the failing call.
// For ENOENT on Linux the text is "errno 2: No such file or directory".
std::string errnoText(int error)
{
    return fmt::format("errno {}: {}", error, std::strerror(error));
}

// Removes the folder at `folder` whose identity is `expected`: its contents
// through a descriptor of the folder itself (the pinned one, or one opened
// here with O_NOFOLLOW and checked), then the empty folder through its
// parent. Answers an empty text or the first failure.
std::string removeFolderTree(const std::filesystem::path& folder, const FileIdentity& expected, int pinnedDescriptor)
{
    // Owns only a descriptor opened here and closes it on every return. A pinned descriptor is
    // merely borrowed and stays open for the caller.
    UniqueFd opened;
    int folderFd = pinnedDescriptor;
    if (folderFd < 0) {
        opened.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened)
            return "cannot open the folder (" + errnoText(errno) + ")";
        folderFd = opened.get();
    }
    // The check is made on the descriptor, pinned or not, because the name could have been given
    // to another folder between the caller's probe and the open. After it, the contents removed
    // are those of the expected inode.
    const std::optional<FileIdentity> actual = FileIdentity::probeDescriptor(folderFd);
    if (!actual || actual->device != expected.device || actual->inode != expected.inode)
        return "the open folder is not the folder this app created";
    // A directory cannot be unlinked through its own descriptor, so the last step needs the parent
    // and the folder's name.
    UniqueFd parent(::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return "cannot open the folder's parent (" + errnoText(errno) + ")";
    // The second step runs even when this one fails. The contents failure is then the one
    // reported, since a folder that is not empty cannot be removed and its own error would only be
    // a consequence.
    std::string failure = removeFolderContents(folderFd);
    std::string folderFailure = removeEmptyFolderAt(parent.get(), folder.filename().string(),
                                                    expected.device, expected.inode);
    return failure.empty() ? folderFailure : failure;
}

// What the sweep needs to judge a folder, read from one open descriptor.
struct FolderFacts {
    FileIdentity identity;
    double modificationTime = 0; // seconds since 1970
};

// Both values come from the same descriptor, so a rename between the two calls cannot mix the
// facts of two folders. Either call failing gives no facts, and the sweep then leaves the folder
// alone.
std::optional<FolderFacts> probeFolderDescriptor(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    const std::optional<FileIdentity> identity = FileIdentity::probeDescriptor(fd);
    if (!identity)
        return std::nullopt;
    // Seconds and nanoseconds become one number that compares directly with the cut-offs: 1000 s
    // and 500,000,000 ns give 1000.5.
    return FolderFacts {*identity, static_cast<double>(info.st_mtim.tv_sec)
                                       + static_cast<double>(info.st_mtim.tv_nsec) / 1e9};
}

// Takes the descriptor the caller judged the folder by. Contents go through that descriptor and
// the empty folder through the root, so a rename after the check cannot redirect the deletion of
// the contents.
void removeStaleFolder(int rootFd, const std::filesystem::path& root, const std::string& name,
                       const FileIdentity& identity, int folderFd)
{
    const FileIdentity::Probe probe = FileIdentity::probePath(root / name);
    if (!probe.isPresent() || probe.identity != identity)
        return; // the item at the name changed since it was opened
    // Best effort: what cannot be removed now is tried again at the next sweep.
    (void)removeFolderContents(folderFd);
    (void)removeEmptyFolderAt(rootFd, name, identity.device, identity.inode);
}

// Decides whether one folder is abandoned. Any doubt, such as a failed open, an unreadable
// identity or a held lock, ends in leaving it for a later sweep.
void examineStaleFolder(int rootFd, const std::filesystem::path& root, const std::string& name,
                        double markerCutoff, double unmarkedCutoff)
{
    // O_DIRECTORY and O_NOFOLLOW make the open fail for a plain file or a symbolic link that
    // merely has a fitting name.
    UniqueFd folder(::openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return;
    const std::optional<FolderFacts> facts = probeFolderDescriptor(folder.get());
    // With a sweep time of 100,000 the marker cut-off is 99,700: a folder modified at 99,800 is
    // kept, one modified at exactly 99,700 is examined further.
    if (!facts || facts->identity.kind != FileIdentity::Kind::directory || facts->modificationTime > markerCutoff)
        return;
    // A symbolic link at the marker's name fails with an error other than ENOENT, so the folder
    // does not pass for an unmarked one below.
    UniqueFd marker(::openat(folder.get(), ownerMarkerName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (marker) {
        const std::optional<FileIdentity> markerIdentity = FileIdentity::probeDescriptor(marker.get());
        // Something other than a regular file at the marker's name proves nothing about the owner,
        // so the folder is kept.
        if (!markerIdentity || markerIdentity->kind != FileIdentity::Kind::file)
            return;
        // Our own open file description: a live cache's lock, in this
        // process or another, makes this fail.
        if (::flock(marker.get(), LOCK_EX | LOCK_NB) != 0)
            return;
        // The lock stays held throughout the removal, so nobody else can take it on this marker
        // while the contents disappear.
        removeStaleFolder(rootFd, root, name, facts->identity, folder.get());
        ::flock(marker.get(), LOCK_UN);
        return;
    }
    // errno is still that of the marker's open. Only ENOENT shows that there is no marker; after
    // EACCES, for example, one may exist and the folder stays.
    if (errno == ENOENT && facts->modificationTime <= unmarkedCutoff)
        removeStaleFolder(rootFd, root, name, facts->identity, folder.get());
}

} // namespace

// Accepts the 8-4-4-4-12 text form of a UUID in either letter case, such as
// 01234567-89ab-cdef-0123-456789abcdef. The sweep deletes only folders that pass, so loosening
// this widens what it may remove.
bool EssenceCache::isStagingFolderName(std::string_view name)
{
    // Folders of earlier versions carried a suffix some desktop indexers skip.
    constexpr std::string_view earlierSuffix = ".noindex";
    // A suffixed name has 36 + 8 = 44 characters. Once cut it goes through the same checks as any
    // other name.
    if (name.size() == 36 + earlierSuffix.size() && name.substr(36) == earlierSuffix)
        name = name.substr(0, 36);
    if (name.size() != 36)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        // The four dash positions must hold a dash and the remaining 32 a hex digit, so a dash
        // elsewhere is refused too.
        if (dash ? c != '-' : !hex)
            return false;
    }
    return true;
}

// Deletes nothing unless this cache created the folder, its identity was captured, and the name
// still leads to that identity. Each unmet condition has its own outcome, so the caller can tell a
// refusal from a failed removal.
EssenceCache::RetirementOutcome EssenceCache::removeStagedFolder(const std::filesystem::path& folder, bool createdRoot,
                                                                 const std::optional<FileIdentity>& expected,
                                                                 int pinnedDescriptor)
{
    if (!createdRoot)
        return RetirementOutcome::notCreated();
    if (!expected)
        return RetirementOutcome::ownershipUnproven(
            "the staged-audio folder's identity was never captured, so nothing was deleted through its name");
    const FileIdentity::Probe before = FileIdentity::probePath(folder);
    switch (before.kind) {
    case FileIdentity::Probe::Case::failed:
        return RetirementOutcome::ownershipUnproven(
            "the staged-audio folder's name could not be examined (" + errnoText(before.errorNumber)
            + "), so nothing was deleted");
    case FileIdentity::Probe::Case::absent:
        return RetirementOutcome::ownershipUnproven(
            "nothing is at the staged-audio folder's name; the folder this app created may have been moved, "
            "and nothing was deleted");
    case FileIdentity::Probe::Case::present:
        break;
    }
    // This early comparison allows a precise message with both identities. removeFolderTree
    // compares again on the open descriptor, which covers a swap after this point.
    if (before.identity != *expected)
        return RetirementOutcome::ownershipUnproven(fmt::format(
            "the object at the staged-audio folder's name is not the folder this app created "
            "({} dev {} inode {}, expected directory dev {} inode {}), so nothing was deleted",
            FileIdentity::kindName(before.identity.kind), before.identity.device, before.identity.inode,
            expected->device, expected->inode));

    const std::string failure = removeFolderTree(folder, *expected, pinnedDescriptor);
    // Probed again whether or not the removal reported an error, since the outcome must say what
    // is left at the name.
    const FileIdentity::Probe after = FileIdentity::probePath(folder);
    if (!failure.empty()) {
        std::string afterwards;
        switch (after.kind) {
        case FileIdentity::Probe::Case::present: afterwards = "the folder is still present"; break;
        case FileIdentity::Probe::Case::failed:
            afterwards = "the folder could not be examined afterwards (" + errnoText(after.errorNumber) + ")";
            break;
        case FileIdentity::Probe::Case::absent: afterwards = "the folder was absent afterwards"; break;
        }
        // The flag is true unless the folder is known to be absent, so a failed probe counts as
        // possibly still there.
        return RetirementOutcome::removeFailed("the removal reported an error — " + failure + "; " + afterwards,
                                               after.kind != FileIdentity::Probe::Case::absent);
    }
    // A removal without a reported error is not taken as proof; only an absent name leads to the
    // removed outcome.
    switch (after.kind) {
    case FileIdentity::Probe::Case::present:
        return RetirementOutcome::removeFailed("the staged-audio folder is still present after its removal attempt",
                                               true);
    case FileIdentity::Probe::Case::failed:
        return RetirementOutcome::removeFailed("the staged-audio folder could not be examined after its removal attempt ("
                                                   + errnoText(after.errorNumber) + ")",
                                               true);
    case FileIdentity::Probe::Case::absent:
        break;
    }
    return RetirementOutcome::removed();
}

void EssenceCache::scheduleStaleFolderSweep()
{
    scheduleStaleFolderSweep(StagingRoot::path());
}

void EssenceCache::scheduleStaleFolderSweep(std::filesystem::path root)
{
    // Modification times are wall-clock, so the cut-offs are too.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The job owns its copy of the root and the time of scheduling. A wait in the pool therefore
    // makes the sweep more cautious, as the cut-offs do not move forward with it.
    WorkerPool::shared().submit([root = std::move(root), now] {
        sweepStaleFolders(root, now - markerAgeSeconds, now - unmarkedAgeSeconds);
    });
}

void EssenceCache::sweepStaleFolders(const std::filesystem::path& root, double markerCutoff, double unmarkedCutoff)
{
    // The folders are opened and removed relative to this descriptor, so they stay tied to one
    // root directory even if its path is renamed meanwhile.
    UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootFd)
        return;
    // Names are collected before any folder is examined, so entries are not removed from the
    // directory while readdir is walking it.
    std::vector<std::string> names;
    {
        // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate
        // keeps rootFd usable for the removals that follow.
        const int listFd = ::dup(rootFd.get());
        if (listFd < 0)
            return;
        DIR* dir = ::fdopendir(listFd);
        // After a failed fdopendir the duplicate still belongs to this function and has to be
        // closed here.
        if (dir == nullptr) {
            ::close(listFd);
            return;
        }
        // Hidden entries, "." and "..", and anything not named as a staging
        // folder is never considered.
        while (const dirent* entry = ::readdir(dir)) {
            if (isStagingFolderName(entry->d_name))
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    // readdir gives no particular order; sorting makes the order of examination repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        examineStaleFolder(rootFd.get(), root, name, markerCutoff, unmarkedCutoff);
}

} // namespace turnvale
