/*
 * Lays out a compound file: it hands out sectors, mini sectors and directory entries, keeps the
 * tables that chain them, and writes those tables out. A path is resolved to a placement through a
 * hash index of parent and name, from which an entry is created or a stream opened. Allocation
 * pops a free list and, when that is empty, grows the matching table by one sector and tries
 * again. Stream data passes through gatherPiece and flushGathered, which can carry table sectors
 * along; flags record which FAT and DIFAT sectors were written that way, and changing one clears
 * its flag. close trims the mini stream and writes whatever is still outstanding, so it must come
 * last.
 */
#include "KeelsonWrite/CFBWriteFile.h"

#include "KeelsonWrite/CFBSectorValues.h"
#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/CFBWriteStream.h"
#include "KeelsonWrite/LittleEndianStore.h"
#include "Keelson/storage/Log.h"

#include <algorithm>

#include <fmt/format.h>

namespace keelsonwrite {

namespace {

// The sector holding the file's last 256 bytes below 2 GiB, reserved for range locks
// in files with 4096-byte sectors.
constexpr std::uint32_t rangeLockSector = 0x7FFFE;
// The fields before these slots take 76 bytes, and 109 slots of 4 bytes bring the header to 512.
constexpr std::size_t headerDIFATCount = 109;

constexpr std::array<std::uint8_t, 16> aafCLSID512 = {
    0x41, 0x41, 0x46, 0x42, 0x0D, 0x00, 0x4F, 0x4D, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0xFF};
constexpr std::array<std::uint8_t, 16> aafCLSID4096 = {
    0x01, 0x02, 0x01, 0x0D, 0x00, 0x02, 0x00, 0x00, 0x06, 0x0E, 0x2B, 0x34, 0x03, 0x02, 0x01, 0x01};
constexpr std::array<std::uint8_t, 16> aafRootCLSID = {
    0xA5, 0x98, 0xB3, 0xB3, 0x90, 0x1C, 0xD4, 0x11, 0x80, 0x53, 0x08, 0x00, 0x36, 0x21, 0x08, 0x04};

// Calls `visit` with each non-empty piece of a "/"-separated path, in order;
// stops early when it returns false.
template <class Visit> void forEachPiece(std::string_view path, Visit&& visit)
{
    std::size_t start = 0;
    // `<=` lets start equal the size after a trailing slash; that last round finds an empty piece
    // and ends. "/a//b/" visits "a" and "b".
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start && !visit(path.substr(start, end - start)))
            return;
        if (slash == std::string_view::npos)
            return;
        start = slash + 1;
    }
}

// The pieces before the last, joined by "/" (for error texts).
std::string parentPathText(std::string_view path)
{
    std::vector<std::string_view> pieces;
    forEachPiece(path, [&](std::string_view piece) {
        pieces.push_back(piece);
        return true;
    });
    std::string text;
    // Stops before the last piece: "a/b/c" gives "a/b", and a single piece gives an empty text.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (i > 0)
            text += '/';
        text += pieces[i];
    }
    return text;
}

} // namespace

std::shared_ptr<CFBWriteFile> CFBWriteFile::create(const std::filesystem::path& path, std::int64_t sectorSize)
{
    if (sectorSize != 512 && sectorSize != 4096)
        throw CFBWriteError::invalidArgument(fmt::format("sector size must be 512 or 4096, got {}", sectorSize));
    // Shared ownership from the start, because opening a stream or closing the file calls
    // shared_from_this.
    return std::shared_ptr<CFBWriteFile>(new CFBWriteFile(path, sectorSize));
}

// Sets up the smallest valid layout in memory, then writes it: sector 0 for the directory, sector
// 1 for the FAT, and one FAT block of 128 or 1024 entries describing both.
CFBWriteFile::CFBWriteFile(const std::filesystem::path& path, std::int64_t sectorSize)
    : io_(path)
    , frontier_(io_, 0) // from the header on: a metadata file is written whole at close
    , sectorSize_(sectorSize)
    , majorVersion_(sectorSize == 512 ? 3 : 4)
    , difatSectorStart_(ENDOFCHAIN)
    , minifatSectorStart_(ENDOFCHAIN)
{
    const auto perSector = static_cast<std::uint32_t>(sectorSize_ / 4);
    headerCLSID = sectorSize_ == 512 ? aafCLSID512 : aafCLSID4096;

    fat_.assign(perSector, FREESECT);
    fat_[0] = ENDOFCHAIN; // the directory's first sector
    fat_[1] = FATSECT;
    // The range excludes its end: sectors 2 up to perSector - 1 are free.
    fatFreeList_.addFresh(2, perSector);
    difat_.push_back(std::vector<std::uint32_t>(headerDIFATCount, FREESECT));
    difat_[0][0] = 1;
    // Holds the FAT sectors by block number, in step with the DIFAT slots, for the lookup in
    // tableSectorAt.
    fatSectors_.push_back(1);
    dirFatChain_.push_back(0);

    root_ = &entrySlot(0).emplace(*this, 0);
    root_->setName("Root Entry");
    root_->setObjectType(CFBWriteDirEntry::ObjectType::rootStorage);
    root_->setCLSID(aafRootCLSID);

    // Header, directory sector 0 and FAT sector 1 are contiguous: one pending run.
    writeHeader();
    // The root's 128 bytes fill the first slot; the remaining slots of the sector are zero.
    std::vector<std::uint8_t> directory(static_cast<std::size_t>(sectorSize_), 0);
    std::copy(root_->data().begin(), root_->data().end(), directory.begin());
    writeAt(sectorOffset(0), directory);
    writeFAT();
}

