/*
 * Reads the fields of one 128-byte directory record straight from the mapped file. The
 * constructors check once that the record lies wholly inside the file and keep either a pointer to
 * it or null; the accessors test that pointer and fall back to fixed values, so no later bounds
 * check on the file is needed. Only the ID and the type byte are stored in the entry, and the
 * other fields are decoded on demand.
 */
#include "Keelson/storage/DirEntry.h"

#include <algorithm>

#include "Keelson/storage/ByteReaders.h"

namespace keelson {

namespace {
constexpr std::size_t recordSize = 128;
// The name field fills bytes 0 to 63 and its length in bytes follows directly, hence the same
// number here and in the name limit.
constexpr std::size_t nameLengthOffset = 64;
constexpr std::size_t maxNameBytes = 64;
constexpr std::size_t clsidOffset = 80;
} // namespace

// Bytes 6 to 254 give no value, which lets a caller tell them from a stored 0xFF.
std::optional<CFBObjectType> cfbObjectTypeFromRaw(std::uint8_t raw) {
    switch (raw) {
    case 0: return CFBObjectType::empty;
    case 1: return CFBObjectType::storage;
    case 2: return CFBObjectType::stream;
    case 3: return CFBObjectType::lockBytes;
    case 4: return CFBObjectType::property;
    case 5: return CFBObjectType::rootStorage;
    case 0xFF: return CFBObjectType::unknown;
    default: return std::nullopt;
    }
}

namespace {
// As cfbObjectTypeFromRaw(...).value_or(unknown): the cases are 0...5 and
// 0xFF, which is unknown itself.
CFBObjectType objectTypeOfByte(std::uint8_t raw) {
    return raw <= 5 ? static_cast<CFBObjectType>(raw) : CFBObjectType::unknown;
}

// The 128-byte record at byteOffset, or null when it is not wholly inside.
const std::uint8_t* wholeRecordAt(const MappedFile* data, std::int64_t byteOffset) {
    if (data == nullptr || byteOffset < 0) return nullptr;
    const auto bytes = data->bytes();
    const auto offset = static_cast<std::uint64_t>(byteOffset);
    // The first test must come first, since the unsigned subtraction would wrap for an offset past
    // the end. In a 1000-byte file offset 872 leaves exactly 128 bytes and passes; 873 leaves 127
    // and gives null.
    if (offset > bytes.size() || bytes.size() - offset < recordSize) return nullptr;
    return bytes.data() + offset;
}
} // namespace

// The type is read through record_, so record_ has to stay declared before objectType_ in the
// class: members are initialised in declaration order.
DirEntry::DirEntry(std::uint32_t dirID, const MappedFile* data, std::int64_t byteOffset)
    : data_(data), record_(wholeRecordAt(data, byteOffset)), dirID_(dirID),
      objectType_(record_ == nullptr ? CFBObjectType::empty : objectTypeOfByte(record_[66])) {}

DirEntry::DirEntry(std::uint32_t dirID, const MappedFile* data, std::int64_t byteOffset, std::uint8_t rawType)
    : data_(data), record_(wholeRecordAt(data, byteOffset)), dirID_(dirID),
      objectType_(record_ == nullptr ? CFBObjectType::empty : objectTypeOfByte(rawType)) {}

DirEntry DirEntry::synthesisedEmpty(std::uint32_t dirID) { return DirEntry(dirID, nullptr, -1); }

std::span<const std::uint8_t> DirEntry::data() const {
    if (!data_) return {};
    return data_->bytes();
}

std::span<const std::uint8_t> DirEntry::record() const {
    if (record_ == nullptr) return {};
    return {record_, recordSize};
}

std::uint64_t DirEntry::byteSize() const {
    // Without this test both halves would read as noID and the size would come out as the largest
    // 64-bit value instead of 0.
    if (record_ == nullptr) return 0;
    // The high half is widened before the shift; low 0x10 and high 1 give 0x100000010.
    return std::uint64_t{field32(120)} | std::uint64_t{field32(124)} << 32;
}

std::int64_t DirEntry::byteOffset() const {
    if (record_ == nullptr) return -1;
    // A record pointer is set only when the file pointer was not null, so data_ can be used here.
    return static_cast<std::int64_t>(record_ - data_->bytes().data());
}

std::string DirEntry::name() const {
    const auto rec = record();
    if (rec.empty()) return {};
    const std::uint16_t length = readUInt16LE(rec, nameLengthOffset);
    if (length < 1 || length > maxNameBytes) return {};
    return decodeUTF16LE(rec.first(length));
}

bool DirEntry::nameMayBe(std::string_view ascii) const {
    const auto rec = record();
    // Where name() would be empty, only an empty text can match.
    if (rec.empty()) return ascii.empty();
    const std::uint16_t length = readUInt16LE(rec, nameLengthOffset);
    if (length < 1 || length > maxNameBytes) return ascii.empty();
    // Two stored bytes per character: "Root" needs a length of at least 8. This also keeps the
    // loop inside the name field. A longer stored name with the same start passes too, so a true
    // result still has to be confirmed with name().
    if (length < 2 * ascii.size()) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        if (rec[2 * i] != static_cast<std::uint8_t>(ascii[i]) || rec[2 * i + 1] != 0) return false;
    }
    return true;
}

std::array<std::uint8_t, 16> DirEntry::clsid() const {
    std::array<std::uint8_t, 16> out{};
    const auto rec = record();
    if (!rec.empty()) std::copy_n(rec.begin() + clsidOffset, out.size(), out.begin());
    return out;
}

bool DirEntry::isStorage() const {
    return objectType_ == CFBObjectType::storage || objectType_ == CFBObjectType::rootStorage;
}

// The integer fields are compared first, so the names are decoded only when those agree. Two
// entries without a record are equal when their IDs are.
bool DirEntry::operator==(const DirEntry& other) const {
    return dirID_ == other.dirID_ && objectType_ == other.objectType_ && field32(68) == other.field32(68) &&
           field32(72) == other.field32(72) && field32(76) == other.field32(76) &&
           field32(116) == other.field32(116) && byteSize() == other.byteSize() && name() == other.name() &&
           clsid() == other.clsid();
}

} // namespace keelson
