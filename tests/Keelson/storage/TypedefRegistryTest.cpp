/*
 * Checks the two built-in tables and how they fit together: the catalog maps a pid to a typedef
 * id, and the registry maps that id to a decoder, a name and, for some types, a fixed size. Exact
 * counts guard against rows lost or added by accident. Other tests decode sample bytes by typedef.
 * Some entries can also be decoded in place from a kind marker without calling their decoder, so
 * where that marker is set, both routes must give the same value or the same error.
 */
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/EnumTypedef.h"
#include "Keelson/storage/ExtEnumDecoder.h"
#include "Keelson/storage/PrimitiveDecoders.h"
#include "Keelson/storage/PropertyCatalog.h"
#include "Keelson/storage/TypedefRegistry.h"
#include "tests/Keelson/storage/TestDecodeContext.h"
#include "tests/support/PropertyStreamBuilder.h"

#include "tests/Keelson/storage/BuiltinTypedefs.h"
#include "tests/Keelson/storage/PropertyErrorText.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace keelson;

namespace {

using Bytes = std::vector<std::uint8_t>;

using keelson::test::registry;

using keelson::test::builtinTypedefID;

// The id must be one the registry knows, because the result of find is used without a null check.
std::string decodeError(const AUID& id, const Bytes& bytes) {
    return keelson::test::errorText([&] { (void)registry().find(id)->decode(bytes); });
}

// The value a property decode builds in place for an entry it decodes in line.
AAFValue decodeInPlace(const TypedefRegistry::Entry& entry, const Bytes& bytes) {
    // Wraps the bare payload in an AAFValue so that it can be compared with what the ordinary
    // decoder returns. Callers first check that the entry's kind is not none.
    return decodeInline(entry.inlineDecode, bytes, [](auto&& payload) { return AAFValue(std::move(payload)); });
}

} // namespace

// A deliberate change to the built-in tables has to update these numbers. Elements are summed over
// all enumerations, so a single missing label shows up even when the number of types is right.
TEST(TypedefRegistry, BuiltinCounts) {
    EXPECT_EQ(registry().table.size(), 77u);
    EXPECT_EQ(builtinEnumTypedefs().size(), 28u);
    std::size_t enumElements = 0;
    for (const auto& e : builtinEnumTypedefs()) enumElements += e.elements.size();
    EXPECT_EQ(enumElements, 183u);
    EXPECT_EQ(ExtEnumDecoder::builtins().size(), 6u);
    std::size_t extElements = 0;
    for (const auto& e : ExtEnumDecoder::builtins()) extElements += e.elements.size();
    EXPECT_EQ(extElements, 32u);

    // Array and data value types have no fixed length, so their entries must leave the size unset.
    // The table is keyed by id, so names are searched row by row; exactly one match rules out both
    // a missing type and a name registered under two ids.
    for (const char* name : {"aafUUIDArray", "aafUInt8Array", "aafInt32Array", "aafInt64Array", "aafStringArray",
                             "aafAUIDArray", "aafPositionArray", "aafUInt32Array", "aafChannelStatusModeArray",
                             "aafUserDataModeArray", "aafDataValue"}) {
        std::size_t matches = 0;
        for (const auto& [id, entry] : registry().table) {
            if (entry.typeName == name) {
                ++matches;
                EXPECT_FALSE(entry.byteSize.has_value()) << name;
            }
        }
        EXPECT_EQ(matches, 1u) << name;
    }

    const auto* productVersion = registry().find(builtinTypedefID("03010200"));
    // Fatal, since the next lines read through the pointer.
    ASSERT_NE(productVersion, nullptr);
    EXPECT_EQ(productVersion->byteSize, 9);
    EXPECT_EQ(productVersion->typeName, "ProductVersion");
    EXPECT_EQ(registry().find(builtinTypedefID("04100300"))->typeName, "aafIndirect");
    EXPECT_FALSE(registry().find(builtinTypedefID("04100300"))->byteSize.has_value());
}