CFBWriteFile::~CFBWriteFile() = default;

std::uint64_t CFBWriteFile::sectorOffset(std::uint32_t sector) const noexcept
{
    // The header takes a whole sector in front of sector 0, hence the + 1: with 512-byte sectors,
    // sector 1 starts at 1024. Widening first keeps the product from overflowing 32 bits.
    return (static_cast<std::uint64_t>(sector) + 1) * static_cast<std::uint64_t>(sectorSize_);
}

// Null covers both a number beyond the last chunk and a slot without an entry.
CFBWriteDirEntry* CFBWriteFile::entryByNumber(std::uint32_t number) const noexcept
{
    const std::size_t chunk = number / entriesPerChunk;
    if (chunk >= entryChunks_.size())
        return nullptr;
    std::optional<CFBWriteDirEntry>& slot = (*entryChunks_[chunk])[number % entriesPerChunk];
    return slot ? &*slot : nullptr;
}

// Adds chunks until the number is covered. Growing the outer list moves pointers to chunks, not
// the entries, and the sibling links rely on those staying where they are.
std::optional<CFBWriteDirEntry>& CFBWriteFile::entrySlot(std::uint32_t number)
{
    const std::size_t chunk = number / entriesPerChunk;
    while (entryChunks_.size() <= chunk)
        entryChunks_.push_back(std::make_unique<EntryChunk>(entriesPerChunk));
    return (*entryChunks_[chunk])[number % entriesPerChunk];
}

// Adds the child to an open-addressing hash table. The child must already have its parent number
// and name, since lookups compare both through the entry.
void CFBWriteFile::registerChild(const CFBWriteDirEntry& parent, const CFBWriteDirEntry& child)
{
    if (!parent.dirID() || !child.dirID())
        return;
    const std::string_view name = child.nameView();
    const std::uint32_t hash = childHash(*parent.dirID(), name);
    // An empty table grows to 1024 slots at the first child; the 513th makes it 2048, as 513 * 2
    // exceeds 1024. Sizes stay powers of two, which the mask below needs.
    if ((childCount_ + 1) * 2 > childSlots_.size()) {
        // Keep the table at most half full: probes stay short.
        decltype(childSlots_) old(std::max<std::size_t>(1024, childSlots_.size() * 2));
        old.swap(childSlots_);
        const std::size_t mask = childSlots_.size() - 1;
        for (const ChildSlot& slot : old) {
            if (slot.number == NOSTREAM)
                continue;
            // The stored hash is enough to move a slot; names need no comparison because the old
            // table held no pair twice.
            std::size_t i = slot.hash & mask;
            while (childSlots_[i].number != NOSTREAM)
                i = (i + 1) & mask;
            childSlots_[i] = slot;
        }
    }
    ChildSlot* slot = findChildSlot(*parent.dirID(), name, hash);
    // A pair already present is overwritten and must not be counted again.
    if (slot->number == NOSTREAM)
        ++childCount_;
    *slot = ChildSlot {*child.dirID(), hash};
}

std::uint32_t CFBWriteFile::childHash(std::uint32_t parent, std::string_view name) noexcept
{
    // FNV-1a over the parent number and the name's bytes.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    const auto mix = [&hash](std::uint8_t byte) { hash = (hash ^ byte) * 0x100000001B3ull; };
    // Mixing in the parent number keeps equal names in different storages apart.
    for (int i = 0; i < 4; ++i)
        mix(static_cast<std::uint8_t>(parent >> (8 * i)));
    for (const char c : name)
        mix(static_cast<std::uint8_t>(c));
    // The table index uses the low bits, so the upper half is folded into them.
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// The slot holding (parent, name), or the empty slot where it would go. The
// table is never full.
CFBWriteFile::ChildSlot* CFBWriteFile::findChildSlot(std::uint32_t parent, std::string_view name, std::uint32_t hash)
{
    // Needs a table with slots, since the mask of an empty one would be meaningless; `child` tests
    // for that and registerChild grows first.
    const std::size_t mask = childSlots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        ChildSlot& slot = childSlots_[i];
        if (slot.number == NOSTREAM)
            return &slot;
        // Equal hashes can belong to different pairs, so the entry's parent and name decide. The
        // cheap hash test spares most of these lookups.
        if (slot.hash == hash) {
            const CFBWriteDirEntry* existing = entryByNumber(slot.number);
            if (existing != nullptr && existing->parentID() == parent && existing->nameView() == name)
                return &slot;
        }
    }
}

CFBWriteDirEntry* CFBWriteFile::child(std::uint32_t parent, std::string_view name) const
{
    if (childSlots_.empty())
        return nullptr;
    // The cast is needed because the finder returns a writable slot; nothing is changed here.
    const ChildSlot* slot = const_cast<CFBWriteFile*>(this)->findChildSlot(parent, name, childHash(parent, name));
    return slot->number == NOSTREAM ? nullptr : entryByNumber(slot->number);
}

// --- Path resolution and entries -----------------------------------------------------

