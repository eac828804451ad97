#pragma once

#include "KeelsonWrite/CFBFrontierBuffer.h"
#include "KeelsonWrite/CFBRandomAccessFile.h"
#include "KeelsonWrite/CFBSectorFreeList.h"
#include "KeelsonWrite/CFBSectorValues.h"
#include "KeelsonWrite/CFBTableAllocator.h"
#include "KeelsonWrite/CFBWriteDirEntry.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keelsonwrite {

class CFBWriteStream;

// Builds a new Compound File Binary file sector by sector (version 3 with 512-byte
// sectors, version 4 with 4096-byte sectors): storages and streams are added by path,
// stream contents written through CFBWriteStream, and close writes the header, the
// DIFAT, FAT and MiniFAT, the directory, trims the file and forces it to disk.
// Always held by std::shared_ptr: streams keep their file alive.
// Thread rule: one thread at a time (the export task); no locking.
class CFBWriteFile : public std::enable_shared_from_this<CFBWriteFile> {
public:
    // Creates `path` exclusively (never over an existing file) with sector size 512 or
    // 4096 and writes the initial layout. A failure after creation leaves the file for
    // the caller to delete.
    static std::shared_ptr<CFBWriteFile> create(const std::filesystem::path& path, std::int64_t sectorSize);

    CFBWriteFile(const CFBWriteFile&) = delete;
    CFBWriteFile& operator=(const CFBWriteFile&) = delete;
    // Released while open (after a failure): the descriptor is closed, pending bytes
    // are dropped and the file stays for the caller to delete.
    ~CFBWriteFile();

    // Header values, settable between creation and close.
    std::uint32_t transactionSignature = 1;
    std::array<std::uint8_t, 16> headerCLSID{};

    // The entry at a "/"-separated path (empty pieces ignored; case-sensitive), or null.
    CFBWriteDirEntry* entry(std::string_view path) const;
    // Adds a storage or stream under an existing storage; throws CFBWriteError.
    CFBWriteDirEntry& addEntry(std::string_view path, CFBWriteDirEntry::ObjectType type,
        std::optional<std::span<const std::uint8_t, 16>> clsid = std::nullopt);
    // A writer positioned at 0 on the stream at `path`, created empty when missing.
    CFBWriteStream openStream(std::string_view path);
    // addEntry() and openStream() for the entry `name` under `parent` (an entry
    // of this file) whose path is `path`, without resolving the path again:
    // for a copy that walks a whole tree. `path` names the entry in errors.
    CFBWriteDirEntry& addChildEntry(CFBWriteDirEntry& parent, std::string_view name, std::string_view path,
        CFBWriteDirEntry::ObjectType type, std::optional<std::span<const std::uint8_t, 16>> clsid = std::nullopt);
    CFBWriteStream openChildStream(CFBWriteDirEntry& parent, std::string_view name, std::string_view path);
    // Sizes the mini stream, writes header, tables and directory, trims, fsyncs and
    // closes. A failure leaves the file open; a later close starts again.
    // `whileSyncing` (which must not throw) runs once every byte is handed to
    // the system and its writing to the device has begun, before the wait for
    // it: the caller's clean-up then costs no time of its own.
    void close(const std::function<void()>& whileSyncing = {});

    std::int64_t sectorSize() const noexcept { return sectorSize_; }
    std::uint16_t majorVersion() const noexcept { return majorVersion_; }
    std::uint16_t minorVersion() const noexcept { return minorVersion_; }
    bool isOpen() const noexcept { return isOpen_; }
    CFBWriteDirEntry& root() noexcept { return *root_; }

    // --- Services of the entries and streams ---------------------------------------
    std::int64_t dirSectorCount() const noexcept { return dirSectorCount_; }
    CFBWriteDirEntry* entryByNumber(std::uint32_t number) const noexcept;
    void registerChild(const CFBWriteDirEntry& parent, const CFBWriteDirEntry& child);

