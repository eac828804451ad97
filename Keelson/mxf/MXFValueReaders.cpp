/*
 * Turns raw header-metadata bytes into typed values: labels, package identifiers, reference lists,
 * timestamps, text and indirect values. Label conversions meet in reorderLabel, which maps between
 * file order and the order AUID stores, and text conversions meet in decodeMXFUTF16. Readers that
 * take a span check its length themselves; those that take a cursor move it past what they
 * consumed, so the caller can go on from there. The only lasting state is constant labels and
 * names, built on first use.
 */
#include "Keelson/mxf/MXFValueReaders.h"

#include "Keelson/mxf/MXFError.h"
#include "Keelson/storage/AAFPropertyError.h"

#include <fmt/format.h>

#include <algorithm>

namespace keelson {
namespace {

// Reverses bytes 0-3 and swaps the pairs 4-5 and 6-7, so 06 0e 2b 34 becomes 34 2b 0e 06. Applying
// it twice restores the input, which is why it serves both directions. It does not check the
// length: callers must pass at least 16 bytes.
std::array<std::uint8_t, 16> reorderLabel(std::span<const std::uint8_t> in) {
    return {in[3], in[2], in[1], in[0], in[5], in[4], in[7], in[6],
            in[8], in[9], in[10], in[11], in[12], in[13], in[14], in[15]};
}

AUID auidFromStored(const std::array<std::uint8_t, 16>& stored) {
    return AUID(std::span<const std::uint8_t>(stored));
}

std::string countText(std::size_t count) { return fmt::format("{}", count); }

// Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be known to be 1 to 12, because the default branch answers 31 for any
// other number too.
std::int64_t daysInMonth(std::int64_t year, std::int64_t month) {
    switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return isLeapYear(year) ? 29 : 28;
    default: return 31;
    }
}

// Picks the shortest UTF-8 form, for example 0x20AC gives E2 82 AC. Surrogates are not checked
// here; decodeMXFUTF16 never passes one on.
void appendUTF8(std::string& out, std::uint32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

// Indirect type signatures, bytes 0-15 in swapped-halves form.
const AUID& indirectUTF16LE() {
    static const AUID label = mxfLabel("00060e2b-3401-0401-4c00-021001000000");
    return label;
}
const AUID& indirectUTF16BE() {
    static const AUID label = mxfLabel("00060e2b-3401-0401-4201-100200000000");
    return label;
}
const AUID& indirectInt32LE() {
    static const AUID label = mxfLabel("00060e2b-3401-0401-4c00-070101000000");
    return label;
}

} // namespace

// Bytes after the sixteenth are ignored, so readMXFIndirectValue can pass its whole value.
AUID readMXFAUID(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 16) throw MXFError::truncated("AUID (need 16 bytes, got " + countText(bytes.size()) + ")");
    return auidFromStored(reorderLabel(bytes));
}

std::array<std::uint8_t, 16> mxfULBytes(const AUID& label) {
    const auto stored = label.bytes();
    return reorderLabel(std::span<const std::uint8_t>(stored.data(), stored.size()));
}

// The exchange is done in file order, because the stored form has only its first eight bytes
// rearranged and swapping it directly would leave the wrong half reordered. Swapping twice gives
// the label back.
AUID swapMXFLabelHalves(const AUID& label) {
    const auto u = mxfULBytes(label);
    std::array<std::uint8_t, 16> swapped{};
    std::copy(u.begin() + 8, u.end(), swapped.begin());
    std::copy(u.begin(), u.begin() + 8, swapped.begin() + 8);
    return readMXFAUID(swapped);
}

const AUID& mxfZeroAUID() {
    static const AUID zero = auidFromStored({});
    return zero;
}

AUID mxfLabel(std::string_view text) {
    try {
        return AUID::parse(std::string(text));
    } catch (const AAFPropertyError&) {
        return mxfZeroAUID();
    }
}

// Reads a count, an item size and then 16-byte identifiers, keeping as many whole ones as are
// present.
std::vector<AUID> readMXFRefBatch(MXFByteCursor& cursor) {
    const std::uint32_t count = cursor.readU32BE();
    // The item size is ignored; a batch cut right after the count is still valid.
    if (cursor.remaining() >= 4) cursor.skip(4);
    // The count is capped by the bytes at hand, so a huge count cannot cause a huge reservation.
    // With a count of 3 and 40 bytes left, two identifiers are read and 8 bytes stay unread.
    const std::size_t fitting = cursor.remaining() / 16;
    const std::size_t n = std::min<std::size_t>(count, fitting);
    std::vector<AUID> ids;
    ids.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        ids.push_back(readMXFAUID(cursor.peek(16)));
        cursor.skip(16);
    }
    return ids;
}

