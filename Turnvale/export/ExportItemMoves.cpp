/*
 * Puts exported items in their final place without losing what is already there. A new name is
 * taken by a rename that refuses to overwrite; an existing file is replaced by exchanging the two
 * and deleting the old one after its identity is confirmed. ItemReplacementFolder gives a place to
 * work on the destination's file system and remembers the identity of the folder it made, which
 * its removal checks again.
 */
#include "Turnvale/export/ExportItemMoves.h"

#include "Turnvale/platform/TreeRemoval.h"
#include "Turnvale/platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace turnvale {

namespace {

// Answers 0, or -1 with the reason in errno. AT_FDCWD makes relative paths start at the working
// directory.
int renameat2Call(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags)
{
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

// EINVAL can also mean an impossible move, such as a folder into itself; the regular-file test in
// moveItemWithoutReplacing still turns that into an error.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

} // namespace

void moveItemWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (renameat2Call(from, to, RENAME_NOREPLACE) == 0)
        return;
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    if (!unsupported(error))
        throw std::system_error(error, std::generic_category(), "move " + from.native() + " to " + to.native());
    struct stat info {};
    // lstat looks at a symbolic link itself, so a link is not taken for the regular file it points
    // to.
    if (::lstat(from.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "move " + from.native());
    // Directories cannot be hard-linked, so the error of the first attempt is reported instead.
    if (!S_ISREG(info.st_mode))
        throw std::system_error(error, std::generic_category(), "move " + from.native() + " to " + to.native());
    // link() never replaces: EEXIST when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "move " + from.native() + " to " + to.native());
    // On failure here the file exists under both names, so an exception does not prove that `to`
    // is still free.
    if (::unlink(from.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "remove " + from.native() + " after linking");
}

ReplaceItemError::ReplaceItemError(int errorNumber, std::string detail,
                                   std::optional<std::filesystem::path> originalItemLocation)
    : errorNumber_(errorNumber), originalItemLocation_(std::move(originalItemLocation))
{
    text_ = detail + ": " + std::strerror(errorNumber);
}

void replaceItem(const std::filesystem::path& original, const FileIdentity& approvedOriginal,
                 const std::filesystem::path& replacement)
{
    if (approvedOriginal.kind != FileIdentity::Kind::file)
        throw ReplaceItemError(EINVAL, "only a regular file is ever replaced", std::nullopt);
    // The exchange is one atomic step, so the original's name is never vacant. There is no
    // fallback: where the file system cannot exchange, the replacement fails.
    if (renameat2Call(replacement, original, RENAME_EXCHANGE) != 0) {
        const int error = errno;
        // Nothing moved: the original is where it was.
        throw ReplaceItemError(error, "replacing " + original.native(), std::nullopt);
    }
    // The swapped-out item now sits at the replacement's old path.
    const auto swapped = FileIdentity::probePath(replacement);
    // Checked after the swap, because an earlier check would leave time for another item to appear
    // at that path.
    if (!swapped.isPresent() || swapped.identity != approvedOriginal) {
        if (renameat2Call(replacement, original, RENAME_EXCHANGE) == 0)
            throw ReplaceItemError(ESTALE, "the item at " + original.native() + " is not the one approved for replacement",
                                   std::nullopt);
        const int error = errno;
        // The original now lives at the replacement's path, so a caller that cleans up there would
        // delete it.
        throw ReplaceItemError(error, "restoring " + original.native(), replacement);
    }
    // The new file is already in place at this point; a failure only means that the old one is
    // left over.
    if (::unlink(replacement.c_str()) != 0) {
        const int error = errno;
        throw ReplaceItemError(error, "removing the replaced original of " + original.native(), replacement);
    }
}

ItemReplacementFolder ItemReplacementFolder::create(const std::filesystem::path& destinationFolder)
{
    std::string pattern = (destinationFolder / ".turnvale-replacement-XXXXXX").native();
    // mkdtemp overwrites the six X's in the buffer, so `pattern` holds the real path from here on.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "create a replacement folder in " + destinationFolder.native());
    const auto probe = FileIdentity::probePath(pattern);
    if (!probe.isPresent() || probe.identity.kind != FileIdentity::Kind::directory)
        throw std::system_error(probe.kind == FileIdentity::Probe::Case::failed ? probe.errorNumber : ENOENT,
                                std::generic_category(), "examine " + pattern);
    return ItemReplacementFolder(std::filesystem::path(pattern), probe.identity);
}

// Works through open descriptors after the first step, so renaming a folder higher up does not
// redirect the removal.
std::string ItemReplacementFolder::removeIfUnchanged() const
{
    const UniqueFd parent(::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return fmt::format("cannot open {}: {}", path_.parent_path().native(), std::strerror(errno));
    const std::string name = path_.filename().native();
    // O_NOFOLLOW makes the open fail when a symbolic link has taken the folder's name.
    const UniqueFd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        return fmt::format("cannot open {}: {}", path_.native(), std::strerror(errno));
    const auto identity = FileIdentity::probeDescriptor(folder.get());
    if (!identity || *identity != identity_)
        return path_.native() + " is no longer the folder this export created";
    // Contents go first, because a directory can be removed only when it is empty.
    std::string failure = removeFolderContents(folder.get());
    if (!failure.empty())
        return failure;
    return removeEmptyFolderAt(parent.get(), name, identity_.device, identity_.inode);
}

} // namespace turnvale
