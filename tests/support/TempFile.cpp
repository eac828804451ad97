/*
 * Writes the whole content in the constructor through a descriptor that is closed before it
 * returns, so users reach the file by its path, and the destructor deletes it by that same path.
 */
#include "tests/support/TempFile.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace testsupport {

TempFile::TempFile(std::span<const std::uint8_t> bytes, const std::string& suffix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/turnvale-test-XXXXXX" + suffix;
    // mkstemps replaces the X's in place, so it needs a writable buffer ending in a NUL; the
    // suffix length (4 for ".bin") tells it where they stop.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkstemps");
    path_ = name.data();
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop resumes at `done`; empty input leaves
    // an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "write");
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

TempFile::~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

} // namespace testsupport
