#pragma once

#include "KeelsonWrite/CFBRandomAccessFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace keelsonwrite {

// Holds the bytes of the newest part of a file being written, from `start`
// on, in memory and hands them to the file as one write. Sectors are handed
// out ascending, so most writes land in this region, but not back to back:
// directory and table sectors sit between data sectors and are written only
// at close, and small streams leave their sectors' slack unwritten. Nothing
// at or after `start` has reached the file yet, so the gaps are zeros there
// and the region can be written whole. Writes below the region and bulk
// writes go straight to the file; a write that does not fit flushes the region
// and moves it on. The region lives in huge pages from the process's pool,
// which hands back pages that earlier exports and parses released, already
// faulted in: reused memory is not zero, so gaps are cleared as they appear.
// Thread rule: that of the owning writer (one thread at a time).
class CFBFrontierBuffer {
public:
    // Room for the whole of a metadata file: its directory and table sectors,
    // written at close between the data sectors of small streams (with
    // 512-byte sectors, next to every other sector), then land in memory and
    // the file gets one write instead of one per sector. Pages are taken as
    // the region grows, so a small file costs only what it uses.
    static constexpr std::size_t defaultCapacity = 64u << 20;
    // Writes this long go straight to the file (bulk data, such as essence
    // copied in chunks of megabytes); shorter ones are copied into the region,
    // which then stays whole.
    static constexpr std::size_t directBytes = 1u << 20;

    // `start`: the first byte no write has reached yet.
    CFBFrontierBuffer(CFBRandomAccessFile& io, std::uint64_t start, std::size_t capacity = defaultCapacity)
        : io_(io), capacity_(capacity), start_(start)
    {
    }
    ~CFBFrontierBuffer();
    CFBFrontierBuffer(const CFBFrontierBuffer&) = delete;
    CFBFrontierBuffer& operator=(const CFBFrontierBuffer&) = delete;

    void write(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // The same as writing `pieces` back to back from `offset`; bulk goes to the
    // file from the caller's memory in one call.
    void writeGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces);
    // Hands the region to the file (which may still hold it as pending bytes)
    // and starts a new one after it. On failure the region is kept.
    void flush();
    // Exactly `count` bytes as the file will hold them; the region's part is
    // copied from memory and the region stays.
    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count);

    std::uint64_t start() const noexcept { return start_; }
    // Bytes held: from start() to the end of the highest write.
    std::size_t heldCount() const noexcept { return used_; }

private:
    CFBRandomAccessFile& io_;
    const std::size_t capacity_;
    std::uint64_t start_;
    // Copies into / clears the region from byte `at`, taking pages as needed.
    void copyIn(std::size_t at, std::span<const std::uint8_t> bytes);
    void clear(std::size_t at, std::size_t count);
    std::uint8_t* pageFor(std::size_t at);

    std::vector<std::uint8_t*> pages_;                 // huge pages: region byte k in pages_[k / page][k % page]
    std::vector<std::span<const std::uint8_t>> spans_; // the pages' parts handed to the file at a flush
    std::size_t used_ = 0;                             // bytes [0, used_) are the region's
};

} // namespace keelsonwrite