CFBWriteFile::Placement CFBWriteFile::place(std::string_view path) const
{
    // Resolves a piece once the next one is seen, so the last piece remains as the name to find or
    // create. For "A/B/C", visiting B looks up A, visiting C looks up B, and C is looked up after
    // the loop.
    Placement placement;
    CFBWriteDirEntry* current = root_;
    std::string_view previous;
    bool any = false;
    forEachPiece(path, [&](std::string_view piece) {
        if (any) {
            current = child(*current->dirID(), previous);
            if (current == nullptr)
                return false;
        }
        previous = piece;
        any = true;
        return true;
    });
    // An empty path, or one of slashes alone, means the root.
    if (!any) {
        placement.existing = root_;
        return placement;
    }
    placement.name = previous;
    // A storage on the way is missing. The placement then has no parent, and its name is the
    // missing piece rather than the last one, so the name must not be used.
    if (current == nullptr)
        return placement;
    placement.parent = current;
    placement.existing = child(*current->dirID(), previous);
    return placement;
}

// Skips the path walk for a caller that has the parent. The name is taken whole, so a "/" in it
// does not separate pieces.
CFBWriteFile::Placement CFBWriteFile::placeChild(CFBWriteDirEntry& parent, std::string_view name) const
{
    Placement placement;
    placement.parent = &parent;
    placement.name = name;
    placement.existing = parent.dirID() ? child(*parent.dirID(), name) : nullptr;
    return placement;
}

CFBWriteDirEntry* CFBWriteFile::entry(std::string_view path) const
{
    return place(path).existing;
}

CFBWriteDirEntry& CFBWriteFile::addEntry(std::string_view path, CFBWriteDirEntry::ObjectType type,
    std::optional<std::span<const std::uint8_t, 16>> clsid)
{
    if (!isOpen_)
        throw CFBWriteError::invalidArgument("file is closed");
    if (type != CFBWriteDirEntry::ObjectType::storage && type != CFBWriteDirEntry::ObjectType::stream)
        throw CFBWriteError::invalidArgument(
            fmt::format("object type must be storage or stream, got {}", static_cast<unsigned>(type)));
    return createEntry(place(path), path, type, clsid);
}

// Like addEntry with a known parent; `path` serves error texts and does not affect where the entry
// goes.
CFBWriteDirEntry& CFBWriteFile::addChildEntry(CFBWriteDirEntry& parent, std::string_view name, std::string_view path,
    CFBWriteDirEntry::ObjectType type, std::optional<std::span<const std::uint8_t, 16>> clsid)
{
    if (!isOpen_)
        throw CFBWriteError::invalidArgument("file is closed");
    if (type != CFBWriteDirEntry::ObjectType::storage && type != CFBWriteDirEntry::ObjectType::stream)
        throw CFBWriteError::invalidArgument(
            fmt::format("object type must be storage or stream, got {}", static_cast<unsigned>(type)));
    return createEntry(placeChild(parent, name), path, type, clsid);
}

// Refuses in the order existing entry, missing parent, parent that is no storage, bad name, and
// takes a directory number after that, so these refusals change nothing.
CFBWriteDirEntry& CFBWriteFile::createEntry(const Placement& placement, std::string_view path,
    CFBWriteDirEntry::ObjectType type, std::optional<std::span<const std::uint8_t, 16>> clsid)
{
    if (placement.existing != nullptr)
        throw CFBWriteError::alreadyExists(std::string(path));
    CFBWriteDirEntry* parent = placement.parent;
    if (parent == nullptr)
        throw CFBWriteError::notFound("parent dirname does not exist: /" + parentPathText(path));
    if (parent->objectType() != CFBWriteDirEntry::ObjectType::storage
        && parent->objectType() != CFBWriteDirEntry::ObjectType::rootStorage)
        throw CFBWriteError::invalidArgument("cannot add entry to non-storage type at /" + parentPathText(path));

    const std::string name(placement.name);
    // Name refused before a number is spent on it.
    CFBWriteDirEntry::checkName(name);

    const std::uint32_t number = allocateDirEntry();
    CFBWriteDirEntry& added = entrySlot(number).emplace(*this, number);
    // The name and type must be set before addChild, which sorts and indexes the entry by its
    // name.
    added.setName(name);
    added.setObjectType(type);
    if (clsid)
        added.setCLSID(*clsid);
    parent->addChild(added);
    return added;
}

CFBWriteStream CFBWriteFile::openStream(std::string_view path)
{
    if (!isOpen_)
        throw CFBWriteError::invalidArgument("file is closed");
    return openPlaced(place(path), path);
}

CFBWriteStream CFBWriteFile::openChildStream(CFBWriteDirEntry& parent, std::string_view name, std::string_view path)
{
    if (!isOpen_)
        throw CFBWriteError::invalidArgument("file is closed");
    return openPlaced(placeChild(parent, name), path);
}

// Opens the stream at the placement or creates it when nothing is there; an existing storage is
// refused.
CFBWriteStream CFBWriteFile::openPlaced(const Placement& placement, std::string_view path)
{
    if (CFBWriteDirEntry* existing = placement.existing) {
        if (existing->objectType() != CFBWriteDirEntry::ObjectType::stream)
            throw CFBWriteError::invalidArgument("can only open stream-type entries: " + std::string(path));
        return CFBWriteStream(shared_from_this(), *existing);
    }
    CFBWriteDirEntry& created = createEntry(placement, path, CFBWriteDirEntry::ObjectType::stream, std::nullopt);
    return CFBWriteStream(shared_from_this(), created);
}

