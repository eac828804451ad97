#include "Keelson/storage/CompoundFile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/HugePageMemory.h"

namespace keelson {

namespace {

constexpr std::size_t headerSize = 512;
constexpr std::size_t dirRecordSize = 128;
constexpr std::size_t inlineDIFATCount = 109;
constexpr std::size_t inlineDIFATOffset = 76;
constexpr std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t lastChainStart = 0xFFFFFFFBu; // reserved value: still a valid start
constexpr std::size_t preTouchStride = 16384;
// Children of one storage searched in line rather than by hash.
constexpr std::size_t smallChildList = 8;

// Sum of the pre-touched bytes; stored only so the touches cannot be elided.
std::atomic<std::uint8_t> preTouchSum{0};

std::string decimal(std::uint64_t v) { return fmt::format("{}", v); }

// A hash of a child's name, eight bytes at a time, with the name's length
// in its low bits: stored per entry at the open, so that a search compares
// names only where the tags agree, and the slot of a name in a hashed
// children table. Both forms give the same tag for the same name.
std::uint64_t tagStep(std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
}

std::uint32_t tagFinish(std::uint64_t h, std::size_t length) {
    h *= 0x94D049BB133111EBull;
    const auto hash = static_cast<std::uint32_t>(h ^ (h >> 32));
    return (hash & ~CompoundFile::nameLengthBits) |
           static_cast<std::uint32_t>(std::min<std::size_t>(length, CompoundFile::nameLengthBits));
}

std::uint32_t childNameTag(std::string_view name) {
    static_assert(std::endian::native == std::endian::little, "the tail word is built by shifts");
    const char* p = name.data();
    const std::size_t n = name.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    std::size_t i = 0;
    std::uint64_t word = 0;
    for (; i + 8 <= n; i += 8) {
        std::memcpy(&word, p + i, 8);
        h = tagStep(h, word);
    }
    const std::size_t tail = n - i;
    if (tail == 0) return tagFinish(h, n);
    // The last bytes followed by zeros, as paddedNameTag() reads them, from
    // loads that stay inside the name.
    if (n >= 8) {
        std::memcpy(&word, p + n - 8, 8);
        word >>= 8 * (8 - tail);
    } else if (tail >= 4) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + tail - 4, 4);
        word = low | std::uint64_t{high} << (8 * (tail - 4));
    } else {
        word = std::uint64_t{static_cast<std::uint8_t>(p[0])} |
               std::uint64_t{static_cast<std::uint8_t>(p[tail / 2])} << (8 * (tail / 2)) |
               std::uint64_t{static_cast<std::uint8_t>(p[tail - 1])} << (8 * (tail - 1));
    }
    return tagFinish(tagStep(h, word), n);
}

// As childNameTag(), for a name followed by zeros up to a multiple of 8 bytes.
std::uint32_t paddedNameTag(const char* padded, std::size_t length) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    for (std::size_t i = 0; i < length; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, padded + i, 8);
        h = tagStep(h, word);
    }
    return tagFinish(h, length);
}

// Whether the `length` bytes at `kept` (in a name block) are those of
// `padded` (followed by zeros up to a multiple of 8 bytes), a word at a time.
bool sameName(const char* kept, const char* padded, std::size_t length) {
    for (std::size_t i = 0; i < length; i += 8) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, kept + i, 8);
        std::memcpy(&b, padded + i, 8);
        const std::size_t left = length - i;
        const std::uint64_t mask = left >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * left)) - 1;
        if (((a ^ b) & mask) != 0) return false;
    }
    return true;
}

// The first slot for a tag in a hashed children table of `slots` slots.
std::size_t childSlot(std::uint32_t tag, std::size_t slots) {
    return static_cast<std::size_t>((std::uint64_t{tag} * slots) >> 32);
}

std::uint64_t sizeForShift(std::uint16_t shift) {
    return shift < 64 ? (std::uint64_t{1} << shift) : 0;
}

// Bytes of [offset, offset + length) that lie inside a file of fileSize bytes.
std::uint64_t presentBytes(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
    if (offset >= fileSize) return 0;
    return std::min(length, fileSize - offset);
}

// The two-cursor chain walk shared by the named chains and stream chains.
// `table(i)` is only called for i < tableSize; `visit` is handed each link in
// order. onTruncated is told the out-of-range sector; returns false on a cycle.
template <typename Table, typename Visit, typename OnTruncated>
bool walkLinks(std::size_t tableSize, Table table, std::uint32_t start, Visit visit, OnTruncated onTruncated) {
    if (start > lastChainStart) return true;
    std::uint32_t current = start;
    std::uint32_t fast = start;
    for (;;) {
        visit(current);
        if (current >= tableSize) {
            onTruncated(current);
            return true;
        }
        current = table(current);
        int steps = 0;
        for (; steps < 2; ++steps) {
            if (fast == CompoundFile::endOfChain || fast >= tableSize) break;
            fast = table(fast);
        }
        if (steps == 2 && fast == current) return false;
        if (current == CompoundFile::endOfChain) return true;
    }
}

template <typename Table, typename OnTruncated>
bool walk(std::size_t tableSize, Table table, std::uint32_t start, std::vector<std::uint32_t>& chain,
          OnTruncated onTruncated) {
    chain.clear();
    const bool acyclic =
        walkLinks(tableSize, table, start, [&](std::uint32_t link) { chain.push_back(link); }, onTruncated);
    if (!acyclic) chain.clear();
    return acyclic;
}

