/*
 * Converts property streams between bytes and values, and text between UTF-8 and UTF-16LE. A
 * stream is a 4-byte head, a 6-byte index entry per property, then the values in index order, so a
 * value is located by adding up the lengths before it. parseError() holds the acceptance rules,
 * and parse() and forEachProperty() consult it before walking the index without further checks.
 * Lookups share two templates, one taking the first match and one refusing a repeated pid.
 */
#include "KeelsonWrite/RawPropertyStream.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/LittleEndianStore.h"
#include "KeelsonWrite/SourceStructureFailure.h"

#include "Keelson/storage/ByteReaders.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace keelsonwrite {

std::vector<std::uint8_t> RawPropertyStream::serialize(std::uint8_t byteOrder, std::uint8_t version,
                                                       const std::vector<RawProperty>& properties)
{
    constexpr std::size_t maxCount = std::numeric_limits<std::uint16_t>::max();
    // The count and each length are stored in 16 bits, so both limits are checked before any byte
    // is produced and the casts below cannot lose anything.
    if (properties.size() > maxCount)
        throw CFBWriteError::limitExceeded(fmt::format("property stream holds {} properties (at most 65535)", properties.size()));
    std::size_t valueBytes = 0;
    for (const RawProperty& property : properties) {
        if (property.data.size() > maxCount)
            throw CFBWriteError::limitExceeded(
                fmt::format("property 0x{:x} value of {} bytes (at most 65535)", property.pid, property.data.size()));
        valueBytes += property.data.size();
    }
    std::vector<std::uint8_t> out;
    // Exact size: two properties with values of 3 and 5 bytes need 4 + 12 + 8 = 24.
    out.reserve(4 + 6 * properties.size() + valueBytes);
    out.push_back(byteOrder);
    out.push_back(version);
    appendUInt16LE(static_cast<std::uint16_t>(properties.size()), out);
    for (const RawProperty& property : properties) {
        appendUInt16LE(property.pid, out);
        appendUInt16LE(property.format, out);
        appendUInt16LE(static_cast<std::uint16_t>(property.data.size()), out);
    }
    // A second pass, because the values start only after the whole index.
    for (const RawProperty& property : properties)
        out.insert(out.end(), property.data.begin(), property.data.end());
    return out;
}

std::optional<std::string> RawPropertyStream::parseError(std::span<const std::uint8_t> bytes)
{
    const std::size_t total = bytes.size();
    if (total < 4)
        return fmt::format("property stream too short: {}", total);
    if (bytes[0] != littleEndianByteOrder)
        return fmt::format("property stream byte order 0x{:x}", bytes[0]);
    const std::size_t count = keelson::readUInt16LE(bytes, 2);
    const std::size_t indexEnd = 4 + 6 * count;
    // Must hold before the loop, which reads index entries without checking their bounds.
    if (total < indexEnd)
        return fmt::format("property stream truncated index: {} < {}", total, indexEnd);
    std::size_t offset = indexEnd;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 4 + 6 * i;
        const std::size_t length = keelson::readUInt16LE(bytes, at + 4);
        // offset never exceeds total here, so the subtraction cannot wrap. With 12 bytes and one
        // property, the index ends at 10: a length of 2 fits and 3 is refused.
        if (length > total - offset)
            return fmt::format("property stream truncated blob for pid 0x{:x}", keelson::readUInt16LE(bytes, at));
        offset += length;
    }
    // The values must fill the stream exactly; leftover bytes are refused, not skipped.
    if (offset != total)
        return fmt::format("property stream has {} trailing bytes", total - offset);
    return std::nullopt;
}

RawPropertyStream RawPropertyStream::parse(std::span<const std::uint8_t> bytes)
{
    if (const auto error = parseError(bytes))
        throw CFBWriteError::invalidArgument(*error);
    RawPropertyStream stream;
    stream.byteOrder = bytes[0];
    stream.version = bytes[1];
    stream.properties.reserve(keelson::readUInt16LE(bytes, 2));
    forEachValidated(bytes, [&](std::uint16_t pid, std::uint16_t format, std::span<const std::uint8_t> value) {
        // Each value is copied, so the result does not depend on `bytes` staying alive.
        stream.properties.push_back(RawProperty{pid, format, std::vector<std::uint8_t>(value.begin(), value.end())});
    });
    return stream;
}

