#include "Turnvale/platform/DiagnosticSwitch.h"

#include <cstdlib>

namespace turnvale {

namespace {

// White space and newlines in the sense of the Unicode properties, restricted to
// what can appear in an environment value we care about: ASCII blanks and
// controls, NEL, NBSP and the common Unicode spaces (UTF-8 encoded).
constexpr std::string_view multiByteSpaces[] = {
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t leadingSpaceLength(std::string_view text)
{
    if (text.empty())
        return 0;
    if (isAsciiSpace(text.front()))
        return 1;
    for (std::string_view space : multiByteSpaces) {
        if (text.starts_with(space))
            return space.size();
    }
    return 0;
}

std::size_t trailingSpaceLength(std::string_view text)
{
    if (text.empty())
        return 0;
    if (isAsciiSpace(text.back()))
        return 1;
    for (std::string_view space : multiByteSpaces) {
        if (text.ends_with(space))
            return space.size();
    }
    return 0;
}

} // namespace

bool isDiagnosticSwitchValueOn(std::string_view value)
{
    while (const std::size_t n = leadingSpaceLength(value))
        value.remove_prefix(n);
    while (const std::size_t n = trailingSpaceLength(value))
        value.remove_suffix(n);
    // Only ASCII letters can lower-case into "true" or "yes".
    if (value.size() > 4)
        return false;
    std::string lowered(value);
    for (char& character : lowered) {
        if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    }
    return lowered == "1" || lowered == "true" || lowered == "yes";
}

bool isDiagnosticSwitchOn(const std::map<std::string, std::string>& environment, std::string_view name)
{
    const auto found = environment.find(std::string(name));
    return found != environment.end() && isDiagnosticSwitchValueOn(found->second);
}

bool isDiagnosticSwitchOn(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr && isDiagnosticSwitchValueOn(value);
}

} // namespace turnvale
