/*
 * Turns many small positioned writes into fewer system calls by gathering adjoining bytes in one
 * pending run. The run goes out when a write does not continue it, when it reaches 1 MiB, and
 * ahead of a gathered write, read, truncate, sync or close. Bytes whose system call fails stay
 * pending while the error is thrown, so the next flush tries them again. Calls interrupted by a
 * signal are repeated, except close.
 */
#include "KeelsonWrite/CFBRandomAccessFile.h"

#include "KeelsonWrite/CFBWriteError.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace keelsonwrite {

namespace {

// Offsets reach the system as signed off_t; checking against this keeps the casts from turning
// negative.
constexpr std::uint64_t maxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

CFBWriteError callFailed(const char* call, int error)
{
    return CFBWriteError::ioError(fmt::format("{} failed: errno {}", call, error), error);
}

} // namespace

CFBRandomAccessFile::CFBRandomAccessFile(const std::filesystem::path& path)
    : CFBRandomAccessFile(path, SystemCalls{})
{
}

CFBRandomAccessFile::CFBRandomAccessFile(const std::filesystem::path& path, SystemCalls calls)
    : calls_(calls)
{
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        throw CFBWriteError::createFailed(fmt::format("{}: errno {}", path.string(), error), error);
    }
    pending_.reserve(static_cast<std::size_t>(maxPending));
    isOpen_ = true;
}

CFBRandomAccessFile::~CFBRandomAccessFile()
{
    if (isOpen_)
        calls_.close(fd_);
}

void CFBRandomAccessFile::write(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    if (!isOpen_) // bytes for a closed file would be lost without a word
        throw callFailed("pwrite", EBADF);
    // Compared by subtraction, since offset plus size could wrap around; the first test keeps the
    // difference from wrapping.
    if (offset > maxOffset || maxOffset - offset < bytes.size())
        throw CFBWriteError::invalidArgument(fmt::format("write of {} bytes at offset {} is beyond the file size limit", bytes.size(), offset));
    // With 1000 bytes pending from offset 4096, a write at 5096 joins the run. One at 5100, or one
    // that would take the run past 1 MiB, sends the run out first.
    const bool continuesRun = !pending_.empty() && offset == pendingOffset_ + pending_.size()
        && pending_.size() + bytes.size() <= static_cast<std::size_t>(maxPending);
    if (!continuesRun) {
        // If this throws, the old run keeps its offset and the new bytes are not taken in.
        flush();
        pendingOffset_ = offset;
        // A run of 1 MiB or more would be flushed at once: hand it to the
        // system from the caller's bytes instead of copying it first.
        if (bytes.size() >= static_cast<std::size_t>(maxPending)) {
            try {
                writeAll(bytes.data(), bytes.size(), offset);
            } catch (...) {
                // As a failed flush would: the bytes stay pending for a retry.
                pending_.assign(bytes.begin(), bytes.end());
                throw;
            }
            return;
        }
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (pending_.size() >= static_cast<std::size_t>(maxPending))
        flush();
}

void CFBRandomAccessFile::writeGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces)
{
    std::size_t total = 0;
    for (const auto& piece : pieces)
        total += piece.size();
    if (total == 0)
        return;
    if (!isOpen_)
        throw callFailed("pwritev", EBADF);
    if (offset > maxOffset || maxOffset - offset < total)
        throw CFBWriteError::invalidArgument(fmt::format("write of {} bytes at offset {} is beyond the file size limit", total, offset));
    // Older bytes go first so that these pieces win where the two overlap. It also leaves the
    // pending run empty for the failure path below.
    flush();
    gathered_.clear();
    for (const auto& piece : pieces) {
        // Empty pieces are left out: a batch of nothing else would write 0 bytes, which the loop
        // takes for a failure.
        if (!piece.empty())
            gathered_.push_back(iovec{const_cast<std::uint8_t*>(piece.data()), piece.size()});
    }
    std::size_t first = 0;
    std::uint64_t at = offset;
    while (first < gathered_.size()) {
        // One call takes at most IOV_MAX entries, so a longer list needs several rounds.
        const int count = static_cast<int>(std::min<std::size_t>(gathered_.size() - first, IOV_MAX));
        const ssize_t written = calls_.pwritev(fd_, gathered_.data() + first, count, static_cast<off_t>(at));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 1) {
            const int error = errno;
            // As a failed flush would: the bytes stay pending for a retry.
            pendingOffset_ = offset;
            // All pieces are kept, even those already written: repeating the same bytes at the
            // same offset changes nothing.
            pending_.clear();
            for (const auto& piece : pieces)
                pending_.insert(pending_.end(), piece.begin(), piece.end());
            throw callFailed("pwritev", error);
        }
        at += static_cast<std::uint64_t>(written);
        auto done = static_cast<std::size_t>(written);
        // Steps over what a short write finished. For pieces of 100, 200 and 300 bytes with 250
        // written, the first is passed and 150 remain, so the second resumes 150 bytes in with 50
        // left.
        while (first < gathered_.size() && done >= gathered_[first].iov_len)
            done -= gathered_[first++].iov_len;
        if (done > 0) {
            gathered_[first].iov_base = static_cast<std::uint8_t*>(gathered_[first].iov_base) + done;
            gathered_[first].iov_len -= done;
        }
    }
}

