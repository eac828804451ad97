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
        if (__builtin_mul_overflow(value, std::int64_t{10}, &value)
            || __builtin_sub_overflow(value, std::int64_t{digit}, &value))
            return std::nullopt;
    }
    if (negative)
        return value;
    if (value == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return -value;
}

namespace {

locale_t cLocale()
{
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
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

bool isValidUTF8(std::string_view bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0)
                low = 0xA0; // overlong
            if (b0 == 0xED)
                high = 0x9F; // surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0)
                low = 0x90; // overlong
            if (b0 == 0xF4)
                high = 0x8F; // beyond U+10FFFF
        } else {
            return false;
        }
        if (n - i < length)
            return false;
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        if (b1 < low || b1 > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto bk = static_cast<unsigned char>(bytes[i + k]);
            if (bk < 0x80 || bk > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

std::vector<std::string> EventLineSplitter::feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = bytes.find('\n', start);
        if (lf == std::string_view::npos)
            break;
        pending_.append(bytes.substr(start, lf - start));
        if (!pending_.empty() && isValidUTF8(pending_))
            lines.push_back(std::move(pending_));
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