std::optional<MXFTimestamp> readMXFTimestamp(MXFByteCursor& cursor) {
    // Reading through a copy leaves the caller's cursor where it was if either read throws. Once
    // both words are read the cursor moves on, even when the date is then rejected.
    MXFByteCursor probe = cursor;
    const std::uint32_t a = probe.readU32BE();
    const std::uint32_t b = probe.readU32BE();
    cursor = probe;

    MXFTimestamp t;
    // The words 0x07E80307 and 0x09050000 give 2024-03-07 09:05:00.
    t.year = a >> 16;
    t.month = (a >> 8) & 0xFF;
    t.day = a & 0xFF;
    t.hour = b >> 24;
    t.minute = (b >> 16) & 0xFF;
    t.second = (b >> 8) & 0xFF; // the low byte counts quarter milliseconds, ignored
    // The month has to be checked before daysInMonth uses it. An all-zero timestamp fails here
    // because year 0 is out of range.
    if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12) return std::nullopt;
    if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return std::nullopt;
    // A leap second, written as second 60, is rejected as well.
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    return t;
}

std::string zeroPaddedTwoDigits(std::int64_t number) {
    return number <= 9 ? fmt::format("0{}", number) : fmt::format("{}", number);
}

std::string MXFTimestamp::isoText() const {
    std::string yearText = fmt::format("{}", year);
    while (yearText.size() < 4) yearText.insert(yearText.begin(), '0');
    return yearText + "-" + zeroPaddedTwoDigits(month) + "-" + zeroPaddedTwoDigits(day) + "T" +
           zeroPaddedTwoDigits(hour) + ":" + zeroPaddedTwoDigits(minute) + ":" + zeroPaddedTwoDigits(second) + "Z";
}

// Reads at most eight code and size pairs. A zero code ends the list after its size byte is
// consumed, so 52 0A 47 0A 00 00 gives two entries and moves the cursor six bytes.
std::vector<MXFPixelLayoutEntry> readMXFPixelLayout(MXFByteCursor& cursor) {
    std::vector<MXFPixelLayoutEntry> entries;
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t code = cursor.readU8();
        const std::uint8_t size = cursor.readU8();
        if (code == 0) break;
        entries.push_back({code, size});
    }
    return entries;
}

// Gives either nothing, for an item size other than 4, or exactly two numbers, with zero filling
// in for missing ones. Items past the second are left unread in the cursor.
std::vector<std::int32_t> readMXFVideoLineMap(MXFByteCursor& cursor) {
    const std::uint32_t count = cursor.readU32BE();
    const std::uint32_t itemSize = cursor.readU32BE();
    if (itemSize != 4) return {};
    if (count == 0) return {0, 0};
    const auto first = static_cast<std::int32_t>(cursor.readU32BE());
    if (count == 1) return {first, 0};
    const auto second = static_cast<std::int32_t>(cursor.readU32BE());
    return {first, second};
}

std::optional<std::string> decodeMXFUTF16(std::span<const std::uint8_t> bytes, bool bigEndian) {
    // Odd byte counts and unpaired surrogates are rejected rather than replaced,
    // so a damaged string is reported instead of silently becoming other text.
    // A leading byte-order mark is kept as U+FEFF: the byte order is fixed by
    // the caller, never guessed.
    if (bytes.size() % 2 != 0) return std::nullopt;
    const auto unitAt = [&](std::size_t i) -> std::uint32_t {
        const std::uint32_t b0 = bytes[2 * i], b1 = bytes[2 * i + 1];
        return bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0;
    };
    const std::size_t units = bytes.size() / 2;
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t unit = unitAt(i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= units) return std::nullopt;
            const std::uint32_t low = unitAt(i + 1);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            // Steps over the low half, which would otherwise be met next and rejected as unpaired.
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            appendUTF8(out, unit);
        }
    }
    return out;
}

// The whole value is decoded before the cut, so damage after the terminator still throws.
std::string readMXFUTF16String(std::span<const std::uint8_t> bytes) {
    auto text = decodeMXFUTF16(bytes, true);
    if (!text) throw MXFError::malformed("invalid UTF-16BE string");
    if (const auto nul = text->find('\0'); nul != std::string::npos) text->resize(nul);
    return std::move(*text);
}

