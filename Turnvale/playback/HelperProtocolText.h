#pragma once

#include "Turnvale/platform/UTF8Text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Shared text rules of the line protocol spoken with the video helper: tokens,
// number texts (always the C locale, whatever the process locale is) and line
// framing. Used by both the application and the helper. Pure functions, any
// thread.
namespace turnvale::helperprotocol {

// The helper's exit status when it cannot show a window at all (no display
// to connect to), so the application tells that apart from a file it cannot
// decode. sysexits' EX_UNAVAILABLE.
constexpr int noDisplayExitStatus = 69;

// Splits at U+0020 only; runs of spaces separate like one, and leading or
// trailing spaces give no empty token.
std::vector<std::string_view> tokens(std::string_view line);

// An optional "+" or "-" and one or more decimal digits, nothing else, within
// the signed 64-bit range.
std::optional<std::int64_t> readInteger(std::string_view token);

// A token that a C-locale strtod consumes completely; refused when empty or
// starting with white space or NUL (strtod would skip those).
std::optional<double> readDouble(std::string_view token);

// Decimal digits with "-" when negative; no "+", no leading zeros.
std::string integerText(std::int64_t value);

// Shortest text that reads back as the same value; whole values keep ".0"
// ("1.0", "-1.0"). Exponent forms, "inf" and "nan" are left as they are.
std::string doubleText(double value);

// Lines are UTF-8 as the platform judges it.
using turnvale::isValidUTF8;

// Application side: accumulates bytes from the helper's standard output and
// hands out complete lines (without the line feed). Empty lines and lines that
// are not valid UTF-8 are dropped; carriage returns stay. One reader thread.
class EventLineSplitter {
public:
    // Appends `bytes` and returns every line completed by them.
    std::vector<std::string> feed(std::string_view bytes);
    // Bytes after the last line feed (an unfinished line).
    std::size_t pendingSize() const { return pending_.size(); }

private:
    std::string pending_;
};

// Helper side: removes one trailing line feed, or a carriage return followed by
// a line feed.
std::string_view withoutLineEnding(std::string_view line);

} // namespace turnvale::helperprotocol