// The name of one directory record as DirEntry::name() decodes it, written
// to `out` (maxNameBytes + 8 bytes) and followed by zeros up to a multiple of
// 8 bytes; answers its length. Plain ASCII names need no temporary string.
std::size_t decodeEntryName(const std::uint8_t* record, char* out) {
    const auto length = static_cast<std::uint16_t>(record[64] | record[65] << 8);
    if (length < 1 || length > 64) return 0;
    const std::size_t units = length / 2;
#if defined(__SSE2__)
    // All 32 units of the name field at once, two mask bits per unit: the
    // name ends at its first NUL, and is plain ASCII when no unit before
    // that is 0x80 or above.
    const __m128i zero = _mm_setzero_si128();
    const __m128i nonASCII = _mm_set1_epi16(static_cast<short>(0xFF80));
    __m128i v[4];
    std::uint64_t nul = 0;
    std::uint64_t narrow = 0;
    for (unsigned k = 0; k < 4; ++k) {
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + 16 * k));
        const auto zeroUnits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(v[k], zero)));
        const auto narrowUnits = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v[k], nonASCII), zero)));
        nul |= std::uint64_t{zeroUnits} << (16 * k);
        narrow |= std::uint64_t{narrowUnits} << (16 * k);
    }
    const std::uint64_t inside = units == 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * units)) - 1;
    nul &= inside;
    const std::uint64_t wide = ~narrow & inside;
    const unsigned firstNul = nul == 0 ? 64 : static_cast<unsigned>(std::countr_zero(nul));
    const unsigned firstWide = wide == 0 ? 64 : static_cast<unsigned>(std::countr_zero(wide));
    if (firstWide >= firstNul) {
        const std::size_t ascii = std::min<std::size_t>(firstNul / 2, units);
        // Packed to bytes, with zeros from the end of the name on.
        const __m128i end = _mm_set1_epi8(static_cast<char>(ascii));
        const __m128i low = _mm_and_si128(_mm_packus_epi16(v[0], v[1]),
                                          _mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                                       13, 14, 15),
                                                         end));
        const __m128i high = _mm_and_si128(_mm_packus_epi16(v[2], v[3]),
                                           _mm_cmplt_epi8(_mm_setr_epi8(16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                                                        26, 27, 28, 29, 30, 31),
                                                          end));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
        return ascii;
    }
#else
    std::size_t ascii = 0;
    bool plain = true;
    for (; ascii < units; ++ascii) {
        const auto unit = static_cast<std::uint16_t>(record[2 * ascii] | (record[2 * ascii + 1] << 8));
        if (unit == 0) break;
        if (unit >= 0x80) {
            plain = false;
            break;
        }
        out[ascii] = static_cast<char>(unit);
    }
    if (plain) {
        std::memset(out + ascii, 0, 8);
        return ascii;
    }
#endif
    // 32 units give at most 96 bytes of UTF-8 (3 per unit, 4 per pair).
    const std::string decoded = decodeUTF16LE({record, length});
    const std::size_t size = std::min(decoded.size(), CompoundFile::maxNameBytes);
    std::memcpy(out, decoded.data(), size);
    std::memset(out + size, 0, 8);
    return size;
}

std::string truncatedMessage(const std::string& chainName, std::uint32_t sector, std::size_t tableSize) {
    return fmt::format("{} chain references sector {} beyond the FAT ({} entries)", chainName, sector, tableSize);
}


// Maps the sectors of a chain ahead of reading them all, a call per stretch
// of the file the chain fills. Writers interleave a growing directory with
// other streams one or two sectors at a time, so sectors up to a gap apart
// go in one stretch (the gaps are other objects' streams, read soon anyway);
// stretches shorter than that gain nothing over a page fault.
void prefetchChain(const MappedFile& file, const std::vector<std::uint32_t>& chain, std::uint64_t sectorSize) {
    constexpr std::uint64_t gapBytes = 64 * 1024;
    if (chain.empty()) return;
    std::vector<std::uint32_t> sectors(chain);
    std::sort(sectors.begin(), sectors.end());
    const std::uint64_t gap = gapBytes / sectorSize;
    std::size_t i = 0;
    while (i < sectors.size()) {
        std::size_t j = i + 1;
        while (j < sectors.size() && std::uint64_t{sectors[j]} - sectors[j - 1] <= gap) ++j;
        const std::uint64_t bytes = (std::uint64_t{sectors[j - 1]} - sectors[i] + 1) * sectorSize;
        if (bytes >= gapBytes) file.prefetch((std::uint64_t{sectors[i]} + 1) * sectorSize, bytes);
        i = j;
    }
}

// Fault the pages in ahead of the table walks.
void preTouch(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (std::size_t offset = 0; offset < bytes.size(); offset += preTouchStride) {
        sum = static_cast<std::uint8_t>(sum + bytes[offset]);
    }
    preTouchSum.store(sum, std::memory_order_relaxed);
}

// The FAT sector numbers: the header's DIFAT, then the DIFAT sector chain.
// Bounded by the sectors the file has, so a DIFAT count or chain from a
// damaged header cannot run away.
template <typename Recorder>
std::vector<std::uint32_t> fatSectorNumbers(std::span<const std::uint8_t> bytes, std::uint64_t sectorSize,
                                            const std::vector<std::uint32_t>& inlineDIFAT, std::uint32_t difatStart,
                                            std::uint32_t difatCount, const Recorder& record) {
    const std::uint64_t fileSize = bytes.size();
    const std::size_t perSector = static_cast<std::size_t>(sectorSize) / 4;
    std::vector<std::uint32_t> fatSectors;
    const std::uint64_t fileSectors = fileSize / sectorSize;
    const std::uint64_t limit = fileSectors / perSector + 1024;
    for (std::uint32_t number : inlineDIFAT) {
        if (number <= CompoundFile::maxRegSect) fatSectors.push_back(number);
    }
    std::uint32_t current = difatStart;
    const std::uint64_t maxDIFATSectors = std::min<std::uint64_t>(difatCount, fileSectors);
    for (std::uint64_t k = 0; k < maxDIFATSectors; ++k) {
        if (fatSectors.size() >= limit || current > lastChainStart) break;
        const std::uint64_t offset = (std::uint64_t{current} + 1) * sectorSize;
        if (offset + sectorSize > fileSize) {
            record("container.fat_truncated", fmt::format("DIFAT sector {} lies beyond EOF", current),
                   {{"sector", decimal(current)}, {"file_bytes", decimal(fileSize)}});
            break;
        }
        const auto sector = bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(sectorSize));
        for (std::size_t i = 0; i + 1 < perSector; ++i) {
            const std::uint32_t number = readUInt32LE(sector, 4 * i);
            if (number <= CompoundFile::maxRegSect) fatSectors.push_back(number);
        }
        current = readUInt32LE(sector, 4 * (perSector - 1));
    }
    return fatSectors;
}

