/*
 * Fills a table from typedef AUID to value decoder and looks decoders up in it. Static row tables
 * are parsed once, then registerBuiltins() adds them group by group through set(); the order
 * matters because record and array decoders draw on entries registered before them. set() also
 * notes whether a decoder is a plain function that a property decode can run in line. builtins()
 * does the filling once and hands the same registry to each caller, who then needs only find().
 */
#include "Keelson/storage/TypedefRegistry.h"

#include "Keelson/storage/EnumTypedef.h"
#include "Keelson/storage/ExtEnumDecoder.h"
#include "Keelson/storage/IndirectValue.h"
#include "Keelson/storage/PrimitiveDecoders.h"
#include "Keelson/storage/RecordDecoder.h"
#include "Keelson/storage/VarArrayDecoder.h"

#include <string_view>
#include <utility>

namespace keelson {

namespace {

using PlainDecoder = AAFValue (*)(std::span<const std::uint8_t>);

// A typedef whose decoder is a plain function. The pointer must reach set() unwrapped, since set()
// recognises in-line decoders by the exact type stored in the std::function.
struct PlainRow {
    std::string_view typeName;
    std::string_view auid;
    std::optional<std::int64_t> byteSize;
    PlainDecoder decode;
};

// Integers and Boolean, registered first.
const PlainRow kIntegerRows[] = {
    {"aafUInt8", "01010100-0000-0000-060e-2b3401040101", 1, decodeUInt8},
    {"aafUInt16", "01010200-0000-0000-060e-2b3401040101", 2, decodeUInt16},
    {"aafUInt32", "01010300-0000-0000-060e-2b3401040101", 4, decodeUInt32},
    {"aafUInt64", "01010400-0000-0000-060e-2b3401040101", 8, decodeUInt64},
    {"aafInt8", "01010500-0000-0000-060e-2b3401040101", 1, decodeInt8},
    {"aafInt16", "01010600-0000-0000-060e-2b3401040101", 2, decodeInt16},
    {"aafInt32", "01010700-0000-0000-060e-2b3401040101", 4, decodeInt32},
    {"aafInt64", "01010800-0000-0000-060e-2b3401040101", 8, decodeInt64},
    {"aafPositionType", "01012001-0000-0000-060e-2b3401040101", 8, decodeInt64},
    {"aafLengthType", "01012002-0000-0000-060e-2b3401040101", 8, decodeInt64},
    {"aafJPEGTableIDType", "01012003-0000-0000-060e-2b3401040101", 4, decodeInt32},
    {"aafPhaseFrameType", "01012300-0000-0000-060e-2b3401040101", 4, decodeInt32},
    {"Boolean", "01040100-0000-0000-060e-2b3401040101", 1, decodeBool},
};

// Characters, strings, identifiers and records, registered after the
// enumerations (the records bind ProductReleaseType and RGBAComponentKind).
enum class RecordKind { none, productVersion, rgbaComponent, rgbaLayout };

// The decoder comes from one of two places: `decode` when `record` is none, otherwise
// recordDecoder(), and then `decode` is nullptr and is not read.
struct SecondRow {
    std::string_view typeName;
    std::string_view auid;
    std::optional<std::int64_t> byteSize;
    PlainDecoder decode;
    RecordKind record;
};

// These rows must be in before the arrays: aafStringArray, for one, has aafCharacter as its
// element, and an array copies its element's entry when it is made.
const SecondRow kSecondRows[] = {
    {"aafCharacter", "01100100-0000-0000-060e-2b3401040101", 2, decodeUInt16, RecordKind::none},
    {"aafChar", "01100300-0000-0000-060e-2b3401040101", 1, decodeUInt8, RecordKind::none},
    {"aafString", "01100200-0000-0000-060e-2b3401040101", std::nullopt, decodeUTF16String, RecordKind::none},
    {"aafISO7", "01100400-0000-0000-060e-2b3401040101", std::nullopt, decodeISO7String, RecordKind::none},
    {"AUID", "01030100-0000-0000-060e-2b3401040101", 16, decodeAUID, RecordKind::none},
    {"MobIDType", "01030200-0000-0000-060e-2b3401040101", 32, decodeMobIDType, RecordKind::none},
    {"Rational", "03010100-0000-0000-060e-2b3401040101", 8, decodeRational, RecordKind::none},
    {"VersionType", "03010300-0000-0000-060e-2b3401040101", 2, decodeVersionType, RecordKind::none},
    {"DateStruct", "03010500-0000-0000-060e-2b3401040101", 4, RecordDecoder::decodeDateStruct, RecordKind::none},
    {"TimeStruct", "03010600-0000-0000-060e-2b3401040101", 4, RecordDecoder::decodeTimeStruct, RecordKind::none},
    {"TimeStamp", "03010700-0000-0000-060e-2b3401040101", 8, RecordDecoder::decodeTimeStamp, RecordKind::none},
    {"ProductVersion", "03010200-0000-0000-060e-2b3401040101", 9, nullptr, RecordKind::productVersion},
    {"RGBAComponent", "03010400-0000-0000-060e-2b3401040101", 2, nullptr, RecordKind::rgbaComponent},
    {"aafUUID", "01030300-0000-0000-060e-2b3401040101", 16, decodeAUID, RecordKind::none},
    {"aafUInt8Array12", "04010200-0000-0000-060e-2b3401040101", 12, decodeUInt8Array12, RecordKind::none},
    {"aafUInt8Array8", "04010800-0000-0000-060e-2b3401040101", 8, decodeUInt8Array8, RecordKind::none},
    {"aafRGBALayout", "04020100-0000-0000-060e-2b3401040101", 16, nullptr, RecordKind::rgbaLayout},
};

// The static belongs to the instantiation, so the rows of the first call for a Row type are the
// ones kept; another table needs a row type of its own. The row pointers stay valid because the
// row tables are static too.
template <class Row>
const std::vector<std::pair<AUID, const Row*>>& parsedRows(std::span<const Row> rows) {
    // One parsed table per row table, built once per process.
    static const std::vector<std::pair<AUID, const Row*>> parsed = [rows] {
        std::vector<std::pair<AUID, const Row*>> out;
        out.reserve(rows.size());
        for (const Row& row : rows) {
            out.emplace_back(AUID::parse(row.auid), &row);
        }
        return out;
    }();
    return parsed;
}

// Record decoders are made for one registry, so they cannot be plain pointers in the static table.
// The none case gives an empty decoder; registerBuiltins() uses row->decode for such rows and does
// not come here.
TypedefDecoder recordDecoder(RecordKind kind, const TypedefRegistry& registry) {
    switch (kind) {
    case RecordKind::productVersion: return RecordDecoder::productVersionDecoder(registry);
    case RecordKind::rgbaComponent: return RecordDecoder::rgbaComponentDecoder(registry);
    case RecordKind::rgbaLayout: return RecordDecoder::rgbaLayoutDecoder(registry);
    case RecordKind::none: break;
    }
    return {};
}

} // namespace

void TypedefRegistry::registerBuiltins(TypedefRegistry& registry) {
    for (const auto& [auid, row] : parsedRows(std::span<const PlainRow>(kIntegerRows))) {
        registry.set(auid, Entry{row->decode, row->byteSize, std::string(row->typeName)});
    }
    for (const EnumTypedef& enumeration : builtinEnumTypedefs()) {
        // The table lives for the process, so the decoder can point at its row.
        const EnumTypedef* row = &enumeration;
        // A lambda is not a PlainDecoder, so set() marks these entries InlineDecode::none. Each
        // value is stored in one byte.
        registry.set(enumeration.auid, Entry{
            [row](std::span<const std::uint8_t> bytes) { return EnumTypedef::decode(*row, bytes); },
            1, enumeration.typeName});
    }
    for (const auto& [auid, row] : parsedRows(std::span<const SecondRow>(kSecondRows))) {
        TypedefDecoder decode = row->record == RecordKind::none ? TypedefDecoder(row->decode)
                                                                : recordDecoder(row->record, registry);
        registry.set(auid, Entry{std::move(decode), row->byteSize, std::string(row->typeName)});
    }
    // An array made before its element is registered would hold an empty element decoder, and its
    // values would come out raw unless the element has a compact case in
    // VarArrayDecoder::decode().
    VarArrayDecoder::registerBuiltins(registry);
    ExtEnumDecoder::registerBuiltins(registry);
    registerIndirectTypedefs(registry);
}

const TypedefRegistry& TypedefRegistry::builtins()
{
    // Decoders hold its address, and documents may still be read during exit.
    static const TypedefRegistry* const filled = [] {
        // Filled at its final address: filling a local registry and moving it here would leave
        // decoders pointing at the old object.
        auto* made = new TypedefRegistry;
        registerBuiltins(*made);
        return made;
    }();
    return *filled;
}

// Whatever the caller put in inlineDecode is overwritten, so the mark always follows from
// `decode`.
void TypedefRegistry::set(const AUID& typedefAUID, Entry entry) {
    // target() matches the stored type exactly: a function pointer from a row table is found,
    // while a lambda or an empty function gives nullptr and so InlineDecode::none.
    const PlainDecoder* plain = entry.decode.target<PlainDecoder>();
    entry.inlineDecode = plain != nullptr && *plain != nullptr ? inlineDecodeOf(*plain) : InlineDecode::none;
    table.insert_or_assign(typedefAUID, std::move(entry));
}

// Null for an unknown typedef. The map keeps its elements in place as it grows, so the pointer
// survives later set() calls, but setting the same AUID again changes the Entry it points at.
const TypedefRegistry::Entry* TypedefRegistry::find(const AUID& typedefAUID) const {
    if (auto it = table.find(typedefAUID); it != table.end()) {
        return &it->second;
    }
    return nullptr;
}

} // namespace keelson
