#include "Turnvale/timeline-model/TrackPanHeuristic.h"

#include "Turnvale/timeline-model/UnicodeText.h"

#include <cstdint>
#include <string_view>

namespace turnvale {

namespace {

// The one code point of a user-perceived character, or none when the
// character is made of several (a letter with a combining mark is no letter L).
std::optional<char32_t> singleCodePoint(std::string_view character)
{
    if (character.empty())
        return std::nullopt;
    const Utf8Step step = decodeUtf8(character, 0);
    if (!step.isValid || step.next != character.size())
        return std::nullopt;
    return step.codePoint;
}

} // namespace

TrackPan TrackPanHeuristic::pan(const std::optional<std::string>& trackName) const
{
    if (!trackName)
        return TrackPan::center;
    const std::string_view trimmed = trimWhitespaceAndNewlines(*trackName);
    if (trimmed.empty())
        return TrackPan::center;
    const auto characters = graphemeClusters(trimmed);
    if (characters.empty())
        return TrackPan::center;
    const auto last = singleCodePoint(characters.back());
    if (!last)
        return TrackPan::center;
    // Only ASCII letters lower-case to "l" or "r".
    TrackPan side = TrackPan::center;
    if (*last == U'l' || *last == U'L')
        side = TrackPan::left;
    else if (*last == U'r' || *last == U'R')
        side = TrackPan::right;
    else
        return TrackPan::center;
    if (characters.size() == 1)
        return side;
    const auto before = singleCodePoint(characters[characters.size() - 2]);
    if (before && acceptedSeparators.count(*before) != 0)
        return side;
    return TrackPan::center;
}

} // namespace turnvale
