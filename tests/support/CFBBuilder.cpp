/*
 * Assembles a complete compound file in memory and records where each structure landed, so that a
 * test can patch exact bytes afterwards. Storages and streams are collected as nodes that name
 * their parent by index. build() then splits the streams by size between the mini stream and
 * regular sectors, sizes the FAT, hands out sectors in a fixed order, and fills a zeroed buffer
 * with header, tables, data and directory. Because a node's index is also its directory ID, the
 * order of the add calls decides the IDs.
 */
#include "tests/support/CFBBuilder.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/TempFile.h"

namespace testsupport {

using keelson::CFBObjectType;

namespace {

// Values are stored low byte first, and at() throws instead of writing past the end of the buffer.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// Rounds up: 513 bytes in units of 512 take 2 sectors, and 0 bytes take none.
std::uint32_t sectorsFor(std::size_t bytes, std::size_t unit) {
    return static_cast<std::uint32_t>((bytes + unit - 1) / unit);
}

} // namespace

// The header fills the space of one sector ahead of sector 0, so with 512-byte sectors, sector 3
// starts at 2048.
std::size_t CFBBuilder::Result::sectorOffset(std::uint32_t sector) const {
    return (static_cast<std::size_t>(sector) + 1) * sectorSize;
}

// Directory records are 128 bytes, 4 to a 512-byte sector, so ID 5 is the second record of
// dirSectors[1]. An ID beyond the last directory sector makes at() throw.
std::size_t CFBBuilder::Result::dirEntryOffset(std::uint32_t dirID) const {
    const std::uint32_t perSector = sectorSize / 128;
    return sectorOffset(dirSectors.at(dirID / perSector)) + (dirID % perSector) * 128;
}

// Entries are 4 bytes, 128 to a 512-byte sector: the entry of sector 130 is at byte 8 of the
// second FAT sector.
std::size_t CFBBuilder::Result::fatEntryOffset(std::uint32_t sector) const {
    const std::uint32_t perSector = sectorSize / 4;
    return sectorOffset(fatSectors.at(sector / perSector)) + (sector % perSector) * 4;
}

// The index counts 64-byte mini sectors, not file sectors. Without any mini stream data there is
// no mini FAT, and at() throws.
std::size_t CFBBuilder::Result::miniFATEntryOffset(std::uint32_t miniSector) const {
    const std::uint32_t perSector = sectorSize / 4;
    return sectorOffset(miniFATSectors.at(miniSector / perSector)) + (miniSector % perSector) * 4;
}

void CFBBuilder::Result::setUInt16(std::size_t offset, std::uint16_t value) { put16(bytes, offset, value); }
void CFBBuilder::Result::setUInt32(std::size_t offset, std::uint32_t value) { put32(bytes, offset, value); }
void CFBBuilder::Result::setUInt64(std::size_t offset, std::uint64_t value) { put64(bytes, offset, value); }

// The root is node 0 from the start, so 0 is the parent to pass for top-level entries.
CFBBuilder::CFBBuilder(std::uint32_t sectorSize) : sectorSize_(sectorSize) {
    if (sectorSize != 512 && sectorSize != 4096) throw std::invalid_argument("sector size must be 512 or 4096");
    nodes_.push_back(Node{"Root Entry", CFBObjectType::rootStorage, -1, {}, {}});
}

int CFBBuilder::addStorage(int parent, const std::string& name) {
    nodes_.push_back(Node{name, CFBObjectType::storage, parent, {}, {}});
    return static_cast<int>(nodes_.size() - 1);
}

// The parent is not checked here; an index that names no node makes build() throw.
int CFBBuilder::addStream(int parent, const std::string& name, std::vector<std::uint8_t> data) {
    nodes_.push_back(Node{name, CFBObjectType::stream, parent, std::move(data), {}});
    return static_cast<int>(nodes_.size() - 1);
}

std::vector<std::uint8_t> CFBBuilder::dirRecord(const std::string& name, CFBObjectType type, std::uint32_t left,
                                                std::uint32_t right, std::uint32_t child, std::uint32_t start,
                                                std::uint64_t size) {
    std::vector<std::uint8_t> r(128, 0);
    // The name field holds 32 UTF-16 units, one of them the terminator.
    if (name.size() > 31) throw std::invalid_argument("directory name too long");
    for (std::size_t i = 0; i < name.size(); ++i) r[2 * i] = static_cast<std::uint8_t>(name[i]);
    // The length is in bytes and counts the terminator: "Root Entry" gives 2 * 11 = 22. Unused
    // records have length 0.
    put16(r, 64, static_cast<std::uint16_t>(name.empty() ? 0 : 2 * (name.size() + 1)));
    r[66] = static_cast<std::uint8_t>(type);
    r[67] = 1; // black
    put32(r, 68, left);
    put32(r, 72, right);
    put32(r, 76, child);
    put32(r, 116, start);
    put64(r, 120, size);
    return r;
}

CFBBuilder::Result CFBBuilder::build() const {
    const std::size_t ss = sectorSize_;
    const std::size_t perFAT = ss / 4;
    const std::size_t n = nodes_.size();

    Result res;
    res.sectorSize = sectorSize_;
    // Storages and empty streams are given no sectors and keep this value.
    res.startSector.assign(n, freeSect);
    res.inMiniStream.assign(n, false);

    // Mini stream contents and regular stream sizes.
    std::vector<std::uint8_t> mini;
    std::vector<std::uint32_t> miniFAT;
    std::vector<std::uint32_t> miniStart(n, freeSect);
    std::size_t regularSectors = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const Node& node = nodes_[i];
        if (node.type != CFBObjectType::stream || node.data.empty()) continue;
        if (node.data.size() < miniStreamCutoff) {
            // Exact, because each stream is padded to a multiple of 64 below. A 150-byte stream
            // that starts at mini sector 2 takes three, with the entries 3, 4 and endOfChain.
            const auto first = static_cast<std::uint32_t>(mini.size() / 64);
            const std::uint32_t count = sectorsFor(node.data.size(), 64);
            for (std::uint32_t k = 0; k < count; ++k) miniFAT.push_back(k + 1 < count ? first + k + 1 : endOfChain);
            mini.insert(mini.end(), node.data.begin(), node.data.end());
            mini.resize(static_cast<std::size_t>(first + count) * 64, 0);
            miniStart[i] = first;
            res.inMiniStream[i] = true;
        } else {
            regularSectors += sectorsFor(node.data.size(), ss);
        }
    }