// The FAT's parts (see CompoundFile::FATTable); entries of sectors beyond the
// end stay FREESECT. A block with no byte in the file is not kept, and a
// sector listed more than once is kept once, so the table never takes more
// memory than the file has bytes, whatever a damaged DIFAT lists.
struct FATParts {
    std::vector<std::uint32_t> entries;
    std::vector<std::size_t> blockStart; // empty while every block kept lies in place
    std::size_t size = 0;
};

template <typename Recorder>
FATParts fatEntries(std::span<const std::uint8_t> bytes, std::uint64_t sectorSize,
    const std::vector<std::uint32_t>& fatSectors, const Recorder& record)
{
    const std::uint64_t fileSize = bytes.size();
    const std::size_t perSector = static_cast<std::size_t>(sectorSize) / 4;
    const auto offsetOf = [&](std::uint32_t number) { return (std::uint64_t{number} + 1) * sectorSize; };
    FATParts fat;
    fat.size = fatSectors.size() * perSector;
    // Only the first: the sink keeps one diagnostic per code and place, and
    // a damaged DIFAT can list a thousand such sectors.
    for (const std::uint32_t number : fatSectors) {
        const std::uint64_t present = presentBytes(offsetOf(number), sectorSize, fileSize);
        if (present < sectorSize) {
            record("container.fat_truncated",
                   fmt::format("FAT sector {} lies beyond EOF ({} of {} bytes present)", number, present, sectorSize),
                   {{"sector", decimal(number)}, {"file_bytes", decimal(fileSize)}});
            break;
        }
    }
    // The sectors that hold bytes, each once, ascending.
    std::vector<std::uint32_t> kept;
    kept.reserve(fatSectors.size());
    std::size_t leading = 0; // blocks at the front that hold bytes
    for (const std::uint32_t number : fatSectors) {
        if (presentBytes(offsetOf(number), sectorSize, fileSize) == 0)
            continue;
        if (kept.size() == leading)
            ++leading;
        kept.push_back(number);
    }
    std::sort(kept.begin(), kept.end());
    const bool repeated = std::adjacent_find(kept.begin(), kept.end()) != kept.end();
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    const bool inPlace = !repeated && leading == kept.size();

    const auto copySector = [&](std::uint32_t number, std::size_t at) {
        const std::uint64_t offset = offsetOf(number);
        const auto entries = static_cast<std::size_t>(presentBytes(offset, sectorSize, fileSize) / 4);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(fat.entries.data() + at, bytes.data() + offset, 4 * entries);
        } else {
            for (std::size_t j = 0; j < entries; ++j) {
                fat.entries[at + j] = readUInt32LE(bytes, static_cast<std::size_t>(offset) + 4 * j);
            }
        }
    };
    fat.entries.assign(kept.size() * perSector, CompoundFile::freeSect);
    if (inPlace) {
        for (std::size_t i = 0; i < kept.size(); ++i) copySector(fatSectors[i], i * perSector);
        return fat;
    }
    for (std::size_t k = 0; k < kept.size(); ++k) copySector(kept[k], k * perSector);
    fat.blockStart.assign(fatSectors.size(), SIZE_MAX);
    for (std::size_t i = 0; i < fatSectors.size(); ++i) {
        const auto found = std::lower_bound(kept.begin(), kept.end(), fatSectors[i]);
        if (found != kept.end() && *found == fatSectors[i]) {
            fat.blockStart[i] = static_cast<std::size_t>(found - kept.begin()) * perSector;
        }
    }
    return fat;
}

