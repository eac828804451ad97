#pragma once

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/AAFPropertyFormat.h"
#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/OwnerPath.h"
#include "Keelson/storage/PropertyCatalog.h"
#include "Keelson/storage/PropertyRecord.h"
#include "Keelson/storage/TypedefRegistry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace keelson {

class PropertyDecodeContext;

// A decoded "properties" stream: byte order (always 0x4C), the version byte
// as read, and every entry in stream order (a pid may repeat).
struct DecodedPropertyStream {
    std::uint8_t byteOrder = 0x4C;
    std::uint8_t version = 0;
    std::vector<PropertyRecord> records;
};

// Decodes a whole "properties" stream: header (byte order 0x4C, version, entry
// count), a 6-byte index entry per property (pid, stored form, length), then
// the values back to back. Throws AAFPropertyError: truncatedStream for a
// short header, index or value; badPropertyHeader for another byte order; or
// the first error of a value decoder. Nothing partial is returned.
// Collections read their index streams only when `document` and `storagePath`
// are both given.
[[nodiscard]] DecodedPropertyStream decodePropertyStream(std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                                           const TypedefRegistry& registry,
                                           PropertyDecodeContext* document = nullptr,
                                           const std::optional<std::string>& storagePath = std::nullopt);

// Receives the entries of decodePropertyValues in stream order.
using PropertyValueSink = void (*)(void* context, std::uint16_t pid, AAFValue&& value);

// As decodePropertyStream, handing each entry's pid and value to `sink`
// instead of keeping records (and the stored bytes). Throws as it does; the
// sink may have been handed earlier entries when a later one throws, and the
// caller then drops them.
// `storagePath` may be null, as an absent one is to decodePropertyStream.
void decodePropertyValues(std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                          const TypedefRegistry& registry, PropertyDecodeContext* document,
                          const std::string* storagePath, PropertyValueSink sink, void* context);

// The header and index of a whole "properties" stream, checked against the
// bytes present (the entries are read in place). Throws AAFPropertyError as
// decodePropertyStream does for them: truncatedStream for a short header or
// index, badPropertyHeader for another byte order.
class PropertyStreamIndex {
public:
    static constexpr std::size_t headerSize = 4;
    static constexpr std::size_t entrySize = 6;

    // Throws what headerError() gives.
    explicit PropertyStreamIndex(std::span<const std::uint8_t> bytes);

    // Why the bytes hold no index (too short for the header or the entries, a
    // header that is not little-endian), or none.
    [[nodiscard]] static std::optional<AAFPropertyError> headerError(std::span<const std::uint8_t> bytes);

    std::uint8_t version() const { return bytes_[1]; }
    std::size_t count() const { return count_; }

    // Every entry in stream order: visit(pid, stored-form code, value bytes).
    // Throws truncatedStream at the first value that runs past the end.
    template <class Visit>
    void forEach(Visit&& visit) const {
        if (const std::optional<AAFPropertyError> truncated = forEachUntilTruncated(visit))
            throw *truncated;
    }
    // The same, with the error handed back instead of thrown (after the
    // entries before it were visited).
    template <class Visit>
    [[nodiscard]] std::optional<AAFPropertyError> forEachUntilTruncated(Visit&& visit) const
    {
        const std::uint8_t* index = bytes_.data() + headerSize;
        std::size_t offset = headerSize + entrySize * count_;
        for (std::size_t i = 0; i < count_; ++i, index += entrySize) {
            const auto field = [index](std::size_t at) {
                return static_cast<std::uint16_t>(index[at] | (index[at + 1] << 8));
            };
            const std::size_t length = field(4);
            const std::size_t end = offset + length;
            if (end > bytes_.size())
                return truncatedError(end);
            visit(field(0), field(2), bytes_.subspan(offset, length));
            offset = end;
        }
        return std::nullopt;
    }

private:
    AAFPropertyError truncatedError(std::size_t needed) const;

    std::span<const std::uint8_t> bytes_;
    std::size_t count_ = 0;
};

// One value stored as data, given the decoder its pid maps to (null when the
// catalog or registry lacks it: the bytes stay raw).
[[nodiscard]] AAFValue decodeDataValue(const TypedefRegistry::Entry* entry, std::span<const std::uint8_t> bytes);

// As decodePropertyValue, with the storage path as a pointer (null for none).
[[nodiscard]] AAFValue decodeStoredValue(std::uint16_t pid, std::optional<AAFPropertyFormat> format,
                                         std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                                         const TypedefRegistry& registry, PropertyDecodeContext* document,
                                         const OwnerPath* storagePath);

// What a decode of a whole stream will make, read from its header and index
// alone: at most `count` entries, and whether any is stored as a reference
// collection (whose decode reads an index stream under the owner's path).
// A stream whose header or index cannot be read gives no entries and
// collections, and its decode throws.
struct PropertyStreamShape {
    std::size_t count = 0;
    bool hasCollections = true;
};
[[nodiscard]] PropertyStreamShape propertyStreamShape(std::span<const std::uint8_t> bytes);

template <class Receive>
void forEachDecodedProperty(std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                            const TypedefRegistry& registry, PropertyDecodeContext* document,
                            const std::string* storagePath, Receive&& receive) {
    decodePropertyValues(
        bytes, catalog, registry, document, storagePath,
        [](void* context, std::uint16_t pid, AAFValue&& value) {
            (*static_cast<std::remove_reference_t<Receive>*>(context))(pid, std::move(value));
        },
        &receive);
}

// The value of the first entry with `pid` whose bytes lie within the stream,
// decoding no other value. Absent when there is none or when any value runs
// past the end; the header errors and the chosen value's errors are thrown.
[[nodiscard]] std::optional<AAFValue> decodeSingleProperty(std::span<const std::uint8_t> bytes, std::uint16_t pid,
                                             const PropertyCatalog& catalog, const TypedefRegistry& registry,
                                             PropertyDecodeContext* document = nullptr,
                                             const std::optional<std::string>& storagePath = std::nullopt);

// One value by stored form. Data values go through the catalog and registry
// and stay raw when either lacks the pid or typedef; unknown forms stay raw.
[[nodiscard]] AAFValue decodePropertyValue(std::uint16_t pid, std::optional<AAFPropertyFormat> format,
                             std::span<const std::uint8_t> bytes, const PropertyCatalog& catalog,
                             const TypedefRegistry& registry, PropertyDecodeContext* document = nullptr,
                             const std::optional<std::string>& storagePath = std::nullopt);

} // namespace keelson