// Takes a free number, or adds a directory sector and retries. With 512-byte sectors one holds 4
// entries, so the second sector (d = 1) brings numbers 4 to 7.
std::uint32_t CFBWriteFile::allocateDirEntry()
{
    const auto perSector = static_cast<std::uint64_t>(sectorSize_ / 128);
    while (true) {
        if (const auto n = dirFreeList_.pop())
            return *n;
        const std::uint64_t d = dirFatChain_.size();
        const std::uint64_t last = (d + 1) * perSector - 1;
        // Checked before the sector is appended, so reaching the limit leaves the chain as it was.
        if (last > MAXREGSECT)
            throw CFBWriteError::limitExceeded("directory entry numbers exhausted");
        const std::uint32_t s = appendSector(dirFatChain_.back(), false);
        dirFatChain_.push_back(s);
        ++dirSectorCount_;
        dirFreeList_.addFresh(static_cast<std::uint32_t>(d * perSector), static_cast<std::uint32_t>(last + 1));
    }
}

// --- Sectors and tables ----------------------------------------------------------------

std::optional<std::uint32_t> CFBWriteFile::findFreeDIFATSlot() const
{
    // Returns a flat slot index: page 0 holds 0..108, page k its first perPage-1 entries.
    std::uint32_t base = 0;
    // The last entry of a page after the first links to the next page and is no slot, hence the -
    // 1.
    for (std::size_t page = 0; page < difat_.size(); ++page) {
        const std::size_t usable = page == 0 ? difat_[0].size() : difat_[page].size() - 1;
        // Slots are filled in order and never freed, so only the last non-full page
        // can hold one; earlier pages are skipped by their last slot.
        if (usable > 0 && difat_[page][usable - 1] != FREESECT) {
            base += static_cast<std::uint32_t>(usable);
            continue;
        }
        for (std::size_t i = 0; i < usable; ++i) {
            if (difat_[page][i] == FREESECT)
                return base + static_cast<std::uint32_t>(i);
        }
        base += static_cast<std::uint32_t>(usable);
    }
    return std::nullopt;
}

// Turns the flat index back into a table position. With 512-byte sectors slot 108 is the last in
// page 0, 109 the first in page 1 and 236 the first in page 2. Null means no slot was given or it
// lies past the last page.
std::uint32_t* CFBWriteFile::difatSlot(std::optional<std::uint32_t> slot)
{
    if (!slot)
        return nullptr;
    std::uint32_t remaining = *slot;
    for (std::size_t page = 0; page < difat_.size(); ++page) {
        const std::size_t usable = page == 0 ? difat_[0].size() : difat_[page].size() - 1;
        if (remaining < usable)
            return &difat_[page][remaining];
        remaining -= static_cast<std::uint32_t>(usable);
    }
    return nullptr;
}

// Returns a sector whose FAT entry still says free. The caller must set that entry, or close would
// treat the sector as unused when it looks for the end of the file.
std::uint32_t CFBWriteFile::allocateSector()
{
    const auto perSector = static_cast<std::uint64_t>(sectorSize_ / 4);
    while (true) {
        if (const auto n = fatFreeList_.pop()) {
            // A listed sector that the table shows as used means the two disagree; handing it out
            // would overwrite data.
            if (*n >= fat_.size() || fat_[*n] != FREESECT)
                throw CFBWriteError::treeCorrupt(fmt::format("freelist sector {} not free", *n));
            // With 4096-byte sectors this one starts at (0x7FFFE + 1) * 4096 = 0x7FFFF000, the
            // last 4096 bytes below 2 GiB. Marking it as a chain end keeps it from being given
            // out.
            if (sectorSize_ == 4096 && *n == rangeLockSector) {
                setFAT(*n, ENDOFCHAIN);
                keelson::Log::info("write", "range lock sector in fat freelist, marking ENDOFCHAIN");
                continue;
            }
            return *n;
        }

        // The FAT grows by one sector, which describes itself and the next perSector-1.
        const std::uint64_t first = fat_.size();
        if (first + perSector - 1 > MAXREGSECT)
            throw CFBWriteError::limitExceeded("sector numbers exhausted");
        const auto f = static_cast<std::uint32_t>(first);
        std::optional<std::uint32_t> difatSector;
        auto slot = findFreeDIFATSlot();
        // The DIFAT is full, so its next page takes the sector after the new FAT sector. With
        // 512-byte sectors that first happens at block 109: FAT sector 13952, DIFAT sector 13953.
        if (!slot) {
            difatSector = f + 1;
            if (difatSectorCount_ == 0)
                difatSectorStart_ = *difatSector;
            else {
                // The former last page gets its link to the new one and must be written again if
                // it already was.
                difat_.back().back() = *difatSector;
                difatPageChanged(difat_.size() - 1);
            }
            ++difatSectorCount_;
            difat_.push_back(std::vector<std::uint32_t>(static_cast<std::size_t>(perSector), FREESECT));
            difat_.back().back() = ENDOFCHAIN;
            // Appended in ascending order, which the binary search in tableSectorAt needs.
            difatSectors_.push_back(*difatSector);
            slot = findFreeDIFATSlot();
            if (!slot)
                throw CFBWriteError::treeCorrupt("no DIFAT slot after growth");
        }
        *difatSlot(slot) = f;
        difatPageChanged(difatPageOfSlot(*slot));
        fatSectors_.push_back(f);
        // The table must grow before the marks below, because setFAT indexes without a bounds
        // check.
        fat_.resize(static_cast<std::size_t>(first + perSector), FREESECT);
        // With 4096-byte sectors this holds for the block starting at 523264, which ends at 524287
        // and so covers 524286.
        const bool excludesRangeLock = sectorSize_ == 4096 && first <= rangeLockSector && rangeLockSector < first + perSector;
        if (excludesRangeLock)
            setFAT(rangeLockSector, ENDOFCHAIN);
        // The new range is free but for the sectors taken above (ascending).
        std::uint64_t from = first;
        // Splits the new range around the taken sectors. For 13952 and 13953 the two pieces before
        // them are empty, and 13954 to 14079 become free after the loop. Sectors not taken are
        // empty optionals and are skipped.
        for (const std::optional<std::uint64_t>& taken : {std::optional<std::uint64_t>(f), std::optional<std::uint64_t>(difatSector),
                 excludesRangeLock ? std::optional<std::uint64_t>(rangeLockSector) : std::nullopt}) {
            if (!taken || *taken < from)
                continue;
            fatFreeList_.addFresh(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(*taken));
            from = *taken + 1;
        }
        fatFreeList_.addFresh(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(first + perSector));
        // The new sectors are marked last; the loop then returns to the free list, which now has
        // entries.
        setFAT(f, FATSECT);
        ++fatSectorCount_;
        if (difatSector)
            setFAT(*difatSector, DIFSECT);
    }
}

