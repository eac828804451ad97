#include "Turnvale/shell/ShortcutKeys.h"

#include <cstddef>
#include <stdexcept>

namespace turnvale {

namespace {

struct ShortcutRow {
    ShortcutKey key;
    const char* name;
    std::vector<std::string> chords;
};

using K = ShortcutKey;

// Command maps to Ctrl and Option to Alt; Control+Command chords become
// Ctrl+Shift (Ctrl+Alt where Ctrl+Shift is taken). No chord uses Super.
const std::vector<ShortcutRow>& rows()
{
    static const std::vector<ShortcutRow> table{
        {K::newWindow, "newWindow", {"Ctrl+N"}},
        {K::openAAF, "openAAF", {"Ctrl+O"}},
        {K::importVideo, "importVideo", {"Ctrl+I"}},
        {K::exportSelected, "exportSelected", {"Ctrl+Shift+E"}},
        {K::closeWindow, "closeWindow", {"Ctrl+W"}},
        {K::quit, "quit", {"Ctrl+Q"}},
        {K::markIn, "markIn", {"I"}},
        {K::markOut, "markOut", {"O"}},
        {K::selectAllTracks, "selectAllTracks", {"Ctrl+Alt+A"}},
        {K::deselectAll, "deselectAll", {"Esc"}},
        {K::muteSelectedTracks, "muteSelectedTracks", {"Shift+M"}},
        {K::soloSelectedTracks, "soloSelectedTracks", {"Shift+S"}},
        {K::zoomIn, "zoomIn", {"T"}},
        {K::zoomOut, "zoomOut", {"R"}},
        {K::largerWaveforms, "largerWaveforms", {"Ctrl+Alt+]"}},
        {K::smallerWaveforms, "smallerWaveforms", {"Ctrl+Alt+["}},
        {K::centerPlayhead, "centerPlayhead", {"Ctrl+Shift+P"}},
        {K::showAutomationLanes, "showAutomationLanes", {"Ctrl+Shift+A"}},
        {K::snapToClipBoundary, "snapToClipBoundary", {"Ctrl+Shift+N"}},
        {K::showClipGainInfo, "showClipGainInfo", {"Ctrl+Shift+G"}},
        {K::playRenderedEffects, "playRenderedEffects", {"Ctrl+Alt+E"}},
        {K::showInspector, "showInspector", {"Ctrl+Shift+I"}},
        {K::playStop, "playStop", {"Space"}},
        {K::stepBack, "stepBack", {"Left"}},
        {K::stepForward, "stepForward", {"Right"}},
        {K::shuttleReverse, "shuttleReverse", {"J"}},
        {K::shuttleStop, "shuttleStop", {"K"}},
        {K::shuttleForward, "shuttleForward", {"L"}},
        {K::loopPlayback, "loopPlayback", {"Ctrl+L"}},
        {K::nudgeVideoEarlier, "nudgeVideoEarlier", {"["}},
        {K::nudgeVideoLater, "nudgeVideoLater", {"]"}},
        // Shift+[ arrives as "{" on most layouts.
        {K::resetVideoNudge, "resetVideoNudge", {"Shift+[", "Shift+{", "{"}},
        {K::toggleTimecodeOverlay, "toggleTimecodeOverlay", {"Ctrl+Alt+Shift+T"}},
        // Ctrl+? arrives as Ctrl+Shift+? on most layouts; F1 is the Linux habit.
        {K::help, "help", {"Ctrl+?", "Ctrl+Shift+?", "F1"}},
        {K::fillSelectedTracks, "fillSelectedTracks", {"Ctrl+A"}},
        {K::deckZoomIn, "deckZoomIn", {"Ctrl+="}},
        {K::deckZoomOut, "deckZoomOut", {"Ctrl+-"}},
        {K::tallerTracks, "tallerTracks", {"Ctrl+Shift+="}},
        {K::shorterTracks, "shorterTracks", {"Ctrl+Shift+-"}},
        {K::undoTrackMove, "undoTrackMove", {"Ctrl+Z"}},
    };
    return table;
}

const ShortcutRow& row(ShortcutKey key)
{
    const auto& table = rows();
    const auto index = static_cast<std::size_t>(key);
    // The table lists the keys in declaration order.
    if (index >= table.size() || table[index].key != key)
        throw std::logic_error("shortcut table out of order");
    return table[index];
}

} // namespace

const std::vector<std::string>& shortcutKeys(ShortcutKey key) { return row(key).chords; }

const std::string& shortcutText(ShortcutKey key) { return row(key).chords.front(); }

std::string withShortcut(std::string_view text, ShortcutKey key)
{
    return std::string(text) + " (" + shortcutText(key) + ")";
}

std::optional<ShortcutKey> shortcutKeyNamed(std::string_view name)
{
    for (const ShortcutRow& entry : rows())
        if (name == entry.name)
            return entry.key;
    return std::nullopt;
}

} // namespace turnvale
