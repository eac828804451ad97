#include "Turnvale/shell/ShortcutKeys.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace turnvale {

namespace {

struct ShortcutRow {
    ShortcutKey key;
    const char* name;
    std::vector<std::string> chords;
};

// The keys of a US keyboard that Shift turns into another symbol, and that
// symbol.
constexpr std::string_view kUnshifted = "`1234567890-=[]\\;',./";
constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";

struct Chord {
    std::string modifiers; // "Ctrl+Alt+", in the table's order
    std::string key;
    bool shift = false;
};

Chord splitChord(const std::string& chord)
{
    // The key follows the last "+", unless it is "+" itself ("Ctrl++").
    const std::size_t cut = chord.size() >= 2 && chord.compare(chord.size() - 2, 2, "++") == 0
        ? chord.size() - 1
        : chord.rfind('+') + 1; // npos + 1 is 0: a chord without modifiers
    Chord parts{chord.substr(0, cut), chord.substr(cut)};
    const std::size_t shift = parts.modifiers.find("Shift+");
    if (shift != std::string::npos) {
        parts.modifiers.erase(shift, 6);
        parts.shift = true;
    }
    return parts;
}

// A chord of a shifted symbol reaches the application in one of two forms,
// by keyboard and platform: the unshifted key with Shift ("Shift+[", as X
// reports it to Qt's shortcut map) or the symbol with Shift ("Shift+{", as a
// bare key event carries it). The table writes the form a user reads; this
// adds the other, so the chord fires either way. The symbol without Shift
// ("{") is never added: X offers it beside "Shift+[" for the same press, and
// two chords of one action matching one press make Qt fire neither.
std::optional<std::string> reportedTwin(const std::string& chord)
{
    const Chord parts = splitChord(chord);
    if (parts.key.size() != 1)
        return std::nullopt;
    const char key = parts.key[0];
    if (parts.shift) {
        const std::size_t at = kUnshifted.find(key);
        if (at == std::string_view::npos)
            return std::nullopt;
        return parts.modifiers + "Shift+" + kShifted[at];
    }
    if (kShifted.find(key) == std::string_view::npos)
        return std::nullopt;
    return parts.modifiers + "Shift+" + parts.key;
}

std::vector<std::string> withReportedTwins(std::vector<std::string> chords)
{
    const std::size_t written = chords.size();
    for (std::size_t i = 0; i < written; ++i)
        if (std::optional<std::string> twin = reportedTwin(chords[i]))
            chords.push_back(std::move(*twin));
    return chords;
}

using K = ShortcutKey;

// Chords use Ctrl, Alt and Shift only: the desktop keeps Super for itself.
const std::vector<ShortcutRow>& rows()
{
    static const std::vector<ShortcutRow> table{
        {K::newWindow, "newWindow", {"Ctrl+N"}},
        {K::openAAF, "openAAF", {"Ctrl+O"}},
        {K::importVideo, "importVideo", {"Ctrl+I"}},
        {K::exportSelected, "exportSelected", {"Ctrl+Shift+E"}},
        {K::closeWindow, "closeWindow", {"Ctrl+W"}},
        {K::quit, "quit", {"Ctrl+Q"}},
        // Ctrl+Y is the other redo many Linux programs take.
        {K::undo, "undo", {"Ctrl+Z"}},
        {K::redo, "redo", {"Ctrl+Shift+Z", "Ctrl+Y"}},
        {K::cut, "cut", {"Ctrl+X"}},
        {K::copy, "copy", {"Ctrl+C"}},
        {K::paste, "paste", {"Ctrl+V"}},
        {K::selectAll, "selectAll", {"Ctrl+A"}},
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
        {K::resetVideoNudge, "resetVideoNudge", {"Shift+["}},
        {K::toggleTimecodeOverlay, "toggleTimecodeOverlay", {"Ctrl+Alt+Shift+T"}},
        // F1 is the Linux habit.
        {K::help, "help", {"Ctrl+?", "F1"}},
        {K::deckZoomIn, "deckZoomIn", {"Ctrl+="}},
        {K::deckZoomOut, "deckZoomOut", {"Ctrl+-"}},
        {K::tallerTracks, "tallerTracks", {"Ctrl+Shift+="}},
        {K::shorterTracks, "shorterTracks", {"Ctrl+Shift+-"}},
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

const std::vector<std::string>& shortcutKeys(ShortcutKey key)
{
    static const std::vector<std::vector<std::string>> bound = [] {
        std::vector<std::vector<std::string>> all;
        for (const ShortcutRow& entry : rows()) all.push_back(withReportedTwins(entry.chords));
        return all;
    }();
    row(key); // the table's order is checked there
    return bound[static_cast<std::size_t>(key)];
}

const std::string& shortcutText(ShortcutKey key) { return row(key).chords.front(); }

std::optional<std::string> otherShortcutText(ShortcutKey key)
{
    const std::vector<std::string>& chords = row(key).chords;
    if (chords.size() < 2)
        return std::nullopt;
    return chords[1];
}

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
