/*
 * Replaces a file in one step by filling a temporary file and renaming it over the target.
 */
#include "Turnvale/platform/AtomicFile.h"

#include "Turnvale/platform/UniqueFd.h"
#include "Turnvale/platform/Uuid.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace turnvale {

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    // The temporary file stands in the target's own folder because rename cannot cross file
    // systems.
    const std::filesystem::path temporary =
        path.parent_path() / ("." + path.filename().string() + "." + Uuid::random().text() + ".tmp");
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "cannot create " + temporary.string());
    // Always throws, so no caller continues past it. The error is passed in by value because
    // closing and unlinking may change errno.
    auto fail = [&](int error, const char* what) {
        fd.reset();
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), what + (" " + path.string()));
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "cannot write");
        }
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
        written += static_cast<std::size_t>(n);
    }
    // Releasing first keeps `fail` from closing the descriptor again.
    if (::close(fd.release()) != 0)
        fail(errno, "cannot close");
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        fail(errno, "cannot replace");
}

} // namespace turnvale
