/*
 * Checks the decoders for structured values: dates, times, timestamps, product versions and the
 * RGBA layout. Bytes that form a real calendar date or clock time become a typed value; bytes that
 * do not are kept as a generic record with the stored numbers, so no data is lost and nothing is
 * thrown. Only a wrong length is an error. Small builders at the top make the expected values, and
 * decodeAs picks the decoder by the first group of a typedef id.
 */
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/RecordDecoder.h"
#include "Keelson/storage/TypedefRegistry.h"
#include "tests/Keelson/storage/TestDecodeContext.h"

#include "tests/Keelson/storage/BuiltinTypedefs.h"
#include "tests/Keelson/storage/PropertyErrorText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace keelson;

namespace {

using Bytes = std::vector<std::uint8_t>;

using keelson::test::registry;
using keelson::test::decodeAs;
using keelson::test::errorText;

// Sets only the date part and leaves the clock fields at their defaults, which is what a decoded
// DateStruct must look like to compare equal.
AAFDateComponents date(int y, int m, int d) {
    AAFDateComponents c;
    c.year = y;
    c.month = m;
    c.day = d;
    return c;
}

// The last argument is in nanoseconds, not in the stored fraction unit, so a stored 99 has to be
// passed as 99000.
AAFDateComponents time(int h, int m, int s, int ns) {
    AAFDateComponents c;
    c.hour = h;
    c.minute = m;
    c.second = s;
    c.nanosecond = ns;
    return c;
}

AAFValue record(std::string name, std::vector<AAFRecordField> fields) {
    return AAFValue::Record{std::move(name), std::move(fields)};
}

// The record expected for an impossible date. The year is a signed 16-bit value and the month and
// day are unsigned bytes, so the value kinds must match as well as the numbers.
AAFValue dateFallback(std::int16_t y, std::uint8_t m, std::uint8_t d) {
    return record("DateStruct", {{"year", AAFValue::Int16{y}}, {"month", AAFValue::UInt8{m}}, {"day", AAFValue::UInt8{d}}});
}

AAFValue enumValue(const char* type, std::optional<std::string> label, std::int64_t raw) {
    return AAFValue::EnumValue{type, std::move(label), raw};
}

} // namespace

