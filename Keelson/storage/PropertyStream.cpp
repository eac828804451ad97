/*
 * Reads a stream made of a 4-byte header, a 6-byte index entry per property and the values back to
 * back, and turns its values into AAFValue. PropertyStreamIndex checks the header and index first,
 * and the decoders then find each value by adding up the lengths before it, since the index stores
 * no offsets. Whole-stream decoding, the sink variant and the single-pid lookup end in
 * decodeStoredValue, which picks a decoder by stored form. The document and storage path are
 * passed through to it because reference collections need both to reach their index streams.
 */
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
constexpr std::size_t kHeaderSize = PropertyStreamIndex::headerSize;
constexpr std::size_t kIndexEntrySize = PropertyStreamIndex::entrySize;

std::int64_t asInt64(std::size_t value) { return static_cast<std::int64_t>(value); }

} // namespace

// The count is at most 65535, so 4 + 6n cannot overflow.
PropertyStreamIndex::PropertyStreamIndex(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    // This check must come before the count is read: it proves that bytes 2 and 3 exist and that
    // all entries fit, which lets forEach read the index without bounds checks. The value bytes
    // are not covered here and are checked one by one during the walk.
    if (std::optional<AAFPropertyError> error = headerError(bytes))
        throw *error;
    count_ = readUInt16LE(bytes, 2);
}

std::optional<AAFPropertyError> PropertyStreamIndex::headerError(std::span<const std::uint8_t> bytes)
{
    // The order matters: the size test makes reading byte 0 legal, and the byte order must be
    // known before the count is read as little-endian.
    if (bytes.size() < kHeaderSize) {
        return AAFPropertyError::truncatedStream(asInt64(kHeaderSize), asInt64(bytes.size()));
    }
    if (bytes[0] != kLittleEndian) {
        return AAFPropertyError::badPropertyHeader(bytes[0]);
    }
    // With a count of 3 the index ends at 4 + 6 * 3 = 22, so a 21-byte stream gives
    // truncatedStream(22, 21).
    const std::size_t indexEnd = kHeaderSize + kIndexEntrySize * readUInt16LE(bytes, 2);
    if (bytes.size() < indexEnd) {
        return AAFPropertyError::truncatedStream(asInt64(indexEnd), asInt64(bytes.size()));
    }
    return std::nullopt;
}

// `needed` is the offset where the failing value would end, counted from the start of the stream,
// not the length of that value.
AAFPropertyError PropertyStreamIndex::truncatedError(std::size_t needed) const
{
    return AAFPropertyError::truncatedStream(asInt64(needed), asInt64(bytes_.size()));
}

DecodedPropertyStream decodePropertyStream(std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                                           const TypedefRegistry& registry, PropertyDecodeContext* document,
                                           const std::optional<std::string>& storagePath) {
    const PropertyStreamIndex index(bytes);
    // The constant can stand for the byte order as read, because the index constructor has already
    // thrown for any other.
    DecodedPropertyStream result{kLittleEndian, index.version(), {}};
    result.records.reserve(index.count());
    index.forEach([&](std::uint16_t pid, std::uint16_t formatRaw, std::span<const std::uint8_t> valueBytes) {
        const auto format = propertyFormatFromCode(formatRaw);
        // The value bytes are copied into the record, so its `data` stays valid after the caller's
        // buffer is gone.
        result.records.push_back(PropertyRecord{
            pid, formatRaw, format, std::vector<std::uint8_t>(valueBytes.begin(), valueBytes.end()),
            decodePropertyValue(pid, format, valueBytes, catalog, registry, document, storagePath)});
    });
    return result;
}

void decodePropertyValues(std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                          const TypedefRegistry& registry, PropertyDecodeContext* document,
                          const std::string* storagePath, PropertyValueSink sink, void* context) {
    // The owner path is built once and lent to each value of the stream; going through
    // decodePropertyValue would build it again per entry.
    std::optional<OwnerPath> owner;
    if (storagePath != nullptr) owner.emplace(*storagePath);
    PropertyStreamIndex(bytes).forEach(
        [&](std::uint16_t pid, std::uint16_t formatRaw, std::span<const std::uint8_t> valueBytes) {
            sink(context, pid,
                 decodeStoredValue(pid, propertyFormatFromCode(formatRaw), valueBytes, catalog, registry, document,
                                   owner ? &*owner : nullptr));
        });
}

