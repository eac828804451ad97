#include "tests/fuzz/FuzzInput.h"

#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

std::string fuzzInputPath(const std::uint8_t* data, std::size_t size) {
    static const int fd = [] {
        const int made = ::memfd_create("keelson_fuzz", MFD_CLOEXEC);
        if (made < 0) std::abort();
        return made;
    }();
    // Written over the last input, then cut to length: emptying the file
    // first would free its pages only for this write to take them again.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
}