TEST(RecordDecoder, DatesTimesAndTimestamps) {
    using namespace std::chrono;
    struct Case {
        const char* what;
        const char* typedefGroup;
        Bytes bytes;
        AAFValue expected;
    };
    // Years are little-endian: {0xE8, 0x07} is 0x07E8 = 2024 and {0x10, 0x27} is 10000. One
    // fraction unit is 1000 ns, so 0x63 = 99 gives 99000 ns and 50 gives 50 us. A timestamp with
    // one bad half becomes a record, but each half is still decoded on its own: with minute 60 the
    // date stays a DateStruct and only the time falls back. A signed 64-bit nanosecond count from
    // 1970 ends in 2262, hence the row for year 9999.
    const std::vector<Case> cases = {
        {"leap day", "03010500", {0xE8, 0x07, 0x02, 0x1D}, AAFValue::DateStruct{date(2024, 2, 29)}},
        {"29 February of a common year", "03010500", {0xE7, 0x07, 0x02, 0x1D}, dateFallback(2023, 2, 29)},
        {"31 April", "03010500", {0xE8, 0x07, 0x04, 0x1F}, dateFallback(2024, 4, 31)},
        {"zero-filled date", "03010500", {0, 0, 0, 0}, dateFallback(0, 0, 0)},
        {"year read signed in the fallback", "03010500", {0xFF, 0xFF, 0x01, 0x01}, dateFallback(-1, 1, 1)},
        {"year 10000 is out of range", "03010500", {0x10, 0x27, 0x01, 0x01}, dateFallback(10000, 1, 1)},
        {"last second of the day", "03010600", {0x17, 0x3B, 0x3B, 0x63}, AAFValue::TimeStruct{time(23, 59, 59, 99000)}},
        {"hour 24", "03010600", {0x18, 0, 0, 0},
         record("TimeStruct", {{"hour", AAFValue::UInt8{24}}, {"minute", AAFValue::UInt8{0}},
                               {"second", AAFValue::UInt8{0}}, {"fraction", AAFValue::UInt8{0}}})},
        {"noon UTC", "03010700", {0xE8, 0x07, 0x01, 0x01, 0x0C, 0x00, 0x00, 0x00},
         AAFValue::Timestamp{AAFTimePoint{sys_days{2024y / 1 / 1} + 12h}}},
        {"fraction is thousands of nanoseconds", "03010700", {0xE8, 0x07, 0x01, 0x01, 0x00, 0x00, 0x01, 50},
         AAFValue::Timestamp{AAFTimePoint{sys_days{2024y / 1 / 1} + 1s + 50us}}},
        {"year 9999 does not overflow", "03010700", {0x0F, 0x27, 0x0C, 0x1F, 0x17, 0x3B, 0x3B, 0},
         AAFValue::Timestamp{AAFTimePoint{sys_days{9999y / 12 / 31} + 23h + 59min + 59s}}},
        {"zero timestamp", "03010700", Bytes(8, 0),
         record("TimeStamp", {{"date", dateFallback(0, 0, 0)}, {"time", AAFValue::TimeStruct{time(0, 0, 0, 0)}}})},
        {"valid date with minute 60", "03010700", {0xE8, 0x07, 0x01, 0x01, 0x00, 0x3C, 0x00, 0x00},
         record("TimeStamp", {{"date", AAFValue::DateStruct{date(2024, 1, 1)}},
                              {"time", record("TimeStruct", {{"hour", AAFValue::UInt8{0}}, {"minute", AAFValue::UInt8{60}},
                                                             {"second", AAFValue::UInt8{0}}, {"fraction", AAFValue::UInt8{0}}})}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeAs(c.typedefGroup, c.bytes), c.expected) << c.what;
    }
}

TEST(RecordDecoder, ProductVersionAndColourLayout) {
    // Four 16-bit numbers and one byte for the release type make 9 bytes. The last byte, 1, is
    // turned into its enumeration label, and the number is kept beside it.
    EXPECT_EQ(decodeAs("03010200", {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x01}),
              record("ProductVersion", {{"major", AAFValue::UInt16{1}},
                                        {"minor", AAFValue::UInt16{2}},
                                        {"tertiary", AAFValue::UInt16{3}},
                                        {"patchLevel", AAFValue::UInt16{4}},
                                        {"type", enumValue("ProductReleaseType", "VersionReleased", 1)}}));

    // The layout is eight pairs of code and size. The first pair, 0x52 and 0x08, is code 82 with
    // size 8; the zeros added by the resize fill the unused pairs up to 16 bytes.
    Bytes layoutBytes{0x52, 0x08, 0x47, 0x08, 0x42, 0x08, 0x00, 0x00};
    layoutBytes.resize(16, 0);
    const AAFValue layout = decodeAs("04020100", layoutBytes);
    const auto* fields = layout.get<AAFValue::Record>();
    // Fatal because the lines below dereference the pointer, which is null when the value is of
    // another kind.
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->typeName, "aafRGBALayout");
    ASSERT_EQ(fields->fields.size(), 8u);
    EXPECT_EQ(fields->fields[0].name, "[0]");
    EXPECT_EQ(fields->fields[7].name, "[7]");
    EXPECT_EQ(fields->fields[0].value,
              record("RGBAComponent", {{"Code", enumValue("RGBAComponentKind", "CompRed", 82)}, {"Size", AAFValue::UInt8{8}}}));
    // Unused pairs are not dropped: the fourth one, bytes 6 and 7, still appears as a component
    // with code 0 and size 0, so the record has eight fields whatever the layout uses.
    EXPECT_EQ(fields->fields[3].value,
              record("RGBAComponent", {{"Code", enumValue("RGBAComponentKind", "CompNull", 0)}, {"Size", AAFValue::UInt8{0}}}));
}

// Here the length is the fault, so these calls throw, unlike the well-sized but impossible dates
// above. The filler byte 1 has no influence on the text.
TEST(RecordDecoder, WrongLengthsFail) {
    struct Case {
        const char* typedefGroup;
        std::size_t size;
        std::string text;
    };
    // Nested records and plain structures word the message differently: a generic record puts its
    // type name in "Record(...)", while the layout and the date and time types use the bare name.
    const std::vector<Case> cases = {
        {"03010200", 10, "Record(ProductVersion): expected 9 bytes, got 10"},
        {"03010400", 3, "Record(RGBAComponent): expected 2 bytes, got 3"},
        {"04020100", 15, "aafRGBALayout: expected 16 bytes, got 15"},
        {"03010500", 5, "DateStruct: expected 4 bytes, got 5"},
        {"03010600", 3, "TimeStruct: expected 4 bytes, got 3"},
        {"03010700", 7, "TimeStamp: expected 8 bytes, got 7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorText([&] { (void)decodeAs(c.typedefGroup, Bytes(c.size, 1)); }), c.text) << c.typedefGroup;
    }
}

// The decoder takes its enumeration from the registry it is built with. An empty registry offers
// none for the release type, so the fifth field falls back to a plain byte instead of failing.
TEST(RecordDecoder, RecordsBuiltWithoutEnumerationsUseUInt8) {
    const TypedefRegistry empty;
    const auto decode = RecordDecoder::productVersionDecoder(empty);
    const AAFValue value = decode(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(value.get<AAFValue::Record>()->fields[4].value, AAFValue(AAFValue::UInt8{1}));
}