// The directory's slots along its chain. Slots beyond the end of the file are
// synthesised empty so that later slots keep their directory IDs. `keep` is
// handed each slot's record while it is at hand (null for a synthesised
// slot), after `reserve` was told how many slots to expect.
template <typename Recorder, typename Reserve, typename Keep>
std::vector<DirEntry> directoryEntries(const std::shared_ptr<const MappedFile>& data, std::uint64_t sectorSize,
                                       const std::vector<std::uint32_t>& dirFATChain, const Recorder& record,
                                       const Reserve& reserve, const Keep& keep) {
    const auto bytes = data->bytes();
    const std::uint64_t fileSize = bytes.size();
    std::vector<DirEntry> dirEntries;
    const std::size_t slotsPerSector = static_cast<std::size_t>(sectorSize) / dirRecordSize;
    // Room for the slots the file can hold, whatever the chain claims.
    dirEntries.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::uint64_t{dirFATChain.size()} * slotsPerSector, fileSize / dirRecordSize + 1)));
    // Megabytes for a large turnover: their pages come in one call.
    populateForWriting(dirEntries.data(), dirEntries.capacity() * sizeof(DirEntry));
    reserve(dirEntries.capacity());
    // A chain running far beyond the end of the file would only add empty
    // slots; stop adding them once they outnumber what the file could hold.
    const std::uint64_t maxSynthesised = std::max<std::uint64_t>(65536, fileSize / dirRecordSize);
    std::uint64_t synthesised = 0;
    std::uint32_t dirID = 0;
    bool cut = false;
    // The records are read from copies of their sectors, made with pread a
    // run of sectors at a time: here the first touch of a mapped page costs
    // more than copying it, and nothing later reads these records through
    // the mapping (what the parse needs of them is kept at the open).
    // No more than the file holds: a small file takes a small buffer.
    const auto copyBytes = static_cast<std::size_t>(std::min<std::uint64_t>(256 * 1024, fileSize));
    // Writers interleave the directory with other streams a sector or two at
    // a time: one read takes such gaps along instead of a call per sector.
    constexpr std::uint64_t gapSectors = 2;
    std::unique_ptr<std::uint8_t[]> copy;
    std::uint64_t copyStart = 0;
    std::uint64_t copyEnd = 0; // [copyStart, copyEnd) of the file is in `copy`
    const auto recordAt = [&](std::size_t chainIndex, std::uint64_t offset) -> const std::uint8_t* {
        if (!data->isMapped()) return bytes.data() + offset;
        if (offset >= copyStart && offset + dirRecordSize <= copyEnd) return copy.get() + (offset - copyStart);
        if (!copy) copy = std::make_unique_for_overwrite<std::uint8_t[]>(copyBytes);
        // This sector and those after it in the chain that follow it on disk
        // within a small gap.
        const std::uint64_t first = (std::uint64_t{dirFATChain[chainIndex]} + 1) * sectorSize;
        std::uint64_t length = sectorSize;
        for (std::size_t next = chainIndex + 1; next < dirFATChain.size(); ++next) {
            const std::uint64_t previous = dirFATChain[next - 1];
            const std::uint64_t sector = dirFATChain[next];
            if (sector <= previous || sector - previous > gapSectors + 1) break;
            const std::uint64_t end = (sector + 2) * sectorSize - first;
            if (end > copyBytes) break;
            length = end;
        }
        length = std::min(length, fileSize - first);
        std::size_t got = 0;
        try {
            got = data->readAt(first, copy.get(), static_cast<std::size_t>(length));
        } catch (const std::system_error&) {
            got = 0;
        }
        if (got < offset - first + dirRecordSize) {
            copyStart = copyEnd = 0;
            return bytes.data() + offset; // the mapping, as without the copy
        }
        copyStart = first;
        copyEnd = first + got;
        return copy.get() + (offset - first);
    };
    for (std::size_t chainIndex = 0; chainIndex < dirFATChain.size(); ++chainIndex) {
        if (cut) break;
        const std::uint32_t sectorNumber = dirFATChain[chainIndex];
        const std::uint64_t sectorOffset = (std::uint64_t{sectorNumber} + 1) * sectorSize;
        for (std::size_t slot = 0; slot < slotsPerSector && !cut; ++slot, ++dirID) {
            const std::uint64_t offset = sectorOffset + slot * dirRecordSize;
            if (offset + dirRecordSize <= fileSize) {
                const std::uint8_t* rec = recordAt(chainIndex, offset);
                dirEntries.emplace_back(dirID, data.get(), static_cast<std::int64_t>(offset), rec[66]);
                keep(rec);
            } else {
                if (++synthesised > maxSynthesised) {
                    cut = true;
                    break;
                }
                // The first only: the sink keeps one per code and place.
                if (synthesised == 1) {
                    record("container.directory_truncated",
                        fmt::format("directory sector {} lies beyond EOF; entries synthesised empty from dir_id {}",
                            sectorNumber, dirID),
                        {{"sector", decimal(sectorNumber)}, {"dir_id", decimal(dirID)}});
                }
                dirEntries.push_back(DirEntry::synthesisedEmpty(dirID));
                keep(nullptr);
            }
        }
    }
    return dirEntries;
}

} // namespace

CompoundFile::CompoundFile(const std::filesystem::path& path, DiagnosticsSink* diagnostics)
    : diagnostics_(diagnostics) {
    open(path);
}

bool CompoundFile::record(const std::string& code, const std::string& at, const std::string& message,
                          const std::map<std::string, std::string>& detail) const {
    if (diagnostics_ == nullptr) return false;
    return diagnostics_->record(code, at, message, detail, false);
}

std::vector<std::uint32_t> CompoundFile::walkChain(std::span<const std::uint32_t> table, std::uint32_t start,
                                                   const std::string& name, DiagnosticsSink* diagnostics) {
    return walkNamedChain(table, start, name, diagnostics);
}

std::vector<std::uint32_t> CompoundFile::walkChain(
    const FATTable& table, std::uint32_t start, const std::string& name, DiagnosticsSink* diagnostics)
{
    return walkNamedChain(table, start, name, diagnostics);
}

template <typename Table>
std::vector<std::uint32_t> CompoundFile::walkNamedChain(
    const Table& table, std::uint32_t start, const std::string& name, DiagnosticsSink* diagnostics)
{
    std::vector<std::uint32_t> chain;
    const bool acyclic = walk(
        table.size(), [&](std::uint32_t i) { return table[i]; }, start, chain,
        [&](std::uint32_t sector) {
            if (diagnostics) {
                diagnostics->record("container.chain_truncated", name, truncatedMessage(name, sector, table.size()),
                                    {{"chain", name}, {"sector", decimal(sector)}}, false);
            }
        });
    if (!acyclic && diagnostics) {
        diagnostics->record("container.chain_cycle", name,
                            fmt::format("cyclic {} chain starting at sector {}", name, start),
                            {{"chain", name}, {"start_sid", decimal(start)}}, false);
    }
    return chain;
}

