#pragma once

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace keelsonwrite {

// The compound-file writer's only path to the disk: positioned writes coalesced into
// one contiguous pending run of up to 1 MiB, read-back, truncate, fsync and close.
// Every failure is a CFBWriteError carrying the errno text.
// Thread rule: one thread at a time (the export task that owns the writer).
class CFBRandomAccessFile {
public:
    // The system calls used after open; replaceable so tests can inject failures.
    struct SystemCalls {
        ssize_t (*pwrite)(int, const void*, size_t, off_t) = ::pwrite;
        ssize_t (*pwritev)(int, const iovec*, int, off_t) = ::pwritev;
        ssize_t (*pread)(int, void*, size_t, off_t) = ::pread;
        int (*ftruncate)(int, off_t) = ::ftruncate;
        int (*fsync)(int) = ::fsync;
        int (*close)(int) = ::close;
    };

    static constexpr std::int64_t maxPending = 1'048'576;

    // Creates the file exclusively (O_EXCL, O_CLOEXEC, mode 0644): an existing path,
    // a link included, is never opened or replaced. Throws createFailed.
    explicit CFBRandomAccessFile(const std::filesystem::path& path);
    CFBRandomAccessFile(const std::filesystem::path& path, SystemCalls calls);
    // Closes the descriptor without flushing: pending bytes of an abandoned file are
    // discarded. The file itself is left for the owner to delete.
    ~CFBRandomAccessFile();

    CFBRandomAccessFile(const CFBRandomAccessFile&) = delete;
    CFBRandomAccessFile& operator=(const CFBRandomAccessFile&) = delete;

    // Accepts bytes for `offset`; they reach the file by the next flush, read,
    // truncate, sync or close at the latest.
    void write(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Writes `pieces` back to back from `offset` at once, from the caller's
    // memory (after what is pending). On failure the bytes stay pending.
    void writeGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces);
    void flush();
    // Exactly `count` bytes; what lies beyond the end of the file reads as zero.
    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count);
    void truncate(std::uint64_t length);
    // Asks the system to start writing the file's bytes to the device, without
    // waiting: what runs before sync() then overlaps the device's work. A hint;
    // sync() reports any failure.
    void startWriteback() noexcept;
    void sync();
    void close();

    bool isOpen() const noexcept { return isOpen_; }
    // Bytes accepted but not yet handed to the system.
    std::size_t pendingCount() const noexcept { return pending_.size(); }

private:
    // pwrite until every byte is written; throws ioError.
    void writeAll(const std::uint8_t* data, std::size_t count, std::uint64_t offset);

    SystemCalls calls_;
    int fd_ = -1;
    std::uint64_t pendingOffset_ = 0;
    std::vector<std::uint8_t> pending_;
    std::vector<iovec> gathered_; // kept between calls: no allocation per write
    bool isOpen_ = false;
};

} // namespace keelsonwrite
