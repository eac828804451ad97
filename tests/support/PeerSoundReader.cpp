/*
 * Turns sound embedded in an AAF, or held in a WAVE file, into interleaved doubles that tests can
 * compare. peerEmbeddedSound scans the compound file for one descriptor storage and one data
 * stream, then lets the descriptor's class id choose: a WAVE class hands the stream to
 * waveFileSound, a PCM class decodes it with the channels, bits and rate from the descriptor's
 * property stream. Both paths share signedFraction for integer samples. Input without the expected
 * shape yields a default PeerSound or an empty vector.
 */
#include "tests/support/PeerSoundReader.h"

#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/CFBStream.h"
#include "Keelson/storage/CompoundFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace testsupport {

namespace {

// Works from the last byte down, so the byte at the lowest address ends up least significant: 80
// BB gives 0xBB80, 48000. The caller must keep at + count inside the span and count at 8 or less.
std::uint64_t readLE(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = (value << 8) | bytes[at + i];
    return value;
}

// A little-endian signed integer of `bytes` bytes over 2^(bits - 1).
double signedFraction(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count, unsigned bits)
{
    const std::uint64_t raw = readLE(bytes, at, count);
    const unsigned width = static_cast<unsigned>(count * 8);
    // The left shift brings the sample's sign bit to bit 63 and the signed right shift copies it
    // back down. Bytes 00 00 80 make 0x800000, which becomes -8388608 and, over 2^23, -1.0. A
    // count of 0 would shift by 64, which is undefined, so both callers turn away zero-byte
    // samples first.
    const std::int64_t value = static_cast<std::int64_t>(raw << (64 - width)) >> (64 - width);
    return std::ldexp(static_cast<double>(value), -static_cast<int>(bits - 1));
}

// The value of `pid` in a property stream: its bytes, none where absent.
std::optional<std::vector<std::uint8_t>> property(const std::vector<std::uint8_t>& stream, std::uint16_t pid)
{
    if (stream.size() < 4 || stream[0] != 0x4C)
        return std::nullopt;
    const std::size_t count = keelson::readUInt16LE(stream, 2);
    // Values lie back to back after the index, which holds no offsets, so a value's start is the
    // sum of the sizes before it. With two entries the first starts at 4 + 12 = 16; if it takes 4
    // bytes, the second starts at 20.
    std::size_t value = 4 + 6 * count;
    for (std::size_t i = 0; i < count && 4 + 6 * i + 6 <= stream.size(); ++i) {
        const std::size_t size = keelson::readUInt16LE(stream, 4 + 6 * i + 4);
        // A matching entry whose value runs past the stream is passed over, so the answer is
        // nullopt unless a later entry has the same pid and fits.
        if (keelson::readUInt16LE(stream, 4 + 6 * i) == pid && value + size <= stream.size())
            return std::vector<std::uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(value),
                stream.begin() + static_cast<std::ptrdiff_t>(value + size));
        value += size;
    }
    return std::nullopt;
}

std::uint32_t u32Property(const std::vector<std::uint8_t>& stream, std::uint16_t pid)
{
    const auto bytes = property(stream, pid);
    // 0 stands both for an absent property and for one that is not four bytes long.
    return bytes && bytes->size() == 4 ? keelson::readUInt32LE(*bytes, 0) : 0;
}

// The descriptor classes told apart by the byte that names them.
enum class DescriptorClass { pcm, sound, wave, other };

DescriptorClass classOf(const std::array<std::uint8_t, 16>& clsid)
{
    constexpr std::uint8_t prefix[] = {0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00};
    // Seven bytes must match before the eighth picks the class; the remaining eight are not looked
    // at.
    if (std::memcmp(clsid.data(), prefix, sizeof prefix) != 0)
        return DescriptorClass::other;
    switch (clsid[7]) {
    case 0x48:
        return DescriptorClass::pcm;
    case 0x42:
        return DescriptorClass::sound;
    case 0x2c:
        return DescriptorClass::wave;
    default:
        return DescriptorClass::other;
    }
}

} // namespace

bool PeerSound::operator==(const PeerSound& other) const
{
    // Sizes are compared first, which keeps memcmp inside both arrays. Comparing bits also makes
    // 0.0 and -0.0 differ.
    return channels == other.channels && sampleRate == other.sampleRate && samples.size() == other.samples.size()
        && std::memcmp(samples.data(), other.samples.data(), samples.size() * sizeof(double)) == 0;
}

void PrintTo(const PeerSound& sound, std::ostream* out)
{
    *out << sound.channels << " channel(s) at " << sound.sampleRate << " Hz, " << sound.samples.size() << " samples:";
    for (std::size_t i = 0; i < std::min<std::size_t>(sound.samples.size(), 4); ++i) *out << " " << sound.samples[i];
}