void CompoundFile::open(const std::filesystem::path& path) {
    try {
        data_ = MappedFile::open(path);
    } catch (const std::system_error& e) {
        throw CFBError::ioError("failed to mmap " + path.string() + ": " + e.code().message());
    }
    const auto bytes = data_->bytes();
    const std::uint64_t fileSize = bytes.size();

    if (fileSize < headerSize) {
        const std::string message = fmt::format("file too small to be CFB ({} bytes)", fileSize);
        record("file.too_short", "", message, {{"bytes", decimal(fileSize)}});
        throw CFBError::ioError(message);
    }

    if (!std::equal(std::begin(signature), std::end(signature), bytes.begin())) {
        std::string leading;
        for (std::size_t i = 0; i < 8; ++i) leading += fmt::format("{:02x}", bytes[i]);
        record("file.signature_invalid", "", "CFB signature mismatch in the first 8 bytes", {{"leading_hex", leading}});
        throw CFBError::invalidMagic(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8));
    }

    const std::uint16_t byteOrder = readUInt16LE(bytes, 28);
    if (byteOrder != 0xFFFE) {
        record("container.byte_order_unsupported", "", fmt::format("unsupported byte order 0x{:04X}", byteOrder),
               {{"value", fmt::format("0x{:04X}", byteOrder)}});
        throw CFBError::unsupportedByteOrder(byteOrder);
    }

    const std::uint64_t sectorSize = sizeForShift(readUInt16LE(bytes, 30));
    if (sectorSize != 512 && sectorSize != 4096) {
        record("container.sector_size_unsupported", "", fmt::format("unsupported sector size {}", sectorSize),
               {{"value", decimal(sectorSize)}});
        throw CFBError::unsupportedSectorSize(sectorSize);
    }
    sectorSize_ = static_cast<int>(sectorSize);
    const auto recorder = [this](const std::string& code, const std::string& message,
                                 const std::map<std::string, std::string>& detail) {
        record(code, "", message, detail);
    };

    if (sectorSize == 512) preTouch(bytes);

    const std::uint64_t miniSectorSize = sizeForShift(readUInt16LE(bytes, 32));
    if (miniSectorSize != 64) {
        record("container.mini_sector_size_unsupported", "",
               fmt::format("unsupported mini sector size {}", miniSectorSize), {{"value", decimal(miniSectorSize)}});
        throw CFBError::unsupportedMiniSectorSize(miniSectorSize);
    }
    miniSectorSize_ = 64;

    dirSectorCountHeader_ = readUInt32LE(bytes, 40);
    fatSectorCountHeader_ = readUInt32LE(bytes, 44);
    dirSectorStart_ = readUInt32LE(bytes, 48);
    miniStreamCutoff_ = readUInt32LE(bytes, 56);
    miniFATSectorStart_ = readUInt32LE(bytes, 60);
    miniFATSectorCount_ = readUInt32LE(bytes, 64);
    difatSectorStart_ = readUInt32LE(bytes, 68);
    difatSectorCount_ = readUInt32LE(bytes, 72);
    inlineDIFAT_.resize(inlineDIFATCount);
    for (std::size_t i = 0; i < inlineDIFATCount; ++i) inlineDIFAT_[i] = readUInt32LE(bytes, inlineDIFATOffset + 4 * i);

    const std::vector<std::uint32_t> fatSectors =
        fatSectorNumbers(bytes, sectorSize, inlineDIFAT_, difatSectorStart_, difatSectorCount_, recorder);

    FATParts fat = fatEntries(bytes, sectorSize, fatSectors, recorder);
    fat_.entries_ = std::move(fat.entries);
    fat_.blockStart_ = std::move(fat.blockStart);
    fat_.size_ = fat.size;
    fat_.blockShift_ = sectorSize == 4096 ? 10 : 7;

    // MiniFAT: only its sector chain is kept; entries are read in place.
    miniFATSectors_ = walkChain(fat_, miniFATSectorStart_, "minifat-pointer", diagnostics_);

    dirFATChain_ = walkChain(fat_, dirSectorStart_, "directory", diagnostics_);
    const auto reserve = [this](std::size_t slots) {
        links_.reserve(slots);
        streamSizes_.reserve(slots);
        clsids_.reserve(slots);
        populateForWriting(links_.data(), links_.capacity() * sizeof(DirLinks));
        populateForWriting(streamSizes_.data(), streamSizes_.capacity() * sizeof(std::uint32_t));
    };
    RecentNames recent;
    alignas(16) char name[maxNameBytes + 8];
    const auto keep = [&](const std::uint8_t* rec) {
        if (rec == nullptr) {
            links_.push_back({DirEntry::noID, DirEntry::noID, DirEntry::noID, childNameTag({}), 0});
            streamSizes_.push_back(0);
            clsids_.emplace_back();
            return;
        }
        const std::size_t length = decodeEntryName(rec, name);
        const std::uint32_t tag = paddedNameTag(name, length);
        const std::span<const std::uint8_t> fields(rec, dirRecordSize);
        // A stream's start sector takes the place of its child link, which
        // only a damaged file sets (and firstChild() then reads it).
        const bool isStream = rec[66] == static_cast<std::uint8_t>(CFBObjectType::stream);
        links_.push_back({readUInt32LE(fields, 68), readUInt32LE(fields, 72), readUInt32LE(fields, isStream ? 116 : 76),
                          tag, keepName(recent, name, length, tag)});
        const std::uint64_t size = readUInt64LE(fields, 120);
        streamSizes_.push_back(size < largeStreamSize ? static_cast<std::uint32_t>(size) : largeStreamSize);
        std::memcpy(clsids_.emplace_back().data(), rec + 80, 16);
    };
    dirEntries_ = directoryEntries(data_, sectorSize, dirFATChain_, recorder, reserve, keep);
    if (dirEntries_.empty()) {
        record("container.directory_empty", "", "directory chain produced no entries", {});
        throw CFBError::corrupt("directory chain produced no entries");
    }

    prepareChildIndex();

    const DirEntry& root = dirEntries_.front();
    if (root.sectorID() && root.objectType() == CFBObjectType::rootStorage) {
        miniStreamChain_ = walkChain(fat_, *root.sectorID(), "mini-stream", diagnostics_);
        // Every object's properties live here: the walk reads nearly all of it.
        prefetchChain(*data_, miniStreamChain_, sectorSize);
    }
}

std::uint32_t CompoundFile::miniFATEntry(std::size_t index) const {
    // Sectors are 512 or 4096 bytes (checked at open): shifts, not divisions,
    // on this path of every mini stream read.
    const unsigned sectorShift = sectorSize_ == 4096 ? 12 : 9;
    const unsigned entriesShift = sectorShift - 2;
    const std::size_t k = index >> entriesShift;
    if (k >= miniFATSectors_.size()) return freeSect;
    const std::uint64_t offset = ((std::uint64_t{miniFATSectors_[k]} + 1) << sectorShift) +
                                 4 * (index & ((std::size_t{1} << entriesShift) - 1));
    const auto bytes = data();
    if (offset + 4 > bytes.size()) return freeSect;
    return readUInt32LE(bytes, static_cast<std::size_t>(offset));
}