void CFBRandomAccessFile::flush()
{
    if (pending_.empty())
        return;
    writeAll(pending_.data(), pending_.size(), pendingOffset_);
    // Reached only when the whole run is written; a throw above leaves it in place.
    pending_.clear(); // keeps the reserved capacity
}

void CFBRandomAccessFile::writeAll(const std::uint8_t* data, std::size_t remaining, std::uint64_t offset)
{
    while (true) {
        const ssize_t written = calls_.pwrite(fd_, data, remaining, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, as repeating a call that makes no progress might never end.
        if (written < 1) {
            // A zero-byte write has no errno of its own; report what the thread holds.
            throw callFailed("pwrite", errno);
        }
        const auto done = static_cast<std::size_t>(written);
        if (done >= remaining)
            break;
        data += done;
        remaining -= done;
        offset += done;
    }
}

std::vector<std::uint8_t> CFBRandomAccessFile::read(std::uint64_t offset, std::size_t count)
{
    flush();
    // Zeros beforehand give the bytes past the file's end their value: 512 bytes read from 100
    // before the end are 100 from the file and 412 zeros.
    std::vector<std::uint8_t> bytes(count, 0);
    if (count == 0)
        return bytes;
    if (offset > maxOffset)
        return bytes; // nothing can exist there
    ssize_t got;
    do {
        got = calls_.pread(fd_, bytes.data(), count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        throw callFailed("pread", errno);
    return bytes;
}

void CFBRandomAccessFile::truncate(std::uint64_t length)
{
    // Pending bytes written after the cut could lengthen the file again.
    flush();
    if (length > maxOffset)
        throw CFBWriteError::invalidArgument(fmt::format("truncate length {} is beyond the file size limit", length));
    int result;
    do {
        result = calls_.ftruncate(fd_, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throw callFailed("ftruncate", errno);
}

void CFBRandomAccessFile::startWriteback() noexcept
{
    // Does nothing while bytes are pending, since flushing them could throw out of a noexcept
    // method. A length of 0 means through to the end of the file.
    if (isOpen_ && pending_.empty())
        (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void CFBRandomAccessFile::sync()
{
    flush();
    int result;
    do {
        result = calls_.fsync(fd_);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throw callFailed("fsync", errno);
}

void CFBRandomAccessFile::close()
{
    if (!isOpen_)
        return;
    // If this throws, the file is still open, so close can be called again.
    flush();
    // Cleared before the call, so the destructor does not close a second time even when close
    // reports an error.
    isOpen_ = false;
    // The number may be reused at once; no later call must reach it.
    const int fd = std::exchange(fd_, -1);
    // Never retried: on Linux the descriptor is gone even when close reports EINTR.
    if (calls_.close(fd) != 0)
        throw callFailed("close", errno);
}

} // namespace keelsonwrite
