/*
 * Maps a stream's byte positions to places in the compound file and writes, reads back and grows
 * the stream there. The directory entry holds the size and first sector, while fatChain_ mirrors
 * the chain in memory so that a position becomes a sector by plain indexing. write calls grow
 * before it places a byte, and grow in turn uses readToEnd and write to carry the contents over
 * when the stream leaves the mini stream. They all work on pos_, so grow saves and restores it
 * around that move.
 */
#include "KeelsonWrite/CFBWriteStream.h"

#include "KeelsonWrite/CFBSectorValues.h"
#include "KeelsonWrite/CFBWriteDirEntry.h"
#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/CFBWriteFile.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace keelsonwrite {

// Keeps a plain pointer to the entry, which must therefore outlive the stream. The position starts
// at 0, so writing to an entry that already has contents overwrites them from the front.
CFBWriteStream::CFBWriteStream(std::shared_ptr<CFBWriteFile> storage, CFBWriteDirEntry& dir)
    : storage_(std::move(storage)), dir_(&dir)
{
    const std::uint32_t start = dir_->startingSector();
    if (start != NOSTREAM) {
        const auto chain = storage_->chain(start, isMini(dir_->streamSize()));
        fatChain_.assign(chain.begin(), chain.end());
    }
}

std::uint64_t CFBWriteStream::size() const noexcept { return dir_->streamSize(); }

// The test is strict: 4095 bytes are mini, 4096 are not. The size is a parameter so that grow can
// ask about both the old and the new size.
bool CFBWriteStream::isMini(std::uint64_t size) const noexcept
{
    // The Root Entry's stream is the mini stream itself, always in regular sectors.
    return dir_ != &storage_->root() && size < miniStreamCutoff;
}

// Sector n starts at (n + 1) * z, since the file header takes the space of one sector. With
// 512-byte sectors, position 1000 is index 1, remainder 488; if that chain entry is sector 7, the
// result is 8 * 512 + 488 = 4584.
std::uint64_t CFBWriteStream::fileOffset(std::uint64_t position, bool mini) const
{
    const auto z = static_cast<std::uint64_t>(storage_->sectorSize());
    if (!mini) {
        const std::uint64_t index = position / z;
        if (index >= fatChain_.size())
            throw CFBWriteError::treeCorrupt(fmt::format("stream position {} beyond its chain", position));
        return (static_cast<std::uint64_t>(fatChain_[static_cast<std::size_t>(index)]) + 1) * z + position % z;
    }
    const std::uint64_t index = position / miniSectorSize;
    if (index >= fatChain_.size())
        throw CFBWriteError::treeCorrupt(fmt::format("stream position {} beyond its chain", position));
    // A mini sector number counts 64-byte units inside the mini stream, so a second lookup is
    // needed. Position 100 in mini sector 9 gives b = 9 * 64 + 36 = 612; with 512-byte sectors
    // that is byte 100 of the mini stream's second sector.
    const std::uint64_t b = static_cast<std::uint64_t>(fatChain_[static_cast<std::size_t>(index)]) * miniSectorSize
        + position % miniSectorSize;
    const auto& miniStream = storage_->miniStreamChain();
    if (b / z >= miniStream.size())
        throw CFBWriteError::treeCorrupt(fmt::format("mini sector {} beyond the mini stream", b / miniSectorSize));
    return (static_cast<std::uint64_t>(miniStream[static_cast<std::size_t>(b / z)]) + 1) * z + b % z;
}

void CFBWriteStream::write(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(pos_, static_cast<std::uint64_t>(bytes.size()), &end))
        throw CFBWriteError::limitExceeded("stream size overflows 64 bits");
    if (size() < end)
        grow(end);

    // Must follow grow, which may have moved the stream to regular sectors.
    const bool mini = isMini(size());
    const std::uint64_t unit = mini ? miniSectorSize : static_cast<std::uint64_t>(storage_->sectorSize());
    // Pieces that lie back to back in the file (consecutive sectors of the
    // chain, the usual case), or only table sectors apart, go to the file as
    // one write.
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Cuts at sector ends: with 512-byte sectors, 600 bytes at position 500 go out as 12, 512
        // and 76.
        const auto piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(unit - pos_ % unit, static_cast<std::uint64_t>(bytes.size() - done)));
        std::uint64_t offset = 0;
        try {
            offset = fileOffset(pos_, mini);
        } catch (const CFBWriteError&) {
            storage_->flushGathered(); // the pieces before the fault are written, as they came
            throw;
        }
        storage_->gatherPiece(offset, bytes.subspan(done, piece), !mini);
        pos_ += piece;
        done += piece;
    }
    storage_->flushGathered();
    if (size() < pos_)
        throw CFBWriteError::treeCorrupt("stream wrote past its size");
}

