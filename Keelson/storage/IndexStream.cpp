/*
 * Decodes collection properties whose bytes hold a name and whose elements are listed in a
 * separate index stream. The decode functions at the end turn the name into text, fetch the index
 * through the document and run the matching reader over it. The readers check lengths as they go
 * and throw on short or malformed input. For strong references that error is caught, reported
 * through reportUnreadableIndex() and replaced by a single keyless reference, so decoding goes on;
 * for weak references it gives an empty list. The parse functions expose the same formats without
 * this fallback and let the error out.
 */
#include "Keelson/storage/IndexStream.h"

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/MobID.h"
#include "Keelson/storage/PropertyDecodeContext.h"

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <optional>

namespace keelson {

namespace IndexStream {

namespace {

// Besides being in the critical set, this pid triggers setSlotsIndexUnreadable() when the owner is
// a composition mob.
constexpr std::uint16_t kMobSlotsPid = 0x4403;
// Used just for the last argument of sink->record(), which is true for this pid alone.
constexpr std::uint16_t kForcedPid = 0x1901;

std::int64_t asInt64(std::size_t value) { return static_cast<std::int64_t>(value); }

// Callers have already limited the key size to 16 or 32, so whatever is not 32 bytes here is a
// 16-byte AUID.
AAFRef::Key keyFromBytes(std::span<const std::uint8_t> keyBytes) {
    if (keyBytes.size() == 32) {
        return AAFRef::Key::mobID(MobID(keyBytes));
    }
    return AAFRef::Key::auid(AUID(keyBytes));
}

// The one reading of each index format, handing its elements to whoever
// keeps them: `reserve(n)` with the number of elements the bytes can hold
// (the stored count is untrusted), then one call per element. Each element
// is checked against the bytes present before it is read.
template <class Reserve, class Element>
void readVectorIndexKeys(std::span<const std::uint8_t> bytes, Reserve&& reserve, Element&& element) {
    // Layout: the count in bytes 0 to 3, eight header bytes that are not read, then 4-byte keys
    // from offset 12. Bytes after the last counted key are ignored.
    const std::size_t size = bytes.size();
    if (size < 12) {
        throw AAFPropertyError::truncatedStream(12, asInt64(size));
    }
    const std::uint32_t n = readUInt32LE(bytes, 0);
    // Bounded by the bytes present, so a huge count in a short stream cannot force a huge
    // allocation: a count of 3 in 20 bytes reserves (20 - 12) / 4 = 2.
    reserve(std::min<std::size_t>(n, (size - 12) / 4));
    for (std::uint64_t i = 0; i < n; ++i) {
        // Computed in 64 bits, so a count near the 32-bit limit cannot wrap. With a count of 3 in
        // 20 bytes, the elements need 16, 20 and 24 bytes, and the third throws after two were
        // handed over; callers must discard such partial results.
        const std::uint64_t needed = 12 + 4 * (i + 1);
        if (size < needed) {
            throw AAFPropertyError::truncatedStream(static_cast<std::int64_t>(needed), asInt64(size));
        }
        element(readUInt32LE(bytes, static_cast<std::size_t>(12 + 4 * i)));
    }
}

// Same contract as the vector reader, but the header is 15 bytes and its last byte gives the key
// size for all entries.
template <class Reserve, class Element>
void readSetIndexEntries(std::span<const std::uint8_t> bytes, Reserve&& reserve, Element&& element) {
    const std::size_t size = bytes.size();
    if (size < 15) {
        throw AAFPropertyError::truncatedStream(15, asInt64(size));
    }
    const std::uint32_t n = readUInt32LE(bytes, 0);
    const std::uint8_t keySize = bytes[14];
    if (keySize != 32 && keySize != 16) {
        // The error names 16 as the expected length although 32 is accepted as well.
        throw AAFPropertyError::badLength(16, keySize, "SetIndex.keySize");
    }
    // An entry is a 4-byte local key, 4 bytes that are skipped and the key itself, so the stride
    // is 24 or 40. Two entries with 16-byte keys need 15 + 2 * 24 = 63 bytes.
    const std::uint64_t stride = 8u + keySize;
    reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, (size - 15) / stride)));
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t needed = 15 + (i + 1) * stride;
        if (size < needed) {
            throw AAFPropertyError::truncatedStream(static_cast<std::int64_t>(needed), asInt64(size));
        }
        const auto offset = static_cast<std::size_t>(15 + i * stride);
        // The check above covers the whole entry, so neither the read nor the subspan can pass the
        // end.
        element(SetEntry{readUInt32LE(bytes, offset), keyFromBytes(bytes.subspan(offset + 8, keySize))});
    }
}

} // namespace

