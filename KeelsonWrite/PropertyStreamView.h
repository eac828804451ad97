#pragma once

#include "KeelsonWrite/RawPropertyStream.h"

#include <cstdint>
#include <span>
#include <vector>

namespace keelsonwrite {

// An object's "properties" stream read where its bytes lie (the source file's
// mapping, or the one copy of a stream that does not lie back to back): the
// values are views into those bytes, so reading one costs no allocation per
// property. Move-only; the views stay valid as it moves, and as long as the
// source it was read from.
class PropertyStreamView {
public:
    struct Property {
        std::uint16_t pid = 0;
        std::uint16_t format = 0;
        std::span<const std::uint8_t> data;
    };

    // The properties RawPropertyStream::parse(bytes) would give, as views;
    // `owned`, when given, holds `bytes`. Throws as that parse does.
    static PropertyStreamView parse(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> owned = {});

    PropertyStreamView(PropertyStreamView&&) = default;
    PropertyStreamView& operator=(PropertyStreamView&&) = default;
    PropertyStreamView(const PropertyStreamView&) = delete;
    PropertyStreamView& operator=(const PropertyStreamView&) = delete;

    std::uint8_t byteOrder() const noexcept { return byteOrder_; }
    std::uint8_t version() const noexcept { return version_; }
    // As RawPropertyStream::find and findUnique.
    const Property* find(std::uint16_t pid) const { return firstWithPid(std::span<const Property>(properties_), pid); }
    const Property* findUnique(std::uint16_t pid) const
    {
        return onlyWithPid(std::span<const Property>(properties_), pid);
    }

private:
    PropertyStreamView() = default;

    std::uint8_t byteOrder_ = 0;
    std::uint8_t version_ = 0;
    std::vector<std::uint8_t> owned_;
    std::vector<Property> properties_;
};

} // namespace keelsonwrite
