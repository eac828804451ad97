#include "Turnvale/staging/FileHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace turnvale {

UniqueFd openFileHandleForReading(const std::filesystem::path& url)
{
    const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category());
    return UniqueFd(fd);
}

void closeFileHandle(UniqueFd& handle)
{
    handle.reset();
}

} // namespace turnvale
