#pragma once

#include "tests/support/ScratchFolder.h"

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>

namespace testsupport {

// The most bytes a unix socket's path holds (its terminating zero left out).
inline constexpr std::size_t kMostSocketPathBytes = sizeof(sockaddr_un::sun_path) - 1;

// The address of the unix socket at `path`. Throws, naming the path, where it does not
// fit: cut short, it would be another socket's.
inline sockaddr_un unixSocketAddress(const std::string& path)
{
    if (path.size() > kMostSocketPathBytes)
        throw std::length_error("the socket path " + path + " is " + std::to_string(path.size())
            + " bytes long, more than the " + std::to_string(kMostSocketPathBytes) + " a unix socket's path holds");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    return address;
}

// A scratch folder (as ScratchFolder) for unix sockets whose paths inside it take up to
// `room` bytes after its own and its slash: under the temporary folder where they fit
// there, else under /tmp, whatever length TMPDIR has. Throws, saying so, where neither
// leaves the room. Test thread only.
class SocketScratchFolder : public ScratchFolder {
public:
    SocketScratchFolder(std::string_view stem, std::size_t room) : ScratchFolder(shortParent(stem, room), stem) {}

private:
    static std::filesystem::path shortParent(std::string_view stem, std::size_t room)
    {
        std::string tried;
        for (const std::filesystem::path& parent :
            {std::filesystem::temp_directory_path(), std::filesystem::path("/tmp")}) {
            std::error_code error;
            const std::filesystem::path real = std::filesystem::canonical(parent, error);
            // "PARENT/STEM-XXXXXX/" before the room.
            if (!error && real.string().size() + stem.size() + 9 + room <= kMostSocketPathBytes)
                return real;
            tried += (tried.empty() ? "" : " nor ") + parent.string();
        }
        throw std::length_error("no folder leaves " + std::to_string(room)
            + " bytes for socket paths inside a scratch folder: neither " + tried + " is short enough");
    }
};

} // namespace testsupport