// An empty path and "/" both mean the root and add nothing, which avoids a double slash: "/" with
// "Slots" gives "/Slots index", and "/a" gives "/a/Slots index".
std::string indexStreamPath(std::string_view storagePath, std::string_view collectionName) {
    std::string path;
    if (!storagePath.empty() && storagePath != "/") {
        path.append(storagePath);
    }
    path.push_back('/');
    path.append(collectionName);
    path.append(" index");
    return path;
}

namespace {

// name + "{" + hex + "}" written into `out`, which must hold the name and 10
// more bytes; returns the length.
std::size_t writeElementName(char* out, std::string_view collectionName, std::uint32_t localKey) {
    // A 32-bit key has at most 8 hex digits; with the two braces that makes the 10 extra bytes
    // callers must provide.
    char digits[8];
    std::size_t count = 0;
    // Digits come out lowest first and are written back in reverse: 0x1a collects a, 1 and ends as
    // {1a}. The do-while makes key 0 give {0} rather than empty braces.
    do {
        digits[count++] = "0123456789abcdef"[localKey & 0xF];
        localKey >>= 4;
    } while (localKey != 0);
    char* at = out;
    // An empty view may hold a null pointer, which must not be passed to memcpy even for zero
    // bytes.
    if (!collectionName.empty()) {
        std::memcpy(at, collectionName.data(), collectionName.size());
        at += collectionName.size();
    }
    *at++ = '{';
    while (count > 0) *at++ = digits[--count];
    *at++ = '}';
    return static_cast<std::size_t>(at - out);
}

// The element's name without a heap string in between when it is short,
// as nearly all are.
AAFStorageName elementName(std::string_view collectionName, std::uint32_t localKey) {
    char buffer[64];
    // Names of up to 54 characters fit, since 54 + 10 is exactly 64; longer ones take the heap
    // string below.
    if (collectionName.size() + 10 <= sizeof buffer) {
        return AAFStorageName(std::string_view(buffer, writeElementName(buffer, collectionName, localKey)));
    }
    return AAFStorageName(elementStorageName(collectionName, localKey));
}

} // namespace

std::string elementStorageName(std::string_view collectionName, std::uint32_t localKey) {
    // Made once per collection element: written by hand, not formatted.
    std::string name(collectionName.size() + 10, '\0');
    // The string starts at the longest possible size and is cut to the length written: "Slots"
    // with key 0x1a gets 15 characters and keeps 9.
    name.resize(writeElementName(name.data(), collectionName, localKey));
    return name;
}

// Keys keep their stored order, and duplicates are not removed. A short stream throws, so no
// partial list is returned.
std::vector<std::uint32_t> parseVectorIndex(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint32_t> keys;
    readVectorIndexKeys(
        bytes, [&](std::size_t count) { keys.reserve(count); }, [&](std::uint32_t key) { keys.push_back(key); });
    return keys;
}

// Entries stay in stream order; they are neither sorted nor checked for repeated keys, although
// the collection is a set.
std::vector<SetEntry> parseSetIndex(std::span<const std::uint8_t> bytes) {
    std::vector<SetEntry> entries;
    readSetIndexEntries(
        bytes, [&](std::size_t count) { entries.reserve(count); },
        [&](SetEntry&& entry) { entries.push_back(std::move(entry)); });
    return entries;
}

