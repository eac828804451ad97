#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keelsonwrite {

// Who writes a subset file; it becomes the Identification appended to it.
struct AAFWriteIdentification {
    std::string companyName;
    std::string productName;
    std::string productVersionString;
    // The ProductID AUID as stored in the file; anything but 16 bytes fails the export.
    std::vector<std::uint8_t> productIDBytesLE;

    bool operator==(const AAFWriteIdentification&) const = default;
};

} // namespace keelsonwrite
