#pragma once

#include "KeelsonWrite/CFBTableAllocator.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace keelsonwrite {

class CFBWriteDirEntry;
class CFBWriteFile;

// Writes the contents of one stream of a file being built: grows its chain as bytes
// arrive, keeps streams under 4096 bytes in 64-byte mini sectors and moves them to
// regular sectors when they grow past that. The entry's image holds the size and the
// first sector. Holds its file alive. Thread rule: the export task only.
class CFBWriteStream {
public:
    CFBWriteStream(std::shared_ptr<CFBWriteFile> storage, CFBWriteDirEntry& dir);

    CFBWriteStream(CFBWriteStream&&) = default;
    CFBWriteStream& operator=(CFBWriteStream&&) = default;
    CFBWriteStream(const CFBWriteStream&) = delete;
    CFBWriteStream& operator=(const CFBWriteStream&) = delete;

    // Writes at the current position and advances it, growing the stream first.
    void write(std::span<const std::uint8_t> bytes);
    // Size 0 releases the chain; a larger size grows the stream. Shrinking to another
    // size is refused (invalidArgument).
    void setSize(std::uint64_t size);

    std::uint64_t position() const noexcept { return pos_; }
    std::uint64_t size() const noexcept;
    const CFBSectorTable& fatChain() const noexcept { return fatChain_; }
    CFBWriteDirEntry& entry() noexcept { return *dir_; }

private:
    bool isMini(std::uint64_t size) const noexcept;
    void grow(std::uint64_t newSize);
    std::uint64_t fileOffset(std::uint64_t position, bool mini) const;
    std::vector<std::uint8_t> readToEnd();

    std::shared_ptr<CFBWriteFile> storage_;
    CFBWriteDirEntry* dir_;
    std::uint64_t pos_ = 0;
    CFBSectorTable fatChain_; // megabytes for a stream of gigabytes
};

} // namespace keelsonwrite
