/*
 * Fixtures grow from the inside out: u16, u32 and u64 write big-endian numbers, items() frames
 * them as tag, length and value, and localSet() wraps the items in a KLV under a set key. cat()
 * joins such pieces into a file image, and openBytes() opens that image from memory. Sets are
 * linked by identifiers: one set carries a uid() as its own, and another names it directly or in a
 * refBatch().
 */
#pragma once

// Small builders for hand-made MXF byte fixtures.

#include "Keelson/mxf/MXFFile.h"
#include "Keelson/storage/MappedFile.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace keelson::mxftest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Most significant byte first: u16(0x4801) gives 48 01.
inline Bytes u16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
inline Bytes u32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}
inline Bytes u64(std::uint64_t v) { return cat({u32(static_cast<std::uint32_t>(v >> 32)), u32(static_cast<std::uint32_t>(v))}); }

// UTF-16BE of an ASCII text, with a terminating U+0000 as ffmpeg writes it.
inline Bytes utf16be(std::string_view text) {
    // Each character becomes one code unit with a zero high byte, which holds for ASCII alone.
    // "A1" gives 00 41 00 31 00 00.
    Bytes out;
    for (const char c : text) {
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(c));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// A distinct 16-byte instance identifier.
inline Bytes uid(std::uint8_t n) {
    // Only the last byte varies, so there are 256 distinct identifiers, and two sets in one
    // fixture must not share a number.
    return {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, n};
}

// KLV with a 4-byte BER long-form length.
inline Bytes klv(const Bytes& key, const Bytes& value) {
    // 0x83 announces three length bytes, so the header always takes 20 bytes and the value must
    // stay below 2^24 bytes. A value of 300 bytes is written as 83 00 01 2c.
    const auto n = static_cast<std::uint32_t>(value.size());
    return cat({key, {0x83, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}, value});
}

// Set classes differ in byte 14 alone, which is why tests name a class by kk.
inline Bytes setKey(std::uint8_t kk) {
    return {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, kk, 0x00};
}

struct Item {
    std::uint16_t tag;
    Bytes value;
};

inline Bytes items(std::initializer_list<Item> list) {
    Bytes out;
    // The length has 16 bits, so a value may hold at most 65535 bytes. {0x4801, u32(1)} becomes 48
    // 01 00 04 00 00 00 01.
    for (const auto& item : list) out = cat({out, u16(item.tag), u16(static_cast<std::uint16_t>(item.value.size())), item.value});
    return out;
}

inline Bytes localSet(std::uint8_t kk, std::initializer_list<Item> list) { return klv(setKey(kk), items(list)); }

inline Bytes refBatch(std::initializer_list<Bytes> ids) {
    // The header promises 16 bytes for each entry, so every identifier passed in must have exactly
    // that size.
    Bytes out = cat({u32(static_cast<std::uint32_t>(ids.size())), u32(16)});
    for (const auto& id : ids) out = cat({out, id});
    return out;
}

inline const Bytes& opAtomLabel() {
    static const Bytes label{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00};
    return label;
}
// The arguments land in bytes 12, 13 and 7 of the label.
inline Bytes op(std::uint8_t item, std::uint8_t package, std::uint8_t version = 0x01) {
    return {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, version, 0x0d, 0x01, 0x02, 0x01, item, package, 0x00, 0x00};
}

inline Bytes essenceKey() {
    return {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01, 0x01};
}

// Header partition pack key; kind 04 is closed complete, 01 open incomplete.
inline Bytes partitionKey(std::uint8_t kind = 0x04) {
    return {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x02, kind, 0x00};
}

// Partition pack value: 88 bytes of fields, the pattern and a batch of
// `containers` essence container labels (16 bytes each).
inline Bytes partitionValue(std::uint32_t kag, std::uint64_t headerBytes, std::uint64_t indexBytes, const Bytes& pattern,
                            std::uint32_t containers = 0) {
    // The numbers take 64 bytes, the pattern 16 and the batch header 8, which makes the 88; each
    // container adds 16, so two give 120. In this layout kag sits at offset 4, headerBytes at 32
    // and indexBytes at 40.
    Bytes out = cat({u16(1), u16(3), u32(kag), u64(0), u64(0), u64(0), u64(headerBytes), u64(indexBytes), u32(0), u64(0),
                     u32(0), pattern, u32(containers), u32(16)});
    for (std::uint32_t i = 0; i < containers; ++i) out = cat({out, essenceKey()});
    return out;
}

inline Bytes partitionPack(std::uint32_t kag, std::uint64_t headerBytes, std::uint64_t indexBytes,
                           const Bytes& pattern, std::uint8_t kind = 0x04, std::uint32_t containers = 0) {
    return klv(partitionKey(kind), partitionValue(kag, headerBytes, indexBytes, pattern, containers));
}

inline Bytes primerKey() {
    return {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00};
}

struct PrimerEntry {
    std::uint16_t tag;
    Bytes label;
};

inline Bytes primer(std::initializer_list<PrimerEntry> entries, std::uint32_t itemSize = 18) {
    // itemSize goes into the header but does not shape the entries, which stay at 2 + 16 = 18
    // bytes with a full label. Another size gives a table whose header disagrees with its
    // contents.
    Bytes out = cat({u32(static_cast<std::uint32_t>(entries.size())), u32(itemSize)});
    for (const auto& entry : entries) out = cat({out, u16(entry.tag), entry.label});
    return klv(primerKey(), out);
}

// 32 UMID bytes: a SMPTE UMID label then an ordinary material number.
inline Bytes umid(std::uint8_t n) {
    return {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0d, 0x13, 0x13, 0x00, 0x00, 0x00,
            0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, n};
}

// Data-definition labels in file order.
inline Bytes soundDataDef() {
    return {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00};
}
inline Bytes pictureDataDef() {
    return {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00};
}

inline std::unique_ptr<MXFFile> openBytes(Bytes bytes) {
    // The buffer is taken by value and moved on, so the file does not depend on the caller's
    // bytes.
    return std::make_unique<MXFFile>(MappedFile::fromBytes(std::move(bytes)));
}

} // namespace keelson::mxftest