// Takes a free mini sector, or adds a MiniFAT sector and retries. As in allocateSector, the
// returned entry still reads free and the caller has to mark it.
std::uint32_t CFBWriteFile::allocateMiniSector()
{
    const auto perSector = static_cast<std::uint64_t>(sectorSize_ / 4);
    const auto miniPerSector = static_cast<std::uint64_t>(sectorSize_) / miniSectorSize;
    while (true) {
        if (const auto m = minifatFreeList_.pop()) {
            if (*m >= minifat_.size() || minifat_[*m] != FREESECT)
                throw CFBWriteError::treeCorrupt(fmt::format("minifat freelist {} not free", *m));
            // Mini sectors are handed out ascending, so this grows at most once.
            while (*m >= miniPerSector * miniStreamChain_.size())
                growMiniStream();
            return *m;
        }
        const std::uint64_t first = minifat_.size();
        if (first + perSector - 1 > MAXREGSECT)
            throw CFBWriteError::limitExceeded("mini sector numbers exhausted");
        // Allocated before the MiniFAT grows, so a failure here leaves that table unchanged.
        const std::uint32_t s = allocateSector();
        minifat_.resize(static_cast<std::size_t>(first + perSector), FREESECT);
        minifatFreeList_.addFresh(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(first + perSector));
        // The first MiniFAT sector is named by the header, later ones by the FAT entry of their
        // predecessor.
        if (minifatSectorCount_ == 0) {
            minifatSectorStart_ = s;
            minifatSectorCount_ = 1;
        } else {
            setFAT(minifatChain_.back(), s);
            ++minifatSectorCount_;
        }
        minifatChain_.push_back(s);
        setFAT(s, ENDOFCHAIN);
    }
}

// The mini stream is an ordinary FAT chain whose first sector is recorded in the root entry.
void CFBWriteFile::growMiniStream()
{
    const std::uint32_t s = allocateSector();
    if (miniStreamChain_.empty())
        root_->setStartingSector(s);
    else
        setFAT(miniStreamChain_.back(), s);
    miniStreamChain_.push_back(s);
    setFAT(s, ENDOFCHAIN);
}

std::vector<std::uint32_t> CFBWriteFile::chain(std::optional<std::uint32_t> start, bool mini) const
{
    std::vector<std::uint32_t> numbers;
    // Covers the special values from DIFSECT up: no start, or a start that names no sector, is an
    // empty chain.
    if (!start || *start > 0xFFFFFFFBu)
        return numbers;
    const CFBSectorTable& table = mini ? minifat_ : fat_;
    const char* tableName = mini ? "MINIFAT" : "FAT";
    std::uint32_t n = *start;
    while (true) {
        // Also catches a chain that runs into a free or special entry, since those values lie
        // beyond the table.
        if (n >= table.size())
            throw CFBWriteError::treeCorrupt(fmt::format("{} chain at {} leaves its table at {}", tableName, *start, n));
        numbers.push_back(n);
        // A chain cannot hold more sectors than its table, so a longer one has come round to
        // itself.
        if (numbers.size() > table.size())
            throw CFBWriteError::treeCorrupt(fmt::format("cyclic {} chain at {}", tableName, *start));
        const std::uint32_t next = table[n];
        if (next == ENDOFCHAIN)
            return numbers;
        n = next;
    }
}

// Adds one sector at the end of the chain that contains `after`, or starts a new chain when none
// is given. `after` need not be the last sector.
std::uint32_t CFBWriteFile::appendSector(std::optional<std::uint32_t> after, bool mini)
{
    const std::uint32_t created = mini ? allocateMiniSector() : allocateSector();
    const CFBSectorTable& table = mini ? minifat_ : fat_;
    if (after && *after < table.size() && table[*after] == ENDOFCHAIN) {
        // `after` ends its chain (the usual case: a stream growing at its
        // end), so the walk below would find just `after`.
        setTableEntry(*after, created, mini);
    } else if (after) {
        const auto existing = chain(after, mini);
        if (existing.empty())
            throw CFBWriteError::treeCorrupt(fmt::format("empty chain from {}", *after));
        setTableEntry(existing.back(), created, mini);
    }
    // Allocation left the entry free, so the new end is marked here.
    setTableEntry(created, ENDOFCHAIN, mini);
    return created;
}

