/*
 * Reads an MXF file in two passes when it is constructed. The first walks the KLV items from
 * offset 0, takes the tag table from the primer pack and the scan limit from the partition pack,
 * and decodes local sets into objects indexed by instance identifier. The second looks for the
 * first essence element. Later queries follow references from the preface, or read the recorded
 * pattern label, without scanning again.
 */
#include "Keelson/mxf/MXFFile.h"

#include "Keelson/mxf/MXFByteCursor.h"
#include "Keelson/mxf/MXFError.h"
#include "Keelson/mxf/MXFKLV.h"
#include "Keelson/mxf/MXFLocalSet.h"
#include "Keelson/mxf/MXFValueReaders.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <typeinfo>
#include <utility>

namespace keelson {
namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

const AUID& primerPackLabel() {
    static const AUID label = mxfLabel("060e2b34-0205-0101-0d01-020101050100");
    return label;
}

const AUID& closedCompleteHeaderPartitionLabel() {
    static const AUID label = mxfLabel("060e2b34-0205-0101-0d01-020101020400");
    return label;
}

// An overflowing sum becomes the largest int64, which as a scan limit means no practical limit.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? int64Max : sum;
}

// Sizes that are not a whole multiple of the KAG get one whole KAG added (not
// rounded up to the next multiple), which over-estimates the header slightly
// so the scan never stops short of a set.
std::int64_t padByKAG(std::int64_t size, std::uint32_t kag) {
    // The KAG must not be zero here; readPartitionPack rejects that before calling. With a KAG of
    // 512, 1024 stays 1024, while 700 becomes 1212 and not 1024.
    if (size % kag == 0) return size;
    return saturatingAdd(size, kag);
}

std::int64_t byteCount(std::uint32_t high, std::uint32_t low) {
    // With the top bit set the value would turn negative as int64, so it is capped instead.
    if ((high & 0x80000000u) != 0) return int64Max;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

} // namespace

MXFFile::MXFFile(const std::filesystem::path& path) : MXFFile(MappedFile::open(path), path.string()) {}

// Null data is replaced by an empty mapping, so fileData() can dereference data_ unconditionally.
// link_ is ready before the scan because decoded sets receive it.
MXFFile::MXFFile(std::shared_ptr<const MappedFile> data, std::string path)
    : data_(data ? std::move(data) : MappedFile::fromBytes({})),
      path_(std::move(path)),
      link_(std::make_shared<const MXFFile* const>(this)) {
    scan();
    // Walks from the start again, because the first pass may have stopped at the header limit,
    // before the essence.
    locateEssenceElement();
}

std::shared_ptr<MXFObject> MXFFile::object(const AUID& instanceID) const {
    const auto found = objects_.find(instanceID);
    return found == objects_.end() ? nullptr : found->second;
}

void MXFFile::scan() {
    const auto bytes = fileData();
    std::int64_t offset = 0; // a run-in before the first key is not skipped
    while (const auto item = readKLV(bytes, offset)) {
        // No limit applies until a partition pack has been read. After that, the first item whose
        // value starts beyond the limit ends the scan undecoded.
        if (headerPartitionSize && *headerPartitionSize < item->valueOffset) break;
        const AUID key = readMXFAUID(item->key);
        if (key == primerPackLabel()) {
            // Sets are decoded with the table current at that moment, so a primer pack affects the
            // sets after it, and a later one replaces the whole table.
            localTags_ = readPrimerPack(item->valueOffset);
        } else if (key == closedCompleteHeaderPartitionLabel()) {
            readPartitionPack(item->valueOffset, item->valueLength);
        } else if (item->key[5] == 0x53) {
            if (auto set = makeMXFObject(key)) {
                set->root = link_;
                decodeLocalSet(bytes, item->valueOffset, item->valueLength, *set, localTags_);
                // A repeated identifier keeps the later set. A set without one is not indexed,
                // though it can still become the preface.
                if (set->instanceID) objects_.insert_or_assign(*set->instanceID, set);
                const MXFObject& decoded = *set;
                // The exact type match makes the static cast valid; a class derived from
                // MXFPreface would not be taken.
                if (typeid(decoded) == typeid(MXFPreface)) preface = std::static_pointer_cast<MXFPreface>(set);
            } else {
                skipLocalSet(bytes, item->valueOffset, item->valueLength);
            }
        }
        // readKLV guarantees this sum does not overflow; an offset past the
        // end simply ends the scan.
        offset = item->valueOffset + item->valueLength;
    }
}

std::unordered_map<std::uint16_t, AUID> MXFFile::readPrimerPack(std::int64_t valueOffset) const {
    const auto bytes = fileData();
    // A negative offset is clamped to 0, and the cursor clamps one past the end, so the first read
    // then throws.
    MXFByteCursor cursor(bytes, static_cast<std::size_t>(std::max<std::int64_t>(valueOffset, 0)));
    const std::uint32_t count = cursor.readU32BE();
    const std::uint32_t itemSize = cursor.readU32BE();
    std::unordered_map<std::uint16_t, AUID> table;
    // An entry is a 2-byte tag plus a 16-byte label, 18 bytes. Any other entry size, or too large
    // a count, yields an empty table and no error.
    if (itemSize != 18 || count > 65536) return table;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t tag = cursor.readU16BE();
        // peek would return a shorter span and skip would stop at the end without complaint, so
        // the length has to be checked here.
        if (cursor.remaining() < 16) throw MXFError::truncated("primer entry");
        table.insert_or_assign(tag, readMXFAUID(cursor.peek(16)));
        cursor.skip(16);
    }
    return table;
}

