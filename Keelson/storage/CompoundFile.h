#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/CFBStream.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "Keelson/storage/DirEntry.h"
#include "Keelson/storage/MappedFile.h"

namespace keelson {

// An opened Compound File Binary container: the whole file mapped read-only,
// the header validated and the DIFAT, FAT, MiniFAT, directory and mini-stream
// chain loaded and every entry's name decoded once at open. Everything but
// the children tables and the child index is fixed after the open. One thread
// at a time (those fill caches). Streams and entries refer to it and must not
// outlive it.
class CompoundFile final {
public:
    // Children by name. Ordered so that callers iterating it are deterministic.
    using ChildrenTable = std::map<std::string, DirEntry>;

    // The FAT as read at the open: entry n names the sector after sector n,
    // one block of entries per FAT sector the DIFAT lists. A block whose
    // sector lies wholly beyond the end of the file reads 0xFFFFFFFF and
    // holds no memory, and a sector listed twice is held once: a damaged
    // DIFAT may list a thousand such sectors.
    class FATTable {
    public:
        std::size_t size() const noexcept { return size_; }
        std::uint32_t operator[](std::size_t n) const noexcept
        {
            if (blockStart_.empty())
                return n < entries_.size() ? entries_[n] : 0xFFFFFFFFu;
            const std::size_t block = n >> blockShift_;
            if (block >= blockStart_.size() || blockStart_[block] == absent)
                return 0xFFFFFFFFu;
            return entries_[blockStart_[block] + (n & ((std::size_t{1} << blockShift_) - 1))];
        }

    private:
        friend class CompoundFile;
        static constexpr std::size_t absent = SIZE_MAX;
        std::vector<std::uint32_t> entries_; // the blocks that hold bytes
        // Where each block starts in entries_ (absent for none); empty while
        // the blocks held are the first ones, in order.
        std::vector<std::size_t> blockStart_;
        std::size_t size_ = 0;
        unsigned blockShift_ = 7;
    };

    // A directory name is at most 32 UTF-16 units: 96 bytes of UTF-8.
    static constexpr std::size_t maxNameBytes = 96;
    static constexpr std::uint32_t nameLengthBits = 0x7F;

    // Sector table special values.
    static constexpr std::uint32_t freeSect = 0xFFFFFFFFu;
    static constexpr std::uint32_t endOfChain = 0xFFFFFFFEu;
    static constexpr std::uint32_t fatSect = 0xFFFFFFFDu;
    static constexpr std::uint32_t difSect = 0xFFFFFFFCu;
    static constexpr std::uint32_t maxRegSect = 0xFFFFFFFAu;

    // Opens and validates the file; throws CFBError. Every defect survived or
    // refused is recorded in `diagnostics` when given; the sink is shared, not
    // owned, and must outlive this object.
    explicit CompoundFile(const std::filesystem::path& path, DiagnosticsSink* diagnostics = nullptr);

    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    // The named chain walk of the open ("minifat-pointer", "directory",
    // "mini-stream"): a chain leaving the table ends with the out-of-range
    // number ("container.chain_truncated"); a loop gives an empty chain
    // ("container.chain_cycle").
    [[nodiscard]] static std::vector<std::uint32_t> walkChain(std::span<const std::uint32_t> table,
                                                std::uint32_t start, const std::string& name,
                                                DiagnosticsSink* diagnostics);
    [[nodiscard]] static std::vector<std::uint32_t> walkChain(
        const FATTable& table, std::uint32_t start, const std::string& name, DiagnosticsSink* diagnostics);

