/*
 * Decodes typedefs whose fields lie back to back at fixed sizes, with decodeRecord as the common
 * path: it checks the total length, then hands each field its own slice. The registry-based
 * factories build their field lists once and return decoders that own them. Date, time and
 * timestamp decoders check the length, then the calendar or clock ranges, and only then make a
 * calendar value; values out of range go back through decodeRecord so the stored numbers survive.
 * A wrong byte count still throws badLength.
 */
#include "Keelson/storage/RecordDecoder.h"

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/BuiltinTypedefIDs.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/PrimitiveDecoders.h"

#include <chrono>
#include <numeric>
#include <string>
#include <utility>

namespace keelson {

namespace RecordDecoder {

namespace {

// The size must match exactly, so surplus bytes are refused as well as missing ones. The callers
// rely on this for their fixed-index reads.
void requireLength(std::span<const std::uint8_t> bytes, std::size_t size, const char* kind) {
    if (bytes.size() != size) {
        throw AAFPropertyError::badLength(static_cast<std::int64_t>(size),
                                          static_cast<std::int64_t>(bytes.size()), kind);
    }
}

// The registered enumeration's decoder, or UInt8 when it is not registered yet.
TypedefDecoder enumerationOrUInt8(const TypedefRegistry& registry, const AUID& enumeration) {
    // The decoder is returned by value, so the field that receives it does not point into the
    // registry. An enumeration registered later is not picked up by decoders already built.
    if (const auto* entry = registry.find(enumeration); entry && entry->decode) {
        return entry->decode;
    }
    return decodeUInt8;
}

std::vector<Field> rgbaComponentFields(const TypedefRegistry& registry) {
    return {
        {"Code", 1, enumerationOrUInt8(registry, BuiltinTypedefIDs::get().rgbaComponentKind)},
        {"Size", 1, decodeUInt8},
    };
}

// The fallback field lists are built on first use and shared by later calls. Their sizes add up to
// the length the calling decoder has already checked, so decodeRecord's length check passes.
const std::vector<Field>& dateFallbackFields() {
    static const std::vector<Field> fields{
        {"year", 2, decodeInt16}, {"month", 1, decodeUInt8}, {"day", 1, decodeUInt8}};
    return fields;
}

const std::vector<Field>& timeFallbackFields() {
    static const std::vector<Field> fields{{"hour", 1, decodeUInt8}, {"minute", 1, decodeUInt8},
                                          {"second", 1, decodeUInt8}, {"fraction", 1, decodeUInt8}};
    return fields;
}

const std::vector<Field>& timeStampFallbackFields() {
    // Each half goes back through its own struct decoder, so only the invalid half becomes a plain
    // record: with a bad month and a time of 10:30:00, `date` is a record and `time` is still a
    // TimeStruct.
    static const std::vector<Field> fields{{"date", 4, decodeDateStruct}, {"time", 4, decodeTimeStruct}};
    return fields;
}

// The upper limits are enough because the callers pass unsigned bytes. A second of 60 is refused,
// so a leap second ends up in the fallback record.
bool isValidTimeOfDay(int hour, int minute, int second) {
    return hour <= 23 && minute <= 59 && second <= 59;
}

} // namespace

AAFValue decodeRecord(std::span<const std::uint8_t> bytes, const std::string& typeName,
                      const std::vector<Field>& fields) {
    std::int64_t total = 0;
    for (const Field& field : fields) {
        total += field.byteSize;
    }
    // This equality keeps each subspan below within the bytes, provided that field sizes are not
    // negative. ProductVersion, for example, needs 2 + 2 + 2 + 2 + 1 = 9 bytes.
    if (static_cast<std::int64_t>(bytes.size()) != total) {
        throw AAFPropertyError::badLength(total, static_cast<std::int64_t>(bytes.size()),
                                          "Record(" + typeName + ")");
    }
    AAFValue::Record record{typeName, {}};
    record.fields.reserve(fields.size());
    std::size_t offset = 0;
    for (const Field& field : fields) {
        const auto size = static_cast<std::size_t>(field.byteSize);
        record.fields.push_back(AAFRecordField{field.name, field.decode(bytes.subspan(offset, size))});
        offset += size;
    }
    return record;
}

TypedefDecoder productVersionDecoder(const TypedefRegistry& registry) {
    std::vector<Field> fields{
        {"major", 2, decodeUInt16},
        {"minor", 2, decodeUInt16},
        {"tertiary", 2, decodeUInt16},
        {"patchLevel", 2, decodeUInt16},
        {"type", 1, enumerationOrUInt8(registry, BuiltinTypedefIDs::get().productReleaseType)},
    };
    // The list is moved into the closure, which makes the decoder independent of this call and of
    // the registry's lifetime.
    return [fields = std::move(fields)](std::span<const std::uint8_t> bytes) {
        return decodeRecord(bytes, "ProductVersion", fields);
    };
}

TypedefDecoder rgbaComponentDecoder(const TypedefRegistry& registry) {
    return [fields = rgbaComponentFields(registry)](std::span<const std::uint8_t> bytes) {
        return decodeRecord(bytes, "RGBAComponent", fields);
    };
}

TypedefDecoder rgbaLayoutDecoder(const TypedefRegistry& registry) {
    // The component decoder is built once here and used for all eight slots of each layout
    // decoded.
    return [component = rgbaComponentDecoder(registry)](std::span<const std::uint8_t> bytes) {
        return decodeRGBALayout(bytes, component);
    };
}

AAFValue decodeRGBALayout(std::span<const std::uint8_t> bytes, const TypedefDecoder& componentDecoder) {
    requireLength(bytes, 16, "aafRGBALayout");
    AAFValue::Record layout{"aafRGBALayout", {}};
    layout.fields.reserve(8);
    for (std::size_t i = 0; i < 8; ++i) {
        // Slot i covers bytes 2i and 2i + 1, so slot 7 takes bytes 14 and 15, the last of the 16
        // checked above. Each component decoder thus gets exactly the 2 bytes its Code and Size
        // fields add up to.
        layout.fields.push_back(
            AAFRecordField{"[" + std::to_string(i) + "]", componentDecoder(bytes.subspan(2 * i, 2))});
    }
    return layout;
}

std::optional<AAFDateComponents> validatedDateComponents(std::int64_t year, std::int64_t month,
                                                         std::int64_t day) {
    // The ranges are tested on the wide integers before the casts below, because std::chrono's
    // month and day hold only small values and a large or negative input could otherwise turn into
    // a valid-looking one.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    // year_month_day::ok() is the proleptic Gregorian check: 30 February and
    // 31 April fail, 29 February only in leap years.
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    AAFDateComponents components;
    components.year = static_cast<int>(year);
    components.month = static_cast<int>(month);
    components.day = static_cast<int>(day);
    return components;
}

AAFValue decodeDateStruct(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 4, "DateStruct");
    // The year is tested as unsigned: stored bytes FF FF count as 65535, fail the 9999 limit and
    // lead to the fallback record.
    const std::uint16_t year = readUInt16LE(bytes, 0);
    if (auto components = validatedDateComponents(year, bytes[2], bytes[3])) {
        return AAFValue::DateStruct{*components};
    }
    return decodeRecord(bytes, "DateStruct", dateFallbackFields());
}

AAFValue decodeTimeStruct(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 4, "TimeStruct");
    const int hour = bytes[0];
    const int minute = bytes[1];
    const int second = bytes[2];
    if (!isValidTimeOfDay(hour, minute, second)) {
        return decodeRecord(bytes, "TimeStruct", timeFallbackFields());
    }
    // Only the clock parts are set; the date parts keep their defaults. A last byte of 250 becomes
    // 250000 ns.
    AAFDateComponents components;
    components.hour = hour;
    components.minute = minute;
    components.second = second;
    // One fraction unit is 1000 ns (not a hundredth of a second).
    components.nanosecond = bytes[3] * 1000;
    return AAFValue::TimeStruct{components};
}

