#pragma once

#include <cstdint>
#include <vector>

#include "Keelson/storage/AUID.h"
#include "tests/support/DictionaryJson.h"

namespace keelson::test {

// The Rational type definition, for indirect values in built files.
inline const AUID rationalType = AUID::parse("03010100-0000-0000-060e-2b3401040101");

inline std::vector<std::uint8_t> le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// A rational as the walker's dictionary writes it.
inline testsupport::Json rational(std::int64_t num, std::int64_t den) { return {{"num", num}, {"den", den}}; }

} // namespace keelson::test
