/*
 * Turns the transport flags into the six button descriptions of the row. The four seek buttons
 * depend on canSeek, stop and play on canPlay. What the buttons share is filled in by face(), and
 * stop and play then get their tints and play its loop and active marks.
 */
#include "Turnvale/transport/TransportControls.h"

#include "Turnvale/shell/ShortcutKeys.h"

namespace turnvale {

namespace {

TransportButtonFace face(TransportAction action, std::string symbol, bool enabled, std::string label, std::string help)
{
    TransportButtonFace out;
    out.action = action;
    out.symbol = std::move(symbol);
    out.enabled = enabled;
    out.style.width = 44;
    out.style.height = 36;
    out.accessibilityLabel = std::move(label);
    out.help = std::move(help);
    // Only the help text tells why the button is off, as in "Rewind 5 seconds — open an AAF
    // first"; the accessibility label stays the same.
    if (!enabled)
        out.help += openAAFFirstSuffix;
    return out;
}

} // namespace

std::array<TransportButtonFace, 6> transportButtonFaces(const TransportControlsState& s)
{
    TransportButtonFace stop = face(
        TransportAction::stop, "stop.fill", s.canPlay, "Stop", withShortcut("Stop playback", ShortcutKey::playStop));
    stop.style.neutralGlyphTint = deck_palette::transportStopTint;

    std::string playHelp;
    if (s.loopEnabled)
        playHelp = withShortcut(s.isPlaying ? "Pause" : "Play", ShortcutKey::playStop) + " — "
            + withShortcut("looping", ShortcutKey::loopPlayback);
    else
        playHelp = withShortcut(s.isPlaying ? "Pause playback" : "Play", ShortcutKey::playStop);
    TransportButtonFace play = face(TransportAction::play, s.isPlaying ? "pause.fill" : "play.fill", s.canPlay,
        s.isPlaying ? "Pause" : "Play", playHelp);
    play.showsLoopMark = s.loopEnabled;
    play.style.isActive = s.isPlaying;
    // Seen only while playback is stopped: an active key takes its glyph colour from the active
    // branch of transportButtonColors.
    play.style.neutralGlyphTint = deck_palette::transportPlayTint;
    play.accessibilityValue = s.loopEnabled ? "Loop enabled" : "";

    // Same order as the TransportAction enumerators, so a face's index equals its action's value.
    return {
        face(TransportAction::returnToZero, "backward.end.fill", s.canSeek, "Return to zero", "Return to zero"),
        face(TransportAction::rewind, "backward.fill", s.canSeek, "Rewind 5 seconds", "Rewind 5 seconds"),
        face(TransportAction::fastForward, "forward.fill", s.canSeek, "Fast forward 5 seconds",
            "Fast forward 5 seconds"),
        face(TransportAction::goToEnd, "forward.end.fill", s.canSeek, "Go to end", "Go to end"),
        stop,
        play,
    };
}

} // namespace turnvale
