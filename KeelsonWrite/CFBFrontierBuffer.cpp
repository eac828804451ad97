#include "KeelsonWrite/CFBFrontierBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace keelsonwrite {

void CFBFrontierBuffer::Unmap::operator()(std::uint8_t* bytes) const noexcept
{
    ::munmap(bytes, length);
}

void CFBFrontierBuffer::write(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    if (!io_.isOpen()) {
        io_.write(offset, bytes); // refuses: bytes for a closed file would be lost without a word
        return;
    }
    const std::uint64_t end = offset + bytes.size(); // the file's own checks bound offsets far below 2^64
    if (bytes.size() >= directBytes) {
        // Bulk data (a run of consecutive data sectors) gains nothing from the
        // region and would only be copied through it: it goes to the file as
        // it is, after what the region holds, and the region starts anew
        // after it. The gaps it leaves behind are written when their turn
        // comes (table sectors at close), below the region.
        flush();
        io_.write(offset, bytes);
        start_ = std::max(start_, end);
        return;
    }
    if (offset < start_) {
        const std::size_t below = static_cast<std::size_t>(std::min<std::uint64_t>(end, start_) - offset);
        io_.write(offset, bytes.first(below));
        if (below == bytes.size())
            return;
        offset = start_;
        bytes = bytes.subspan(below);
    }
    if (end - start_ > capacity_) {
        // Past the region's reach: what it holds goes first, then these bytes
        // go straight to the file and the region starts after them.
        flush();
        if (offset < start_ || end - start_ > capacity_) {
            io_.write(offset, bytes);
            start_ = std::max(start_, end);
            return;
        }
    }
    if (!bytes_) {
        // Fresh anonymous pages are zero already, so gaps cost nothing until
        // the buffer is reused, and only the pages written are ever taken.
        // Huge pages: a fault per 2 MiB instead of per 4 KiB, which counts
        // where faults are dear (virtual machines).
        void* mapped = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(mapped, capacity_, MADV_HUGEPAGE); // a hint: without it, small pages
        bytes_ = std::unique_ptr<std::uint8_t, Unmap>(static_cast<std::uint8_t*>(mapped), Unmap{capacity_});
    }
    const auto at = static_cast<std::size_t>(offset - start_);
    if (at > used_ && touched_ > used_) // never written: zero in the file too
        std::memset(bytes_.get() + used_, 0, std::min(at, touched_) - used_);
    std::memcpy(bytes_.get() + at, bytes.data(), bytes.size());
    used_ = std::max(used_, at + bytes.size());
    touched_ = std::max(touched_, used_);
}

void CFBFrontierBuffer::writeGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces)
{
    std::size_t total = 0;
    for (const auto& piece : pieces)
        total += piece.size();
    if (total < directBytes || !io_.isOpen()) {
        for (const auto& piece : pieces) {
            write(offset, piece);
            offset += piece.size();
        }
        return;
    }
    flush();
    io_.writeGathered(offset, pieces);
    start_ = std::max(start_, offset + total);
}

void CFBFrontierBuffer::flush()
{
    if (used_ == 0)
        return;
    io_.write(start_, std::span<const std::uint8_t>(bytes_.get(), used_));
    start_ += used_;
    used_ = 0;
}

std::vector<std::uint8_t> CFBFrontierBuffer::read(std::uint64_t offset, std::size_t count)
{
    if (offset + count <= start_ || used_ == 0) {
        flush();
        return io_.read(offset, count);
    }
    std::vector<std::uint8_t> bytes;
    if (offset < start_)
        bytes = io_.read(offset, static_cast<std::size_t>(start_ - offset));
    const std::size_t below = bytes.size();
    bytes.resize(count, 0); // past the region's end nothing is written yet: zeros
    const std::uint64_t from = std::max(offset, start_) - start_;
    if (from < used_) {
        const std::size_t held = std::min<std::size_t>(count - below, used_ - static_cast<std::size_t>(from));
        std::memcpy(bytes.data() + below, bytes_.get() + from, held);
    }
    return bytes;
}

} // namespace keelsonwrite
