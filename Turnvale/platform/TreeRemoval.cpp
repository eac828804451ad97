/*
 * Empties a folder tree depth first, working from open descriptors instead of full paths. Each
 * level lists its names, tries to unlink each as a file, and on a folder error opens it, recurses
 * and then removes the emptied folder. Only the first failure text travels up, while later entries
 * are still tried. Removing the top folder is a separate step that first compares device and
 * inode.
 */
#include "Turnvale/platform/TreeRemoval.h"

#include "Turnvale/platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace turnvale {

namespace {

std::string failure(const char* what, const std::string& name, int error)
{
    return std::string(what) + " \"" + name + "\": " + std::strerror(error);
}

// Depth-limited so a hostile, very deep tree cannot exhaust the stack.
constexpr int maxDepth = 64;

std::string removeContents(int directoryFd, int depth)
{
    // Read the names first: unlinking while iterating may skip entries.
    std::vector<std::string> names;
    {
        // Opening "." anew gives the listing its own read position, so the caller's descriptor
        // stays where it was and closedir can close this one.
        const int listFd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0)
            return failure("cannot list", ".", errno);
        DIR* dir = ::fdopendir(listFd);
        if (dir == nullptr) {
            // close may overwrite errno, so it is saved first.
            const int error = errno;
            ::close(listFd);
            return failure("cannot list", ".", error);
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::string firstFailure;
    for (const std::string& name : names) {
        if (::unlinkat(directoryFd, name.c_str(), 0) == 0 || errno == ENOENT)
            continue;
        // For a folder Linux answers EISDIR and POSIX names EPERM; other errors end the attempt on
        // this entry.
        if (errno != EISDIR && errno != EPERM) {
            if (firstFailure.empty())
                firstFailure = failure("cannot remove", name, errno);
            continue;
        }
        // The top folder is depth 0, so a subfolder found at depth 64 is reported with ELOOP and
        // not entered.
        if (depth >= maxDepth) {
            if (firstFailure.empty())
                firstFailure = failure("cannot remove", name, ELOOP);
            continue;
        }
        UniqueFd child(::openat(directoryFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
            if (firstFailure.empty())
                firstFailure = failure("cannot open", name, errno);
            continue;
        }
        std::string inner = removeContents(child.get(), depth + 1);
        if (!inner.empty() && firstFailure.empty())
            firstFailure = inner;
        // Tried even after a failure inside, whose text is kept over this one.
        if (::unlinkat(directoryFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && firstFailure.empty())
            firstFailure = failure("cannot remove", name, errno);
    }
    return firstFailure;
}

} // namespace

std::string removeFolderContents(int directoryFd)
{
    return removeContents(directoryFd, 0);
}

std::string removeEmptyFolderAt(int parentFd, const std::string& name, unsigned long long device,
                                unsigned long long inode)
{
    struct stat info {};
    if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return failure("cannot examine", name, errno);
    // A symbolic link is examined itself, so one pointing at the right folder still fails S_ISDIR.
    if (!S_ISDIR(info.st_mode) || info.st_dev != device || info.st_ino != inode)
        return failure("will not remove", name, EEXIST);
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0)
        return failure("cannot remove", name, errno);
    return {};
}

} // namespace turnvale
