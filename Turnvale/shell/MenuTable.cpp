/*
 * Describes the whole menu bar as data and interprets that data. Small builder functions fill in
 * MenuItemSpec values, buildTable arranges them into menus, and menuTable keeps the result for the
 * run. Four functions then read an item: isMenuItemEnabled, menuItemTitle and isMenuItemChecked
 * work out how it looks from the command state, the context and the settings, while
 * performMenuItem carries it out. An item's action, enabled rule and extra value therefore have to
 * fit together, because these functions choose their branch from them.
 */
#include "Turnvale/shell/MenuTable.h"

#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/ShortcutKeys.h"

namespace turnvale {

namespace {

using K = AppCommand::Kind;
using A = MenuItemSpec::Action;
using E = MenuItemSpec::Enabled;
using S = ShortcutKey;

MenuItemSpec separator()
{
    MenuItemSpec item;
    item.type = MenuItemSpec::Type::separator;
    return item;
}

// For items whose whole effect is one AppCommand; performMenuItem hands the command to
// postAppCommand. Items are enabled at all times unless a rule is given.
MenuItemSpec post(std::string title, std::vector<std::string> keys, K command, E enabled = E::always)
{
    MenuItemSpec item;
    item.title = std::move(title);
    item.shortcuts = std::move(keys);
    item.action = A::post;
    item.command = command;
    item.enabled = enabled;
    return item;
}

// For items whose effect is chosen by the action alone. The builders for field edits, zoom
// presets, video sizes and help start from this one and add the value that their action reads.
MenuItemSpec action(std::string title, std::vector<std::string> keys, A what, E enabled = E::always)
{
    MenuItemSpec item;
    item.title = std::move(title);
    item.shortcuts = std::move(keys);
    item.action = what;
    item.enabled = enabled;
    return item;
}

// The default is stored with the item because both the check mark and the switching need it: while
// the key has no stored value, the two must agree on the current state.
MenuItemSpec toggle(std::string title, std::vector<std::string> keys, const char* key, bool defaultValue)
{
    MenuItemSpec item;
    item.type = MenuItemSpec::Type::toggle;
    item.title = std::move(title);
    item.shortcuts = std::move(keys);
    item.action = A::toggleSetting;
    item.settingKey = key;
    item.settingDefault = defaultValue;
    return item;
}

// The edit kind is read twice: by isMenuItemEnabled, to ask whether the focused field can do it,
// and by performMenuItem, to do it.
MenuItemSpec fieldEdit(std::string title, std::vector<std::string> keys, FieldEdit edit, E enabled)
{
    MenuItemSpec item = action(std::move(title), std::move(keys), A::editField, enabled);
    item.fieldEdit = edit;
    return item;
}

// The level is passed unchanged to postZoomPreset; the table uses 1 for the whole timeline up to 5
// for the closest view.
MenuItemSpec zoomPreset(std::string title, int level)
{
    MenuItemSpec item = action(std::move(title), {}, A::postZoomPreset);
    item.zoomLevel = level;
    return item;
}

MenuItemSpec videoSize(std::string title, VideoSizeMode mode)
{
    MenuItemSpec item = action(std::move(title), {}, A::postSetVideoSize);
    item.videoSize = mode;
    return item;
}

// With std::nullopt the help callback is told that no particular topic was asked for. A given
// topic should be an id from the guide, as helpTopic compares ids exactly.
MenuItemSpec help(std::string title, std::vector<std::string> keys, std::optional<std::string> topic)
{
    MenuItemSpec item = action(std::move(title), std::move(keys), A::showHelp);
    item.helpTopic = std::move(topic);
    return item;
}

// The children are complete items of their own, each with its own action and enabled rule; the
// parent is given neither.
MenuItemSpec submenu(std::string title, std::vector<MenuItemSpec> children)
{
    MenuItemSpec item;
    item.type = MenuItemSpec::Type::submenu;
    item.title = std::move(title);
    item.children = std::move(children);
    return item;
}

// Chords come from shortcutKeys rather than from literals, so the table follows the shared key
// definitions; an empty list means the item has no chord. AppSettings takes a default on each
// read, so a toggle's default here has to match the one used by other readers of the same key, or
// the menu and the feature disagree until a value is stored.
std::vector<MenuSpec> buildTable()
{
    namespace key = settingKeys;
    // Built as a plain post and then given another action: the command stays in the item, but
    // performMenuItem sends it through openMainWindowThen.
    MenuItemSpec openAAF = post("Open AAF...", shortcutKeys(S::openAAF), K::openAAF);
    openAAF.action = A::openMainWindowThenPost;
    MenuItemSpec importVideo = post("Import Video File…", shortcutKeys(S::importVideo), K::openReferenceVideo);
    importVideo.action = A::openMainWindowThenPost;

    // Cut, Copy and Paste depend on the focused field, while Select All is enabled at all times,
    // because performMenuItem has a fallback for it when no field takes the edit. The items for
    // muting and soloing tracks are enabled by selected clips.
    return {
        {"File",
         {
             action("New Window", shortcutKeys(S::newWindow), A::newWindow),
             openAAF,
             importVideo,
             separator(),
             post("Export Selected…", shortcutKeys(S::exportSelected), K::exportSelected, E::canExportSelection),
             separator(),
             action("Close Window", shortcutKeys(S::closeWindow), A::closeWindow),
             action("Quit", shortcutKeys(S::quit), A::quit),
         }},
        {"Edit",
         {
             // The undo and clipboard items a Linux program's Edit menu starts with.
             action("Undo", shortcutKeys(S::undo), A::undo, E::canUndo),
             action("Redo", shortcutKeys(S::redo), A::redo, E::canRedo),
             separator(),
             fieldEdit("Cut", shortcutKeys(S::cut), FieldEdit::cut, E::focusedField),
             fieldEdit("Copy", shortcutKeys(S::copy), FieldEdit::copy, E::focusedField),
             fieldEdit("Paste", shortcutKeys(S::paste), FieldEdit::paste, E::focusedField),
             fieldEdit("Select All", shortcutKeys(S::selectAll), FieldEdit::selectAll, E::always),
             separator(),
             post("Mark In at Playhead", shortcutKeys(S::markIn), K::markIn),
             post("Mark Out at Playhead", shortcutKeys(S::markOut), K::markOut),
             separator(),
             post("Select All Tracks", shortcutKeys(S::selectAllTracks), K::selectAllTracks),
             post("Deselect All", shortcutKeys(S::deselectAll), K::clearTimeSelection),
             separator(),
             post("Mute / Unmute Selected Tracks", shortcutKeys(S::muteSelectedTracks), K::toggleMuteSelectedTracks,
                  E::hasSelectedClips),
             post("Solo / Unsolo Selected Tracks", shortcutKeys(S::soloSelectedTracks), K::toggleSoloSelectedTracks,
                  E::hasSelectedClips),
         }},
        {"View",
         {
             submenu("Zoom",
                     {
                         post("Zoom In", shortcutKeys(S::zoomIn), K::horizontalZoomIn),
                         post("Zoom Out", shortcutKeys(S::zoomOut), K::horizontalZoomOut),
                         separator(),
                         zoomPreset("Zoom Level 1 — Whole Timeline", 1),
                         zoomPreset("Zoom Level 2", 2),
                         zoomPreset("Zoom Level 3", 3),
                         zoomPreset("Zoom Level 4", 4),
                         zoomPreset("Zoom Level 5 — Closest", 5),
                     }),
             post("Larger Waveforms", shortcutKeys(S::largerWaveforms), K::waveformZoomIn),
             post("Smaller Waveforms", shortcutKeys(S::smallerWaveforms), K::waveformZoomOut),
             toggle("Waveforms Follow Clip Gain", {}, key::waveformsFollowClipGain, true),
             post("Reset Track Order", {}, K::resetTrackOrder),
             submenu("Video Size",
                     {
                         videoSize("25%", VideoSizeMode::quarter),
                         videoSize("50%", VideoSizeMode::half),
                         videoSize("100%", VideoSizeMode::actual),
                         separator(),
                         videoSize("Fit to Screen", VideoSizeMode::fit),
                         videoSize("Full Screen", VideoSizeMode::fullScreen),
                     }),
             separator(),
             toggle("Center Playhead During Playback", shortcutKeys(S::centerPlayhead), key::centerPlayhead, false),
             toggle("Show Volume Automation Lanes", shortcutKeys(S::showAutomationLanes), key::showAutomationLanes,
                    false),
             toggle("Snap to Clip Boundary", shortcutKeys(S::snapToClipBoundary), key::snapToClipBoundary, false),
             toggle("Show Clip Gain Info", shortcutKeys(S::showClipGainInfo), key::showClipGainInfo, true),
             separator(),
             toggle("Play Rendered Effects", shortcutKeys(S::playRenderedEffects), key::playRenderedEffects, true),
             toggle("Show Inspector", shortcutKeys(S::showInspector), key::showInspector, false),
         }},
        {"Transport",
         {
             post("Play/Stop", shortcutKeys(S::playStop), K::togglePlayback),
             post("Step Back 1 Frame", shortcutKeys(S::stepBack), K::stepFrameBack),
             post("Step Forward 1 Frame", shortcutKeys(S::stepForward), K::stepFrameForward),
             separator(),
             post("Shuttle Reverse", shortcutKeys(S::shuttleReverse), K::shuttleReverse),
             post("Shuttle Stop", shortcutKeys(S::shuttleStop), K::shuttleStop),
             post("Shuttle Forward", shortcutKeys(S::shuttleForward), K::shuttleForward),
             separator(),
             toggle("Loop Playback", shortcutKeys(S::loopPlayback), key::loopPlayback, false),
         }},
        {"Video",
         {
             post("Nudge Video \u2212" "1 Frame", shortcutKeys(S::nudgeVideoEarlier), K::nudgeVideoEarlier),
             post("Nudge Video +1 Frame", shortcutKeys(S::nudgeVideoLater), K::nudgeVideoLater),
             post("Reset Video Nudge", shortcutKeys(S::resetVideoNudge), K::resetVideoNudge),
             separator(),
             post("Toggle Timecode Overlay", shortcutKeys(S::toggleTimecodeOverlay), K::toggleReferenceTCOverlay),
         }},
        {"Help",
         {
             help("Turnvale Help", shortcutKeys(S::help), std::nullopt),
             separator(),
             help("Keyboard Shortcuts", {}, std::string("shortcuts")),
             help("Supported Formats & Limitations", {}, std::string("formats")),
             separator(),
             help("Getting Support", {}, std::string("support")),
             action("Email Support…", {}, A::sendSupportMail),
             separator(),
             action("Check for Updates…", {}, A::openProductPage),
             action("Acknowledgements…", {}, A::showAcknowledgements),
             action("About Turnvale", {}, A::about),
         }},
    };
}

} // namespace

// Built on the first call and not changed afterwards, so references to its items stay valid and
// can be kept by whoever builds the menus.
const std::vector<MenuSpec>& menuTable()
{
    static const std::vector<MenuSpec> table = buildTable();
    return table;
}

// Chords that have no item in menuTable, paired with a description. The text comes from
// shortcutText, so a changed binding shows up here by itself.
const std::vector<ViewShortcut>& viewHandledShortcuts()
{
    static const std::vector<ViewShortcut> keys{
        {shortcutText(S::deckZoomIn), "Zoom in"},
        {shortcutText(S::deckZoomOut), "Zoom out"},
        {shortcutText(S::tallerTracks), "Taller tracks"},
        {shortcutText(S::shorterTracks), "Shorter tracks"},
    };
    return keys;
}

// Does not consult isMenuItemEnabled, so a caller that can reach a disabled item has to check
// first. Context callbacks are optional, and an item whose callback is unset does nothing.
void performMenuItem(const MenuItemSpec& item, const MenuContext& context)
{
    // Calling an empty std::function throws std::bad_function_call, hence the test.
    auto call = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    switch (item.action) {
    case A::none: break;
    case A::post: postAppCommand(item.command); break;
    case A::postZoomPreset: postZoomPreset(item.zoomLevel); break;
    case A::postSetVideoSize: postSetVideoSize(item.videoSize); break;
    case A::openMainWindowThenPost:
        if (context.mainQueue) {
            // Only the command is copied into the closure, so the closure does not depend on the
            // item's lifetime.
            const K command = item.command;
            openMainWindowThen(*context.mainQueue, [command] { postAppCommand(command); });
        }
        break;
    case A::newWindow: newWindowFromMenu(); break;
    case A::showHelp:
        // Tested by hand because this callback takes an argument and does not fit the call helper.
        if (context.showHelp)
            context.showHelp(item.helpTopic);
        break;
    case A::showAcknowledgements: call(context.showAcknowledgements); break;
    case A::openProductPage: call(context.openProductPage); break;
    case A::sendSupportMail: call(context.sendSupportMail); break;
    case A::toggleSetting:
        if (context.settings) {
            const QString key = QString::fromStdString(item.settingKey);
            // Stores the opposite of the value in effect, which is the default while nothing is
            // stored. The first use of "Loop Playback" (default false) stores true; the first use
            // of "Show Clip Gain Info" (default true) stores false.
            context.settings->setBool(key, !context.settings->boolValue(key, item.settingDefault));
        }
        break;
    case A::closeWindow: call(context.closeWindow); break;
    case A::quit: call(context.quit); break;
    case A::about: call(context.about); break;
    // Undo and redo go out as signals on the shared bus instead of through the context, so whoever
    // owns the history has to be connected to them.
    case A::undo: emit AppCommandBus::shared().undoRequested(); break;
    case A::redo: emit AppCommandBus::shared().redoRequested(); break;
    case A::editField: {
        // False when the callback is unset or when it reports that the edit was not done.
        const bool done = context.editFocusedField && context.editFocusedField(item.fieldEdit);
        // Select All has a second meaning outside text fields, so an edit that was not taken is
        // offered on the bus. Cut, Copy and Paste have no such fallback and end here.
        if (!done && item.fieldEdit == FieldEdit::selectAll)
            emit AppCommandBus::shared().selectAllRequested();
        break;
    }
    }
}

bool isMenuItemEnabled(const MenuItemSpec& item, const MenuCommandState& state, const MenuContext& context)
{
    switch (item.enabled) {
    case E::always: return true;
    case E::canExportSelection: return state.canExportSelection();
    case E::hasSelectedClips: return state.hasSelectedClips();
    // The presence of a name is what counts, not its text: an empty name still enables the item,
    // and menuItemTitle then shows the plain title.
    case E::canUndo: return state.undoActionName().has_value();
    case E::canRedo: return state.redoActionName().has_value();
    // Asks about this item's own edit, so Copy can be enabled while Paste is not. Without the
    // callback all three such items are disabled.
    case E::focusedField: return context.canEditFocusedField && context.canEditFocusedField(item.fieldEdit);
    }
    // Reached only for a value outside the enumerators; such an item counts as enabled.
    return true;
}

// Adds the name of the pending step to Undo and Redo: with the name "Move Clip", "Undo" becomes
// "Undo Move Clip". Other items keep their title.
std::string menuItemTitle(const MenuItemSpec& item, const MenuCommandState& state)
{
    // A pointer to the optional keeps two cases apart without a copy: null means the item is
    // neither Undo nor Redo, and an empty optional means there is no step to name.
    const std::optional<std::string>* name = nullptr;
    if (item.action == A::undo)
        name = &state.undoActionName();
    else if (item.action == A::redo)
        name = &state.redoActionName();
    if (name == nullptr || !*name || (*name)->empty())
        return item.title;
    return item.title + " " + **name;
}

bool isMenuItemChecked(const MenuItemSpec& item, const AppSettings& settings)
{
    // The type is tested first, so for other items the settings are not read and the answer is
    // false. The read uses the same key and default as performMenuItem, which keeps the mark in
    // step with what a click will switch.
    return item.type == MenuItemSpec::Type::toggle
        && settings.boolValue(QString::fromStdString(item.settingKey), item.settingDefault);
}

} // namespace turnvale