PeerSound waveFileSound(std::span<const std::uint8_t> file)
{
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return {};
    std::optional<std::size_t> format;
    std::optional<std::pair<std::size_t, std::size_t>> data;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::size_t size = static_cast<std::size_t>(readLE(file, at + 4, 4));
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0 && size >= 16 && at + 8 + size <= file.size())
            format = at + 8;
        // A data chunk that claims more than the file holds is cut at the file's end, while a
        // format chunk must be there whole.
        if (std::memcmp(file.data() + at, "data", 4) == 0)
            data = {at + 8, std::min(size, file.size() - (at + 8))};
        // Chunks start at even distances and the pad byte is not in the size: a size of 5 moves on
        // by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1u);
    }
    if (!format || !data)
        return {};
    std::uint16_t tag = static_cast<std::uint16_t>(readLE(file, *format, 2));
    if (tag == 0xFFFE)
        tag = static_cast<std::uint16_t>(readLE(file, *format + 24, 2));
    const auto channels = static_cast<std::uint32_t>(readLE(file, *format + 2, 2));
    const auto bits = static_cast<unsigned>(readLE(file, *format + 14, 2));
    const std::size_t bytes = bits / 8;
    if (channels == 0 || bytes == 0 || bits % 8 != 0)
        return {};
    PeerSound sound{channels, static_cast<std::uint32_t>(readLE(file, *format + 4, 4)), {}};
    // Only whole samples are taken: at 16 bits, 7 data bytes give three samples and the last byte
    // is dropped.
    for (std::size_t at = data->first; at + bytes <= data->first + data->second; at += bytes) {
        if (tag == 3 && bits == 32) {
            float value;
            std::memcpy(&value, file.data() + at, 4);
            sound.samples.push_back(static_cast<double>(value));
        } else if (tag == 3 && bits == 64) {
            double value;
            std::memcpy(&value, file.data() + at, 8);
            sound.samples.push_back(value);
        } else if (tag == 1 && bits == 8) {
            // 0 becomes -1.0, 128 becomes 0.0 and 255 becomes 0.9921875.
            sound.samples.push_back((static_cast<double>(file[at]) - 128.0) / 128.0);
        } else if (tag == 1 && bits <= 32) {
            sound.samples.push_back(signedFraction(file, at, bytes, bits));
        } else {
            return {};
        }
    }
    return sound;
}

std::vector<std::uint8_t> soleEmbeddedStream(const std::filesystem::path& aaf)
{
    const keelson::CompoundFile cf(aaf);
    std::vector<keelson::DirEntry> streams;
    for (const keelson::DirEntry& entry : cf.dirEntries())
        if (!entry.isStorage() && entry.name() == "Data-2702")
            streams.push_back(entry);
    return streams.size() == 1 ? keelson::CFBStream(cf, streams[0]).readAll() : std::vector<std::uint8_t>{};
}

PeerSound peerEmbeddedSound(const std::filesystem::path& aaf)
{
    const keelson::CompoundFile cf(aaf);
    std::vector<keelson::DirEntry> descriptors;
    std::vector<keelson::DirEntry> streams;
    for (const keelson::DirEntry& entry : cf.dirEntries()) {
        // Storages of this name with another class id are not collected, so they cannot upset the
        // test for exactly one descriptor.
        if (entry.isStorage() && entry.name() == "C4701" && classOf(entry.clsid()) != DescriptorClass::other)
            descriptors.push_back(entry);
        if (!entry.isStorage() && entry.name() == "Data-2702")
            streams.push_back(entry);
    }
    if (descriptors.size() != 1 || streams.size() != 1)
        return {};
    const auto propertiesEntry = cf.child(descriptors[0], "properties");
    if (!propertiesEntry)
        return {};
    const std::vector<std::uint8_t> properties = keelson::CFBStream(cf, *propertiesEntry).readAll();
    const std::vector<std::uint8_t> data = keelson::CFBStream(cf, streams[0]).readAll();
    switch (classOf(descriptors[0].clsid())) {
    case DescriptorClass::wave:
        return waveFileSound(data);
    case DescriptorClass::pcm: {
        PeerSound sound;
        sound.channels = u32Property(properties, 0x3D07);
        const unsigned bits = u32Property(properties, 0x3D01);
        if (const auto rate = property(properties, 0x3001); rate && rate->size() == 8) {
            const auto numerator = static_cast<std::int32_t>(keelson::readUInt32LE(*rate, 0));
            const auto denominator = static_cast<std::int32_t>(keelson::readUInt32LE(*rate, 4));
            // Integer division drops any fraction: 96001/2 gives 48000. A zero denominator leaves
            // the rate at 0, and the samples are still read.
            if (denominator != 0)
                sound.sampleRate = static_cast<std::uint32_t>(numerator / denominator);
        }
        const std::size_t bytes = (bits + 7) / 8;
        // With 0 bits a sample would take 0 bytes and the loop below would never advance.
        if (bits == 0 || bits > 32 || sound.channels == 0)
            return {};
        for (std::size_t at = 0; at + bytes <= data.size(); at += bytes)
            sound.samples.push_back(signedFraction(data, at, bytes, bits));
        return sound;
    }
    case DescriptorClass::sound:
    case DescriptorClass::other:
        break;
    }
    return {};
}

} // namespace testsupport