// Collects the whole chain before changing the table, because freeing an entry erases the link to
// the next.
void CFBWriteFile::freeChain(std::optional<std::uint32_t> start, bool mini)
{
    std::vector<std::uint32_t> numbers;
    try {
        numbers = chain(start, mini);
    } catch (const CFBWriteError&) {
        numbers.clear(); // a broken chain frees nothing
    }
    CFBSectorFreeList& freeList = mini ? minifatFreeList_ : fatFreeList_;
    for (const std::uint32_t n : numbers) {
        // chain has checked that the numbers lie inside the table, so the unchecked store is
        // enough.
        storeTableEntry(n, FREESECT, mini);
        freeList.recycled.push_back(n);
    }
}

// The bounds-checked way to set an entry; storeTableEntry and setFAT leave that to their callers.
void CFBWriteFile::setTableEntry(std::uint32_t number, std::uint32_t value, bool mini)
{
    const CFBSectorTable& table = mini ? minifat_ : fat_;
    if (number >= table.size())
        throw CFBWriteError::treeCorrupt(fmt::format("{} entry {} outside its table", mini ? "MINIFAT" : "FAT", number));
    storeTableEntry(number, value, mini);
}

// FAT changes go through here so that a block already written with stream data is written again at
// close. With 512-byte sectors, entry 130 clears the flag of block 1; a block past the end of the
// flags counts as unwritten anyway.
void CFBWriteFile::setFAT(std::uint32_t number, std::uint32_t value) noexcept
{
    fat_[number] = value;
    const std::size_t block = number / static_cast<std::size_t>(sectorSize_ / 4);
    if (block < fatBlockWritten_.size())
        fatBlockWritten_[block] = false;
}

void CFBWriteFile::storeTableEntry(std::uint32_t number, std::uint32_t value, bool mini) noexcept
{
    if (mini)
        minifat_[number] = value;
    else
        setFAT(number, value);
}

void CFBWriteFile::difatPageChanged(std::size_t page) noexcept
{
    if (page < difatPageWritten_.size())
        difatPageWritten_[page] = false;
}

std::size_t CFBWriteFile::difatPageOfSlot(std::uint32_t slot) const noexcept
{
    if (slot < headerDIFATCount)
        return 0;
    // Pages after the first hold 127 or 1023 slots. With 127, slots 109 to 235 belong to page 1
    // and slot 236 to page 2.
    return 1 + (slot - headerDIFATCount) / static_cast<std::size_t>(sectorSize_ / 4 - 1);
}

// Tells which FAT block or DIFAT page a sector holds, or nullopt if it holds neither. With
// 512-byte sectors, sector 256 is block 256 / 128 = 2.
std::optional<CFBWriteFile::TableSector> CFBWriteFile::tableSectorAt(std::uint32_t sector) const noexcept
{
    if (sector >= fat_.size())
        return std::nullopt;
    if (fat_[sector] == FATSECT) {
        // Block k > 0 is made in the first sector it describes; block 0 sits in sector 1.
        const std::size_t block = sector == 1 ? 0 : sector / static_cast<std::size_t>(sectorSize_ / 4);
        // Confirms the computed block against the recorded sector before it is trusted.
        if (block < fatSectors_.size() && fatSectors_[block] == sector)
            return TableSector{true, block};
        return std::nullopt;
    }
    if (fat_[sector] == DIFSECT) {
        const auto at = std::lower_bound(difatSectors_.begin(), difatSectors_.end(), sector);
        // Page 0 lies in the header, so the first DIFAT sector holds page 1.
        if (at != difatSectors_.end() && *at == sector)
            return TableSector{false, static_cast<std::size_t>(at - difatSectors_.begin()) + 1};
    }
    return std::nullopt;
}

// Collects adjoining pieces into one run and writes the run when the next piece does not continue
// it. The bytes are referenced, not copied, so the caller must keep them unchanged until the run
// is flushed.
void CFBWriteFile::gatherPiece(std::uint64_t offset, std::span<const std::uint8_t> bytes, bool bridgeTables)
{
    if (bytes.empty())
        return;
    if (!gatherParts_.empty() && offset != gatherEnd_) {
        // Up to a few table sectors between the pieces join the run.
        constexpr std::uint64_t bridgeLimit = 4;
        const auto z = static_cast<std::uint64_t>(sectorSize_);
        bool bridged = false;
        // A gap can be bridged if it lies ahead, consists of whole sectors and has at most four of
        // them.
        if (bridgeTables && offset > gatherEnd_ && gatherEnd_ % z == 0 && (offset - gatherEnd_) % z == 0
            && (offset - gatherEnd_) / z <= bridgeLimit) {
            const std::size_t mark = gatherParts_.size();
            bridged = true;
            for (std::uint64_t at = gatherEnd_; at < offset; at += z) {
                // Reverses sectorOffset. With 512-byte sectors a run ending after sector 127 stops
                // at 66048, and 66048 / 512 - 1 = 128, the sector of FAT block 1.
                const auto table = tableSectorAt(static_cast<std::uint32_t>(at / z - 1));
                if (!table) {
                    bridged = false;
                    break;
                }
                gatherParts_.push_back(GatherPart{{}, table});
            }
            // One sector in the gap is no table, so the table parts added so far are taken back
            // and the run is written as it stood.
            if (!bridged)
                gatherParts_.resize(mark);
        }
        if (!bridged)
            flushGathered();
    }
    if (gatherParts_.empty()) {
        gatherStart_ = offset;
    } else if (!gatherParts_.back().table && gatherParts_.back().bytes.data() + gatherParts_.back().bytes.size() == bytes.data()) {
        // The bytes also follow on in memory, so the last span is extended and the write gets
        // fewer spans.
        gatherParts_.back().bytes = {gatherParts_.back().bytes.data(), gatherParts_.back().bytes.size() + bytes.size()};
        gatherEnd_ = offset + bytes.size();
        return;
    }
    gatherParts_.push_back(GatherPart{bytes, std::nullopt});
    gatherEnd_ = offset + bytes.size();
}

