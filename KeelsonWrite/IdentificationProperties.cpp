/*
 * Builds the property stream of one Identification from product details, a timestamp, a platform
 * name and a generation identifier. Both identifiers are checked for length before anything is
 * encoded, so a refused call yields no partial stream. Byte order and version stay at the stream's
 * defaults.
 */
#include "KeelsonWrite/IdentificationProperties.h"

#include "KeelsonWrite/CFBWriteError.h"

#include <fmt/format.h>

namespace keelsonwrite {

std::vector<std::uint8_t> IdentificationTimestamp::encoded() const
{
    // Made unsigned before widening: a negative year would otherwise sign-extend over the other
    // fields. Year 2024 (0x07E8) and month 3 give the bytes E8 07 03 first.
    const auto y = static_cast<std::uint16_t>(year);
    const std::uint64_t packed = std::uint64_t{y} | (std::uint64_t{month} << 16) | (std::uint64_t{day} << 24)
        | (std::uint64_t{hour} << 32) | (std::uint64_t{minute} << 40) | (std::uint64_t{second} << 48)
        | (std::uint64_t{fraction} << 56);
    return littleEndianBytes(packed);
}

RawPropertyStream makeIdentificationProperties(const AAFWriteIdentification& identification,
                                               const IdentificationTimestamp& timestamp,
                                               const std::string& platform,
                                               const std::vector<std::uint8_t>& generationAUIDBytesLE)
{
    if (identification.productIDBytesLE.size() != 16)
        throw CFBWriteError::invalidArgument(
            fmt::format("ProductID must be 16 bytes, got {}", identification.productIDBytesLE.size()));
    if (generationAUIDBytesLE.size() != 16)
        throw CFBWriteError::invalidArgument(
            fmt::format("GenerationAUID must be 16 bytes, got {}", generationAUIDBytesLE.size()));

    RawPropertyStream stream;
    // Serializing keeps this order, both in the index and in the values.
    stream.properties = {
        {0x3C01, 0x82, encodeUTF16String(identification.companyName)},
        {0x3C02, 0x82, encodeUTF16String(identification.productName)},
        {0x3C04, 0x82, encodeUTF16String(identification.productVersionString)},
        {0x3C05, 0x82, identification.productIDBytesLE},
        {0x3C06, 0x82, timestamp.encoded()},
        {0x3C08, 0x82, encodeUTF16String(platform)},
        {0x3C09, 0x82, generationAUIDBytesLE},
    };
    return stream;
}

} // namespace keelsonwrite