TEST(TypedefRegistry, CatalogRowsAgreeWithRegistry) {
    PropertyCatalog catalog;
    catalog.registerBuiltins();
    EXPECT_EQ(catalog.table.size(), 312u);
    // Many pids share a typedef, so the ids are gathered as text in a set, which reduces 312 rows
    // to 104 distinct types.
    std::set<std::string> typedefs;
    for (const auto& [pid, id] : catalog.table) typedefs.insert(id.description());
    EXPECT_EQ(typedefs.size(), 104u);

    EXPECT_EQ(catalog.lookup(0x4408), builtinTypedefID("02020104"));
    EXPECT_EQ(registry().find(*catalog.lookup(0x4408))->typeName, "UsageType");
    ASSERT_TRUE(catalog.lookup(0x4403).has_value());
    // A catalog row does not promise a decoder: this pid has a typedef id that the registry does
    // not know. Code that chains the two lookups has to handle a null entry.
    EXPECT_EQ(registry().find(*catalog.lookup(0x4403)), nullptr);
    EXPECT_FALSE(catalog.lookup(0x0002).has_value());
    EXPECT_EQ(catalog.lookup(0x3D08), AUID::parse("02010124-0000-0000-060e-2b3401040101"));

    // Exactly the 55 named catalog typedefs are known to the registry.
    std::size_t known = 0;
    // The comparison yields 0 or 1, so the sum counts the ids that the registry can find.
    for (const auto& text : typedefs) known += registry().find(AUID::parse(text)) != nullptr;
    EXPECT_EQ(known, 55u);
}

// Rows set in any order, over every pid and with replacements, read back the
// same and make equal catalogs.
TEST(TypedefRegistry, CatalogRowsReadBackWhateverTheirOrder)
{
    const AUID first = AUID::parse("01010100-0000-0000-060e-2b3401040101");
    const AUID second = AUID::parse("01010200-0000-0000-060e-2b3401040101");
    PropertyCatalog ascending;
    PropertyCatalog descending;
    // The counter is 32 bits wide on purpose: a 16-bit one would wrap after 0xFFFF and the loop
    // would never end.
    for (std::uint32_t pid = 0; pid <= 0xFFFF; pid += 3) ascending.registerPid(static_cast<std::uint16_t>(pid), first);
    // Starts at 65536 and decrements in the condition, so the body sees 65535 first and 0 last
    // without the unsigned counter going below zero. Even pids get the other id for now, which
    // makes the two catalogs differ.
    for (std::uint32_t pid = 0xFFFF / 3 * 3 + 1; pid-- > 0;) {
        if (pid % 3 == 0)
            descending.registerPid(static_cast<std::uint16_t>(pid), pid % 2 == 0 ? second : first);
    }
    EXPECT_NE(ascending, descending);
    // The even multiples of 3 are the multiples of 6, so this pass replaces exactly the rows that
    // held the second id. Equality afterwards shows that neither insertion order nor an earlier
    // value leaves a trace.
    for (std::uint32_t pid = 0; pid <= 0xFFFF; pid += 6) descending.registerPid(static_cast<std::uint16_t>(pid), first);
    EXPECT_EQ(ascending, descending);
    // 0xFFFF / 3 is 21845, plus one for pid 0, so 21846 rows. Replacing a row must not add to the
    // size.
    EXPECT_EQ(ascending.table.size(), 0xFFFFu / 3 + 1);
    std::size_t rows = 0;
    for (const auto& [pid, id] : ascending.table) {
        EXPECT_EQ(pid % 3, 0) << pid;
        EXPECT_EQ(id, first);
        ++rows;
    }
    EXPECT_EQ(rows, ascending.table.size());
    // 0x3000 is 12288 = 3 * 4096 and so has a row, while its neighbour 0x3001 falls in a gap and
    // must read as absent rather than as the nearest row.
    EXPECT_EQ(ascending.lookup(0x3000), first);
    EXPECT_FALSE(ascending.lookup(0x3001).has_value());

    PropertyCatalog builtins;
    builtins.registerBuiltins();
    PropertyCatalog extended = builtins;
    extended.registerPid(0xFFF1, second);
    EXPECT_NE(extended, builtins);
    // The copy is independent: the row added to the extended catalog does not appear in the one it
    // was copied from.
    EXPECT_EQ(builtins.table.size(), 312u);
    EXPECT_EQ(extended.table.size(), 313u);
    extended.registerBuiltins(); // again: the built-in rows stay, the extra one too
    EXPECT_EQ(extended.table.size(), 313u);
    EXPECT_EQ(extended.lookup(0xFFF1), second);
}

