/*
 * Decodes arrays whose element count follows from the byte count, and weak references.
 * registerBuiltins() walks a parsed table and gives the registry one decoder per array;
 * makeDecoder() copies the element's registry entry into that decoder, so the array code does not
 * look it up again for each value. decode() then picks a branch by the element's AUID, falls back
 * to the copied element decoder, and last to raw bytes. decodeWeakRef() stands apart: it reads a
 * short header and a key and needs no registry.
 */
#include "Keelson/storage/VarArrayDecoder.h"

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/BuiltinTypedefIDs.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/MobID.h"

#include <bit>
#include <string_view>
#include <utility>

namespace keelson {

namespace VarArrayDecoder {

namespace {

struct ArrayRow {
    std::string_view typeName;
    std::string_view arrayAUID;
    std::string_view elementAUID;
};

// The element AUID, not the name, decides how an array decodes: aafDataValue and aafPositionArray
// have the same element as aafUInt8Array, so all three decode alike.
constexpr ArrayRow kArrayTable[] = {
    {"aafUUIDArray", "04011500-0000-0000-060e-2b3401040101", "01030300-0000-0000-060e-2b3401040101"},
    {"aafUInt8Array", "04010100-0000-0000-060e-2b3401040101", "01010100-0000-0000-060e-2b3401040101"},
    {"aafInt32Array", "04010300-0000-0000-060e-2b3401040101", "01010700-0000-0000-060e-2b3401040101"},
    {"aafInt64Array", "04010400-0000-0000-060e-2b3401040101", "01010800-0000-0000-060e-2b3401040101"},
    {"aafStringArray", "04010500-0000-0000-060e-2b3401040101", "01100100-0000-0000-060e-2b3401040101"},
    {"aafAUIDArray", "04010600-0000-0000-060e-2b3401040101", "01030100-0000-0000-060e-2b3401040101"},
    // Its elements are bytes, not aafPositionType.
    {"aafPositionArray", "04010700-0000-0000-060e-2b3401040101", "01010100-0000-0000-060e-2b3401040101"},
    {"aafUInt32Array", "04010900-0000-0000-060e-2b3401040101", "01010300-0000-0000-060e-2b3401040101"},
    {"aafChannelStatusModeArray", "04010a00-0000-0000-060e-2b3401040101", "02010125-0000-0000-060e-2b3401040101"},
    {"aafUserDataModeArray", "04010b00-0000-0000-060e-2b3401040101", "02010126-0000-0000-060e-2b3401040101"},
    {"aafDataValue", "04100100-0000-0000-060e-2b3401040101", "01010100-0000-0000-060e-2b3401040101"},
};

// A row added or removed must be matched here and in the counts given in the headers.
static_assert(std::size(kArrayTable) == 11);

struct ParsedArrayRow {
    std::string typeName;
    AUID arrayAUID;
    AUID elementAUID;
};

const std::vector<ParsedArrayRow>& parsedArrayTable() {
    // Parsed on first use and kept, so filling another registry parses nothing again.
    static const std::vector<ParsedArrayRow> rows = [] {
        std::vector<ParsedArrayRow> parsed;
        parsed.reserve(std::size(kArrayTable));
        for (const ArrayRow& row : kArrayTable) {
            parsed.push_back({std::string(row.typeName), AUID::parse(row.arrayAUID),
                              AUID::parse(row.elementAUID)});
        }
        return parsed;
    }();
    return rows;
}

} // namespace

// The element typedefs must already be in this registry, because makeDecoder() looks them up at
// once and not when a value is decoded.
void registerBuiltins(TypedefRegistry& registry) {
    for (const ParsedArrayRow& row : parsedArrayTable()) {
        registry.set(row.arrayAUID, TypedefRegistry::Entry{
            makeDecoder(row.typeName, row.elementAUID, registry), std::nullopt, row.typeName});
    }
}

// The decoder owns copies of the name, the AUID and the element entry, so a later set() of the
// element typedef does not reach it. A missing element is no error here: `element` stays empty,
// which matters only when decode() has no compact case for that AUID.
TypedefDecoder makeDecoder(const std::string& typeName, const AUID& elementTypedef,
                           const TypedefRegistry& registry) {
    ElementEntry element;
    if (const auto* entry = registry.find(elementTypedef)) {
        element.byteSize = entry->byteSize;
        element.decode = entry->decode;
    }
    return [typeName, elementTypedef, element = std::move(element)](std::span<const std::uint8_t> bytes) {
        return decode(bytes, typeName, elementTypedef, element);
    };
}

// The AUID tests come before any use of `element`, so a compact case works even when the element
// had no registry entry. The type name goes only into the generic Array result.
AAFValue decode(std::span<const std::uint8_t> bytes, const std::string& typeName,
                const AUID& elementTypedef, const ElementEntry& element) {
    const auto& ids = BuiltinTypedefIDs::get();
    const std::size_t n = bytes.size();

    if (elementTypedef == ids.aafCharacter) {
        return AAFValue::StringArray{decodeStringArray(bytes)};
    }
    if (elementTypedef == ids.aafUInt8) {
        return AAFValue::ByteArray{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }
    if (elementTypedef == ids.auid) {
        // Unlike the integer cases below, a partial last element is an error here: 40 bytes throw
        // instead of giving two AUIDs. Many lengths would do, so -1 takes the place where
        // decodeWeakRef() passes the size it needs.
        if (n % 16 != 0) {
            throw AAFPropertyError::badLength(-1, static_cast<std::int64_t>(n), "aafAUIDArray");
        }
        AAFValue::AuidArray result;
        result.values.reserve(n / 16);
        for (std::size_t offset = 0; offset < n; offset += 16) {
            result.values.emplace_back(bytes.subspan(offset, 16));
        }
        return result;
    }
    if (elementTypedef == ids.aafInt64 || elementTypedef == ids.aafUInt64) {
        AAFValue::Int64Array result;
        result.values.reserve(n / 8);
        // The test keeps a partial element from being read: 20 bytes give the values at offsets 0
        // and 8, and the last 4 bytes are left out.
        for (std::size_t offset = 0; offset + 8 <= n; offset += 8) {
            // Both signednesses share Int64Array, so an unsigned value of 2^63 or more shows as
            // negative; its bits are unchanged.
            result.values.push_back(std::bit_cast<std::int64_t>(readUInt64LE(bytes, offset)));
        }
        return result;
    }
    if (elementTypedef == ids.aafInt32 || elementTypedef == ids.aafUInt32) {
        AAFValue::UInt32Array result;
        result.values.reserve(n / 4);
        for (std::size_t offset = 0; offset + 4 <= n; offset += 4) {
            // Signed elements keep their bits in the unsigned result: -1 is held as 4294967295.
            result.values.push_back(readUInt32LE(bytes, offset));
        }
        return result;
    }
    if (elementTypedef == ids.aafInt16 || elementTypedef == ids.aafUInt16) {
        AAFValue::UInt32Array result;
        result.values.reserve(n / 2);
        for (std::size_t offset = 0; offset + 2 <= n; offset += 2) {
            result.values.push_back(readUInt16LE(bytes, offset));
        }
        return result;
    }
    if (elementTypedef == ids.aafInt8) {
        AAFValue::UInt32Array result;
        result.values.reserve(n);
        for (std::uint8_t byte : bytes) {
            // Widened as a signed value first, so that byte 0xFF becomes -1 and then 4294967295;
            // widening the byte directly would give 255.
            const auto extended = static_cast<std::int32_t>(std::bit_cast<std::int8_t>(byte));
            result.values.push_back(std::bit_cast<std::uint32_t>(extended));
        }
        return result;
    }
    // The lower bound on the size matters twice: a size of 0 would divide by zero in the reserve
    // and would never advance the loop.
    if (element.decode && element.byteSize && *element.byteSize >= 1) {
        const auto size = static_cast<std::uint64_t>(*element.byteSize);
        AAFValue::Array result{typeName, {}};
        result.elements.reserve(static_cast<std::size_t>(n / size));
        for (std::uint64_t offset = 0; offset + size <= n; offset += size) {
            // Each element decoder sees exactly its own bytes. If one throws, the whole array
            // fails and the elements already decoded are dropped.
            result.elements.push_back(element.decode(bytes.subspan(static_cast<std::size_t>(offset),
                                                                   static_cast<std::size_t>(size))));
        }
        return result;
    }
    // Reached when the element had no registry entry, has an empty decoder, or has no fixed size
    // to split the bytes by.
    return AAFValue::raw(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<std::string> decodeStringArray(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> texts;
    std::size_t start = 0;
    // Steps by whole code units, so two zero bytes that straddle a unit boundary do not end a
    // string: 41 00 00 30 holds no terminator.
    for (std::size_t position = 0; position + 2 <= bytes.size(); position += 2) {
        if (bytes[position] == 0 && bytes[position + 1] == 0) {
            // For 41 00 00 00 42 00 the terminator is at position 2: bytes 0 and 1 give "A", the
            // next string starts at 4, and 42 00 is dropped. A terminator right at `start` gives
            // an empty string.
            texts.push_back(decodeUTF16LE(bytes.subspan(start, position - start)));
            start = position + 2;
        }
    }
    return texts;
}

} // namespace VarArrayDecoder

AAFValue decodeWeakRef(std::span<const std::uint8_t> bytes, PropertyDecodeContext* /*document*/) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    // The five header bytes must be there before the key size at offset 4 can be read.
    if (bytes.size() < 5) {
        throw AAFPropertyError::badLength(5, n, "WeakRef");
    }
    const std::uint16_t weakrefIndex = readUInt16LE(bytes, 0);
    const std::uint16_t keyPID = readUInt16LE(bytes, 2);
    const std::uint8_t keySize = bytes[4];
    // Checked before the key size is judged, so a cut-off key of any size throws: size 16 needs 21
    // bytes and size 32 needs 37. Bytes after a 16- or 32-byte key are ignored.
    if (bytes.size() < 5u + keySize) {
        throw AAFPropertyError::badLength(5 + static_cast<std::int64_t>(keySize), n, "WeakRef");
    }
    const auto keyBytes = bytes.subspan(5, keySize);
    if (keySize == 32) {
        return AAFValue::WeakRef{WeakRefKey{weakrefIndex, keyPID, WeakRefKey::Key::mobID(MobID(keyBytes)), std::nullopt}};
    }
    if (keySize == 16) {
        return AAFValue::WeakRef{WeakRefKey{weakrefIndex, keyPID, WeakRefKey::Key::auid(AUID(keyBytes)), std::nullopt}};
    }
    // Keeps the header along with the key, so the index and PID are not lost.
    return AAFValue::raw(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

} // namespace keelson
