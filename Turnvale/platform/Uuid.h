#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

namespace turnvale {

// A random (version 4) UUID. Values; any thread.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    [[nodiscard]] static Uuid random();
    // The 36-character upper-case form, "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX".
    [[nodiscard]] std::string text() const;

    auto operator<=>(const Uuid&) const = default;
};

struct UuidHash {
    std::size_t operator()(const Uuid& uuid) const noexcept;
};

} // namespace turnvale