TEST(TypedefRegistry, IntegerStringAndIdentifierTypedefs) {
    struct Case {
        const char* typedefGroup;
        Bytes bytes;
        AAFValue expected;
    };
    // An 8-bit signed integer is returned as Int16, so 0x80 must become -128 and not 128. {1, 0,
    // 0, 0x80} is little-endian 0x80000001, which stays positive because the type is unsigned. For
    // strings, no bytes and invalid ISO7 bytes both give empty text without an error.
    const std::vector<Case> cases = {
        {"01010500", {0x80}, AAFValue::Int16{-128}},  // aafInt8 sign-extends
        {"01010500", {0x7F}, AAFValue::Int16{127}},
        {"01010500", {0xFF}, AAFValue::Int16{-1}},
        {"01012002", Bytes(8, 0xFF), AAFValue::Int64{-1}},  // aafLengthType
        {"01010400", Bytes(8, 0xFF), AAFValue::UInt64{0xFFFFFFFFFFFFFFFFull}},
        {"01010300", {1, 0, 0, 0x80}, AAFValue::UInt32{0x80000001u}},
        {"01012300", {0xFF, 0xFF, 0xFF, 0xFF}, AAFValue::Int32{-1}},  // aafPhaseFrameType
        {"01040100", {0x02}, AAFValue::Bool{true}},
        {"01040100", {0x00}, AAFValue::Bool{false}},
        {"01100100", {0x41, 0x00}, AAFValue::UInt16{65}},  // aafCharacter
        {"01100300", {0x41}, AAFValue::UInt8{0x41}},       // aafChar
        {"01100400", {0x41, 0x42, 0x00, 0x43, 0x44}, AAFValue::Utf16String{"AB"}},  // aafISO7
        {"01100400", {0x80}, AAFValue::Utf16String{""}},
        {"01100200", {}, AAFValue::Utf16String{""}},  // aafString
        {"01100200", {'H', 0, 'i', 0, 0, 0}, AAFValue::Utf16String{"Hi"}},
        {"01030300", testsupport::PropertyStreamBuilder::auidBytes("0d010102-0101-0100-060e-2b3404010101"),
         AAFValue::Auid{AUID::parse("0d010102-0101-0100-060e-2b3404010101")}},  // aafUUID
        {"04010200", Bytes(12, 3), AAFValue::ByteArray{Bytes(12, 3)}},
    };
    for (const auto& c : cases) {
        const auto* entry = registry().find(builtinTypedefID(c.typedefGroup));
        ASSERT_NE(entry, nullptr) << c.typedefGroup;
        EXPECT_EQ(entry->decode(c.bytes), c.expected) << c.typedefGroup;
        // Entries marked none have no in-place route, so they are checked through their decoder
        // alone.
        if (entry->inlineDecode != InlineDecode::none) {
            EXPECT_EQ(decodeInPlace(*entry, c.bytes), c.expected) << c.typedefGroup;
        }
    }

    // A MobID is 32 bytes long; one non-zero byte at the front makes the value distinguishable
    // from an all-zero id.
    Bytes mobBytes(32, 0);
    mobBytes[0] = 0x06;
    EXPECT_EQ(registry().find(builtinTypedefID("01030200"))->decode(mobBytes), AAFValue(AAFValue::MobId{MobID(mobBytes)}));
}

