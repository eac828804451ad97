#include "Turnvale/staging/FileHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace turnvale {

UniqueFd openFileHandleForReading(const std::filesystem::path& url)
{
    // Non-blocking, so a FIFO or device under the name never waits for a
    // writer; the flag is cleared again so reads behave as usual.
    int fd = -1;
    do {
        fd = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category());
    UniqueFd handle(fd);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return handle;
}

void closeFileHandle(UniqueFd& handle)
{
    handle.reset();
}

} // namespace turnvale
