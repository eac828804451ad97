#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace turnvale {

// Every key chord of the application, written once: the menus and the views
// bind them from here, and every text that names a key (tooltips, hints, the
// help) reads it from here, so a user is only ever told of keys that are bound.
// Chords are Qt's portable text, which is also how Linux shows them
// ("Ctrl+Shift+I"). Constant data; any thread.
enum class ShortcutKey {
    // Menu items.
    newWindow,
    openAAF,
    importVideo,
    exportSelected,
    closeWindow,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    selectAll,
    markIn,
    markOut,
    selectAllTracks,
    deselectAll,
    muteSelectedTracks,
    soloSelectedTracks,
    zoomIn,
    zoomOut,
    largerWaveforms,
    smallerWaveforms,
    centerPlayhead,
    showAutomationLanes,
    snapToClipBoundary,
    showClipGainInfo,
    playRenderedEffects,
    showInspector,
    playStop,
    stepBack,
    stepForward,
    shuttleReverse,
    shuttleStop,
    shuttleForward,
    loopPlayback,
    nudgeVideoEarlier,
    nudgeVideoLater,
    resetVideoNudge,
    toggleTimecodeOverlay,
    help,
    // Handled by the views themselves (no menu item).
    deckZoomIn,
    deckZoomOut,
    tallerTracks,
    shorterTracks,
};

// The chords of a key, the shown one first; any others are the same key as
// some keyboards report it (a shifted symbol comes both as "Shift+[" and as
// "Shift+{"). Every binder binds them all.
const std::vector<std::string>& shortcutKeys(ShortcutKey key);
// The chord shown to the user.
const std::string& shortcutText(ShortcutKey key);
// The second chord the table writes for a key, the one a text names as its
// other (redo's "Ctrl+Y"); none when the table writes one only.
std::optional<std::string> otherShortcutText(ShortcutKey key);
// A tooltip naming its key: the text, a space and the chord in parentheses
// ("Show Inspector (Ctrl+Shift+I)").
std::string withShortcut(std::string_view text, ShortcutKey key);
// The key a help text names by its enumerator ("showInspector").
std::optional<ShortcutKey> shortcutKeyNamed(std::string_view name);

} // namespace turnvale