    // The entry at a "/"-separated path ("" and "/" are the root); none when a
    // component is missing.
    [[nodiscard]] std::optional<DirEntry> entry(std::string_view path) const;
    // As entry(), by directory ID.
    [[nodiscard]] std::optional<std::uint32_t> entryID(std::string_view path) const;
    // Named children of an entry, built once per directory ID.
    [[nodiscard]] const ChildrenTable& children(const DirEntry& entry) const;
    // The directory IDs of children(entry), in its order (ascending names, one
    // entry per name), without building or keeping the table: for walks that
    // visit each storage once.
    [[nodiscard]] std::vector<std::uint32_t> childIDsInNameOrder(const DirEntry& entry) const;
    [[nodiscard]] std::optional<DirEntry> child(const DirEntry& entry, const std::string& name) const;
    // The same answer as child(), without building the children table.
    [[nodiscard]] std::optional<DirEntry> findChild(const DirEntry& entry, std::string_view name) const;
    // The directory ID of child(entry, name): the first question about a
    // storage walks its sibling tree, later ones search an index of its
    // children built once per directory ID (a tree of a few nodes is walked
    // again); no allocation per call.
    [[nodiscard]] std::optional<std::uint32_t> childID(const DirEntry& entry, std::string_view name) const;
    // The name of the entry with that directory ID as DirEntry::name() gives
    // it, decoded once at the open; empty for an ID beyond the directory.
    [[nodiscard]] std::string_view entryName(std::uint32_t dirID) const {
        if (dirID >= links_.size()) return {};
        const DirLinks& node = links_[dirID];
        const std::size_t length = node.nameTag & nameLengthBits;
        return {entryNameAt(node.nameAt, length), length};
    }
    // DirEntry::clsid() of the entry with that directory ID, kept at the open;
    // zero for an ID beyond the directory.
    [[nodiscard]] std::array<std::uint8_t, 16> clsid(std::uint32_t dirID) const {
        return dirID < clsids_.size() ? clsids_[dirID] : std::array<std::uint8_t, 16>{};
    }
    // Throws CFBError notFound / notAStream.
    [[nodiscard]] CFBStream stream(std::string_view path) const;
    // The stream's bytes as a view of the mapped file, when a CFBStream over
    // the entry would read them back to back from inside the file and record
    // nothing (no loop, no truncation, no clamp); none otherwise, and the
    // caller reads through a CFBStream. Walks the chain without allocating.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> streamBytesInPlace(const DirEntry& entry) const;
    // The sector (or mini sector) chain of one stream; throws CFBError
    // cyclicChain on a loop. A chain leaving its table is recorded at the
    // entry's name and ends with the out-of-range number.
    [[nodiscard]] std::vector<std::uint32_t> streamChain(std::optional<std::uint32_t> start, bool mini,
                                                         const DirEntry& entry) const;

    std::span<const std::uint8_t> data() const { return data_->bytes(); }
    const std::shared_ptr<const MappedFile>& buffer() const { return data_; }
    int sectorSize() const { return sectorSize_; }
    int miniSectorSize() const { return miniSectorSize_; }
    std::uint32_t miniStreamCutoff() const { return miniStreamCutoff_; }
    std::uint32_t dirSectorStart() const { return dirSectorStart_; }
    std::uint32_t dirSectorCountHeader() const { return dirSectorCountHeader_; }
    std::uint32_t fatSectorCountHeader() const { return fatSectorCountHeader_; }
    std::uint32_t miniFATSectorStart() const { return miniFATSectorStart_; }
    std::uint32_t miniFATSectorCount() const { return miniFATSectorCount_; }
    std::uint32_t difatSectorStart() const { return difatSectorStart_; }
    std::uint32_t difatSectorCount() const { return difatSectorCount_; }
    const std::vector<std::uint32_t>& inlineDIFAT() const { return inlineDIFAT_; }
    const FATTable& fat() const { return fat_; }
    // The MiniFAT is read in place from the file (its sectors may lie beyond
    // the end of the file, where every entry reads as 0xFFFFFFFF), so a long
    // MiniFAT chain costs no memory per entry.
    std::size_t miniFATSize() const { return miniFATSectors_.size() * entriesPerSector(); }
    // The entry at `index`; 0xFFFFFFFF for an index at or beyond miniFATSize().
    [[nodiscard]] std::uint32_t miniFATEntry(std::size_t index) const;
    // The whole MiniFAT as a copy (miniFATSize() entries).
    [[nodiscard]] std::vector<std::uint32_t> miniFAT() const;
    // The sectors holding the MiniFAT, in chain order.
    const std::vector<std::uint32_t>& miniFATSectors() const { return miniFATSectors_; }
    const std::vector<std::uint32_t>& dirFATChain() const { return dirFATChain_; }
    const std::vector<std::uint32_t>& miniStreamChain() const { return miniStreamChain_; }
    const std::vector<DirEntry>& dirEntries() const { return dirEntries_; }
    DiagnosticsSink* diagnostics() const { return diagnostics_; }

private:
    template <typename Table>
    static std::vector<std::uint32_t> walkNamedChain(
        const Table& table, std::uint32_t start, const std::string& name, DiagnosticsSink* diagnostics);
    std::size_t entriesPerSector() const { return static_cast<std::size_t>(sectorSize_) / 4; }
    void open(const std::filesystem::path& path);
    void prepareChildIndex();
    // The index of an entry's children, one ID per name, in childIDs_: a
    // plain list, or for many children an open-addressed table by name tag
    // (free slots DirEntry::noID). None for a sibling tree of a few nodes.
    void buildChildIndex(const DirEntry& entry) const;
    // The entry's child link (DirEntry::noID for none); a stream's is read
    // from its record, since links_ holds its start sector instead.
    std::uint32_t firstChild(const DirEntry& entry) const;
    // Every ID reachable through the sibling links under `childID`, in the
    // order children() visits them, bounded as it is.
    void visitSiblingTree(std::uint32_t childID, std::vector<std::uint32_t>& visited) const;
    // childID() by walking the sibling tree, without the index.
    std::optional<std::uint32_t> searchChildren(const DirEntry& entry, std::string_view name) const;
    // entryName(dirID) == name, for a tag computed from `name`.
    bool nameIs(std::uint32_t dirID, std::string_view name, std::uint32_t tag) const {
        return links_[dirID].nameTag == tag && entryName(dirID) == name;
    }
    bool record(const std::string& code, const std::string& at, const std::string& message,
                const std::map<std::string, std::string>& detail) const;

