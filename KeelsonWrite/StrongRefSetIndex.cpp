/*
 * Turns the index streams of strong-reference sets and vectors into plain values and back,
 * little-endian throughout. A set stream is a 15-byte header followed by keyed entries, and a
 * vector stream is a 12-byte header followed by bare local keys. Each parser first proves that the
 * stream's size is exactly what its count implies, so the reads that follow stay inside the bytes
 * without checks of their own. The serializers take the same fields one by one and write the same
 * layouts. A local key taken from either index becomes part of a storage name through
 * memberStorageName.
 */
#include "KeelsonWrite/StrongRefSetIndex.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/LittleEndianStore.h"
#include "KeelsonWrite/SourceStructureFailure.h"

#include "Keelson/storage/ByteReaders.h"

#include <fmt/format.h>

#include <limits>

namespace keelsonwrite {

namespace {

// The count field is 32 bits wide, so without this check the cast would drop the high bits and the
// stream would announce fewer entries than follow it.
std::uint32_t checkedCount(std::size_t count, const char* what)
{
    if (count > std::numeric_limits<std::uint32_t>::max())
        throw CFBWriteError::limitExceeded(fmt::format("{} index holds {} entries (at most 4294967295)", what, count));
    return static_cast<std::uint32_t>(count);
}

} // namespace

std::uint32_t StrongRefSetIndex::VectorIndex::allocateLocalKey()
{
    // The last key handed out is 0xFFFFFFFE; nextFreeKey then rests at 0xFFFFFFFF and each further
    // call throws.
    if (nextFreeKey == 0xFFFFFFFFu)
        throw SourceStructureFailure::limitExceeded("strong-ref vector local keys exhausted (next_free_key == 0xffffffff)");
    const std::uint32_t key = nextFreeKey;
    // Appended before the counter moves, so a failed allocation here leaves both the list and
    // nextFreeKey as they were.
    localKeys.push_back(key);
    ++nextFreeKey;
    return key;
}

std::vector<std::uint8_t> StrongRefSetIndex::serializeSet(std::uint32_t nextFreeKey, std::uint32_t lastFreeKey,
                                                          std::uint16_t keyPID, std::uint8_t keySize,
                                                          const std::vector<Entry>& entries)
{
    const std::uint32_t count = checkedCount(entries.size(), "set");
    std::vector<std::uint8_t> out;
    // The header is 4 + 4 + 4 + 2 + 1 = 15 bytes, and 8 more precede each key. Two entries with
    // 16-byte keys take 15 + 2 * 24 = 63 bytes.
    out.reserve(15 + entries.size() * (8 + std::size_t{keySize}));
    appendUInt32LE(count, out);
    appendUInt32LE(nextFreeKey, out);
    appendUInt32LE(lastFreeKey, out);
    appendUInt16LE(keyPID, out);
    out.push_back(keySize);
    for (const Entry& entry : entries) {
        appendUInt32LE(entry.localKey, out);
        appendUInt32LE(entry.refCount, out);
        out.insert(out.end(), entry.keyBytes.begin(), entry.keyBytes.end());
    }
    return out;
}

StrongRefSetIndex StrongRefSetIndex::parseSet(std::span<const std::uint8_t> bytes)
{
    const std::size_t total = bytes.size();
    // The key size is the header's last byte, at offset 14, so a full header must be there before
    // it is read.
    if (total < 15)
        throw CFBWriteError::invalidArgument(fmt::format("set index too short: {}", total));
    const std::uint8_t keySize = bytes[14];
    if (keySize != 16 && keySize != 32)
        throw CFBWriteError::invalidArgument(fmt::format("set index key size {}", keySize));
    const std::uint32_t count = keelson::readUInt32LE(bytes, 0);
    const std::uint64_t entrySize = 8u + keySize;
    // 64-bit arithmetic: a 32-bit count times 40 cannot overflow it.
    if (std::uint64_t{total} != 15 + std::uint64_t{count} * entrySize)
        throw CFBWriteError::invalidArgument(fmt::format("set index size {} != 15 + {}*{}", total, count, entrySize));

    StrongRefSetIndex index;
    index.nextFreeKey = keelson::readUInt32LE(bytes, 4);
    index.lastFreeKey = keelson::readUInt32LE(bytes, 8);
    index.keyPID = keelson::readUInt16LE(bytes, 12);
    index.keySize = keySize;
    // Reserved only after the size check, when the bytes present already back the count; a damaged
    // count cannot ask for a huge allocation.
    index.entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // With 16-byte keys, entry 1 starts at 15 + 24 = 39 and its key fills bytes 47 to 62.
        const std::size_t at = 15 + static_cast<std::size_t>(i * entrySize);
        Entry entry;
        entry.localKey = keelson::readUInt32LE(bytes, at);
        entry.refCount = keelson::readUInt32LE(bytes, at + 4);
        entry.keyBytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + entrySize));
        index.entries.push_back(std::move(entry));
    }
    return index;
}

std::vector<std::uint8_t> StrongRefSetIndex::serializeVector(std::uint32_t nextFreeKey, std::uint32_t lastFreeKey,
                                                             const std::vector<std::uint32_t>& localKeys)
{
    const std::uint32_t count = checkedCount(localKeys.size(), "vector");
    std::vector<std::uint8_t> out;
    out.reserve(12 + 4 * localKeys.size());
    appendUInt32LE(count, out);
    appendUInt32LE(nextFreeKey, out);
    appendUInt32LE(lastFreeKey, out);
    for (std::uint32_t key : localKeys)
        appendUInt32LE(key, out);
    return out;
}

StrongRefSetIndex::VectorIndex StrongRefSetIndex::parseVector(std::span<const std::uint8_t> bytes)
{
    const std::size_t total = bytes.size();
    if (total < 12)
        throw CFBWriteError::invalidArgument(fmt::format("vector index too short: {}", total));
    const std::uint32_t count = keelson::readUInt32LE(bytes, 0);
    // An exact match, so trailing bytes are refused as well as missing ones: three keys need 24
    // bytes, no more and no less.
    if (std::uint64_t{total} != 12 + std::uint64_t{count} * 4)
        throw CFBWriteError::invalidArgument(fmt::format("vector index size {} != 12 + {}*4", total, count));
    VectorIndex index;
    index.nextFreeKey = keelson::readUInt32LE(bytes, 4);
    index.lastFreeKey = keelson::readUInt32LE(bytes, 8);
    index.localKeys.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        index.localKeys.push_back(keelson::readUInt32LE(bytes, 12 + 4 * i));
    return index;
}

std::string memberStorageName(std::string_view base, std::uint32_t localKey)
{
    // The doubled braces are fmt's escape for literal ones, so base "Mobs" with key 255 gives
    // "Mobs{ff}", and key 0 gives "Mobs{0}".
    return fmt::format("{}{{{:x}}}", base, localKey);
}

} // namespace keelsonwrite
