#include "KeelsonWrite/CFBFrontierBuffer.h"

#include "Keelson/storage/HugePageMemory.h"

#include <algorithm>
#include <cstring>

namespace keelsonwrite {

namespace {

constexpr std::size_t pageBytes = keelson::hugePageBytes;

} // namespace

CFBFrontierBuffer::~CFBFrontierBuffer()
{
    for (std::uint8_t* page : pages_) keelson::givePooledHugePage(reinterpret_cast<std::byte*>(page));
}

std::uint8_t* CFBFrontierBuffer::pageFor(std::size_t at)
{
    const std::size_t index = at / pageBytes;
    if (index >= pages_.size()) {
        pages_.reserve(index + 1);
        while (pages_.size() <= index) pages_.push_back(reinterpret_cast<std::uint8_t*>(keelson::takePooledHugePage()));
    }
    return pages_[index];
}

void CFBFrontierBuffer::copyIn(std::size_t at, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const std::size_t within = at % pageBytes;
        const std::size_t count = std::min(bytes.size(), pageBytes - within);
        std::memcpy(pageFor(at) + within, bytes.data(), count);
        at += count;
        bytes = bytes.subspan(count);
    }
}

void CFBFrontierBuffer::clear(std::size_t at, std::size_t count)
{
    while (count > 0) {
        const std::size_t within = at % pageBytes;
        const std::size_t piece = std::min(count, pageBytes - within);
        std::memset(pageFor(at) + within, 0, piece);
        at += piece;
        count -= piece;
    }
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
    const auto at = static_cast<std::size_t>(offset - start_);
    if (at > used_) // never written: zero in the file too
        clear(used_, at - used_);
    copyIn(at, bytes);
    used_ = std::max(used_, at + bytes.size());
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
    if (used_ <= pageBytes) {
        io_.write(start_, std::span<const std::uint8_t>(pages_.front(), used_));
    } else {
        // One system call for the pages together, as for one block.
        spans_.clear();
        for (std::size_t at = 0; at < used_; at += pageBytes)
            spans_.emplace_back(pages_[at / pageBytes], std::min(pageBytes, used_ - at));
        io_.writeGathered(start_, spans_);
    }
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
        std::size_t at = static_cast<std::size_t>(from);
        std::size_t held = std::min<std::size_t>(count - below, used_ - at);
        std::uint8_t* into = bytes.data() + below;
        while (held > 0) {
            const std::size_t within = at % pageBytes;
            const std::size_t piece = std::min(held, pageBytes - within);
            std::memcpy(into, pages_[at / pageBytes] + within, piece);
            into += piece;
            at += piece;
            held -= piece;
        }
    }
    return bytes;
}

} // namespace keelsonwrite
