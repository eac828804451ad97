#include "Keelson/storage/DirEntry.h"

#include <algorithm>

#include "Keelson/storage/ByteReaders.h"

namespace keelson {

namespace {
constexpr std::size_t recordSize = 128;
constexpr std::size_t nameLengthOffset = 64;
constexpr std::size_t maxNameBytes = 64;
constexpr std::size_t clsidOffset = 80;
} // namespace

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

DirEntry::DirEntry(std::uint32_t dirID, CFBObjectType objectType, std::optional<std::uint32_t> leftID,
                   std::optional<std::uint32_t> rightID, std::optional<std::uint32_t> childID,
                   std::optional<std::uint32_t> sectorID, std::uint64_t byteSize,
                   const MappedFile* data, std::int64_t byteOffset)
    : byteSize_(byteSize),
      data_(data),
      byteOffset_(byteOffset),
      dirID_(dirID),
      leftID_(leftID.value_or(noID)),
      rightID_(rightID.value_or(noID)),
      childID_(childID.value_or(noID)),
      sectorID_(sectorID.value_or(noID)),
      objectType_(objectType) {}

DirEntry DirEntry::synthesisedEmpty(std::uint32_t dirID) {
    return DirEntry(dirID, CFBObjectType::empty, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0,
                    nullptr, -1);
}

std::span<const std::uint8_t> DirEntry::data() const {
    if (!data_) return {};
    return data_->bytes();
}

std::span<const std::uint8_t> DirEntry::record() const {
    const auto bytes = data();
    if (byteOffset_ < 0) return {};
    const auto offset = static_cast<std::uint64_t>(byteOffset_);
    if (offset > bytes.size() || bytes.size() - offset < recordSize) return {};
    return bytes.subspan(static_cast<std::size_t>(offset), recordSize);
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
    if (rec.empty()) return ascii.empty();
    const std::uint16_t length = readUInt16LE(rec, nameLengthOffset);
    if (length < 1 || length > maxNameBytes) return ascii.empty();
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

bool DirEntry::operator==(const DirEntry& other) const {
    return dirID_ == other.dirID_ && objectType_ == other.objectType_ && leftID_ == other.leftID_ &&
           rightID_ == other.rightID_ && childID_ == other.childID_ && sectorID_ == other.sectorID_ &&
           byteSize_ == other.byteSize_ && name() == other.name() && clsid() == other.clsid();
}

} // namespace keelson