TEST(TypedefRegistry, FixedSizeTypedefsRejectOtherLengths) {
    struct Case {
        const char* typedefGroup;
        std::size_t size;
        std::string text;
    };
    // Aliases report the underlying type: the position type complains as Int64. Records and
    // enumerations add their own name in parentheses, so the text identifies the typedef.
    const std::vector<Case> cases = {
        {"01010300", 3, "UInt32: expected 4 bytes, got 3"},
        {"01010300", 5, "UInt32: expected 4 bytes, got 5"},
        {"01012001", 4, "Int64: expected 8 bytes, got 4"},  // aafPositionType
        {"01010500", 0, "Int8: expected 1 bytes, got 0"},
        {"01030100", 15, "AUID: expected 16 bytes, got 15"},
        {"01030200", 31, "MobID: expected 32 bytes, got 31"},
        {"03010200", 8, "Record(ProductVersion): expected 9 bytes, got 8"},
        {"02010107", 2, "Enum(FadeType): expected 1 bytes, got 2"},
        {"02020104", 15, "ExtEnum(UsageType): expected 16 bytes, got 15"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeError(builtinTypedefID(c.typedefGroup), Bytes(c.size, 0)), c.text) << c.typedefGroup;
        const auto* entry = registry().find(builtinTypedefID(c.typedefGroup));
        // The in-place route has its own length check to pass, and it must word the failure
        // exactly as the decoder does, or the error would depend on which route a property took.
        if (entry->inlineDecode != InlineDecode::none) {
            EXPECT_EQ(keelson::test::errorText([&] { (void)decodeInPlace(*entry, Bytes(c.size, 0)); }), c.text)
                << c.typedefGroup;
        }
    }
}

TEST(TypedefRegistry, OnlyPlainPrimitiveDecodersAreDecodedInLine) {
    // The common fixed-size kinds and strings are; records, enumerations,
    // arrays and indirect values keep their own decoder.
    for (const char* group : {"01010100", "01010800", "01012001", "01030100", "01030200", "03010100", "01100200"}) {
        EXPECT_NE(registry().find(builtinTypedefID(group))->inlineDecode, InlineDecode::none) << group;
    }
    // Being of fixed size is not enough to qualify: ProductVersion always takes 9 bytes and is
    // still decoded by its own function. The ISO7 string is left out too, although the UTF-16 one
    // above is in.
    for (const char* group : {"03010200", "02010107", "02020104", "04010100", "04100300", "03010700", "01100400"}) {
        EXPECT_EQ(registry().find(builtinTypedefID(group))->inlineDecode, InlineDecode::none) << group;
    }
    // A replaced decoder is called, never the kind of the one it replaced.
    TypedefRegistry replaced = registry();
    const AUID int64ID = builtinTypedefID("01010800");
    // Works on a copy, so the shared registry keeps its entry. The id, size and name still say
    // Int64 and only the function is new, so a kind derived from any of those three would wrongly
    // bypass it.
    replaced.set(int64ID, TypedefRegistry::Entry{[](std::span<const std::uint8_t>) { return AAFValue(AAFValue::Bool{true}); },
                                                8, std::string("aafInt64")});
    EXPECT_EQ(replaced.find(int64ID)->inlineDecode, InlineDecode::none);
    // The kind follows the decoder function: with decodeUInt32 it becomes uint32, even though the
    // id and the name are still those of the 64-bit type.
    replaced.set(int64ID, TypedefRegistry::Entry{decodeUInt32, 4, std::string("aafInt64")});
    EXPECT_EQ(replaced.find(int64ID)->inlineDecode, InlineDecode::uint32);
}