// Writes the pending run in one call. Table parts get their contents now, not when they were
// bridged, so changes made in between are included.
void CFBWriteFile::flushGathered()
{
    if (gatherParts_.empty())
        return;
    const auto z = static_cast<std::size_t>(sectorSize_);
    gatherImages_.clear();
    // Encodes the tables completely before making spans, because appending can move the buffer the
    // spans point into.
    for (const GatherPart& part : gatherParts_) {
        if (!part.table)
            continue;
        const std::uint32_t* values = part.table->fat ? fat_.data() + part.table->index * (z / 4)
                                                      : difat_[part.table->index].data();
        for (std::size_t i = 0; i < z / 4; ++i)
            appendUInt32LE(values[i], gatherImages_);
    }
    gatherSpans_.clear();
    std::size_t image = 0;
    for (const GatherPart& part : gatherParts_) {
        if (part.table) {
            gatherSpans_.emplace_back(gatherImages_.data() + image, z);
            image += z;
        } else {
            gatherSpans_.push_back(part.bytes);
        }
    }
    const std::uint64_t start = gatherStart_;
    std::vector<GatherPart> parts;
    parts.swap(gatherParts_); // empty whatever the outcome: a failed run is not retried
    try {
        frontier_.writeGathered(start, gatherSpans_);
    } catch (...) {
        parts.clear();
        gatherParts_.swap(parts);
        throw;
    }
    // Flags are set after the write has succeeded; a failed run leaves its tables to be written at
    // close.
    for (const GatherPart& part : parts) {
        if (!part.table)
            continue;
        std::vector<bool>& written = part.table->fat ? fatBlockWritten_ : difatPageWritten_;
        if (written.size() <= part.table->index)
            written.resize(part.table->index + 1, false);
        written[part.table->index] = true;
    }
    // The emptied vector is swapped back so that its capacity serves the next run.
    parts.clear();
    gatherParts_.swap(parts);
}

std::vector<std::uint8_t> CFBWriteFile::tableBlock(const CFBSectorTable& table, std::size_t block) const
{
    const auto perSector = static_cast<std::size_t>(sectorSize_ / 4);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(sectorSize_));
    for (std::size_t i = block * perSector; i < (block + 1) * perSector; ++i)
        appendUInt32LE(table[i], bytes);
    return bytes;
}

// Encodes the header from the current counts and starts, so at close it must follow the last
// allocation.
void CFBWriteFile::writeHeader()
{
    std::vector<std::uint8_t> header;
    header.reserve(static_cast<std::size_t>(sectorSize_));
    static constexpr std::array<std::uint8_t, 8> signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    header.insert(header.end(), signature.begin(), signature.end());
    header.insert(header.end(), headerCLSID.begin(), headerCLSID.end());
    appendUInt16LE(minorVersion_, header);
    appendUInt16LE(majorVersion_, header);
    // The byte-order mark, stored as FE FF.
    appendUInt16LE(0xFFFE, header);
    // Sector sizes are stored as powers of two: 9 for 512, 12 for 4096, and 6 below for 64-byte
    // mini sectors.
    appendUInt16LE(sectorSize_ == 512 ? 9 : 12, header);
    appendUInt16LE(6, header);
    header.insert(header.end(), 6, 0);
    // Version 3 keeps the directory sector count at zero.
    appendUInt32LE(majorVersion_ == 3 ? 0 : static_cast<std::uint32_t>(dirSectorCount_), header);
    appendUInt32LE(fatSectorCount_, header);
    appendUInt32LE(dirSectorStart_, header);
    appendUInt32LE(transactionSignature, header);
    appendUInt32LE(miniStreamCutoff, header);
    appendUInt32LE(minifatSectorStart_, header);
    appendUInt32LE(minifatSectorCount_, header);
    appendUInt32LE(difatSectorStart_, header);
    appendUInt32LE(difatSectorCount_, header);
    for (const std::uint32_t slot : difat_[0])
        appendUInt32LE(slot, header);
    // Pads to 4096 bytes; with 512-byte sectors the header is already full.
    header.resize(static_cast<std::size_t>(sectorSize_), 0);
    writeAt(0, header);
}

void CFBWriteFile::writeDIFAT()
{
    if (difatSectorCount_ == 0)
        return;
    // Page 0 is written with the header, so the sector count is one less than the page count.
    if (difatSectorCount_ != difat_.size() - 1)
        throw CFBWriteError::treeCorrupt("difat table/count mismatch");
    std::uint32_t b = difatSectorStart_;
    for (std::size_t page = 1; page < difat_.size(); ++page) {
        if (b > MAXREGSECT)
            throw CFBWriteError::treeCorrupt(fmt::format("bad difat sector id {}", b));
        // Skips pages that went out with stream data and have not changed since.
        if (page >= difatPageWritten_.size() || !difatPageWritten_[page]) {
            std::vector<std::uint8_t> bytes;
            bytes.reserve(static_cast<std::size_t>(sectorSize_));
            for (const std::uint32_t value : difat_[page])
                appendUInt32LE(value, bytes);
            writeAt(sectorOffset(b), bytes);
        }
        // The last slot names the sector of the next page; the final page's chain end is not used,
        // as the loop stops there.
        b = difat_[page].back();
    }
}

