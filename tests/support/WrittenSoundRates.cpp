/*
 * Scans all directory entries for the matching storages and decodes their property streams by
 * hand, collecting the rates in the order they are met. A storage without a usable stream is
 * skipped, so the result may be empty.
 */
#include "tests/support/WrittenSoundRates.h"

#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/CFBStream.h"
#include "Keelson/storage/CompoundFile.h"

namespace testsupport {

std::vector<std::pair<std::int32_t, std::int32_t>> writtenSoundRates(const std::filesystem::path& file)
{
    const keelson::CompoundFile cf(file);
    std::vector<std::pair<std::int32_t, std::int32_t>> rates;
    for (const keelson::DirEntry& entry : cf.dirEntries()) {
        if (!entry.isStorage() || entry.name() != "C4701")
            continue;
        const auto properties = cf.child(entry, "properties");
        if (!properties)
            continue;
        // Byte order, version, a 16-bit count, then each property's pid, stored
        // form and size, then the values in that order.
        const std::vector<std::uint8_t> bytes = keelson::CFBStream(cf, *properties).readAll();
        if (bytes.size() < 4 || bytes[0] != 0x4C)
            continue;
        const std::size_t count = keelson::readUInt16LE(bytes, 2);
        // Values start after the 4-byte header and 6 bytes for each property: with 3 properties,
        // at 4 + 18 = 22.
        std::size_t value = 4 + 6 * count;
        for (std::size_t i = 0; i < count && 4 + 6 * i + 6 <= bytes.size(); ++i) {
            const std::uint16_t pid = keelson::readUInt16LE(bytes, 4 + 6 * i);
            const std::uint16_t size = keelson::readUInt16LE(bytes, 4 + 6 * i + 4);
            // A rate is two 32-bit halves, hence the size of 8; the bounds check keeps a short
            // stream from being read past its end.
            if ((pid == 0x3001 || pid == 0x3D03) && size == 8 && value + 8 <= bytes.size())
                rates.emplace_back(static_cast<std::int32_t>(keelson::readUInt32LE(bytes, value)),
                    static_cast<std::int32_t>(keelson::readUInt32LE(bytes, value + 4)));
            // Skipped properties advance the offset too, since values lie back to back: after a
            // first value of 16 bytes at 22, the second is at 38.
            value += size;
        }
    }
    return rates;
}

} // namespace testsupport
