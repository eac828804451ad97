#pragma once

#include "Turnvale/platform/UniqueFd.h"
#include "Turnvale/staging/SniffedContainer.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <string>

namespace turnvale {

// Opens a media file that an AAF names, read-only, without blocking: a FIFO or
// device opened this way never waits for a writer, and the descriptor is
// refused unless fstat shows a regular file. Throws std::system_error (errno)
// when open or fstat fails and ExternalMediaNotRegularFile for anything that is
// not a regular file. Any thread.
UniqueFd openExternalMediaForReading(const std::filesystem::path& path);

class ExternalMediaNotRegularFile final : public std::exception {
public:
    const char* what() const noexcept override { return "not a regular file"; }
};

// Reads up to buffer.size() bytes at `offset`, retrying short reads and EINTR;
// answers the bytes read (fewer only at the end of the file). Throws
// std::system_error on a read error or an offset beyond off_t.
std::size_t readFullyAt(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset);

// sniffContainer over openExternalMediaForReading: the same classification
// of the first 256 bytes and the same AudioPlaybackError texts, but a FIFO or
// device swapped in under the name is refused instead of opened blocking.
SniffedContainer sniffExternalMedia(const std::filesystem::path& path);

// The user-facing text of a caught error: an AudioPlaybackError's description,
// a system error's strerror text, else what().
std::string localizedDescription(const std::exception& error);

} // namespace turnvale