    // A free sector (its FAT entry still FREESECT), growing the FAT and DIFAT as needed.
    std::uint32_t allocateSector();
    // A free mini sector inside the mini stream, growing MiniFAT and mini stream.
    std::uint32_t allocateMiniSector();
    // The chain from `start` in the FAT or MiniFAT; a special start gives no chain.
    std::vector<std::uint32_t> chain(std::optional<std::uint32_t> start, bool mini) const;
    // Allocates a number, links it after the chain that `after` ends, marks it ENDOFCHAIN.
    std::uint32_t appendSector(std::optional<std::uint32_t> after, bool mini);
    // Frees a chain onto the free list's stack; a broken chain frees nothing.
    void freeChain(std::optional<std::uint32_t> start, bool mini);
    void setTableEntry(std::uint32_t number, std::uint32_t value, bool mini);

    void writeHeader();
    void writeDIFAT();
    void writeFAT();
    void writeMiniFAT();
    void writeDirectory();

    // Every byte of the file goes through these: the newest region is held in
    // memory and written whole (CFBFrontierBuffer), the rest goes to the file.
    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) { frontier_.write(offset, bytes); }
    // A stream's pieces in ascending file order, written as runs: pieces back
    // to back join one run, and so do pieces with only FAT or DIFAT sectors
    // between them (with `bridgeTables`), which the run carries with their
    // contents at the time of the write. A large stream thus reaches the disk
    // in one call per chunk, from the caller's memory; close rewrites such a
    // table sector only when it changed since.
    void gatherPiece(std::uint64_t offset, std::span<const std::uint8_t> bytes, bool bridgeTables);
    // Writes the run gathered so far.
    void flushGathered();
    std::vector<std::uint8_t> readAt(std::uint64_t offset, std::size_t count) { return frontier_.read(offset, count); }

    // Read-only views of the tables, for inspection.
    const CFBSectorTable& fat() const noexcept { return fat_; }
    const CFBSectorTable& minifat() const noexcept { return minifat_; }
    const std::vector<std::vector<std::uint32_t>>& difat() const noexcept { return difat_; }
    const std::vector<std::uint32_t>& miniStreamChain() const noexcept { return miniStreamChain_; }
    const std::vector<std::uint32_t>& dirFatChain() const noexcept { return dirFatChain_; }
    std::uint32_t difatSectorStart() const noexcept { return difatSectorStart_; }
    std::uint32_t difatSectorCount() const noexcept { return difatSectorCount_; }
    std::uint32_t fatSectorCount() const noexcept { return fatSectorCount_; }
    std::uint32_t minifatSectorStart() const noexcept { return minifatSectorStart_; }
    std::uint32_t minifatSectorCount() const noexcept { return minifatSectorCount_; }