std::vector<std::uint32_t> CompoundFile::miniFAT() const {
    std::vector<std::uint32_t> table(miniFATSize());
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = miniFATEntry(i);
    return table;
}

void CompoundFile::prepareChildIndex() { childSpans_.assign(dirEntries_.size(), ChildSpan{}); }

std::uint32_t CompoundFile::keepName(RecentNames& recent, const char* name, std::size_t length, std::uint32_t tag) {
    if (length == 0) return 0;
    RecentNames::Slot& slot = recent.slots[tag >> 24];
    if (slot.tag == tag && sameName(entryNameAt(slot.at, length), name, length)) return slot.at;
    if (nameChunks_.empty() || nameChunkUsed_ + length > nameChunkBytes) {
        // A word to spare: names are copied with their zeros up to a whole
        // word, which sameName() reads.
        nameChunks_.push_back(std::make_unique_for_overwrite<char[]>(nameChunkBytes + 8));
        nameChunkUsed_ = 0;
    }
    const auto at = static_cast<std::uint32_t>(((nameChunks_.size() - 1) << nameChunkShift) | nameChunkUsed_);
    std::memcpy(nameChunks_.back().get() + nameChunkUsed_, name, (length + 7) & ~std::size_t{7});
    nameChunkUsed_ += length;
    slot = {tag, at};
    return at;
}

void CompoundFile::visitSiblingTree(std::uint32_t childID, std::vector<std::uint32_t>& visited) const {
    // Every node reachable through sibling links is a child; the pop bound
    // (the number of directory slots) cuts off sibling trees that loop.
    const std::uint64_t bound =
        std::uint64_t{dirFATChain_.size()} * (static_cast<std::uint64_t>(sectorSize_) / dirRecordSize);
    std::vector<std::uint32_t>& stack = siblingScratch_;
    stack.assign(1, childID);
    std::uint64_t pops = 0;
    while (!stack.empty()) {
        const std::uint32_t id = stack.back();
        stack.pop_back();
        if (++pops > bound) break;
        if (id >= links_.size()) continue;
        visited.push_back(id);
        const DirLinks& node = links_[id];
        if (node.left != DirEntry::noID) stack.push_back(node.left);
        if (node.right != DirEntry::noID) stack.push_back(node.right);
    }
}

std::optional<std::uint32_t> CompoundFile::searchChildren(const DirEntry& entry, std::string_view name) const {
    const std::uint32_t first = firstChild(entry);
    if (first == DirEntry::noID) return std::nullopt;
    const std::uint32_t tag = childNameTag(name);
    // The walk and bound of visitSiblingTree(); the last visit of the name wins.
    const std::uint64_t bound =
        std::uint64_t{dirFATChain_.size()} * (static_cast<std::uint64_t>(sectorSize_) / dirRecordSize);
    std::vector<std::uint32_t>& stack = siblingScratch_;
    stack.assign(1, first);
    std::uint64_t pops = 0;
    std::optional<std::uint32_t> match;
    while (!stack.empty()) {
        const std::uint32_t id = stack.back();
        stack.pop_back();
        if (++pops > bound) break;
        if (id >= links_.size()) continue;
        const DirLinks& node = links_[id];
        if (node.nameTag == tag && entryName(id) == name) match = id;
        if (node.left != DirEntry::noID) stack.push_back(node.left);
        if (node.right != DirEntry::noID) stack.push_back(node.right);
    }
    return match;
}

std::uint32_t CompoundFile::firstChild(const DirEntry& entry) const {
    if (entry.objectType() == CFBObjectType::stream) return entry.childID().value_or(DirEntry::noID);
    return links_[entry.dirID()].childOrStart;
}

void CompoundFile::buildChildIndex(const DirEntry& entry) const {
    ChildSpan& span = childSpans_[entry.dirID()];
    span.kind = ChildIndex::walked;
    const std::uint32_t first = firstChild(entry);
    if (first == DirEntry::noID) return;
    std::vector<std::uint32_t>& visited = visitScratch_;
    visited.clear();
    visitSiblingTree(first, visited);
    // A walk of a few nodes costs less than a copy of them: only larger
    // (or looping) sibling trees get an index.
    if (visited.size() <= smallChildList) return;
    // A few children are kept as a plain list, searched in line; more go
    // into a hash table.
    std::vector<std::uint32_t>& table = tableScratch_;
    table.clear();
    bool hashed = false;
    // In visit order, a later visit of a name replacing the earlier one, as
    // in the children table.
    for (const std::uint32_t id : visited) {
        const std::string_view name = entryName(id);
        const std::uint32_t tag = links_[id].nameTag;
        const auto same =
            std::find_if(table.begin(), table.end(), [&](std::uint32_t kept) { return nameIs(kept, name, tag); });
        if (same != table.end()) {
            *same = id;
        } else if (table.size() < smallChildList) {
            table.push_back(id);
        } else {
            hashed = true;
            break;
        }
    }
    if (hashed) {
        // Sized by distinct names, not visits: a looping sibling tree visits
        // the same few entries up to the directory's size. At most three
        // quarters full, with any number of slots (a name's slot is its tag
        // scaled to the table), so that no table is up to twice the size it
        // needs.
        table.assign(std::min<std::size_t>(visited.size(), 512) * 4 / 3 + 1, DirEntry::noID);
        std::size_t distinct = 0;
        const auto place = [this, &table](std::uint32_t id) {
            const std::string_view name = entryName(id);
            const std::uint32_t tag = links_[id].nameTag;
            for (std::size_t i = childSlot(tag, table.size());; i = i + 1 == table.size() ? 0 : i + 1) {
                if (table[i] == DirEntry::noID) {
                    table[i] = id;
                    return true;
                }
                if (nameIs(table[i], name, tag)) {
                    table[i] = id;
                    return false;
                }
            }
        };
        for (const std::uint32_t id : visited) {
            if ((distinct + 1) * 4 > table.size() * 3) {
                std::vector<std::uint32_t> old(table.size() * 2, DirEntry::noID);
                old.swap(table);
                for (const std::uint32_t kept : old) {
                    if (kept != DirEntry::noID) place(kept);
                }
            }
            if (place(id)) ++distinct;
        }
        // A hashed table is preceded by its number of slots.
        childIDs_.push_back(static_cast<std::uint32_t>(table.size()));
    }
    span.begin = static_cast<std::uint32_t>(childIDs_.size());
    childIDs_.insert(childIDs_.end(), table.begin(), table.end());
    span.count = hashed ? 0 : static_cast<std::uint8_t>(table.size());
    span.kind = hashed ? ChildIndex::hashed : ChildIndex::list;
}

