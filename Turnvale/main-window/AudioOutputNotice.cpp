/*
 * Turns a notice's kind into the toast's icon, title and hint, where each of the three tests for
 * no output, then for one coming up, and treats what remains as a device change.
 */
#include "Turnvale/main-window/AudioOutputNotice.h"

#include <algorithm>
#include <cctype>

namespace turnvale {

bool AudioOutputNotice::Kind::operator==(const Kind& other) const
{
    if (kind != other.kind)
        return false;
    // Name and pause flag count only for a change, so two kinds of another case are equal whatever
    // those fields hold.
    if (kind != Case::changed)
        return true;
    return deviceName == other.deviceName && pausedPlayback == other.pausedPlayback;
}

std::string AudioOutputNotice::iconName() const
{
    if (kind.kind == Kind::Case::noOutput)
        return "speaker.slash.fill";
    if (kind.kind == Kind::Case::comingUp)
        return "hifispeaker.fill";
    std::string name = kind.deviceName.value_or("");
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // of a non-ASCII name can be.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Matches anywhere in the lowercased name; a missing name became empty above, matches nothing
    // and gets the speaker.
    for (const char* word : {"headphone", "airpods", "beats"})
        if (name.find(word) != std::string::npos)
            return "headphones";
    return "hifispeaker.fill";
}

std::string AudioOutputNotice::title() const
{
    if (kind.kind == Kind::Case::noOutput)
        return "No audio output";
    if (kind.kind == Kind::Case::comingUp)
        return "Audio output coming up";
    if (kind.deviceName)
        return "Output: " + *kind.deviceName;
    return "Audio output changed";
}

std::string AudioOutputNotice::hint() const
{
    if (kind.kind == Kind::Case::noOutput)
        return "Connect or choose an output device, then press Space.";
    if (kind.kind == Kind::Case::comingUp)
        return "The sound server has not answered yet — press Space again in a moment.";
    return kind.pausedPlayback ? "Playback paused — press Space to continue." : "Playback will continue on this device.";
}

std::string AudioOutputNotice::message() const
{
    return title() + ". " + hint();
}

} // namespace turnvale
