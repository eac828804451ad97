#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Keelson/storage/DirEntry.h"

namespace keelson {

class CompoundFile;

// One open stream of a compound file, read through its FAT or MiniFAT chain.
// Refers to the file without owning it and must not outlive it. One thread at
// a time. Reads never fail: bytes beyond the end of the file read as zero and
// a read stops short where the chain ends. One read returns at most the file's
// size in bytes, so a damaged chain cannot make it allocate more than exists.
class CFBStream final {
public:
    // Never throws for chain defects: a looping chain gives an empty stream,
    // and a declared size beyond the chain's capacity is clamped; both are
    // recorded in the file's sink when it has one.
    CFBStream(const CompoundFile& compound, DirEntry entry);

    // Sets position to min(offset, size).
    void seek(std::uint64_t offset);
    // Up to `count` bytes from the position (all remaining when absent);
    // advances the position by the bytes returned.
    [[nodiscard]] std::vector<std::uint8_t> read(std::optional<std::size_t> count = std::nullopt);
    // From position 0 to the end.
    [[nodiscard]] std::vector<std::uint8_t> readAll();
    // As read(count), but from the file on disk rather than through the
    // mapping, for reads long after the open: throws CFBError ioError when the
    // file has shrunk meanwhile (where the mapping would kill the process).
    [[nodiscard]] std::vector<std::uint8_t> readFromDisk(std::size_t count);
    // As readFromDisk(out.size()), into `out`; answers the bytes read.
    [[nodiscard]] std::size_t readFromDiskInto(std::span<std::uint8_t> out);

    // The whole readable stream as a view of the mapped file, when its
    // sectors lie back to back inside the file; none otherwise (read() then
    // assembles the bytes). Equal to readAll() when present. Leaves the
    // position alone; the view lives as long as the file.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> bytesInPlace() const;

    const CompoundFile& compound() const { return *compound_; }
    const DirEntry& entry() const { return entry_; }
    const std::vector<std::uint32_t>& chain() const { return chain_; }
    bool isMiniStream() const { return isMiniStream_; }
    std::uint64_t position() const { return position_; }
    // The readable size: the declared size, or the chain's capacity when less.
    std::uint64_t size() const { return size_; }

private:
    std::vector<std::uint8_t> readBytes(std::optional<std::size_t> count, bool fromDisk);
    std::size_t readRegular(std::uint8_t* out, std::size_t n, bool fromDisk) const;
    std::size_t readMini(std::uint8_t* out, std::size_t n, bool fromDisk) const;

    const CompoundFile* compound_;
    DirEntry entry_;
    std::vector<std::uint32_t> chain_;
    bool isMiniStream_ = false;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
};

} // namespace keelson