std::optional<std::uint32_t> CompoundFile::childID(const DirEntry& entry, std::string_view name) const {
    const std::uint32_t dirID = entry.dirID();
    if (dirID >= childSpans_.size()) return std::nullopt;
    // A storage asked once (most object storages: for their "properties")
    // is searched in place; the index is built from the second question on.
    // Memory then grows only with the storages whose children are resolved,
    // never with every storage under a sibling tree a damaged file shares.
    ChildSpan& span = childSpans_[dirID];
    if (span.kind == ChildIndex::none) {
        span.kind = ChildIndex::askedOnce;
        return searchChildren(entry, name);
    }
    if (span.kind == ChildIndex::askedOnce) buildChildIndex(entry);
    if (span.kind == ChildIndex::walked) return searchChildren(entry, name);
    const std::uint32_t tag = childNameTag(name);
    if (span.kind == ChildIndex::list) {
        for (const std::uint32_t id : std::span<const std::uint32_t>(childIDs_).subspan(span.begin, span.count)) {
            if (nameIs(id, name, tag)) return id;
        }
        return std::nullopt;
    }
    const std::span<const std::uint32_t> table =
        std::span<const std::uint32_t>(childIDs_).subspan(span.begin, childIDs_[span.begin - 1]);
    for (std::size_t i = childSlot(tag, table.size());; i = i + 1 == table.size() ? 0 : i + 1) {
        const std::uint32_t id = table[i];
        if (id == DirEntry::noID) return std::nullopt;
        if (nameIs(id, name, tag)) return id;
    }
}

std::optional<std::uint32_t> CompoundFile::entryID(std::string_view path) const {
    std::uint32_t current = 0;
    if (path.empty() || path == "/") return current;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Components are split at every "/", keeping empty ones.
    for (;;) {
        const auto slash = path.find('/');
        const auto found = childID(dirEntries_[current], path.substr(0, slash));
        if (!found) return std::nullopt;
        current = *found;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return current;
}

std::optional<DirEntry> CompoundFile::entry(std::string_view path) const {
    const auto id = entryID(path);
    if (!id) return std::nullopt;
    return dirEntries_[*id];
}

const CompoundFile::ChildrenTable& CompoundFile::children(const DirEntry& entry) const {
    if (const auto cached = childrenCache_.find(entry.dirID()); cached != childrenCache_.end()) return cached->second;
    ChildrenTable table;
    if (const auto childID = entry.childID()) {
        std::vector<std::uint32_t> visited;
        visitSiblingTree(*childID, visited);
        for (const std::uint32_t id : visited) {
            table.insert_or_assign(std::string(entryName(id)), dirEntries_[id]);
        }
    }
    return childrenCache_.emplace(entry.dirID(), std::move(table)).first->second;
}

std::vector<std::uint32_t> CompoundFile::childIDsInNameOrder(const DirEntry& entry) const
{
    std::vector<std::uint32_t> ids;
    const auto childID = entry.childID();
    if (!childID)
        return ids;
    visitSiblingTree(*childID, ids);
    // As children() keys them: a name met again replaces the entry it had,
    // so of equal names the last visited stays.
    const auto byName = [this](std::uint32_t a, std::uint32_t b) { return entryName(a) < entryName(b); };
    if (ids.size() <= 16) {
        // The usual storage holds a few children: sorted in place, stably,
        // without the buffer stable_sort takes.
        for (std::size_t i = 1; i < ids.size(); ++i) {
            const std::uint32_t id = ids[i];
            std::size_t j = i;
            for (; j > 0 && byName(id, ids[j - 1]); --j) ids[j] = ids[j - 1];
            ids[j] = id;
        }
    } else {
        std::stable_sort(ids.begin(), ids.end(), byName);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i + 1 < ids.size() && entryName(ids[i + 1]) == entryName(ids[i]))
            continue;
        ids[kept++] = ids[i];
    }
    ids.resize(kept);
    return ids;
}

std::optional<DirEntry> CompoundFile::child(const DirEntry& entry, const std::string& name) const {
    return findChild(entry, name);
}

std::optional<DirEntry> CompoundFile::findChild(const DirEntry& entry, std::string_view name) const {
    const auto id = childID(entry, name);
    if (!id) return std::nullopt;
    return dirEntries_[*id];
}

CFBStream CompoundFile::stream(std::string_view path) const {
    const auto found = entry(path);
    if (!found) throw CFBError::notFound(std::string(path));
    if (found->objectType() != CFBObjectType::stream) throw CFBError::notAStream(std::string(path));
    return CFBStream(*this, *found);
}

