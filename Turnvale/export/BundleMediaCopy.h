#pragma once

#include "Turnvale/staging/PinnedExternalSource.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace turnvale {

// What a bundle's media copy did. Plain value.
struct BundleMediaCopyResult {
    std::int64_t bytesCopied = 0;
    // The names the media had in their own folders, for those copied under a
    // distinct name, in copy order.
    std::vector<std::string> distinctNames;

    bool operator==(const BundleMediaCopyResult&) const = default;
};

// The two things the copy leaves to its caller: whether a file's first bytes
// read as audio this application handles (WAV, AIFF/AIFC, MXF), and the copy
// of one opened, proven source descriptor to a new file (which must fail when
// the name is taken). The copy may be asked to stop through the token.
struct BundleMediaCopyOperations {
    std::function<bool(std::span<const std::uint8_t> header)> recognisesAudio;
    std::function<void(int sourceFd, const std::filesystem::path& destination, std::stop_token stop)> copy;
};

// Copies `fd` from its start to a new file at `destination` (O_EXCL, never
// following a link, mode 0644). Throws std::system_error, or
// AAFExportError::cancelled when asked to stop; a partial file is removed.
void copyDescriptorToNewFile(int fd, const std::filesystem::path& destination, std::stop_token stop);

// "Avid MediaFiles/MXF/1" under the bundle folder.
std::filesystem::path bundleMediaFolder(const std::filesystem::path& bundleFolder);

// Copies the pinned media into the bundle's media folder, made with the first
// file copied (none is made for nothing to copy). Each source is
// opened without following a link and proven by its descriptor to be the
// pinned regular file that still reads as audio; one file (device, inode) is
// copied once, and every name written is reserved so two files never share
// one. Throws AAFExportError::bundleMediaSubstituted or ::cancelled, or the
// filesystem_error of a folder creation or copy. Runs on a background thread.
BundleMediaCopyResult copyBundleMedia(const std::filesystem::path& bundleFolder,
                                      const std::vector<PinnedExternalSource>& pins,
                                      const BundleMediaCopyOperations& operations, std::stop_token stop = {});

// stem + "-" + i (+ "." + extension), from i = 2, whose folded form is not in
// `usedFolded`.
std::string distinctMediaFileName(const std::string& name, const std::set<std::string>& usedFolded);

// The outcome's notes on a bundle's media; empty when they do not apply.
std::string bundleMissingMediaNote(const std::vector<std::string>& skippedNames);
// A needed source whose media was not copied for a reason other than its file
// not being there: the reason its clips are skipped with.
std::string bundleUnplayableMediaNote(const std::string& name, const std::string& reason);
std::string bundleDistinctNameNote(const std::vector<std::string>& distinctNames);

} // namespace turnvale