std::optional<RawProperty> RawPropertyStream::property(std::uint16_t pid) const
{
    if (const RawProperty* found = find(pid))
        return *found;
    return std::nullopt;
}

std::optional<RawProperty> RawPropertyStream::uniqueProperty(std::uint16_t pid) const
{
    if (const RawProperty* found = findUnique(pid))
        return *found;
    return std::nullopt;
}

const RawProperty* RawPropertyStream::find(std::uint16_t pid) const
{
    return firstWithPid(std::span<const RawProperty>(properties), pid);
}

const RawProperty* RawPropertyStream::findUnique(std::uint16_t pid) const
{
    return onlyWithPid(std::span<const RawProperty>(properties), pid);
}

// Defined here so that the header's onlyWithPid template can throw without including the failure
// type.
void throwRepeatedProperty(std::uint16_t pid, std::size_t count)
{
    throw SourceStructureFailure::malformed(fmt::format("property 0x{:x} appears {} times in one object", pid, count));
}

namespace {

void appendUnit(std::uint32_t unit, std::vector<std::uint8_t>& out)
{
    appendUInt16LE(static_cast<std::uint16_t>(unit), out);
}


// Decodes one UTF-8 sequence at `i`; U+FFFD (advancing one byte) for anything
// malformed, overlong, a surrogate or beyond U+10FFFF.
char32_t nextCodePoint(std::string_view text, std::size_t& i)
{
    // Plain char may be signed, and a byte such as 0xC3 would then pass the test for being below
    // 0x80.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. The bytes C0 80 decode to 0, below 0x80, and
    // are refused as overlong.
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07u, minimum = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // Checked before the loop so that a sequence cut off by the end of the text is not read past
    // it.
    if (text.size() - i < length) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // Steps over the lead byte alone, so the byte that broke the sequence is decoded afresh:
        // C3 41 gives U+FFFD and then "A".
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

} // namespace

std::vector<std::uint8_t> encodeUTF16String(std::string_view text)
{
    std::vector<std::uint8_t> out;
    // Enough without regrowth: no input byte yields more than one unit, since even a surrogate
    // pair comes from four bytes. The extra 2 are for the closing zero.
    out.reserve(2 * text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = nextCodePoint(text, i);
        if (cp >= 0x10000) {
            // Splits the offset into two 10-bit halves. U+1F600 leaves 0xF600, giving the units
            // 0xD83D and 0xDE00.
            const std::uint32_t v = cp - 0x10000;
            appendUnit(0xD800 + (v >> 10), out);
            appendUnit(0xDC00 + (v & 0x3FF), out);
        } else {
            appendUnit(cp, out);
        }
    }
    // Written for empty text too, which becomes two zero bytes.
    appendUnit(0, out);
    return out;
}

std::string decodeUTF16String(std::span<const std::uint8_t> bytes)
{
    std::size_t units = bytes.size() / 2;
    const auto unitAt = [&](std::size_t k) { return keelson::readUInt16LE(bytes, 2 * k); };
    // Strips zeros from the end only; a zero unit between other characters stays in the text.
    while (units > 0 && unitAt(units - 1) == 0)
        --units;
    std::string out;
    out.reserve(units);
    for (std::size_t k = 0; k < units; ++k) {
        const std::uint16_t unit = unitAt(k);
        // A high surrogate needs a low one after it. 0xD83D with 0xDE00 gives U+1F600 and uses up
        // both units; otherwise only this unit is replaced and the next is read on its own.
        if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < units) {
            const std::uint16_t low = unitAt(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                keelson::appendUTF8(out, 0x10000 + ((std::uint32_t{unit} - 0xD800) << 10) + (std::uint32_t{low} - 0xDC00));
                ++k;
                continue;
            }
        }
        keelson::appendUTF8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? std::uint32_t{0xFFFD} : std::uint32_t{unit});
    }
    return out;
}

// Yields eight bytes whatever the value: 1 becomes 01 followed by seven zeros.
std::vector<std::uint8_t> littleEndianBytes(std::uint64_t value)
{
    std::vector<std::uint8_t> out(8);
    for (std::size_t i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFu);
    return out;
}

} // namespace keelsonwrite
