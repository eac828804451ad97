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

// Header and entry index; the index is checked against the bytes present
// before it is read (n is at most 65535, so 4 + 6n cannot overflow). The
// entries are read in place.
struct StreamHeader {
    std::uint8_t version = 0;
    std::size_t count = 0;
    std::span<const std::uint8_t> index;

    IndexEntry entry(std::size_t i) const {
        const std::size_t at = kIndexEntrySize * i;
        return {readUInt16LE(index, at), readUInt16LE(index, at + 2), readUInt16LE(index, at + 4)};
    }
};

std::int64_t asInt64(std::size_t value) { return static_cast<std::int64_t>(value); }

StreamHeader readHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize) {
        throw AAFPropertyError::truncatedStream(asInt64(kHeaderSize), asInt64(bytes.size()));
    }
    if (bytes[0] != kLittleEndian) {
        throw AAFPropertyError::badPropertyHeader(bytes[0]);
    }
    const std::size_t count = readUInt16LE(bytes, 2);
    const std::size_t indexEnd = kHeaderSize + kIndexEntrySize * count;
    if (bytes.size() < indexEnd) {
        throw AAFPropertyError::truncatedStream(asInt64(indexEnd), asInt64(bytes.size()));
    }
    return StreamHeader{bytes[1], count, bytes.subspan(kHeaderSize, kIndexEntrySize * count)};
}

AAFValue decodeOneStoredValue(std::uint16_t pid, std::optional<AAFPropertyFormat> format,
                              std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                              const TypedefRegistry& registry, PropertyDecodeContext* document,
                              const std::string* storagePath);

// Every entry in stream order with its value's bytes; throws truncatedStream
// at the first value that runs past the end.
template <class Visit>
void forEachEntry(std::span<const std::uint8_t> bytes, const StreamHeader& header, Visit visit) {
    std::size_t offset = kHeaderSize + kIndexEntrySize * header.count;
    for (std::size_t i = 0; i < header.count; ++i) {
        const IndexEntry entry = header.entry(i);
        const std::size_t end = offset + entry.length;
        if (end > bytes.size()) {
            throw AAFPropertyError::truncatedStream(asInt64(end), asInt64(bytes.size()));
        }
        visit(entry, bytes.subspan(offset, entry.length));
        offset = end;
    }
}

} // namespace

DecodedPropertyStream decodePropertyStream(std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                                           const TypedefRegistry& registry, PropertyDecodeContext* document,
                                           const std::optional<std::string>& storagePath) {
    const StreamHeader header = readHeader(bytes);
    DecodedPropertyStream result{kLittleEndian, header.version, {}};
    result.records.reserve(header.count);
    forEachEntry(bytes, header, [&](const IndexEntry& entry, std::span<const std::uint8_t> valueBytes) {
        const auto format = propertyFormatFromCode(entry.formatRaw);
        result.records.push_back(PropertyRecord{
            entry.pid, entry.formatRaw, format, std::vector<std::uint8_t>(valueBytes.begin(), valueBytes.end()),
            decodePropertyValue(entry.pid, format, valueBytes, catalog, registry, document, storagePath)});
    });
    return result;
}

void decodePropertyValues(std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                          const TypedefRegistry& registry, PropertyDecodeContext* document,
                          const std::string* storagePath, PropertyValueSink sink, void* context) {
    const StreamHeader header = readHeader(bytes);
    forEachEntry(bytes, header, [&](const IndexEntry& entry, std::span<const std::uint8_t> valueBytes) {
        sink(context, entry.pid,
             decodeOneStoredValue(entry.pid, propertyFormatFromCode(entry.formatRaw), valueBytes, catalog, registry,
                                  document, storagePath));
    });
}

PropertyStreamShape propertyStreamShape(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize || bytes[0] != kLittleEndian) return {};
    const std::size_t count = readUInt16LE(bytes, 2);
    if (bytes.size() < kHeaderSize + kIndexEntrySize * count) return {};
    PropertyStreamShape shape{count, false};
    for (std::size_t i = 0; i < count && !shape.hasCollections; ++i) {
        switch (readUInt16LE(bytes, kHeaderSize + kIndexEntrySize * i + 2)) {
        case static_cast<std::uint16_t>(AAFPropertyFormat::strongRefVector):
        case static_cast<std::uint16_t>(AAFPropertyFormat::strongRefSet):
        case static_cast<std::uint16_t>(AAFPropertyFormat::weakRefVector):
        case static_cast<std::uint16_t>(AAFPropertyFormat::weakRefSet):
            shape.hasCollections = true;
            break;
        default:
            break;
        }
    }
    return shape;
}

std::optional<AAFValue> decodeSingleProperty(std::span<const std::uint8_t> bytes, std::uint16_t pid,
                                             const PropertyCatalog& catalog, const TypedefRegistry& registry,
                                             PropertyDecodeContext* document,
                                             const std::optional<std::string>& storagePath) {
    const StreamHeader header = readHeader(bytes);
    std::size_t offset = kHeaderSize + kIndexEntrySize * header.count;
    std::optional<IndexEntry> chosen;
    std::size_t chosenOffset = 0;
    for (std::size_t i = 0; i < header.count; ++i) {
        const IndexEntry entry = header.entry(i);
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
    return decodeOneStoredValue(pid, format, bytes, catalog, registry, document,
                                storagePath ? &*storagePath : nullptr);
}

namespace {

AAFValue decodeOneStoredValue(std::uint16_t pid, std::optional<AAFPropertyFormat> format,
                              std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                              const TypedefRegistry& registry, PropertyDecodeContext* document,
                              const std::string* storagePath) {
    const auto raw = [&] { return AAFValue::raw(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); };
    if (!format) {
        return raw();
    }
    const bool canReadIndex = document != nullptr && storagePath != nullptr;
    switch (*format) {
    case AAFPropertyFormat::data: {
        const TypedefRegistry::Entry* entry = nullptr;
        if (document != nullptr) {
            entry = document->dataTypedef(pid, catalog, registry);
        } else if (const auto typedefAUID = catalog.lookup(pid)) {
            entry = registry.find(*typedefAUID);
        }
        if (entry != nullptr && entry->decode) {
            return entry->decode(bytes);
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

} // namespace

} // namespace keelson
