/*
 * Turns protocol text into tokens and numbers and back, and cuts a byte stream into lines. The
 * readers accept a token only when all of it is a number and answer none otherwise, so a caller
 * can tell a bad token from a zero. Only EventLineSplitter keeps state between calls: the bytes of
 * a line whose line feed has not come yet.
 */
#include "Turnvale/playback/HelperProtocolText.h"

#include <fmt/format.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace turnvale::helperprotocol {

std::vector<std::string_view> tokens(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        if (pos == line.size())
            break;
        const std::size_t end = line.find(' ', pos);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        out.push_back(line.substr(pos, stop - pos));
        pos = stop;
    }
    return out;
}

std::optional<std::int64_t> readInteger(std::string_view token)
{
    bool negative = false;
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
        negative = token.front() == '-';
        token.remove_prefix(1);
    }
    if (token.empty())
        return std::nullopt;
    // Accumulate as a negative number so that INT64_MIN fits.
    std::int64_t value = 0;
    for (const char c : token) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // "-12" runs through 0, -1 and -12. Either step answers none on overflow instead of
        // wrapping round.
        if (__builtin_mul_overflow(value, std::int64_t{10}, &value)
            || __builtin_sub_overflow(value, std::int64_t{digit}, &value))
            return std::nullopt;
    }
    if (negative)
        return value;
    // The text 9223372036854775808 without a minus gets this far, but its positive value does not
    // fit and negating it would overflow.
    if (value == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return -value;
}

namespace {

locale_t cLocale()
{
    // Made once, on the first call, and kept for the life of the process; the initialisation of a
    // local static is thread-safe.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isLeadingSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

} // namespace

std::optional<double> readDouble(std::string_view token)
{
    if (token.empty() || isLeadingSpace(token.front()))
        return std::nullopt;
    // An inner NUL would end strtod early; such a token is never consumed whole.
    if (token.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string text(token);
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale());
    // "1.5x" stops at the x, short of the end, and is refused whole rather than read as 1.5.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

std::string integerText(std::int64_t value)
{
    return fmt::format("{}", value);
}

std::string doubleText(double value)
{
    std::string text = fmt::format("{}", value);
    // The "n" catches "inf" and "nan", and the "e" catches "1e+30"; only plain digits such as "1"
    // get the suffix.
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

std::vector<std::string> EventLineSplitter::feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = bytes.find('\n', start);
        if (lf == std::string_view::npos)
            break;
        // A line may come in pieces: "rea" and then "dy\nlo" give the line "ready" and leave "lo"
        // pending. UTF-8 is judged on the joined line, so a character split between two reads does
        // no harm.
        pending_.append(bytes.substr(start, lf - start));
        if (!pending_.empty() && isValidUTF8(pending_))
            lines.push_back(std::move(pending_));
        // Needed after the move as well, which leaves the string in an unspecified state, and it
        // discards a line that was refused.
        pending_.clear();
        start = lf + 1;
    }
    pending_.append(bytes.substr(start));
    return lines;
}

std::string_view withoutLineEnding(std::string_view line)
{
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    return line;
}

} // namespace turnvale::helperprotocol