AAFValue decodeTimeStamp(std::span<const std::uint8_t> bytes) {
    requireLength(bytes, 8, "TimeStamp");
    const std::uint16_t year = readUInt16LE(bytes, 0);
    // The layout is a DateStruct in bytes 0 to 3 followed by a TimeStruct in bytes 4 to 7. Both
    // halves must be valid, since a single point in time cannot hold half a value.
    const auto date = validatedDateComponents(year, bytes[2], bytes[3]);
    const int hour = bytes[4];
    const int minute = bytes[5];
    const int second = bytes[6];
    if (!date || !isValidTimeOfDay(hour, minute, second)) {
        return decodeRecord(bytes, "TimeStamp", timeStampFallbackFields());
    }
    using namespace std::chrono;
    // The validity check above has to come first: it guarantees that `date` and its three parts
    // are set and that the conversion to a day count is given a real date.
    const sys_days day{year_month_day{std::chrono::year{*date->year},
                                      std::chrono::month{static_cast<unsigned>(*date->month)},
                                      std::chrono::day{static_cast<unsigned>(*date->day)}}};
    // The day is brought to microseconds first so that the sum can hold the last byte, one
    // microsecond per unit as in decodeTimeStruct. At most 255 microseconds are added, so 23:59:59
    // stays within its own second and day.
    const AAFTimePoint time = time_point_cast<microseconds>(day) + hours{hour} + minutes{minute} +
                              seconds{second} + microseconds{bytes[7]};
    return AAFValue::Timestamp{time};
}

} // namespace RecordDecoder

} // namespace keelson