MobID readMXFMobID(std::span<const std::uint8_t> in) {
    if (in.size() < 32) throw MXFError::truncated("MobID (need 32 bytes, got " + countText(in.size()) + ")");
    std::array<std::uint8_t, 32> out{};
    std::copy_n(in.begin(), 16, out.begin());
    static constexpr std::array<std::uint8_t, 6> smpteLabelStart{0x06, 0x0e, 0x2b, 0x34, 0x7f, 0x7f};
    // Chooses between two layouts of the material number, bytes 16-31. If it starts with these
    // label bytes and byte 11 is zero, its halves trade places; otherwise they stay put.
    const bool materialIsLabel = in[11] == 0 && std::equal(smpteLabelStart.begin(), smpteLabelStart.end(), in.begin() + 16);
    if (materialIsLabel) {
        // Bytes 24-31 move to the front in rearranged order, and the label half follows unchanged.
        const std::array<std::uint8_t, 8> head{in[27], in[26], in[25], in[24], in[29], in[28], in[31], in[30]};
        std::copy(head.begin(), head.end(), out.begin() + 16);
        std::copy_n(in.begin() + 16, 8, out.begin() + 24);
    } else {
        // The first half is rearranged in place: 01 02 03 04 05 06 07 08 becomes 04 03 02 01 06 05
        // 08 07.
        const std::array<std::uint8_t, 8> head{in[19], in[18], in[17], in[16], in[21], in[20], in[23], in[22]};
        std::copy(head.begin(), head.end(), out.begin() + 16);
        std::copy_n(in.begin() + 24, 8, out.begin() + 24);
    }
    return MobID(std::span<const std::uint8_t>(out));
}

// Layout: 16 bytes of type label, one marker byte, then the payload.
std::optional<MXFIndirectValue> readMXFIndirectValue(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 17) {
        throw MXFError::truncated("indirect value (need 17 bytes, got " + countText(bytes.size()) + ")");
    }
    const AUID type = swapMXFLabelHalves(readMXFAUID(bytes));
    const auto payload = bytes.subspan(17);
    const bool isLE = type == indirectUTF16LE();
    const bool isBE = !isLE && type == indirectUTF16BE();
    const bool isInt = !isLE && !isBE && type == indirectInt32LE();
    // Tested before the marker, so an unknown type gives nothing whatever its marker byte is.
    if (!isLE && !isBE && !isInt) return std::nullopt;
    if (bytes[16] != 0x01) throw MXFError::malformed("indirect value byte-order marker");

    if (isInt) {
        if (payload.size() < 4) throw MXFError::truncated("indirect s32le");
        // Assembled byte by byte, so the result does not depend on the host's byte order: FE FF FF
        // FF gives -2.
        const std::uint32_t raw = static_cast<std::uint32_t>(payload[0]) | (static_cast<std::uint32_t>(payload[1]) << 8) |
                                  (static_cast<std::uint32_t>(payload[2]) << 16) |
                                  (static_cast<std::uint32_t>(payload[3]) << 24);
        return MXFIndirectValue{static_cast<std::int32_t>(raw)};
    }
    // Only trailing U+0000 characters are removed below; one inside the text stays, unlike in
    // readMXFUTF16String.
    auto text = decodeMXFUTF16(payload, isBE);
    if (!text) throw MXFError::malformed(isBE ? "indirect UTF-16BE string" : "indirect UTF-16LE string");
    while (!text->empty() && text->back() == '\0') text->pop_back();
    return MXFIndirectValue{std::move(*text)};
}

// Lookup compares exact text, so a key must be lower case and grouped as here.
const std::unordered_map<std::string, std::string>& mxfDataDefinitionNames() {
    static const std::unordered_map<std::string, std::string> table{
        {"01030202-0100-0000-060e-2b3404010101", "DataDef_Picture"},
        {"01030202-0200-0000-060e-2b3404010101", "DataDef_Sound"},
        {"01030202-0300-0000-060e-2b3404010101", "DataDef_Data"},
        {"6f3c8ce1-6cef-11d2-807d-006008143e6f", "DataDef_LegacyPicture"},
        {"05cba731-1daa-11d3-80ad-006008143e6f", "DataDef_Matte"},
        {"05cba732-1daa-11d3-80ad-006008143e6f", "DataDef_PictureWithMatte"},
        {"78e1ebe1-6cef-11d2-807d-006008143e6f", "DataDef_LegacySound"},
        {"01030201-0100-0000-060e-2b3404010101", "DataDef_Timecode"},
        {"7f275e81-77e5-11d2-807f-006008143e6f", "DataDef_LegacyTimecode"},
        {"d2bb2af0-d234-11d2-89ee-006097116212", "DataDef_Edgecode"},
        {"01030201-1000-0000-060e-2b3404010101", "DataDef_DescriptiveMetadata"},
        {"01030203-0100-0000-060e-2b3404010105", "DataDef_Auxiliary"},
        {"851419d0-2e4f-11d3-8a5b-0050040ef7d2", "DataDef_Unknown"},
    };
    return table;
}

} // namespace keelson
