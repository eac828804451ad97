/*
 * Encodes property streams, reference indexes and small values as little-endian bytes for tests to
 * feed to decoders. A builder collects entries through chained calls to add, and build lays them
 * out without changing the builder, so it can be called again or added to afterwards. The static
 * functions keep no state; their results can serve as an entry's value or as a stream of their
 * own. Everything multi-byte goes through appendUInt16LE and appendUInt32LE, so the output does
 * not depend on the host's byte order.
 */
#include "tests/support/PropertyStreamBuilder.h"

#include "Keelson/storage/AUID.h"

#include <algorithm>

namespace testsupport {

void appendUInt16LE(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendUInt32LE(std::vector<std::uint8_t>& out, std::uint32_t value) {
    appendUInt16LE(out, static_cast<std::uint16_t>(value & 0xFFFF));
    appendUInt16LE(out, static_cast<std::uint16_t>(value >> 16));
}

PropertyStreamBuilder& PropertyStreamBuilder::version(std::uint8_t value) {
    version_ = value;
    return *this;
}

PropertyStreamBuilder& PropertyStreamBuilder::add(std::uint16_t pid, std::uint16_t format,
                                                  std::vector<std::uint8_t> value) {
    entries_.push_back({pid, format, std::move(value)});
    return *this;
}

std::vector<std::uint8_t> PropertyStreamBuilder::build() const {
    std::vector<std::uint8_t> out{0x4C, version_};
    // The count, like each value's size below, is a 16-bit field, so a stream can describe at most
    // 65535 entries of at most 65535 bytes each.
    appendUInt16LE(out, static_cast<std::uint16_t>(entries_.size()));
    for (const Entry& entry : entries_) {
        appendUInt16LE(out, entry.pid);
        appendUInt16LE(out, entry.format);
        appendUInt16LE(out, static_cast<std::uint16_t>(entry.value.size()));
    }
    // The values must follow in the same order as their index entries: the index stores sizes but
    // no offsets, so a reader finds a value by adding up the sizes before it.
    for (const Entry& entry : entries_) {
        out.insert(out.end(), entry.value.begin(), entry.value.end());
    }
    return out;
}

// Each char becomes one code unit with a zero high byte, which holds for ASCII only. "Ab" gives 41
// 00 62 00 00 00.
std::vector<std::uint8_t> PropertyStreamBuilder::utf16Name(const std::string& ascii) {
    std::vector<std::uint8_t> out;
    for (char c : ascii) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> PropertyStreamBuilder::auidBytes(const std::string& text) {
    const auto bytes = keelson::AUID::parse(text).bytes();
    return {bytes.begin(), bytes.end()};
}

namespace {

// The free keys an index records, as a writer keeps them: the next one above
// every key in use, and none handed back. A writer that appends a member takes
// the next free key, so 0 there would name a member that already exists.
void appendFreeKeys(std::vector<std::uint8_t>& out, const std::vector<std::uint32_t>& localKeys)
{
    std::uint32_t next = 0;
    for (const std::uint32_t key : localKeys) {
        // Keys need not be sorted or dense: {0, 5, 1} gives 6, and an empty list gives 0. The
        // highest key is kept as it is, since adding 1 would wrap to 0.
        next = std::max(next, key == 0xFFFFFFFFu ? key : key + 1);
    }
    appendUInt32LE(out, next);
    appendUInt32LE(out, 0xFFFFFFFFu);
}

} // namespace

// Twelve bytes of header, then four per key in the order given. For {0, 1} that is count 2, next
// free key 2, 0xFFFFFFFF, then 0 and 1, 20 bytes in all.
std::vector<std::uint8_t> PropertyStreamBuilder::vectorIndex(const std::vector<std::uint32_t>& localKeys) {
    std::vector<std::uint8_t> out;
    appendUInt32LE(out, static_cast<std::uint32_t>(localKeys.size()));
    appendFreeKeys(out, localKeys);
    for (std::uint32_t key : localKeys) {
        appendUInt32LE(out, key);
    }
    return out;
}

std::vector<std::uint8_t> PropertyStreamBuilder::setIndex(
    std::uint8_t keySize, const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& entries) {
    std::vector<std::uint8_t> out;
    appendUInt32LE(out, static_cast<std::uint32_t>(entries.size()));
    std::vector<std::uint32_t> localKeys;
    for (const auto& entry : entries) {
        localKeys.push_back(entry.first);
    }
    appendFreeKeys(out, localKeys);
    appendUInt16LE(out, 0x0005);
    // The key size is written once for the whole index, so entries have a fixed stride of 8 +
    // keySize bytes, 24 for a 16-byte key. A key of another length would shift every entry after
    // it.
    out.push_back(keySize);
    for (const auto& [localKey, key] : entries) {
        appendUInt32LE(out, localKey);
        appendUInt32LE(out, 1);
        out.insert(out.end(), key.begin(), key.end());
    }
    return out;
}

std::vector<std::uint8_t> PropertyStreamBuilder::weakRefArrayIndex(std::uint16_t weakrefIndex, std::uint16_t keyPID,
                                                                   std::uint8_t keySize,
                                                                   const std::vector<std::vector<std::uint8_t>>& keys) {
    std::vector<std::uint8_t> out;
    appendUInt32LE(out, static_cast<std::uint32_t>(keys.size()));
    appendUInt16LE(out, weakrefIndex);
    appendUInt16LE(out, keyPID);
    out.push_back(keySize);
    // Unlike the set index, entries here are bare keys with no local key, so key i starts at 9 + i
    // * keySize.
    for (const auto& key : keys) {
        out.insert(out.end(), key.begin(), key.end());
    }
    return out;
}

std::vector<std::uint8_t> PropertyStreamBuilder::weakRef(std::uint16_t weakrefIndex, std::uint16_t keyPID,
                                                         const std::vector<std::uint8_t>& key) {
    std::vector<std::uint8_t> out;
    appendUInt16LE(out, weakrefIndex);
    appendUInt16LE(out, keyPID);
    // The size field is one byte, which limits a key to 255 bytes. A 16-byte key makes a value of
    // 21 bytes.
    out.push_back(static_cast<std::uint8_t>(key.size()));
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

} // namespace testsupport