// Takes the block positions from the DIFAT, as a reader would, and refuses to write if their
// number does not match the table's size.
void CFBWriteFile::writeFAT()
{
    const auto perSector = static_cast<std::size_t>(sectorSize_ / 4);
    if ((fat_.size() * 4) % static_cast<std::size_t>(sectorSize_) != 0)
        throw CFBWriteError::treeCorrupt("FAT not sector-aligned");
    std::vector<std::uint32_t> fatSectors;
    for (std::size_t page = 0; page < difat_.size(); ++page) {
        const std::size_t usable = page == 0 ? difat_[0].size() : difat_[page].size() - 1;
        for (std::size_t i = 0; i < usable; ++i) {
            if (difat_[page][i] != FREESECT)
                fatSectors.push_back(difat_[page][i]);
        }
    }
    const std::size_t needed = fat_.size() / perSector;
    if (fatSectors.size() != needed)
        throw CFBWriteError::treeCorrupt(fmt::format("DIFAT holds {} FAT sectors, need {}", fatSectors.size(), needed));
    for (std::size_t k = 0; k < needed; ++k) {
        // A block missing from the flags was not written with stream data, so it is written here.
        if (k >= fatBlockWritten_.size() || !fatBlockWritten_[k])
            writeAt(sectorOffset(fatSectors[k]), tableBlock(fat_, k));
    }
}

// Without mini sectors the chain and the table are both empty and nothing is written. Otherwise
// block k goes to the k-th sector of the chain.
void CFBWriteFile::writeMiniFAT()
{
    const auto perSector = static_cast<std::size_t>(sectorSize_ / 4);
    const auto sectors = chain(minifatSectorStart_, false);
    const std::size_t blocks = minifat_.size() / perSector;
    if (sectors.size() != blocks)
        throw CFBWriteError::treeCorrupt(fmt::format("MiniFAT chain holds {} sectors, need {}", sectors.size(), blocks));
    for (std::size_t k = 0; k < blocks; ++k)
        writeAt(sectorOffset(sectors[k]), tableBlock(minifat_, k));
}

void CFBWriteFile::writeDirectory()
{
    const auto perSector = static_cast<std::uint64_t>(sectorSize_ / 128);
    // Directory sectors can be scattered, so the chain gives the sector and the remainder the
    // slot. With 4 entries per sector, number 6 is in the second sector, 256 bytes in.
    auto place = [&](std::uint32_t number) -> std::uint64_t {
        const std::uint64_t index = number / perSector;
        if (index >= dirFatChain_.size())
            throw CFBWriteError::treeCorrupt(fmt::format("directory entry {} outside the directory", number));
        return sectorOffset(dirFatChain_[static_cast<std::size_t>(index)]) + (number % perSector) * 128;
    };
    for (std::size_t chunk = 0; chunk < entryChunks_.size(); ++chunk) {
        for (std::uint32_t i = 0; i < entriesPerChunk; ++i) {
            if (const auto& slot = (*entryChunks_[chunk])[i]) {
                const auto number = static_cast<std::uint32_t>(chunk * entriesPerChunk + i);
                writeAt(place(number), slot->data());
            }
        }
    }
    // Numbers without an entry get zero images, so a directory sector holds no undefined slots.
    // Sorting merges recycled and fresh numbers into ascending order.
    std::vector<std::uint32_t> freeNumbers = dirFreeList_.recycled;
    dirFreeList_.forEachFresh([&](std::uint32_t number) { freeNumbers.push_back(number); });
    std::sort(freeNumbers.begin(), freeNumbers.end());
    static constexpr std::array<std::uint8_t, 128> zeros{};
    for (const std::uint32_t number : freeNumbers)
        writeAt(place(number), zeros);
}

// Finishes the file; a second call does nothing. The steps after the trim allocate no sectors, so
// the tables stay as written.
void CFBWriteFile::close(const std::function<void()>& whileSyncing)
{
    if (!isOpen_)
        return;
    if (root_->startingSector() != NOSTREAM) {
        std::uint64_t used = 0;
        // Finds the end of the last used mini sector. If that is number 9, used is 10 and the mini
        // stream becomes 640 bytes long.
        for (std::size_t i = minifat_.size(); i > 0; --i) {
            if (minifat_[i - 1] != FREESECT) {
                used = i;
                break;
            }
        }
        CFBWriteStream miniStream(shared_from_this(), *root_);
        // Done before the header and tables are written, so that what it changes in the root entry
        // or the FAT still reaches the file.
        miniStream.setSize(used * miniSectorSize);
    }
    writeHeader();
    writeDIFAT();
    writeFAT();
    writeMiniFAT();
    writeDirectory();
    // One past the highest sector in use; trailing free sectors are cut off below.
    std::uint64_t lastUsed = 0;
    for (std::size_t i = fat_.size(); i > 0; --i) {
        if (fat_[i - 1] != FREESECT) {
            lastUsed = i;
            break;
        }
    }
    frontier_.flush();
    // The extra sector is the header: if sector 9 is the last in use, the file is 11 sectors long.
    // Pending bytes are flushed first so that the cut applies to the complete file.
    io_.truncate((lastUsed + 1) * static_cast<std::uint64_t>(sectorSize_));
    // Starts the writeback early so that the caller's work can overlap with it; sync then waits
    // for the rest.
    if (whileSyncing) {
        io_.startWriteback();
        whileSyncing();
    }
    io_.sync();
    io_.close();
    // Set last, so a step that throws leaves the file counted as open.
    isOpen_ = false;
}

} // namespace keelsonwrite