    const std::uint32_t dirCount = sectorsFor(n * 128, ss);
    const std::uint32_t miniFATCount = sectorsFor(miniFAT.size() * 4, ss);
    const std::uint32_t miniStreamCount = sectorsFor(mini.size(), ss);
    const std::size_t dataSectors = dirCount + miniFATCount + miniStreamCount + regularSectors;
    // The FAT must also describe its own sectors, so its size is found by trial. With 512-byte
    // sectors, 127 data sectors fit one FAT sector, while 128 need two.
    std::uint32_t fatCount = 1;
    while (fatCount * perFAT < dataSectors + fatCount) ++fatCount;
    // The header has room for 109 FAT sector numbers, and no further DIFAT sectors are written.
    if (fatCount > 109) throw std::invalid_argument("too many FAT sectors for the header DIFAT");

    const std::size_t total = fatCount + dataSectors;
    std::vector<std::uint32_t> fat(fatCount * perFAT, freeSect);
    std::uint32_t next = 0;
    // Takes the next count sectors and links them: three from sector 5 give 5 to 6, 6 to 7, and 7
    // to endOfChain. A count of zero takes nothing and returns freeSect.
    auto allocateChain = [&](std::uint32_t count, std::vector<std::uint32_t>& into) {
        const std::uint32_t first = next;
        for (std::uint32_t k = 0; k < count; ++k) {
            into.push_back(next);
            fat[next] = k + 1 < count ? next + 1 : endOfChain;
            ++next;
        }
        return count == 0 ? freeSect : first;
    };
    // FAT sectors come first and carry a marker instead of a chain link.
    for (std::uint32_t k = 0; k < fatCount; ++k) {
        res.fatSectors.push_back(next);
        fat[next++] = fatSect;
    }
    allocateChain(dirCount, res.dirSectors);
    allocateChain(miniFATCount, res.miniFATSectors);
    const std::uint32_t miniStreamStart = allocateChain(miniStreamCount, res.miniStreamSectors);
    std::vector<std::vector<std::uint32_t>> regularChains(n);
    for (std::size_t i = 1; i < n; ++i) {
        const Node& node = nodes_[i];
        if (node.type != CFBObjectType::stream || node.data.empty() || res.inMiniStream[i]) continue;
        res.startSector[i] = allocateChain(sectorsFor(node.data.size(), ss), regularChains[i]);
    }
    // For these streams the start is a mini sector number, not a file sector.
    for (std::size_t i = 1; i < n; ++i) {
        if (res.inMiniStream[i]) res.startSector[i] = miniStart[i];
    }
    // The root record's start and size locate the mini stream itself.
    res.startSector[0] = miniStreamStart;