std::optional<std::span<const std::uint8_t>> CompoundFile::streamBytesInPlace(const DirEntry& entry) const {
    std::uint64_t declared = 0;
    std::optional<std::uint32_t> start;
    if (const std::uint32_t id = entry.dirID(); entry.objectType() == CFBObjectType::stream &&
                                                id < streamSizes_.size() && streamSizes_[id] != largeStreamSize) {
        declared = streamSizes_[id];
        if (links_[id].childOrStart != DirEntry::noID) start = links_[id].childOrStart;
    } else {
        declared = entry.byteSize();
        start = entry.sectorID();
    }
    const bool mini = entry.objectType() != CFBObjectType::rootStorage && declared < std::uint64_t{miniStreamCutoff_};
    if (!start) {
        if (declared != 0) return std::nullopt;
        return std::span<const std::uint8_t>{};
    }
    const auto sectorSize = static_cast<std::uint64_t>(sectorSize_);
    const unsigned sectorShift = sectorSize_ == 4096 ? 12 : 9;
    const std::uint64_t unit = mini ? 64 : sectorSize;
    const std::uint64_t pieces = (declared + unit - 1) / unit;
    const auto bytes = data();
    std::uint64_t links = 0;
    std::uint64_t first = 0;
    bool inPlace = true;
    // Where one link's bytes lie in the file; none when the mini stream does
    // not reach that far.
    const auto fileOffset = [&](std::uint64_t link) -> std::optional<std::uint64_t> {
        if (!mini) return (link + 1) * sectorSize;
        const std::uint64_t miniOffset = link * unit;
        const std::uint64_t index = miniOffset >> sectorShift;
        if (index >= miniStreamChain_.size()) return std::nullopt;
        return ((std::uint64_t{miniStreamChain_[static_cast<std::size_t>(index)]} + 1) << sectorShift) +
               (miniOffset & (sectorSize - 1));
    };
    const auto visit = [&](std::uint32_t link) {
        if (links < pieces && inPlace) {
            const auto offset = fileOffset(link);
            if (!offset || (links > 0 && *offset != first + links * unit)) {
                inPlace = false;
            } else if (links == 0) {
                first = *offset;
            }
        }
        ++links;
    };
    const auto truncated = [&](std::uint32_t) { inPlace = false; };
    // Most chains climb one link at a time to their end: a chain that only
    // climbs cannot loop, so it is walked with one cursor. Any other chain
    // (a step back, a link out of the table) is walked again in full.
    const auto climbing = [&](std::size_t tableSize, const auto& table) {
        if (*start > lastChainStart) return false;
        std::uint32_t current = *start;
        for (;;) {
            if (current >= tableSize || (links > 0 && current <= table.previous)) return false;
            visit(current);
            table.previous = current;
            const std::uint32_t next = table(current);
            if (next == endOfChain) return true;
            current = next;
        }
    };
    // miniFATEntry(), reading on from the MiniFAT sector of the last link.
    struct MiniTable {
        const CompoundFile* file;
        mutable std::uint32_t previous = 0;
        mutable std::size_t sector = SIZE_MAX; // the sector's place in the MiniFAT chain
        mutable std::span<const std::uint8_t> entries; // the sector's bytes inside the file
        std::uint32_t operator()(std::uint32_t i) const {
            const unsigned entriesShift = file->sectorSize_ == 4096 ? 10 : 7;
            const std::size_t k = i >> entriesShift;
            if (k != sector) {
                sector = k;
                entries = {};
                if (k < file->miniFATSectors_.size()) {
                    const auto bytes = file->data();
                    const std::uint64_t offset = (std::uint64_t{file->miniFATSectors_[k]} + 1) << (entriesShift + 2);
                    const std::uint64_t present = presentBytes(offset, std::uint64_t{4} << entriesShift, bytes.size());
                    if (present > 0) {
                        entries = bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(present));
                    }
                }
            }
            const std::size_t at = 4 * (i & ((std::size_t{1} << entriesShift) - 1));
            if (at + 4 > entries.size()) return freeSect;
            return readUInt32LE(entries, at);
        }
    };
    struct RegularTable {
        const FATTable* fat;
        mutable std::uint32_t previous = 0;
        std::uint32_t operator()(std::uint32_t i) const { return (*fat)[i]; }
    };
    const bool climbed =
        mini ? climbing(miniFATSize(), MiniTable{this, 0, SIZE_MAX, {}}) : climbing(fat_.size(), RegularTable{&fat_});
    bool acyclic = true;
    if (!climbed) {
        links = 0;
        first = 0;
        inPlace = true;
        acyclic = mini ? walkLinks(miniFATSize(), [&](std::uint32_t i) { return miniFATEntry(i); }, *start, visit,
                                   truncated)
                       : walkLinks(fat_.size(), [&](std::uint32_t i) { return fat_[i]; }, *start, visit, truncated);
    }
    if (!acyclic || !inPlace || links * unit < declared) return std::nullopt;
    if (declared == 0) return std::span<const std::uint8_t>{};
    if (first > bytes.size() || declared > bytes.size() - first) return std::nullopt;
    return bytes.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(declared));
}

std::vector<std::uint32_t> CompoundFile::streamChain(std::optional<std::uint32_t> start, bool mini,
                                                     const DirEntry& entry) const {
    std::vector<std::uint32_t> chain;
    if (!start) return chain;
    const std::string chainName = mini ? "MINIFAT" : "FAT";
    auto onTruncated = [&](std::uint32_t sector, std::size_t tableSize) {
        if (diagnostics_ == nullptr) return;
        const std::string name = entry.name();
        diagnostics_->record("container.chain_truncated", name, truncatedMessage(chainName, sector, tableSize),
                             {{"chain", chainName}, {"sector", decimal(sector)}}, false);
    };
    bool acyclic = true;
    if (mini) {
        const std::size_t size = miniFATSize();
        acyclic = walk(
            size, [&](std::uint32_t i) { return miniFATEntry(i); }, *start, chain,
            [&](std::uint32_t sector) { onTruncated(sector, size); });
    } else {
        acyclic = walk(
            fat_.size(), [&](std::uint32_t i) { return fat_[i]; }, *start, chain,
            [&](std::uint32_t sector) { onTruncated(sector, fat_.size()); });
    }
    if (!acyclic) throw CFBError::cyclicChain(chainName, *start);
    return chain;
}

} // namespace keelson
