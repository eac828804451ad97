#pragma once

#include "Keelson/storage/AAFRef.h"
#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/OwnerPath.h"
#include "Keelson/storage/WeakRefKey.h"

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace keelson {

class PropertyDecodeContext;

// Readers of the index streams that list the members of reference
// collections (the collection name followed by " index").
namespace IndexStream {

struct SetEntry {
    std::uint32_t localKey = 0;
    // Always an auid or a mobID key.
    AAFRef::Key key;

    bool operator==(const SetEntry&) const = default;
};

struct WeakRefArrayIndex {
    std::uint16_t weakrefIndex = 0;
    std::uint16_t keyPID = 0;
    std::vector<WeakRefKey> keys;

    bool operator==(const WeakRefArrayIndex&) const = default;
};

// Q + "/" + name + " index", where Q is the storage path, or empty for the
// root ("" or "/").
std::string indexStreamPath(std::string_view storagePath, std::string_view collectionName);
// name + "{" + the local key in lower-case hexadecimal + "}".
std::string elementStorageName(std::string_view collectionName, std::uint32_t localKey);

// The stream formats alone. Every count is checked against the bytes present
// before a key is read; a short index throws truncatedStream, an unsupported
// key size badLength ("SetIndex.keySize" / "WeakRefArrayIndex.keySize").
[[nodiscard]] std::vector<std::uint32_t> parseVectorIndex(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::vector<SetEntry> parseSetIndex(std::span<const std::uint8_t> bytes);
[[nodiscard]] WeakRefArrayIndex parseWeakRefArrayIndex(std::span<const std::uint8_t> bytes);

// Read the collection's weak-reference index stream from the document's
// container and parse it. Throw CFBError notFound / notAStream or the
// parser's error. (Strong-reference indexes are read by their decoders,
// straight into the references.)
[[nodiscard]] WeakRefArrayIndex readWeakRefArrayIndex(const std::string& collectionName,
                                        PropertyDecodeContext& document, const OwnerPath& ownerPath);

// Collections whose unreadable index is charged to the owning object: Sequence
// Components, OperationGroup InputSegments and Parameters, NestedScope Slots,
// Mob Slots.
const std::unordered_set<std::uint16_t>& criticalCollectionPids();

// Records "property.index_unreadable" (forced for pid 0x1901), updates the
// failure ledger for critical pids and marks the owner. Never throws.
void reportUnreadableIndex(const std::exception& error, const std::string& indexPath, std::uint16_t pid,
                           PropertyDecodeContext& document, const std::string& ownerPath);

} // namespace IndexStream

// Values of the collection stored forms, built from the index stream. An
// unreadable strong-reference index gives one keyless element named after the
// collection and a diagnostic; an unreadable weak-reference index gives an
// empty list silently. Never throw.
[[nodiscard]] AAFValue decodeStrongRefVectorValue(std::span<const std::uint8_t> bytes, PropertyDecodeContext& document,
                                    const OwnerPath& ownerPath, std::uint16_t pid);
[[nodiscard]] AAFValue decodeStrongRefSetValue(std::span<const std::uint8_t> bytes, PropertyDecodeContext& document,
                                 const OwnerPath& ownerPath, std::uint16_t pid);
[[nodiscard]] AAFValue decodeWeakRefArrayValue(std::span<const std::uint8_t> bytes, PropertyDecodeContext& document,
                                 const OwnerPath& ownerPath, bool isSet);

} // namespace keelson
