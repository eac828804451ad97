#pragma once

#include "Turnvale/platform/FileIdentity.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace turnvale {

// Moves `from` to `to`, never over an existing item (a dangling link counts as
// one). Where the file system cannot rename without replacing, a regular file
// is linked and then unlinked. Throws std::system_error (EEXIST when the name
// is taken).
void moveItemWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// A replacement that did not complete. When the original is no longer at its
// place, originalItemLocation says where it is now.
class ReplaceItemError final : public std::exception {
public:
    ReplaceItemError(int errorNumber, std::string detail, std::optional<std::filesystem::path> originalItemLocation);
    int errorNumber() const { return errorNumber_; }
    const std::optional<std::filesystem::path>& originalItemLocation() const { return originalItemLocation_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    int errorNumber_ = 0;
    std::optional<std::filesystem::path> originalItemLocation_;
    std::string text_;
};

// Puts `replacement` at `original`'s place by exchanging the two, then
// removes the swapped-out original, but only when it is `approvedOriginal`
// (a regular file): anything else is exchanged back, so an item that is not
// provably the approved one is never removed. Both paths must be in one
// folder's file system. Throws ReplaceItemError.
void replaceItem(const std::filesystem::path& original, const FileIdentity& approvedOriginal,
                 const std::filesystem::path& replacement);

// A private folder (mode 0700) made beside a destination, so that the final
// move stays on one file system; removed only while it is still the folder
// this object created. Single owner.
class ItemReplacementFolder final {
public:
    // Throws std::system_error.
    static ItemReplacementFolder create(const std::filesystem::path& destinationFolder);

    const std::filesystem::path& path() const { return path_; }
    const FileIdentity& identity() const { return identity_; }

    // Removes the folder and its contents (never following a link) when the
    // item at its path is still this folder. Answers "" on success, else why
    // nothing, or not everything, was removed.
    std::string removeIfUnchanged() const;

private:
    ItemReplacementFolder(std::filesystem::path path, FileIdentity identity)
        : path_(std::move(path)), identity_(identity) {}

    std::filesystem::path path_;
    FileIdentity identity_;
};

} // namespace turnvale