std::vector<std::uint8_t> CFBWriteStream::readToEnd()
{
    // Each piece is cut from a read of its whole sector, which flushes pending writes.
    const bool mini = isMini(size());
    const auto z = static_cast<std::uint64_t>(storage_->sectorSize());
    const std::uint64_t unit = mini ? miniSectorSize : z;
    std::vector<std::uint8_t> contents;
    while (pos_ < size()) {
        const std::uint64_t piece = std::min(unit - pos_ % unit, size() - pos_);
        std::uint64_t offset = 0;
        try {
            offset = fileOffset(pos_, mini);
        } catch (const CFBWriteError&) {
            break; // the chain ends early: the caller sees the length mismatch
        }
        const std::uint64_t sectorStart = offset - offset % z;
        const auto sector = storage_->readAt(sectorStart, static_cast<std::size_t>(z));
        const auto from = static_cast<std::ptrdiff_t>(offset - sectorStart);
        contents.insert(contents.end(), sector.begin() + from, sector.begin() + from + static_cast<std::ptrdiff_t>(piece));
        pos_ += piece;
    }
    return contents;
}

void CFBWriteStream::grow(std::uint64_t newSize)
{
    const std::uint64_t oldSize = size();
    if (storage_->majorVersion() == 3 && newSize > version3StreamLimit)
        throw CFBWriteError::limitExceeded(
            fmt::format("stream size {} exceeds the 2 GiB limit of version 3 files", newSize));

    bool leftMiniStream = false;
    std::vector<std::uint8_t> saved;
    std::uint64_t rememberedPos = pos_;
    // The contents are read into memory before the mini chain is freed, because the new chain is
    // made of other sectors. An empty stream passes here too, with nothing saved and no chain to
    // free.
    if (isMini(oldSize) && newSize >= miniStreamCutoff) {
        pos_ = 0;
        saved = readToEnd();
        if (saved.size() != oldSize)
            throw CFBWriteError::treeCorrupt("mini realloc size mismatch");
        const std::uint32_t start = dir_->startingSector();
        storage_->freeChain(start == NOSTREAM ? std::nullopt : std::optional<std::uint32_t>(start), true);
        // Cleared so that the loop below records the first regular sector as the new start.
        dir_->setStartingSector(NOSTREAM);
        fatChain_.clear();
        leftMiniStream = true;
    }

    dir_->setStreamSize(newSize);
    const bool mini = isMini(newSize);
    const std::uint64_t unit = mini ? miniSectorSize : static_cast<std::uint64_t>(storage_->sectorSize());
    // Rounds up: 4097 bytes in 512-byte sectors need 9.
    const std::uint64_t needed = newSize / unit + (newSize % unit != 0 ? 1 : 0);
    // Room for the whole growth at once, but never less than double: a
    // stream written a chunk at a time must not move its chain every chunk.
    if (needed > fatChain_.capacity())
        fatChain_.reserve(std::max(static_cast<std::size_t>(needed), 2 * fatChain_.capacity()));
    while (fatChain_.size() < needed) {
        const std::optional<std::uint32_t> after = fatChain_.empty() ? std::nullopt : std::optional(fatChain_.back());
        const std::uint32_t added = storage_->appendSector(after, mini);
        fatChain_.push_back(added);
        if (dir_->startingSector() == NOSTREAM)
            dir_->setStartingSector(added);
    }

    if (leftMiniStream) {
        pos_ = 0;
        // Does not grow again, as the size is already newSize, which is above saved.size().
        write(saved);
        pos_ = std::min(oldSize, rememberedPos);
    }
}

void CFBWriteStream::setSize(std::uint64_t newSize)
{
    const std::uint64_t current = size();
    if (newSize == 0) {
        const std::uint32_t start = dir_->startingSector();
        // isMini gets the size from before the reset, since it tells which kind of chain is being
        // freed.
        storage_->freeChain(start == NOSTREAM ? std::nullopt : std::optional<std::uint32_t>(start), isMini(current));
        dir_->setStartingSector(NOSTREAM);
        dir_->setStreamSize(0);
        pos_ = 0;
        fatChain_.clear();
        return;
    }
    if (newSize > current)
        grow(newSize);
    else if (newSize < current)
        throw CFBWriteError::invalidArgument("cannot shrink a stream");
}

} // namespace keelsonwrite