// Header of 9 bytes: count at 0, weakrefIndex at 4, keyPID at 6, key size at 8. Bare keys follow
// with no local key, so two 16-byte keys need 9 + 32 = 41 bytes.
WeakRefArrayIndex parseWeakRefArrayIndex(std::span<const std::uint8_t> bytes) {
    const std::size_t size = bytes.size();
    if (size <= 8) {
        throw AAFPropertyError::truncatedStream(9, asInt64(size));
    }
    const std::uint32_t n = readUInt32LE(bytes, 0);
    WeakRefArrayIndex index;
    index.weakrefIndex = readUInt16LE(bytes, 4);
    index.keyPID = readUInt16LE(bytes, 6);
    const std::uint8_t keySize = bytes[8];
    if (keySize != 32 && keySize != 16) {
        throw AAFPropertyError::badLength(16, keySize, "WeakRefArrayIndex.keySize");
    }
    index.keys.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, (size - 9) / keySize)));
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t needed = 9 + (i + 1) * keySize;
        if (size < needed) {
            throw AAFPropertyError::truncatedStream(static_cast<std::int64_t>(needed), asInt64(size));
        }
        const auto keyBytes = bytes.subspan(static_cast<std::size_t>(9 + i * keySize), keySize);
        WeakRefKey::Key key = keySize == 32 ? WeakRefKey::Key::mobID(MobID(keyBytes))
                                            : WeakRefKey::Key::auid(AUID(keyBytes));
        // The header's weakrefIndex and keyPID are copied into each key, so a key can be used
        // apart from its index.
        index.keys.push_back(WeakRefKey{index.weakrefIndex, index.keyPID, std::move(key), std::nullopt});
    }
    return index;
}

WeakRefArrayIndex readWeakRefArrayIndex(const std::string& collectionName, PropertyDecodeContext& document,
                                        const OwnerPath& ownerPath) {
    // Declared outside the call so that it outlives the parsing, in case the returned bytes lie in
    // it.
    std::vector<std::uint8_t> scratch;
    return parseWeakRefArrayIndex(document.indexStreamBytes(ownerPath, collectionName, scratch));
}

// For these pids a failed index is recorded against the owner and entered in the ledger; for
// others it is recorded against the index path alone.
const std::unordered_set<std::uint16_t>& criticalCollectionPids() {
    static const std::unordered_set<std::uint16_t> pids{0x1001, 0x0B02, 0x0B03, 0x0C01, kMobSlotsPid};
    return pids;
}

// Called from catch handlers that still have a substitute value to return, so no exception may
// leave it.
void reportUnreadableIndex(const std::exception& error, const std::string& indexPath, std::uint16_t pid,
                           PropertyDecodeContext& document, const std::string& ownerPath) {
    try {
        const bool critical = criticalCollectionPids().contains(pid);
        const auto owner = document.cachedObject(ownerPath);
        const bool walkActive = document.sequenceWalkActive();

        // Stays other when the pid is not critical or the owner is not cached.
        auto ownerKind = PropertyFailureOwnerKind::other;
        if (critical && owner) {
            ownerKind = owner->failureOwnerKind;
        }
        const std::string className = owner ? owner->className : std::string("unknown");

        // Skipped during a sequence walk; the ledger call below receives walkActive instead.
        if (critical && owner && !walkActive) {
            if (pid == kMobSlotsPid && owner->isCompositionMob) {
                document.setSlotsIndexUnreadable(ownerPath);
            }
            if (owner->isComponent) {
                if (auto* sink = document.diagnostics()) {
                    sink->noteIndexOwnerOutsideWalk(ownerPath);
                }
            }
        }

        // Fetched after the slots mark, which therefore is set on the document even when no
        // diagnostics are collected.
        auto* sink = document.diagnostics();
        if (!sink) {
            return;
        }
        const std::string errorText = error.what();
        const std::map<std::string, std::string> detail{
            {"index", indexPath},
            {"owner", ownerPath},
            {"class", className},
            {"pid", fmt::format("0x{:04x}", pid)},
            {"error", errorText},
        };
        // The second argument is the subject of the record: the owner for critical pids, otherwise
        // the index stream.
        sink->record("property.index_unreadable", critical ? ownerPath : indexPath,
                     "strong-reference index unreadable: " + errorText, detail, pid == kForcedPid);
        if (critical) {
            sink->updateLedger("property.index_unreadable", ownerPath, ownerKind, walkActive);
        }
    } catch (...) {
        // Reporting is best effort: a failure here must not turn a lenient
        // decode into an error (only allocation can throw above).
    }
}

} // namespace IndexStream

