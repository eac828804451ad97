#pragma once

#include "Turnvale/platform/UniqueFd.h"

#include <filesystem>

namespace turnvale {

// The private per-user folder that holds every staging folder:
// $XDG_CACHE_HOME (else ~/.cache) + "/Turnvale". It stands in for the
// process's temporary folder, so it must be as private: mode 0700, a real
// directory (not a link) owned by this user. Any thread.
class StagingRoot final {
public:
    // The root's path from the environment; touches nothing. A relative or
    // empty XDG_CACHE_HOME is ignored, as the XDG rules say.
    [[nodiscard]] static std::filesystem::path path();

    // Creates `root` (mode 0700, parents 0700 as needed) when missing and
    // checks that it is a directory owned by this user and not a symbolic
    // link. Throws std::system_error (EEXIST-like codes from creation,
    // ENOTDIR, ELOOP for a link, EPERM for a foreign owner).
    static void ensure(const std::filesystem::path& root);

    // Creates a new private file (mode 0600) for writing. O_EXCL and
    // O_NOFOLLOW: never opens, and so never truncates, an existing item, which
    // may be a hard link to the user's own media. Throws std::system_error.
    [[nodiscard]] static UniqueFd createPrivateFile(const std::filesystem::path& path);
    // The same relative to an open folder.
    [[nodiscard]] static UniqueFd createPrivateFileAt(int directoryFd, const char* name);
};

} // namespace turnvale
