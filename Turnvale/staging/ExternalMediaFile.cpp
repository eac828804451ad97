/*
 * Opens media files and reads them at given offsets, so that nothing but a regular file gets
 * through. The open and read helpers throw plain system errors, or ExternalMediaNotRegularFile,
 * and leave the wording to their callers. Sniffing chains the two, hands the header bytes to the
 * classifier and turns their failures into AudioPlaybackError.
 */
#include "Turnvale/staging/ExternalMediaFile.h"

#include "Turnvale/staging/AudioPlaybackError.h"

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnvale {

UniqueFd openExternalMediaForReading(const std::filesystem::path& path)
{
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) throw std::system_error(errno, std::generic_category());
    UniqueFd fd(raw);
    // Checks the open descriptor and not the path, so the file tested is the one later read, even
    // if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw std::system_error(errno, std::generic_category());
    if (!S_ISREG(st.st_mode)) throw ExternalMediaNotRegularFile();
    // Regular files ignore O_NONBLOCK for reads; cleared anyway so that nothing
    // downstream sees EAGAIN.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::size_t readFullyAt(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset)
{
    constexpr auto maxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    // The first test keeps the subtraction in the second from wrapping.
    if (offset > maxOffset || buffer.size() > maxOffset - offset)
        throw std::system_error(EOVERFLOW, std::generic_category());
    std::size_t done = 0;
    while (done < buffer.size()) {
        // pread leaves the descriptor's own file position untouched.
        const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

SniffedContainer sniffExternalMedia(const std::filesystem::path& path)
{
    UniqueFd fd;
    try {
        fd = openExternalMediaForReading(path);
    } catch (const std::exception& error) {
        throw AudioPlaybackError::externalWAVUnreadable(path.string(),
            "cannot open for sniffing: " + localizedDescription(error));
    }
    std::array<std::uint8_t, 256> header {};
    std::size_t filled = 0;
    try {
        filled = readFullyAt(fd.get(), header, 0);
    } catch (const std::exception& error) {
        throw AudioPlaybackError::externalWAVUnreadable(path.string(),
            "cannot read header for sniffing: " + localizedDescription(error));
    }
    // A file shorter than 256 bytes passes just the bytes it has, so the zero padding is never
    // classified as content.
    return classifyContainerHeader(std::span<const std::uint8_t>(header.data(), filled));
}

std::string localizedDescription(const std::exception& error)
{
    // The specific types are tested before the general what(), whose text for a system error may
    // carry more than the plain message.
    if (const auto* playback = dynamic_cast<const AudioPlaybackError*>(&error)) return playback->description();
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code().message();
    return error.what();
}

} // namespace turnvale