    res.bytes.assign((total + 1) * ss, 0);
    auto& b = res.bytes;
    const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(signature), std::end(signature), b.begin());
    put16(b, 24, 0x003E);
    put16(b, 26, ss == 512 ? 3 : 4);
    put16(b, 28, 0xFFFE);
    // Sector sizes are stored as powers of two: 9 for 512, 12 for 4096, and 6 for the 64-byte mini
    // sectors.
    put16(b, 30, ss == 512 ? 9 : 12);
    put16(b, 32, 6);
    // Version 3 files, those with 512-byte sectors, must leave the directory sector count at zero.
    put32(b, 40, ss == 512 ? 0 : dirCount);
    put32(b, 44, fatCount);
    put32(b, 48, res.dirSectors.front());
    put32(b, 56, miniStreamCutoff);
    put32(b, 60, miniFATCount ? res.miniFATSectors.front() : endOfChain);
    put32(b, 64, miniFATCount);
    put32(b, 68, endOfChain);
    put32(b, 72, 0);
    for (std::size_t i = 0; i < 109; ++i) put32(b, 76 + 4 * i, i < fatCount ? res.fatSectors[i] : freeSect);

    for (std::size_t i = 0; i < fat.size(); ++i) {
        put32(b, res.sectorOffset(res.fatSectors[i / perFAT]) + (i % perFAT) * 4, fat[i]);
    }
    for (std::size_t i = 0; i < miniFATCount * perFAT; ++i) {
        put32(b, res.sectorOffset(res.miniFATSectors[i / perFAT]) + (i % perFAT) * 4,
              i < miniFAT.size() ? miniFAT[i] : freeSect);
    }
    for (std::size_t i = 0; i < mini.size(); ++i) b[res.sectorOffset(res.miniStreamSectors[i / ss]) + i % ss] = mini[i];
    for (std::size_t i = 1; i < n; ++i) {
        const auto& chain = regularChains[i];
        for (std::size_t k = 0; k < chain.size(); ++k) {
            const std::size_t begin = k * ss;
            // The last sector may be partly filled: 5000 bytes take ten 512-byte sectors, the last
            // with 392 bytes and zeros after them.
            const std::size_t len = std::min(ss, nodes_[i].data.size() - begin);
            std::copy_n(nodes_[i].data.begin() + static_cast<std::ptrdiff_t>(begin), len,
                        b.begin() + static_cast<std::ptrdiff_t>(res.sectorOffset(chain[k])));
        }
    }

    // Directory: each storage's children as a right-sibling list.
    std::vector<std::uint32_t> firstChild(n, freeSect), rightSibling(n, freeSect);
    // Going backwards and putting each node in front leaves siblings in the order they were added:
    // children 1, 2 and 3 of the root give firstChild[0] = 1, then 1 to 2 to 3.
    for (std::size_t i = n; i-- > 1;) {
        const auto parent = static_cast<std::size_t>(nodes_[i].parent);
        rightSibling[i] = firstChild.at(parent);
        firstChild[parent] = static_cast<std::uint32_t>(i);
    }
    // Whole directory sectors are filled, so five nodes with 512-byte sectors write eight records,
    // three of them empty. Those need explicit freeSect links, because zero would name the root.
    for (std::size_t i = 0; i < dirCount * (ss / 128); ++i) {
        std::vector<std::uint8_t> rec;
        if (i < n) {
            const Node& node = nodes_[i];
            const std::uint64_t size = i == 0 ? mini.size() : node.data.size();
            rec = dirRecord(node.name, node.type, freeSect, rightSibling[i], firstChild[i], res.startSector[i], size);
            std::copy(node.clsid.begin(), node.clsid.end(), rec.begin() + 80);
        } else {
            rec = dirRecord("", CFBObjectType::empty, freeSect, freeSect, freeSect, freeSect, 0);
        }
        std::copy(rec.begin(), rec.end(), b.begin() + static_cast<std::ptrdiff_t>(res.dirEntryOffset(static_cast<std::uint32_t>(i))));
    }
    return res;
}

std::unique_ptr<keelson::CompoundFile> openCompoundBytes(std::span<const std::uint8_t> bytes,
                                                         keelson::DiagnosticsSink* sink) {
    // The temporary file object lives only until the return, so the CompoundFile has to open the
    // path in its constructor.
    TempFile file(bytes, ".aaf");
    return std::make_unique<keelson::CompoundFile>(file.path(), sink);
}

// A xorshift generator, so equal seeds give equal bytes. The + 1 keeps seed 0 from starting at
// zero, a state that would yield nothing but zeros.
std::vector<std::uint8_t> patternBytes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> out(count);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& byte : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x);
    }
    return out;
}

} // namespace testsupport
