/*
 * Builds property streams byte by byte and checks both ways of reading them: decoding the whole
 * stream and fetching a single pid. A stream is a 4-byte header, one 6-byte index entry per
 * property and then the values one after another. The whole-stream decoder throws when a value
 * runs past the end, whereas the single-property one reports the pid as absent. The last test
 * calls the value decoder directly to cover each stored form.
 */
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/PropertyCatalog.h"
#include "Keelson/storage/PropertyStream.h"
#include "Keelson/storage/TypedefRegistry.h"
#include "tests/Keelson/storage/TestDecodeContext.h"
#include "tests/support/PropertyStreamBuilder.h"

#include "tests/Keelson/storage/BuiltinTypedefs.h"
#include "tests/Keelson/storage/PropertyErrorText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace keelson;
using testsupport::PropertyStreamBuilder;

namespace {

using Bytes = std::vector<std::uint8_t>;

using keelson::test::builtinCatalog;
using keelson::test::errorText;
using keelson::test::registry;

// Decodes with the built-in tables and no document context, so nothing here can follow a reference
// into an index stream.
DecodedPropertyStream decode(const Bytes& bytes) {
    return decodePropertyStream(bytes, builtinCatalog(), registry());
}

// Returns an empty optional when the pid is not found, which is distinct from a property that is
// present with a raw value.
std::optional<AAFValue> decodeOne(const Bytes& bytes, std::uint16_t pid) {
    return decodeSingleProperty(bytes, pid, builtinCatalog(), registry());
}

} // namespace

TEST(PropertyStream, MalformedStreamsThrowTheirErrorText) {
    struct Case {
        const char* fault;
        Bytes bytes;
        std::string text;
    };
    // The full stream is 4 header bytes, 6 index bytes and 4 value bytes, 14 in all. Dropping the
    // last one leaves the 13 that the error text reports.
    Bytes valuePastEnd = PropertyStreamBuilder().add(0x3B03, 0x82, Bytes(4, 1)).build();
    valuePastEnd.pop_back();
    // The complete reference takes 21 bytes, 5 ahead of the 16-byte key. Cutting one byte leaves a
    // 20-byte value inside a stream that is itself well formed, so the error comes from the
    // reference decoder and not from the bounds check.
    Bytes shortWeakRef = PropertyStreamBuilder::weakRef(0, 5, Bytes(16, 0));
    shortWeakRef.pop_back();
    // The expected sizes follow from the header: a count of 1 needs 4 + 6 = 10 bytes before any
    // value is looked at. The marker is checked as soon as the 4 header bytes are there, so a
    // wrong one is reported even with a count of zero.
    const std::vector<Case> cases = {
        {"empty stream", {}, "property stream truncated: needed 4 bytes, have 0"},
        {"header cut short", {0x4C, 0x01}, "property stream truncated: needed 4 bytes, have 2"},
        {"big-endian marker", {0x42, 0x01, 0x00, 0x00}, "property stream has unexpected byte_order=0x42; only little-endian (0x4c) is supported"},
        {"marker without leading zero", {0x05, 0x01, 0x00, 0x00}, "property stream has unexpected byte_order=0x5; only little-endian (0x4c) is supported"},
        {"one entry announced, index missing", {0x4C, 0x01, 0x01, 0x00}, "property stream truncated: needed 10 bytes, have 4"},
        {"last value one byte past the end", valuePastEnd, "property stream truncated: needed 14 bytes, have 13"},
        // pid 0x1601 is a Rational: 7 bytes cannot be one.
        {"typedef rejects its bytes", PropertyStreamBuilder().add(0x1601, 0x82, Bytes(7, 0)).build(), "Rational: expected 8 bytes, got 7"},
        // A weak reference announcing a 16-byte key with only 15 present.
        {"short weak reference", PropertyStreamBuilder().add(0x0008, 0x02, shortWeakRef).build(), "WeakRef: expected 21 bytes, got 20"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorText([&] { decode(c.bytes); }), c.text) << c.fault;
    }
}

// Entries that cannot be interpreted must not stop the decode: each yields a record with its raw
// bytes, and the ones after it are still decoded. The repeated pid 0x4402 gives two records, since
// the whole-stream decoder does not merge duplicates.
TEST(PropertyStream, DecodesEntriesInStreamOrder) {
    const Bytes name = PropertyStreamBuilder::utf16Name("Mob");
    const Bytes stream = PropertyStreamBuilder()
                             .version(7)
                             .add(0x4402, 0x82, name)                    // Mob Name, aafString
                             .add(0x0002, 0x82, {1, 2, 3})               // pid without catalog row
                             .add(0x4403, 0x82, {9})                     // typedef without registry entry
                             .add(0x1234, 0x0099, {5, 6})                // unknown stored form
                             .add(0x4402, 0x82, PropertyStreamBuilder::utf16Name("Again"))
                             .add(0x4B01, 0x82, {30, 0, 0, 0, 1, 0, 0, 0}) // Rational
                             .build();
    Bytes withTrailer = stream;
    withTrailer.insert(withTrailer.end(), {0xEE, 0xEE}); // bytes after the last value are ignored

    const auto decoded = decode(withTrailer);
    EXPECT_EQ(decoded.byteOrder, 0x4C);
    EXPECT_EQ(decoded.version, 7);
    ASSERT_EQ(decoded.records.size(), 6u);
    EXPECT_EQ(decoded.records[0].value, AAFValue(AAFValue::Utf16String{"Mob"}));
    // The record keeps the undecoded bytes next to the decoded value, here the UTF-16 name as it
    // was stored.
    EXPECT_EQ(decoded.records[0].data, name);
    EXPECT_EQ(decoded.records[1].value, AAFValue::raw({1, 2, 3}));
    EXPECT_EQ(decoded.records[2].value, AAFValue::raw({9}));
    // An unknown form code is kept as a number while the typed format stays empty, so the original
    // code is not lost.
    EXPECT_EQ(decoded.records[3].formatRaw, 0x0099);
    EXPECT_FALSE(decoded.records[3].format.has_value());
    EXPECT_EQ(decoded.records[3].value, AAFValue::raw({5, 6}));
    EXPECT_EQ(decoded.records[4].value, AAFValue(AAFValue::Utf16String{"Again"}));
    EXPECT_EQ(decoded.records[5].value, AAFValue(AAFValue::Rational{30, 1}));

    // A bare header with a count of zero is a valid stream without records.
    EXPECT_EQ(decode({0x4C, 0x01, 0x00, 0x00}).records.size(), 0u);
}

