/*
 * Splits file URLs into host and path and decodes them, for opening and for display. Both uses
 * start from the same split, which leaves the path encoded, so escaped delimiters such as "%3F"
 * are decoded only after the URL has been cut at the real ones. They differ on bad input: the path
 * for opening is refused, while the text for display falls back to its encoded form.
 */
#include "Turnvale/platform/FileURL.h"

#include "Turnvale/platform/UTF8Text.h"

#include <algorithm>

namespace turnvale {

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string lowerASCII(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
        [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

} // namespace

std::string percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // For "%2F" this is 2 * 16 + 15 = 47, a slash. Output is not scanned again, so
                // "%2525" becomes "%25", not "%".
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<FileURLParts> fileURLParts(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(text[0]))
        return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!(isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return std::nullopt;
    }
    if (lowerASCII(text.substr(0, colon)) != "file")
        return std::nullopt;
    FileURLParts parts;
    std::string_view rest = text.substr(colon + 1);
    // Cut before the authority is looked for, so a slash inside a query cannot be taken for the
    // start of the path.
    const std::size_t end = rest.find_first_of("?#");
    if (end != std::string_view::npos)
        rest = rest.substr(0, end);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The user goes first, then the port: "me@nas:80" becomes "nas:80", then "nas".
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        if (const std::size_t port = authority.rfind(':'); port != std::string_view::npos)
            authority = authority.substr(0, port);
        parts.host = std::string(authority);
    }
    parts.encodedPath = std::string(rest);
    return parts;
}

std::optional<std::string> fileURLPath(std::string_view text)
{
    const std::optional<FileURLParts> parts = fileURLParts(text);
    if (!parts)
        return std::nullopt;
    std::string path = percentDecoded(parts->encodedPath);
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

std::string shownLink(std::string_view text)
{
    // Path and non-URL text share this fallback, which is all or nothing: one bad byte leaves
    // every escape in the text encoded.
    const auto decodedOr = [](std::string_view encoded) {
        std::string decoded = percentDecoded(encoded);
        return isValidUTF8(decoded) && decoded.find('\0') == std::string::npos ? decoded : std::string(encoded);
    };
    const std::optional<FileURLParts> parts = fileURLParts(text);
    if (!parts)
        return decodedOr(text);
    std::string path = decodedOr(parts->encodedPath);
    if (parts->host.empty() || lowerASCII(parts->host) == "localhost")
        return path;
    return "//" + parts->host + path;
}

} // namespace turnvale
