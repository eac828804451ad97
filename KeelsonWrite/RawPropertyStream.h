#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keelsonwrite {

// One property of a stored object: its local pid, stored form and value bytes.
struct RawProperty {
    std::uint16_t pid = 0;
    std::uint16_t format = 0x82; // plain data
    std::vector<std::uint8_t> data;

    bool operator==(const RawProperty&) const = default;
};

// An object's "properties" stream: byte order, version, then an index of
// (pid, form, length) and the values back to back. Plain value.
struct RawPropertyStream {
    static constexpr std::uint8_t littleEndianByteOrder = 0x4C;
    static constexpr std::uint8_t builtVersion = 0x20;

    std::uint8_t byteOrder = littleEndianByteOrder;
    std::uint8_t version = builtVersion; // a parsed stream keeps the byte it was read with
    std::vector<RawProperty> properties;

    bool operator==(const RawPropertyStream&) const = default;

    // Throws CFBWriteError.limitExceeded for more than 65,535 properties or a
    // value over 65,535 bytes, instead of writing wrapped 16-bit counts.
    static std::vector<std::uint8_t> serialize(std::uint8_t byteOrder, std::uint8_t version,
                                               const std::vector<RawProperty>& properties);
    std::vector<std::uint8_t> serialize() const { return serialize(byteOrder, version, properties); }

    // Throws CFBWriteError.invalidArgument for a short, foreign-order, truncated or
    // overlong stream. Duplicate pids are kept.
    static RawPropertyStream parse(std::span<const std::uint8_t> bytes);
    // Why parse() refuses the bytes (the error's text), or none.
    static std::optional<std::string> parseError(std::span<const std::uint8_t> bytes);
    // The properties parse() would give, as visit(pid, format, value bytes) in
    // stream order, without copying them; false, and no visit, for bytes that
    // parse() refuses.
    template <class Visit>
    static bool forEachProperty(std::span<const std::uint8_t> bytes, Visit&& visit)
    {
        if (parseError(bytes))
            return false;
        forEachValidated(bytes, visit);
        return true;
    }

    // The first property with that pid.
    std::optional<RawProperty> property(std::uint16_t pid) const;
    // The property with that pid; throws SourceStructureFailure.malformed when it
    // occurs more than once, since which copy a reader takes is then unknowable.
    std::optional<RawProperty> uniqueProperty(std::uint16_t pid) const;
    // The same two, as pointers into this stream (null for none): no copy.
    const RawProperty* find(std::uint16_t pid) const;
    const RawProperty* findUnique(std::uint16_t pid) const;

private:
    // Bytes parseError() accepted.
    template <class Visit>
    static void forEachValidated(std::span<const std::uint8_t> bytes, Visit&& visit)
    {
        const std::size_t count = static_cast<std::size_t>(bytes[2] | (bytes[3] << 8));
        std::size_t offset = 4 + 6 * count;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = bytes.data() + 4 + 6 * i;
            const auto field = [entry](std::size_t at) {
                return static_cast<std::uint16_t>(entry[at] | (entry[at + 1] << 8));
            };
            const std::size_t length = field(4);
            visit(field(0), field(2), bytes.subspan(offset, length));
            offset += length;
        }
    }
};

// Refuses a pid stored `count` times in one object, since which copy a reader
// takes is then unknowable: SourceStructureFailure.malformed.
[[noreturn]] void throwRepeatedProperty(std::uint16_t pid, std::size_t count);

// The first of `properties` (anything with a `pid`) with that pid, or null.
template <class Property>
const Property* firstWithPid(std::span<const Property> properties, std::uint16_t pid)
{
    for (const Property& p : properties)
        if (p.pid == pid)
            return &p;
    return nullptr;
}
// The same, refusing a pid that occurs more than once.
template <class Property>
const Property* onlyWithPid(std::span<const Property> properties, std::uint16_t pid)
{
    const Property* found = nullptr;
    std::size_t count = 0;
    for (const Property& p : properties)
        if (p.pid == pid && count++ == 0)
            found = &p;
    if (count > 1)
        throwRepeatedProperty(pid, count);
    return found;
}

// UTF-8 text to UTF-16LE code units plus one zero unit. Invalid UTF-8 becomes U+FFFD.
std::vector<std::uint8_t> encodeUTF16String(std::string_view text);
// UTF-16LE bytes to UTF-8: a last odd byte ignored, trailing zero units dropped,
// invalid sequences replaced by U+FFFD.
std::string decodeUTF16String(std::span<const std::uint8_t> bytes);
// Least significant byte first.
std::vector<std::uint8_t> littleEndianBytes(std::uint64_t value);

} // namespace keelsonwrite
