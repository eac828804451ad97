/*
 * Works out the per-user staging folder, creates it and makes it private, and creates new private
 * files. Choosing the path only reads settings; the folder is made and checked in a separate call,
 * which reports failure by throwing.
 */
#include "Turnvale/platform/StagingRoot.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace turnvale {

namespace {

std::filesystem::path homeFolder()
{
    // A HOME that is unset or not absolute is passed over for the password database, then for
    // /tmp.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/tmp";
}

[[noreturn]] void throwErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

void makeDirectoryIfMissing(const std::filesystem::path& folder)
{
    // EEXIST counts as success whatever the item is; the open in ensure is what rejects a file or
    // a link.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return;
    // A missing parent is created first, by recursion that ends at an existing folder or at a path
    // with no further parent. The second mkdir then accepts EEXIST, as another process may have
    // made the folder meanwhile.
    if (errno == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
        makeDirectoryIfMissing(folder.parent_path());
        if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
            return;
    }
    throwErrno(errno, "cannot create " + folder.string());
}

} // namespace

std::filesystem::path StagingRoot::path()
{
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    std::filesystem::path base = (cacheHome != nullptr && cacheHome[0] == '/')
        ? std::filesystem::path(cacheHome)
        : homeFolder() / ".cache";
    return base / "Turnvale";
}

void StagingRoot::ensure(const std::filesystem::path& root)
{
    makeDirectoryIfMissing(root);
    // Everything below goes through one descriptor, so the folder examined is
    // the folder made private even if the path is swapped in between.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept because the lstat below may change errno. That lstat only picks a clearer message
        // for a link; the open has already failed.
        const int error = errno;
        struct stat linkInfo {};
        if (::lstat(root.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode))
            throwErrno(ELOOP, root.string() + " is a symbolic link");
        if (error == ENOTDIR)
            throwErrno(ENOTDIR, root.string() + " is not a directory");
        throwErrno(error, "cannot examine " + root.string());
    }
    const UniqueFd folder(fd);
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0)
        throwErrno(errno, "cannot examine " + root.string());
    // Ownership is checked before the mode is touched. A mode of 0755 then gives 0755 & 077 = 055,
    // not zero, and is tightened to 0700.
    if (info.st_uid != ::geteuid())
        throwErrno(EPERM, root.string() + " is owned by another user");
    // A root left group- or world-accessible by an older run is made private.
    if ((info.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0)
        throwErrno(errno, "cannot make " + root.string() + " private");
}

UniqueFd StagingRoot::createPrivateFile(const std::filesystem::path& path)
{
    // AT_FDCWD makes a relative path start from the working directory; an absolute path ignores
    // it.
    return createPrivateFileAt(AT_FDCWD, path.c_str());
}

UniqueFd StagingRoot::createPrivateFileAt(int directoryFd, const char* name)
{
    const int fd = ::openat(directoryFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwErrno(errno, std::string("cannot create ") + name);
    return UniqueFd(fd);
}

} // namespace turnvale