namespace {

// Stands in for a collection whose index failed: one reference with the bare collection name and
// no key. It thus differs from a readable index with a count of 0, which gives no references.
AAFValue keylessCollection(const std::string& name, bool isSet) {
    std::vector<AAFRef> refs{AAFRef{name, std::nullopt}};
    if (isSet) {
        return AAFValue::StrongRefSet{std::move(refs)};
    }
    return AAFValue::StrongRefVector{std::move(refs)};
}

} // namespace

AAFValue decodeStrongRefVectorValue(std::span<const std::uint8_t> bytes, PropertyDecodeContext& document,
                                    const OwnerPath& ownerPath, std::uint16_t pid) {
    // Outside the try, because the fallback needs the name; an error thrown here goes to the
    // caller unreported.
    const std::string name = decodeUTF16LE(bytes);
    try {
        // Read straight into the references, without a list of keys between.
        std::vector<std::uint8_t> scratch;
        // Local to the try block, so references read before a truncation are dropped and never
        // mixed with the keyless fallback.
        AAFValue::StrongRefVector vector;
        IndexStream::readVectorIndexKeys(
            document.indexStreamBytes(ownerPath, name, scratch), [&](std::size_t count) { vector.refs.reserve(count); },
            [&](std::uint32_t key) {
                vector.refs.push_back(AAFRef{IndexStream::elementName(name, key), AAFRef::Key::localKey(key)});
            });
        return vector;
    } catch (const std::exception& error) {
        IndexStream::reportUnreadableIndex(error, IndexStream::indexStreamPath(ownerPath.str(), name), pid, document,
                                           ownerPath.str());
        return keylessCollection(name, false);
    }
}

AAFValue decodeStrongRefSetValue(std::span<const std::uint8_t> bytes, PropertyDecodeContext& document,
                                 const OwnerPath& ownerPath, std::uint16_t pid) {
    const std::string name = decodeUTF16LE(bytes);
    try {
        std::vector<std::uint8_t> scratch;
        AAFValue::StrongRefSet set;
        IndexStream::readSetIndexEntries(
            document.indexStreamBytes(ownerPath, name, scratch), [&](std::size_t count) { set.refs.reserve(count); },
            [&](IndexStream::SetEntry&& entry) {
                // The name is built from entry.localKey before the key is moved out; the move
                // leaves localKey untouched anyway.
                set.refs.push_back(AAFRef{IndexStream::elementName(name, entry.localKey), std::move(entry.key)});
            });
        return set;
    } catch (const std::exception& error) {
        IndexStream::reportUnreadableIndex(error, IndexStream::indexStreamPath(ownerPath.str(), name), pid, document,
                                           ownerPath.str());
        return keylessCollection(name, true);
    }
}

AAFValue decodeWeakRefArrayValue(std::span<const std::uint8_t> bytes, PropertyDecodeContext& document,
                                 const OwnerPath& ownerPath, bool isSet) {
    const std::string name = decodeUTF16LE(bytes);
    std::vector<WeakRefKey> keys;
    try {
        // Assigned only once the whole index has parsed, so a truncated stream cannot leave some
        // of its keys behind.
        keys = IndexStream::readWeakRefArrayIndex(name, document, ownerPath).keys;
    } catch (const std::exception&) {
        // An unreadable weak-reference index is not reported: the list stays empty.
        keys.clear();
    }
    // isSet changes only the wrapper type; both kinds share one index format.
    if (isSet) {
        return AAFValue::WeakRefSet{std::move(keys)};
    }
    return AAFValue::WeakRefVector{std::move(keys)};
}

} // namespace keelson