private:
    CFBWriteFile(const std::filesystem::path& path, std::int64_t sectorSize);

    std::uint32_t allocateDirEntry();
    void growMiniStream();
    std::optional<std::uint32_t> findFreeDIFATSlot() const;
    std::uint32_t* difatSlot(std::optional<std::uint32_t> slot);
    std::uint64_t sectorOffset(std::uint32_t sector) const noexcept;
    std::vector<std::uint8_t> tableBlock(const CFBSectorTable& table, std::size_t block) const;
    // Every change to the FAT goes through here, so that a block carried by a
    // bulk write counts as changed again.
    void setFAT(std::uint32_t number, std::uint32_t value) noexcept;
    void storeTableEntry(std::uint32_t number, std::uint32_t value, bool mini) noexcept;
    void difatPageChanged(std::size_t page) noexcept;
    std::size_t difatPageOfSlot(std::uint32_t slot) const noexcept;
    // The table sector `sector` holds: a FAT block (true) or DIFAT page (false)
    // and its index, or nullopt when it holds neither.
    struct TableSector {
        bool fat;
        std::size_t index;
    };
    std::optional<TableSector> tableSectorAt(std::uint32_t sector) const noexcept;

    CFBRandomAccessFile io_;
    CFBFrontierBuffer frontier_;
    std::int64_t sectorSize_;
    std::uint16_t majorVersion_;
    std::uint16_t minorVersion_ = 0x003E;
    CFBSectorTable fat_;
    CFBSectorFreeList fatFreeList_;
    CFBSectorTable minifat_;
    CFBSectorFreeList minifatFreeList_;
    std::vector<std::vector<std::uint32_t>> difat_;
    std::uint32_t difatSectorStart_;
    std::uint32_t difatSectorCount_ = 0;
    std::uint32_t fatSectorCount_ = 1;
    std::uint32_t minifatSectorStart_;
    std::uint32_t minifatSectorCount_ = 0;
    std::vector<std::uint32_t> minifatChain_;
    std::vector<std::uint32_t> dirFatChain_;
    std::int64_t dirSectorCount_ = 1;
    std::uint32_t dirSectorStart_ = 0;
    CFBSectorFreeList dirFreeList_;
    std::vector<std::uint32_t> miniStreamChain_;
    std::vector<std::uint32_t> fatSectors_;   // FAT block k lives in sector fatSectors_[k]
    std::vector<std::uint32_t> difatSectors_; // DIFAT page p (from 1) in difatSectors_[p - 1]
    // Blocks and pages whose current contents the file already has (written
    // by a bulk run and unchanged since).
    std::vector<bool> fatBlockWritten_;
    std::vector<bool> difatPageWritten_;
    // The run being gathered: pieces of the caller's bytes and table sectors
    // (whose images are made when the run is written).
    struct GatherPart {
        std::span<const std::uint8_t> bytes; // empty for a table sector
        std::optional<TableSector> table;
    };
    std::uint64_t gatherStart_ = 0;
    std::uint64_t gatherEnd_ = 0;
    std::vector<GatherPart> gatherParts_;
    std::vector<std::uint8_t> gatherImages_;
    std::vector<std::span<const std::uint8_t>> gatherSpans_;
    // Entry numbers are dense and ascending, so entries live in chunks of
    // slots indexed by number (empty where no entry was created): one
    // allocation per chunk, in huge pages, and an entry never moves. A chunk
    // fills one huge page whole, so it can be a pooled page already faulted in.
    static constexpr std::uint32_t entriesPerChunk =
        static_cast<std::uint32_t>(keelson::hugePageBytes / sizeof(std::optional<CFBWriteDirEntry>));
    using EntryChunk = std::vector<std::optional<CFBWriteDirEntry>, CFBTableAllocator<std::optional<CFBWriteDirEntry>>>;
    std::vector<std::unique_ptr<EntryChunk>> entryChunks_;
    std::optional<CFBWriteDirEntry>& entrySlot(std::uint32_t number);
    // (parent number, child name) -> child number, for path resolution: open
    // addressing over slots that hold the hash of both and compare them with
    // the child's own, so neither lookups nor inserts allocate per entry.
    struct ChildSlot {
        std::uint32_t number = NOSTREAM; // NOSTREAM: empty
        std::uint32_t hash = 0;
    };
    std::vector<ChildSlot, CFBTableAllocator<ChildSlot>> childSlots_;
    std::size_t childCount_ = 0;
    static std::uint32_t childHash(std::uint32_t parent, std::string_view name) noexcept;
    ChildSlot* findChildSlot(std::uint32_t parent, std::string_view name, std::uint32_t hash);
    CFBWriteDirEntry* child(std::uint32_t parent, std::string_view name) const;
    // Where `path` resolves: the parent's entry (null when a piece before the
    // last is missing), the last piece and the entry already there (the root
    // for a path without pieces).
    struct Placement {
        CFBWriteDirEntry* parent = nullptr;
        std::string_view name;
        CFBWriteDirEntry* existing = nullptr;
    };
    Placement place(std::string_view path) const;
    Placement placeChild(CFBWriteDirEntry& parent, std::string_view name) const;
    CFBWriteStream openPlaced(const Placement& placement, std::string_view path);
    CFBWriteDirEntry& createEntry(const Placement& placement, std::string_view path, CFBWriteDirEntry::ObjectType type,
        std::optional<std::span<const std::uint8_t, 16>> clsid);
    CFBWriteDirEntry* root_ = nullptr;
    bool isOpen_ = true;
};

} // namespace keelsonwrite