    std::shared_ptr<const MappedFile> data_;
    int sectorSize_ = 0;
    int miniSectorSize_ = 0;
    std::uint32_t miniStreamCutoff_ = 0;
    std::uint32_t dirSectorStart_ = 0;
    std::uint32_t dirSectorCountHeader_ = 0;
    std::uint32_t fatSectorCountHeader_ = 0;
    std::uint32_t miniFATSectorStart_ = 0;
    std::uint32_t miniFATSectorCount_ = 0;
    std::uint32_t difatSectorStart_ = 0;
    std::uint32_t difatSectorCount_ = 0;
    std::vector<std::uint32_t> inlineDIFAT_;
    FATTable fat_;
    std::vector<std::uint32_t> miniFATSectors_;
    std::vector<std::uint32_t> dirFATChain_;
    std::vector<std::uint32_t> miniStreamChain_;
    std::vector<DirEntry> dirEntries_;
    // Per directory ID, what the child searches read, copied from the record
    // at the open: searches then never go back to the 128-byte records, and
    // a name is compared only when its tag matches.
    struct DirLinks {
        std::uint32_t left = DirEntry::noID;
        std::uint32_t right = DirEntry::noID;
        std::uint32_t childOrStart = DirEntry::noID; // a stream's start sector, any other entry's child link
        std::uint32_t nameTag = 0; // a hash of entryName(), its length in nameLengthBits
        std::uint32_t nameAt = 0;  // where entryName() is kept: see nameChunks_
    };
    std::vector<DirLinks> links_;
    std::vector<std::array<std::uint8_t, 16>> clsids_;
    // Per directory ID, a stream's size for streamBytesInPlace();
    // largeStreamSize: read the record's.
    static constexpr std::uint32_t largeStreamSize = 0xFFFFFFFFu;
    std::vector<std::uint32_t> streamSizes_;
    mutable std::unordered_map<std::uint32_t, ChildrenTable> childrenCache_;

    // Directory names, decoded once at the open: an entry's name is the
    // length in its tag's low bits of bytes at its nameAt (a chunk of
    // nameChunks_ in the high bits, an offset in it in the low ones). A name
    // met a little earlier ("properties" under every object) is kept once.
    static constexpr unsigned nameChunkShift = 16;
    static constexpr std::size_t nameChunkBytes = std::size_t{1} << nameChunkShift;
    std::vector<std::unique_ptr<char[]>> nameChunks_;
    std::size_t nameChunkUsed_ = 0;
    // The names kept last at the open, by the high bits of their tags.
    struct RecentNames {
        struct Slot {
            std::uint32_t tag = 0; // 0: none (a kept name's tag holds its length)
            std::uint32_t at = 0;
        };
        Slot slots[256];
    };
    // Where the decoded `name` (zeros after it up to a multiple of 8 bytes)
    // is kept: a copy in the last chunk, or the same name kept just before.
    std::uint32_t keepName(RecentNames& recent, const char* name, std::size_t length, std::uint32_t tag);
    const char* entryNameAt(std::uint32_t at, std::size_t length) const {
        return length == 0 ? "" : nameChunks_[at >> nameChunkShift].get() + (at & (nameChunkBytes - 1));
    }

    // What childID() keeps per directory ID.
    enum class ChildIndex : std::uint8_t {
        none,      // never asked
        askedOnce, // asked once, answered by a walk of the sibling tree
        walked,    // a sibling tree of a few nodes: every question walks it
        list,      // childIDs_[begin, begin + count)
        hashed,    // a table of childIDs_[begin - 1] slots from begin
    };
    // One per directory slot: kept to 8 bytes.
    struct ChildSpan {
        std::uint32_t begin = 0;
        std::uint8_t count = 0; // a plain list's length
        ChildIndex kind = ChildIndex::none;
    };
    static_assert(sizeof(ChildSpan) == 8);
    mutable std::vector<ChildSpan> childSpans_;
    mutable std::vector<std::uint32_t> childIDs_;
    // Reused by each build of the child index, which never nests.
    mutable std::vector<std::uint32_t> siblingScratch_;
    mutable std::vector<std::uint32_t> visitScratch_;
    mutable std::vector<std::uint32_t> tableScratch_;
    DiagnosticsSink* diagnostics_ = nullptr;
};

} // namespace keelson
