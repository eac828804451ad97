/*
 * Assembles a small MXF sound file in memory. Each klv or raw call appends to one byte vector, so
 * the order of calls is the order in the file, and calls can be chained. A SoundDescriptor encodes
 * its present fields as a local set, which opAtomFile wraps in a triplet between the header
 * partition and the samples. Keys, lengths and item values are big-endian; sample bytes are copied
 * as given.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace testsupport {

// Builds MXF files one KLV triplet at a time: just the keys and descriptor
// items that an OP-Atom sound reader looks at.
class MXFBuilder {
public:
    using Key = std::array<std::uint8_t, 16>;

    static constexpr Key headerPartitionKey{
        0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
    static constexpr Key footerPartitionKey{
        0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x04, 0x04, 0x00};
    // A wave audio descriptor's key: local set prefix, 2-byte tags and lengths.
    static constexpr Key descriptorKey{
        0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x48, 0x00};
    // Generic container sound element (item type 0x16), clip-wrapped.
    static constexpr Key soundKey{
        0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01, 0x01};

    // Puts 21 bytes ahead of the value: 16 of key, the length marker and 4 of length. A 300-byte
    // value has the length 84 00 00 01 2C. Only the low 32 bits of the size are written, so a
    // value must stay below 4 GiB.
    MXFBuilder& klv(const Key& key, const std::vector<std::uint8_t>& value)
    {
        bytes.insert(bytes.end(), key.begin(), key.end());
        bytes.push_back(0x84); // 4-byte BER long form
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value.size() >> shift));
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    // Appends bytes without key or length, for content that is not a whole triplet, such as a cut
    // key from keyPrefix.
    MXFBuilder& raw(const std::vector<std::uint8_t>& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // `count` must not exceed the key's 16 bytes.
    static std::vector<std::uint8_t> keyPrefix(const Key& key, std::size_t count)
    {
        return std::vector<std::uint8_t>(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(count));
    }

    // Tag and length take two bytes each, then the value follows, high byte first: tag 0x3D07,
    // value 1, width 4 gives 3D 07 00 04 00 00 00 01. `width` is at most 8, the size of `value`; a
    // narrower one keeps the low bytes.
    static void item(std::vector<std::uint8_t>& set, std::uint16_t tag, std::uint64_t value, int width)
    {
        set.push_back(static_cast<std::uint8_t>(tag >> 8));
        set.push_back(static_cast<std::uint8_t>(tag));
        set.push_back(0);
        set.push_back(static_cast<std::uint8_t>(width));
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
            set.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    static void rational(std::vector<std::uint8_t>& set, std::uint16_t tag, std::uint32_t num, std::uint32_t den)
    {
        // With the numerator in the upper half, one 8-byte item writes it first: 48000/1 gives 00
        // 00 BB 80 00 00 00 01.
        item(set, tag, (std::uint64_t{num} << 32) | den, 8);
    }

    std::vector<std::uint8_t> bytes;
};

// Descriptor items of an OP-Atom sound file; absent fields are left out.
struct SoundDescriptor {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> audioRate = std::pair{48000u, 1u};
    std::optional<std::pair<std::uint32_t, std::uint32_t>> editRate;
    std::optional<std::uint32_t> channels = 1;
    std::optional<std::uint32_t> bits = 24;
    std::optional<std::uint64_t> containerDuration;

    std::vector<std::uint8_t> setValue() const
    {
        // An absent field adds no item, so the set shrinks instead of holding a zero. The defaults
        // give 12 + 8 + 8 = 28 bytes; with every field absent the set is empty and its triplet has
        // length 0.
        std::vector<std::uint8_t> set;
        if (editRate)
            MXFBuilder::rational(set, 0x3001, editRate->first, editRate->second);
        if (containerDuration)
            MXFBuilder::item(set, 0x3002, *containerDuration, 8);
        if (audioRate)
            MXFBuilder::rational(set, 0x3D03, audioRate->first, audioRate->second);
        if (channels)
            MXFBuilder::item(set, 0x3D07, *channels, 4);
        if (bits)
            MXFBuilder::item(set, 0x3D01, *bits, 4);
        return set;
    }
};

// Header partition, descriptor, one sound element, footer partition.
inline std::vector<std::uint8_t> opAtomFile(const SoundDescriptor& descriptor, const std::vector<std::uint8_t>& samples)
{
    MXFBuilder b;
    // The partition values are all zeros, so only their keys tell a reader anything. The samples
    // are not checked against the descriptor, which lets a test make the two disagree.
    b.klv(MXFBuilder::headerPartitionKey, std::vector<std::uint8_t>(88, 0))
        .klv(MXFBuilder::descriptorKey, descriptor.setValue())
        .klv(MXFBuilder::soundKey, samples)
        .klv(MXFBuilder::footerPartitionKey, std::vector<std::uint8_t>(88, 0));
    return b.bytes;
}

} // namespace testsupport