// Contrasts the single-property lookup with the full decode on the same bytes: the first of two
// equal pids wins, and trailing bytes do no harm.
TEST(PropertyStream, SinglePropertyTakesFirstWithinBoundsAndToleratesOverrun) {
    const Bytes stream = PropertyStreamBuilder()
                             .add(0x4402, 0x82, PropertyStreamBuilder::utf16Name("First"))
                             .add(0x4402, 0x82, PropertyStreamBuilder::utf16Name("Second"))
                             .add(0x3B03, 0x82, {1})
                             .build();
    EXPECT_EQ(decodeOne(stream, 0x4402), AAFValue(AAFValue::Utf16String{"First"}));
    EXPECT_FALSE(decodeOne(stream, 0x9999).has_value());

    Bytes trailing = stream;
    trailing.push_back(0);
    EXPECT_EQ(decodeOne(trailing, 0x3B03), AAFValue::raw({1}));

    // The last value runs one byte past the end: every pid reads as absent.
    Bytes overrun = stream;
    overrun.pop_back();
    EXPECT_FALSE(decodeOne(overrun, 0x4402).has_value());
    // The 49 bytes are 4 for the header, 3 * 6 for the index, 12 for "First" and 14 for "Second"
    // in UTF-16 with their terminators, and 1 for the last value. The full decode throws on the
    // same stream that made the lookup above return nothing, although the value of 0x4402 itself
    // lies within bounds.
    EXPECT_EQ(errorText([&] { decode(overrun); }), "property stream truncated: needed 49 bytes, have 48");

    // Header errors still throw; a rejected chosen value throws too.
    EXPECT_EQ(errorText([&] { decodeOne({0x42, 0, 0, 0}, 1); }),
              "property stream has unexpected byte_order=0x42; only little-endian (0x4c) is supported");
    const Bytes badRational = PropertyStreamBuilder().add(0x1601, 0x82, Bytes(7, 0)).build();
    EXPECT_EQ(errorText([&] { decodeOne(badRational, 0x1601); }), "Rational: expected 8 bytes, got 7");
}

// The stored form is looked at before the typedef: every row uses pid 0x4402, whose typedef is a
// string, yet none of them decodes as one.
TEST(PropertyStream, StoredFormsWithoutDocument) {
    struct Case {
        const char* what;
        std::uint16_t format;
        Bytes bytes;
        AAFValue expected;
    };
    // A data stream value is one byte-order byte followed by UTF-16 text, so 0x4C alone means an
    // empty name, while no bytes at all stay raw. Without index access, a strong vector or set
    // holds a single reference carrying the index name and no second member, whereas a weak one
    // comes back empty.
    const std::vector<Case> cases = {
        {"empty data stream stays raw", 0x42, {}, AAFValue::raw({})},
        {"data stream of only the byte order", 0x42, {0x4C}, AAFValue::DataStream{""}},
        {"data stream name", 0x42, {0x4C, 'D', 0, 'S', 0, 0, 0}, AAFValue::DataStream{"DS"}},
        {"strong reference", 0x22, PropertyStreamBuilder::utf16Name("Header-2"), AAFValue::StrongRef{"Header-2"}},
        {"vector without index access", 0x32, PropertyStreamBuilder::utf16Name("Slots"),
         AAFValue::StrongRefVector{{AAFRef{"Slots", std::nullopt}}}},
        {"set without index access", 0x3A, PropertyStreamBuilder::utf16Name("Mobs"),
         AAFValue::StrongRefSet{{AAFRef{"Mobs", std::nullopt}}}},
        {"weak vector without index access", 0x12, PropertyStreamBuilder::utf16Name("W"), AAFValue::WeakRefVector{}},
        {"weak set without index access", 0x1A, PropertyStreamBuilder::utf16Name("W"), AAFValue::WeakRefSet{}},
        {"uninterpreted stored object id", 0x03, {1, 2}, AAFValue::raw({1, 2})},
        {"uninterpreted data vector", 0xD2, {3}, AAFValue::raw({3})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodePropertyValue(0x4402, propertyFormatFromCode(c.format), c.bytes, builtinCatalog(),
                                      registry()),
                  c.expected)
            << c.what;
    }
}