PropertyStreamShape propertyStreamShape(std::span<const std::uint8_t> bytes) {
    // Makes the same checks as headerError but builds no error. The empty result has a count of 0
    // with hasCollections true, so a caller cannot take an unreadable stream for one free of
    // collections.
    if (bytes.size() < kHeaderSize || bytes[0] != kLittleEndian) return {};
    const std::size_t count = readUInt16LE(bytes, 2);
    if (bytes.size() < kHeaderSize + kIndexEntrySize * count) return {};
    PropertyStreamShape shape{count, false};
    // One collection settles the answer, so the loop stops there. The stored form sits 2 bytes
    // into an entry: for entry 1 that is 4 + 6 + 2 = 12.
    for (std::size_t i = 0; i < count && !shape.hasCollections; ++i) {
        switch (readUInt16LE(bytes, kHeaderSize + kIndexEntrySize * i + 2)) {
        // These are the four forms for which decodeStoredValue may read an index stream; the two
        // lists have to agree.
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
    const PropertyStreamIndex index(bytes);
    std::size_t offset = kHeaderSize + kIndexEntrySize * index.count();
    bool chosen = false;
    std::uint16_t chosenFormat = 0;
    std::size_t chosenOffset = 0;
    std::size_t chosenLength = 0;
    // The walk goes on after a match because `offset` must reach the end of the last value for the
    // final check. With two entries of lengths 2 and 4, values start at 16; the second is at 18
    // and the stream must hold 22 bytes.
    for (std::size_t i = 0; i < index.count(); ++i) {
        const std::size_t at = kHeaderSize + kIndexEntrySize * i;
        const std::size_t length = readUInt16LE(bytes, at + 4);
        const std::size_t end = offset + length;
        // `!chosen` keeps the first entry when a pid repeats.
        if (!chosen && readUInt16LE(bytes, at) == pid && end <= bytes.size()) {
            chosen = true;
            chosenFormat = readUInt16LE(bytes, at + 2);
            chosenOffset = offset;
            chosenLength = length;
        }
        offset = end;
    }
    // `offset` is now the end of the last value.
    if (offset > bytes.size() || !chosen) {
        return std::nullopt;
    }
    return decodePropertyValue(pid, propertyFormatFromCode(chosenFormat), bytes.subspan(chosenOffset, chosenLength),
                               catalog, registry, document, storagePath);
}

AAFValue decodePropertyValue(std::uint16_t pid, std::optional<AAFPropertyFormat> format,
                             std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                             const TypedefRegistry& registry, PropertyDecodeContext* document,
                             const std::optional<std::string>& storagePath) {
    if (!storagePath) return decodeStoredValue(pid, format, bytes, catalog, registry, document, nullptr);
    const OwnerPath owner(*storagePath);
    return decodeStoredValue(pid, format, bytes, catalog, registry, document, &owner);
}

AAFValue decodeDataValue(const TypedefRegistry::Entry* entry, std::span<const std::uint8_t> bytes) {
    // An entry without a decoder is treated like a missing entry.
    if (entry != nullptr && entry->decode) {
        return entry->decode(bytes);
    }
    return AAFValue::raw(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

AAFValue decodeStoredValue(std::uint16_t pid, std::optional<AAFPropertyFormat> format,
                           std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                           const TypedefRegistry& registry, PropertyDecodeContext* document,
                           const OwnerPath* storagePath) {
    const auto raw = [&] { return AAFValue::raw(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); };
    if (!format) {
        return raw();
    }
    // Without both the document and the owner path, the collection forms below take their fallback
    // values and read no index stream.
    const bool canReadIndex = document != nullptr && storagePath != nullptr;
    switch (*format) {
    case AAFPropertyFormat::data: {
        const TypedefRegistry::Entry* entry = nullptr;
        // A document answers through its virtual dataTypedef, which an implementation may
        // override; without one, the pid goes through the catalog to a typedef id and then through
        // the registry.
        if (document != nullptr) {
            entry = document->dataTypedef(pid, catalog, registry);
        } else if (const auto typedefAUID = catalog.lookup(pid)) {
            entry = registry.find(*typedefAUID);
        }
        return decodeDataValue(entry, bytes);
    }
    case AAFPropertyFormat::dataStream:
        return decodeDataStreamValue(bytes);
    case AAFPropertyFormat::strongRef:
        return AAFValue::StrongRef{decodeUTF16LE(bytes)};
    case AAFPropertyFormat::strongRefVector:
        if (canReadIndex) {
            return decodeStrongRefVectorValue(bytes, *document, *storagePath, pid);
        }
        // The only thing known here is the collection's own stored name, so the result is a
        // one-element vector holding that name, not the names of its members.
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
        // Unlike the strong collections, the weak ones fall back to an empty value, and the stored
        // name is not kept in it.
        return AAFValue::WeakRefVector{};
    case AAFPropertyFormat::weakRefSet:
        if (canReadIndex) {
            return decodeWeakRefArrayValue(bytes, *document, *storagePath, true);
        }
        return AAFValue::WeakRefSet{};
    case AAFPropertyFormat::weakRef:
        // The document is passed even when null, and no owner path is needed for a single weak
        // reference.
        return decodeWeakRef(bytes, document);
    // These forms leave the switch and stay raw. Naming them instead of using a default lets the
    // compiler warn when a new form is added to the enumeration but not handled here.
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
