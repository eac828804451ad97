#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace turnvale {

// One decoded UTF-8 code point. An invalid, overlong or truncated sequence is
// not valid and spans one byte.
struct Utf8Step {
    char32_t codePoint = 0;
    bool isValid = false;
    std::size_t next = 0;
};

// Decodes the code point at `offset` (which must be below text.size()).
[[nodiscard]] Utf8Step decodeUtf8(std::string_view text, std::size_t offset);

// `text` (UTF-8) without Unicode white space and line breaks at either end.
// Invalid UTF-8 is never trimmed away. Any thread.
[[nodiscard]] std::string_view trimWhitespaceAndNewlines(std::string_view text);

// The user-perceived characters (extended grapheme clusters) of `text`, as
// views into it. Any thread.
[[nodiscard]] std::vector<std::string_view> graphemeClusters(std::string_view text);

} // namespace turnvale
