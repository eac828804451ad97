/*
 * Decides whether a clip can be played by looking up the essence behind each source and testing
 * its type name and, when it is not embedded, its file paths. One qualifying source is enough for
 * the clip.
 */
#include "Turnvale/timeline-model/PlaybackCandidate.h"

#include "Turnvale/timeline-model/TimelineIndices.h"

#include <algorithm>
#include <string_view>

namespace turnvale {

namespace {

// No character outside ASCII lower-cases to the ASCII letters compared here,
// so ASCII lower-casing decides the same as full Unicode lower-casing.
bool equalsLowercased(std::string_view text, std::string_view lowercase)
{
    return std::equal(text.begin(), text.end(), lowercase.begin(), lowercase.end(), [](char a, char b) {
        const char lowered = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        return lowered == b;
    });
}

} // namespace

bool sourceIsPlaybackCandidate(const TimelineSourceReference& source, const TimelineDocument& document)
{
    const auto position = essencePosition(source.essenceIndex, document.essences.size());
    if (!position)
        return false;
    const TimelineEssence& essence = document.essences[*position];
    // A missing type name becomes an empty view, which matches neither word, so such an essence is
    // refused without a separate test.
    const std::string_view type = essence.typeName ? std::string_view(*essence.typeName) : std::string_view();
    // An absent flag counts as external, so a path is then required.
    if (essence.isEmbedded.value_or(false))
        return equalsLowercased(type, "pcm") || equalsLowercased(type, "wave");
    return equalsLowercased(type, "wave") && (essence.usableFilePath || essence.originalFilePath);
}

bool clipIsPlaybackCandidate(const TimelineClip& clip, const TimelineDocument& document)
{
    // A clip with no sources gives false, since any_of over an empty range is false.
    return std::any_of(clip.sourceReferences.begin(), clip.sourceReferences.end(),
        [&](const TimelineSourceReference& source) { return sourceIsPlaybackCandidate(source, document); });
}

} // namespace turnvale
