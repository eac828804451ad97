#include "Keelson/storage/PropertyStream.h"

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/IndexStream.h"
#include "Keelson/storage/PrimitiveDecoders.h"
#include "Keelson/storage/PropertyDecodeContext.h"
#include "Keelson/storage/VarArrayDecoder.h"

namespace keelson {

namespace {

constexpr std::uint8_t kLittleEndian = 0x4C;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kIndexEntrySize = 6;

struct IndexEntry {
    std::uint16_t pid;
    std::uint16_t formatRaw;
    std::uint16_t length;
};

struct StreamHeader {
    std::uint8_t version;
    std::vector<IndexEntry> entries;
};

std::int64_t asInt64(std::size_t value) { return static_cast<std::int64_t>(value); }

// Header and entry index; the index is checked against the bytes present
// before it is read (n is at most 65535, so 4 + 6n cannot overflow).
StreamHeader readHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize) {
        throw AAFPropertyError::truncatedStream(asInt64(kHeaderSize), asInt64(bytes.size()));
    }
    if (bytes[0] != kLittleEndian) {
        throw AAFPropertyError::badPropertyHeader(bytes[0]);
    }
    StreamHeader header{bytes[1], {}};
    const std::size_t count = readUInt16LE(bytes, 2);
    const std::size_t indexEnd = kHeaderSize + kIndexEntrySize * count;
    if (bytes.size() < indexEnd) {
        throw AAFPropertyError::truncatedStream(asInt64(indexEnd), asInt64(bytes.size()));
    }
    header.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kHeaderSize + kIndexEntrySize * i;
        header.entries.push_back({readUInt16LE(bytes, at), readUInt16LE(bytes, at + 2), readUInt16LE(bytes, at + 4)});
    }
    return header;
}

} // namespace

DecodedPropertyStream decodePropertyStream(std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                                           const TypedefRegistry& registry, PropertyDecodeContext* document,
                                           const std::optional<std::string>& storagePath) {
    const StreamHeader header = readHeader(bytes);
    DecodedPropertyStream result{kLittleEndian, header.version, {}};
    result.records.reserve(header.entries.size());
    std::size_t offset = kHeaderSize + kIndexEntrySize * header.entries.size();
    for (const IndexEntry& entry : header.entries) {
        const std::size_t end = offset + entry.length;
        if (end > bytes.size()) {
            throw AAFPropertyError::truncatedStream(asInt64(end), asInt64(bytes.size()));
        }
        const auto valueBytes = bytes.subspan(offset, entry.length);
        const auto format = propertyFormatFromCode(entry.formatRaw);
        result.records.push_back(PropertyRecord{
            entry.pid, entry.formatRaw, format, std::vector<std::uint8_t>(valueBytes.begin(), valueBytes.end()),
            decodePropertyValue(entry.pid, format, valueBytes, catalog, registry, document, storagePath)});
        offset = end;
    }
    return result;
}

std::optional<AAFValue> decodeSingleProperty(std::span<const std::uint8_t> bytes, std::uint16_t pid,
                                             const PropertyCatalog& catalog, const TypedefRegistry& registry,
                                             PropertyDecodeContext* document,
                                             const std::optional<std::string>& storagePath) {
    const StreamHeader header = readHeader(bytes);
    std::size_t offset = kHeaderSize + kIndexEntrySize * header.entries.size();
    std::optional<IndexEntry> chosen;
    std::size_t chosenOffset = 0;
    for (const IndexEntry& entry : header.entries) {
        const std::size_t end = offset + entry.length;
        if (!chosen && entry.pid == pid && end <= bytes.size()) {
            chosen = entry;
            chosenOffset = offset;
        }
        offset = end;
    }
    // `offset` is now the end of the last value.
    if (offset > bytes.size() || !chosen) {
        return std::nullopt;
    }
    return decodePropertyValue(pid, propertyFormatFromCode(chosen->formatRaw),
                               bytes.subspan(chosenOffset, chosen->length), catalog, registry, document,
                               storagePath);
}

AAFValue decodePropertyValue(std::uint16_t pid, std::optional<AAFPropertyFormat> format,
                             std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                             const TypedefRegistry& registry, PropertyDecodeContext* document,
                             const std::optional<std::string>& storagePath) {
    const auto raw = [&] { return AAFValue::raw(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); };
    if (!format) {
        return raw();
    }
    const bool canReadIndex = document != nullptr && storagePath.has_value();
    switch (*format) {
    case AAFPropertyFormat::data: {
        if (const auto typedefAUID = catalog.lookup(pid)) {
            if (const auto* entry = registry.find(*typedefAUID); entry && entry->decode) {
                return entry->decode(bytes);
            }
        }
        return raw();
    }
    case AAFPropertyFormat::dataStream:
        return decodeDataStreamValue(bytes);
    case AAFPropertyFormat::strongRef:
        return AAFValue::StrongRef{decodeUTF16LE(bytes)};
    case AAFPropertyFormat::strongRefVector:
        if (canReadIndex) {
            return decodeStrongRefVectorValue(bytes, *document, *storagePath, pid);
        }
        return AAFValue::StrongRefVector{{AAFRef{decodeUTF16LE(bytes), std::nullopt}}};
    case AAFPropertyFormat::strongRefSet:
        if (canReadIndex) {
            return decodeStrongRefSetValue(bytes, *document, *storagePath, pid);
        }
        return AAFValue::StrongRefSet{{AAFRef{decodeUTF16LE(bytes), std::nullopt}}};
    case AAFPropertyFormat::weakRefVector:
        if (canReadIndex) {
            return decodeWeakRefArrayValue(bytes, *document, *storagePath, false);
        }
        return AAFValue::WeakRefVector{};
    case AAFPropertyFormat::weakRefSet:
        if (canReadIndex) {
            return decodeWeakRefArrayValue(bytes, *document, *storagePath, true);
        }
        return AAFValue::WeakRefSet{};
    case AAFPropertyFormat::weakRef:
        return decodeWeakRef(bytes, document);
    case AAFPropertyFormat::weakRefStoredObjectID:
    case AAFPropertyFormat::uniqueObjectID:
    case AAFPropertyFormat::opaqueStream:
    case AAFPropertyFormat::dataVector:
    case AAFPropertyFormat::dataSet:
        break;
    }
    return raw();
}

} // namespace keelson
