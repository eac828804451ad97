#pragma once

#include "KeelsonWrite/AAFWriteIdentification.h"
#include "KeelsonWrite/RawPropertyStream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace keelsonwrite {

// The Date of the appended Identification; stored as year (2 bytes LE) then one
// byte each for the rest.
struct IdentificationTimestamp {
    std::int16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint8_t fraction = 0;

    bool operator==(const IdentificationTimestamp&) const = default;

    // The 8 value bytes of the Date property.
    std::vector<std::uint8_t> encoded() const;
};

// The properties stream of the Identification every export appends. Throws
// CFBWriteError.invalidArgument when the ProductID or the generation AUID is not 16 bytes.
RawPropertyStream makeIdentificationProperties(const AAFWriteIdentification& identification,
                                               const IdentificationTimestamp& timestamp,
                                               const std::string& platform,
                                               const std::vector<std::uint8_t>& generationAUIDBytesLE);

} // namespace keelsonwrite