void MXFFile::readPartitionPack(std::int64_t valueOffset, std::int64_t length) {
    const auto bytes = fileData();
    MXFByteCursor cursor(bytes, static_cast<std::size_t>(std::max<std::int64_t>(valueOffset, 0)));
    const std::uint16_t major = cursor.readU16BE();
    const std::uint16_t minor = cursor.readU16BE();
    const std::uint32_t kag = cursor.readU32BE();
    // Each of the three offsets is 64 bits wide, read as two words. They are read to move the
    // cursor, and their values are dropped.
    for (int i = 0; i < 6; ++i) cursor.readU32BE(); // this, previous and footer partition
    const std::uint32_t headerHigh = cursor.readU32BE();
    const std::uint32_t headerLow = cursor.readU32BE();
    const std::uint32_t indexHigh = cursor.readU32BE();
    const std::uint32_t indexLow = cursor.readU32BE();
    for (int i = 0; i < 4; ++i) cursor.readU32BE(); // index SID, body offset, body SID
    if (cursor.remaining() < 16) throw MXFError::truncated("operational pattern");
    const AUID pattern = readMXFAUID(cursor.peek(16));

    // Everything is read before the first assignment, so a truncated pack leaves these fields
    // unchanged.
    headerOperationPattern = pattern;
    mxfVersionMajor = major;
    mxfVersionMinor = minor;
    kagSize = kag;
    // Must come before padByKAG, which takes a remainder by this value.
    if (kag == 0) throw MXFError::malformed("KAG size is zero");

    const std::int64_t packSize = padByKAG(length, kag);
    const std::int64_t headerSize = padByKAG(byteCount(headerHigh, headerLow), kag);
    const std::int64_t indexSize = padByKAG(byteCount(indexHigh, indexLow), kag);
    // With a KAG of 512, a pack of 120 bytes, a header of 2000 and no index, the limit is 632 +
    // 2512 + 0 = 3144.
    headerPartitionSize = saturatingAdd(saturatingAdd(packSize, headerSize), indexSize);
}

void MXFFile::locateEssenceElement() {
    static constexpr std::uint8_t prefix[] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01};
    static constexpr std::uint8_t container[] = {0x0d, 0x01, 0x03, 0x01};
    const auto bytes = fileData();
    try {
        std::int64_t offset = 0;
        while (const auto item = readKLV(bytes, offset)) {
            const auto& key = item->key;
            // Key byte 7 and bytes 12 to 15 are left out of the comparison, so elements differing
            // only there match too.
            if (std::equal(std::begin(prefix), std::end(prefix), key.begin()) &&
                std::equal(std::begin(container), std::end(container), key.begin() + 8)) {
                essenceElementKeyBytes = std::vector<std::uint8_t>(key.begin(), key.end());
                essenceByteOffset = item->valueOffset;
                essenceByteLength = item->valueLength;
                return;
            }
            offset = item->valueOffset + item->valueLength;
        }
    } catch (const MXFError&) {
        // A damaged item ends the search with nothing recorded.
    }
}

std::vector<std::shared_ptr<MXFPackage>> MXFFile::packages() const {
    if (!preface) return {};
    const auto storage = preface->reference("ContentStorage");
    if (!storage) return {};
    const MXFObject& storageSet = *storage;
    if (typeid(storageSet) != typeid(MXFContentStorage)) return {};
    std::vector<std::shared_ptr<MXFPackage>> result;
    for (auto& set : storage->references("Packages")) {
        // The dynamic cast accepts classes derived from MXFPackage and drops null entries and sets
        // of other types.
        if (auto package = std::dynamic_pointer_cast<MXFPackage>(set)) result.push_back(std::move(package));
    }
    return result;
}

std::optional<std::string> MXFFile::operationalPatternName() const {
    // The partition pack's label takes precedence. The preface is consulted only when there is
    // none, not when that label turns out to be unrecognized.
    std::optional<AUID> label = headerOperationPattern;
    if (!label && preface) {
        if (const auto* stored = preface->value("OperationalPattern")) {
            if (const auto* auid = std::get_if<AUID>(stored)) label = *auid;
        }
    }
    if (!label) return std::nullopt;

    const auto u = mxfULBytes(*label);
    static constexpr std::uint8_t head[] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01};
    static constexpr std::uint8_t tail[] = {0x0d, 0x01, 0x02, 0x01};
    if (!std::equal(std::begin(head), std::end(head), u.begin()) || u[7] < 1 || u[7] > 3 ||
        !std::equal(std::begin(tail), std::end(tail), u.begin() + 8)) {
        return std::nullopt;
    }
    if (u[12] == 0x10) return "OPAtom";
    if (u[12] >= 1 && u[12] <= 3 && u[13] >= 1 && u[13] <= 3) {
        // Byte 12 gives the digit and byte 13 the letter: 1 and 1 make "OP1a", 2 and 3 make
        // "OP2c".
        return fmt::format("OP{}{}", static_cast<int>(u[12]), static_cast<char>('a' + (u[13] - 1)));
    }
    return std::nullopt;
}

} // namespace keelson
