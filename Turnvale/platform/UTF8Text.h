#pragma once

#include <string_view>

namespace turnvale {

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF. Pure.
bool isValidUTF8(std::string_view bytes);

} // namespace turnvale
