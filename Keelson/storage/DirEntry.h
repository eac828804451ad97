#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Keelson/storage/MappedFile.h"

namespace keelson {

// Object type byte of a directory entry.
enum class CFBObjectType : std::uint8_t {
    empty = 0,
    storage = 1,
    stream = 2,
    lockBytes = 3,
    property = 4,
    rootStorage = 5,
    unknown = 0xFF,
};

// The case with that raw value; none for a byte that names no case.
std::optional<CFBObjectType> cfbObjectTypeFromRaw(std::uint8_t raw);

// One directory slot. A small value that points into the mapped file without
// owning it: any thread, as long as the CompoundFile that gave it lives.
class DirEntry final {
public:
    static constexpr std::uint32_t noID = 0xFFFFFFFFu;

    // The entry whose 128-byte record lies at byteOffset in `data`; its fields
    // are read from the record. A record not wholly inside the file reads as
    // a synthesised entry.
    DirEntry(std::uint32_t dirID, const MappedFile* data, std::int64_t byteOffset);
    // As above, with the record's type byte read from a copy of the record,
    // so that making the entry does not touch the mapped page.
    DirEntry(std::uint32_t dirID, const MappedFile* data, std::int64_t byteOffset, std::uint8_t rawType);

    // An entry synthesised empty for a slot beyond the end of the file.
    static DirEntry synthesisedEmpty(std::uint32_t dirID);

    std::uint32_t dirID() const { return dirID_; }
    CFBObjectType objectType() const { return objectType_; }
    std::optional<std::uint32_t> leftID() const { return optionalID(field32(68)); }
    std::optional<std::uint32_t> rightID() const { return optionalID(field32(72)); }
    std::optional<std::uint32_t> childID() const { return optionalID(field32(76)); }
    std::optional<std::uint32_t> sectorID() const { return optionalID(field32(116)); }
    // The record's size field as stored (all 8 bytes, whatever the sector size).
    std::uint64_t byteSize() const;
    // The whole compound file; empty for a synthesised entry.
    std::span<const std::uint8_t> data() const;
    const MappedFile* buffer() const { return data_; }
    // The record's offset in data(); -1 for a synthesised entry.
    std::int64_t byteOffset() const;

    // UTF-8 name; empty for a synthesised entry or a name length outside 1...64.
    std::string name() const;
    // False only when name() cannot be the ASCII text `ascii`: a decoded name
    // equals an ASCII text only when its first units are that text's
    // characters. Reads the stored bytes; allocates nothing.
    bool nameMayBe(std::string_view ascii) const;
    // The 16 CLSID bytes in file order; zero for a synthesised entry.
    std::array<std::uint8_t, 16> clsid() const;
    bool isStorage() const;

    // Compares IDs, type, size, name and CLSID; not the buffer or offset.
    bool operator==(const DirEntry& other) const;

private:
    static std::optional<std::uint32_t> optionalID(std::uint32_t v) {
        return v == noID ? std::nullopt : std::optional<std::uint32_t>(v);
    }
    // The 128-byte record, or an empty span for a synthesised entry.
    std::span<const std::uint8_t> record() const;
    // A little-endian field of the record; noID for a synthesised entry.
    std::uint32_t field32(std::size_t at) const {
        if (record_ == nullptr) return noID;
        return static_cast<std::uint32_t>(record_[at]) | static_cast<std::uint32_t>(record_[at + 1]) << 8 |
               static_cast<std::uint32_t>(record_[at + 2]) << 16 | static_cast<std::uint32_t>(record_[at + 3]) << 24;
    }

    // Tens of thousands of these sit in one directory table: the fields stay
    // in the mapped record, which the CompoundFile keeps alive.
    const MappedFile* data_;
    const std::uint8_t* record_; // null for a synthesised entry
    std::uint32_t dirID_;
    CFBObjectType objectType_;
};

static_assert(sizeof(DirEntry) <= 24, "the directory table holds one per slot");

} // namespace keelson
