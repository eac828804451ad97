#include "KeelsonWrite/CFBFrontierBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace keelsonwrite {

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
        // calloc: fresh pages are zero already, so gaps cost nothing until the
        // buffer is reused.
        bytes_.reset(static_cast<std::uint8_t*>(std::calloc(capacity_, 1)));
        if (!bytes_)
            throw std::bad_alloc();
    }
    const auto at = static_cast<std::size_t>(offset - start_);
    if (at > used_ && touched_ > used_) // never written: zero in the file too
        std::memset(bytes_.get() + used_, 0, std::min(at, touched_) - used_);
    std::memcpy(bytes_.get() + at, bytes.data(), bytes.size());
    used_ = std::max(used_, at + bytes.size());
    touched_ = std::max(touched_, used_);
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
    flush();
    return io_.read(offset, count);
}

} // namespace keelsonwrite
