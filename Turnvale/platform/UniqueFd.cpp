/*
 * Closes the held descriptor before adopting another, unless both are equal.
 */
#include "Turnvale/platform/UniqueFd.h"

#include <unistd.h>

namespace turnvale {

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

} // namespace turnvale
