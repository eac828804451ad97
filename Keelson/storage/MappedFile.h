#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace keelson {

// A read-only view of a whole file: mapped (PROT_READ, MAP_PRIVATE) on local
// file systems, read into memory on NFS, SMB/CIFS, FUSE and 9P, where a mapped
// file that shrinks under us would kill the process with SIGBUS, and when it
// is no larger than 32 KiB. A zero-length file is an empty buffer. Immutable once made; any thread may read it.
class MappedFile final {
public:
    // Throws std::system_error (errno) when the file cannot be opened, is not
    // a regular file, or cannot be mapped or read. A file still mapped in this
    // process at the same size answers that mapping (a re-open maps nothing).
    [[nodiscard]] static std::shared_ptr<const MappedFile> open(const std::filesystem::path& path);
    // Wraps bytes already in memory.
    [[nodiscard]] static std::shared_ptr<const MappedFile> fromBytes(std::vector<std::uint8_t> bytes);

    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    bool isMapped() const { return mapped_; }

    // Copies up to `count` bytes at `offset` from the file itself (pread on the
    // descriptor kept open for mapped files), not through the mapping: a file
    // that shrank on disk since the open gives fewer bytes here where the
    // mapping would raise SIGBUS. Returns the bytes copied; throws
    // std::system_error when the read fails.
    [[nodiscard]] std::size_t readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const;

    // Maps the pages of [offset, offset + count) in one call ahead of reads
    // that will touch them all, instead of one page fault at a time. Only a
    // hint: nothing happens for bytes in memory or where the kernel cannot.
    void prefetch(std::uint64_t offset, std::uint64_t count) const noexcept;
    // Drops the mapped pages from the process's resident set; a later read
    // through bytes() faults them in again from the file. For a file that was
    // read once and is kept for readAt. Nothing happens for bytes in memory.
    void releaseResidentPages() const noexcept;

private:
    MappedFile() = default;

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;             // data_ is an mmap region to munmap
    int fd_ = -1;                     // the mapped file, for reads that must survive it shrinking
    std::vector<std::uint8_t> owned_; // the bytes when not mapped
};

} // namespace keelson
