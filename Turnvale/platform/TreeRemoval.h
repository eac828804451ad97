#pragma once

#include <string>

namespace turnvale {

// Recursive removal relative to open folder descriptors: entries are unlinked
// through the folder they were found in (unlinkat) and subfolders are entered
// with O_NOFOLLOW | O_DIRECTORY, so no symbolic link is ever followed and a
// name swapped after a check cannot redirect the removal elsewhere.
// Any thread; the descriptors are only read.

// Removes everything inside the folder open at `directoryFd` (the folder
// itself stays). Answers an empty text on success, else a description of the
// first failure; removal goes on past failures.
[[nodiscard]] std::string removeFolderContents(int directoryFd);

// Removes the folder entry `name` of the folder open at `parentFd`, which must
// be the (empty) folder whose device and inode are given; answers an empty
// text or a description of the failure. A different item at the name is left
// alone (EEXIST-style failure text).
[[nodiscard]] std::string removeEmptyFolderAt(int parentFd, const std::string& name, unsigned long long device,
                                unsigned long long inode);

} // namespace turnvale
