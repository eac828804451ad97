#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace turnvale {

// "%hh" escapes decoded; a "%" not followed by two hexadecimal digits stays.
// Pure.
std::string percentDecoded(std::string_view text);

// The decoded path of a "file:" URL, or none when the text is not one. A
// scheme is a letter followed by letters, digits, "+", "-" or "."; an
// authority ("//host") is skipped; query and fragment are not part of the
// path. Pure.
std::optional<std::string> fileURLPath(std::string_view text);

// A link as a user reads it: the path of a file URL, decoded; any other text
// as it stands. Pure.
std::string shownLink(std::string_view text);

} // namespace turnvale
