/*
 * Tests the menu table as data and as behaviour: titles, order and shortcuts, and what
 * performMenuItem() does for an item. Items are looked up by title and performed with a
 * MenuContext that holds only the services the test needs, and the effect is then read from the
 * command bus, the settings or the context's callbacks. The bus and MainWindowOpener are shared by
 * the whole process, so connections and opener state set by one test must be undone before the
 * next. The last test gathers the shortcuts of the menus and of the views to find clashes.
 */
#include "Turnvale/shell/MenuTable.h"
#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/FileAccess.h"

#include <QKeySequence>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace turnvale {
namespace {

using K = AppCommand::Kind;

// Searches depth first: an item is tested before its children, and its children before the next
// sibling. Returns null when no title matches, which the recursion relies on to carry on with the
// next item.
const MenuItemSpec* findItem(const std::vector<MenuItemSpec>& items, const std::string& title)
{
    for (const MenuItemSpec& item : items) {
        if (item.title == title)
            return &item;
        if (const MenuItemSpec* child = findItem(item.children, title))
            return child;
    }
    return nullptr;
}

// The first match in menu order wins, so a title used twice would hide the later item. An unknown
// title throws, which makes the test fail with that title in the message where a null pointer
// would crash it.
const MenuItemSpec& item(const std::string& title)
{
    for (const MenuSpec& menu : menuTable())
        if (const MenuItemSpec* found = findItem(menu.items, title))
            return *found;
    throw std::runtime_error("no menu item " + title);
}

// Records every command posted on the bus while it lives.
class BusRecorder {
public:
    BusRecorder()
    {
        // Connected without a context object, so the lambda runs directly during the emission.
        // That is why a test may read the list as soon as performMenuItem() returns.
        connection_ = QObject::connect(&AppCommandBus::shared(), &AppCommandBus::appCommand,
                                       [this](const AppCommand& command) { posted.push_back(command); });
    }
    // The bus outlives the recorder and the lambda holds this, so a connection left behind would
    // write into a dead object on the next command.
    ~BusRecorder() { QObject::disconnect(connection_); }
    std::vector<AppCommand> posted;

private:
    QMetaObject::Connection connection_;
};

// The opener is static state. Tests call this first to start from "never shown", and last because
// the function they install captures a local counter by reference.
void resetOpener()
{
    MainWindowOpener::open() = nullptr;
    MainWindowOpener::isMounted() = false;
}

TEST(MenuTable, MenusStandInTheirOrder)
{
    std::vector<std::string> titles;
    for (const MenuSpec& menu : menuTable())
        titles.push_back(menu.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Transport", "Video", "Help"}));
}

TEST(MenuTable, EveryPostingItemPostsItsCommandUnderItsKey)
{
    struct Row {
        const char* title;
        const char* key; // the shown shortcut, "" for none
        AppCommand want;
    };
    // The table ties three things together for each item: its title, its first shortcut and the
    // exact command, including the argument of zoom and video size commands.
    const std::vector<Row> rows{
        {"Export Selected…", "Ctrl+Shift+E", AppCommand::plain(K::exportSelected)},
        {"Play/Stop", "Space", AppCommand::plain(K::togglePlayback)},
        {"Step Back 1 Frame", "Left", AppCommand::plain(K::stepFrameBack)},
        {"Step Forward 1 Frame", "Right", AppCommand::plain(K::stepFrameForward)},
        {"Shuttle Reverse", "J", AppCommand::plain(K::shuttleReverse)},
        {"Shuttle Stop", "K", AppCommand::plain(K::shuttleStop)},
        {"Shuttle Forward", "L", AppCommand::plain(K::shuttleForward)},
        {"Mark In at Playhead", "I", AppCommand::plain(K::markIn)},
        {"Mark Out at Playhead", "O", AppCommand::plain(K::markOut)},
        {"Select All Tracks", "Ctrl+Alt+A", AppCommand::plain(K::selectAllTracks)},
        {"Deselect All", "Esc", AppCommand::plain(K::clearTimeSelection)},
        {"Mute / Unmute Selected Tracks", "Shift+M", AppCommand::plain(K::toggleMuteSelectedTracks)},
        {"Solo / Unsolo Selected Tracks", "Shift+S", AppCommand::plain(K::toggleSoloSelectedTracks)},
        {"Zoom In", "T", AppCommand::plain(K::horizontalZoomIn)},
        {"Zoom Out", "R", AppCommand::plain(K::horizontalZoomOut)},
        {"Zoom Level 1 — Whole Timeline", "", AppCommand::zoomPreset(1)},
        {"Zoom Level 2", "", AppCommand::zoomPreset(2)},
        {"Zoom Level 3", "", AppCommand::zoomPreset(3)},
        {"Zoom Level 4", "", AppCommand::zoomPreset(4)},
        {"Zoom Level 5 — Closest", "", AppCommand::zoomPreset(5)},
        {"Larger Waveforms", "Ctrl+Alt+]", AppCommand::plain(K::waveformZoomIn)},
        {"Smaller Waveforms", "Ctrl+Alt+[", AppCommand::plain(K::waveformZoomOut)},
        {"Reset Track Order", "", AppCommand::plain(K::resetTrackOrder)},
        {"25%", "", AppCommand::setVideoSize(VideoSizeMode::quarter)},
        {"50%", "", AppCommand::setVideoSize(VideoSizeMode::half)},
        {"100%", "", AppCommand::setVideoSize(VideoSizeMode::actual)},
        {"Fit to Screen", "", AppCommand::setVideoSize(VideoSizeMode::fit)},
        {"Full Screen", "", AppCommand::setVideoSize(VideoSizeMode::fullScreen)},
        {"Nudge Video \u2212" "1 Frame", "[", AppCommand::plain(K::nudgeVideoEarlier)},
        {"Nudge Video +1 Frame", "]", AppCommand::plain(K::nudgeVideoLater)},
        {"Reset Video Nudge", "Shift+[", AppCommand::plain(K::resetVideoNudge)},
        {"Toggle Timecode Overlay", "Ctrl+Alt+Shift+T", AppCommand::plain(K::toggleReferenceTCOverlay)},
    };
    // Left empty on purpose: these items must work without a queue, settings or callbacks.
    MenuContext context;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const MenuItemSpec& spec = item(row.title);
        // Only the first chord is compared; an item without any counts as "".
        EXPECT_EQ(spec.shortcuts.empty() ? std::string() : spec.shortcuts.front(), row.key);
        // A new recorder for each row, so the count of one belongs to this item alone.
        BusRecorder bus;
        performMenuItem(spec, context);
        ASSERT_EQ(bus.posted.size(), 1u);
        EXPECT_EQ(bus.posted.front(), row.want);
    }
}

TEST(MenuTable, OpenItemsAskForTheWindowAndPostOneTurnLater)
{
    resetOpener();
    ManualMainQueue queue;
    int opened = 0;
    MenuContext context;
    context.mainQueue = &queue;

    BusRecorder bus;
    // With no open function installed the command is still queued, and reaches the bus only when
    // the queue runs.
    performMenuItem(item("Open AAF..."), context); // before the window ever showed: nothing to open
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(bus.posted.empty());
    queue.runPending();
    ASSERT_EQ(bus.posted.size(), 1u);
    EXPECT_EQ(bus.posted[0], AppCommand::plain(K::openAAF));

    MainWindowOpener::open() = [&] { ++opened; };
    performMenuItem(item("Import Video File…"), context); // window closed: reopened first
    EXPECT_EQ(opened, 1);
    // The one command is still the earlier openAAF; the video command waits for runPending(),
    // although the window was opened at once.
    EXPECT_EQ(bus.posted.size(), 1u);
    queue.runPending();
    EXPECT_EQ(bus.posted.back(), AppCommand::plain(K::openReferenceVideo));

    // Mounted means a window is on screen, so New Window leaves the counter at 1. Once the flag is
    // false again, the same item raises it to 2.
    MainWindowOpener::isMounted() = true;
    performMenuItem(item("New Window"), context); // on screen: no second window
    EXPECT_EQ(opened, 1);
    MainWindowOpener::isMounted() = false;
    performMenuItem(item("New Window"), context);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(bus.posted.size(), 2u); // New Window posts nothing
    resetOpener();
}

TEST(MenuTable, SelectionItemsFollowMenuCommandState)
{
    MenuCommandState state;
    int changes = 0;
    QObject::connect(&state, &MenuCommandState::changed, [&] { ++changes; });
    const auto& exportItem = item("Export Selected…");
    const auto& mute = item("Mute / Unmute Selected Tracks");
    const auto& solo = item("Solo / Unsolo Selected Tracks");
    EXPECT_FALSE(isMenuItemEnabled(exportItem, state));
    EXPECT_FALSE(isMenuItemEnabled(mute, state));
    EXPECT_FALSE(isMenuItemEnabled(solo, state));
    EXPECT_TRUE(isMenuItemEnabled(item("Play/Stop"), state));
    // Setting the same value twice emits changed only once, so listeners are not woken for
    // nothing.
    state.setHasSelectedClips(true);
    state.setHasSelectedClips(true);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(isMenuItemEnabled(mute, state));
    EXPECT_TRUE(isMenuItemEnabled(solo, state));
    // Selected clips are enough for mute and solo, but export waits for its own flag as well.
    EXPECT_FALSE(isMenuItemEnabled(exportItem, state));
    state.setCanExportSelection(true);
    EXPECT_TRUE(isMenuItemEnabled(exportItem, state));
}

TEST(MenuTable, EditStartsWithUndoRedoAndTheClipboardItems)
{
    // Index 1 is Edit, which relies on the menu order tested above.
    const std::vector<MenuItemSpec>& edit = menuTable()[1].items;
    struct Row {
        const char* title; // "" for a separator
        std::vector<std::string> keys;
    };
    const std::vector<Row> rows{
        {"Undo", {"Ctrl+Z"}},
        {"Redo", {"Ctrl+Shift+Z", "Ctrl+Y"}},
        {"", {}},
        {"Cut", {"Ctrl+X"}},
        {"Copy", {"Ctrl+C"}},
        {"Paste", {"Ctrl+V"}},
        {"Select All", {"Ctrl+A"}},
        {"", {}},
        {"Mark In at Playhead", {"I"}},
    };
    // The rows describe only the start of the menu, so it may be longer. The check must stop the
    // test if it is shorter, since the loop indexes by row.
    ASSERT_GE(edit.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(edit[i].title, rows[i].title);
        // Both sides must agree: a row with an empty title has to be a separator, and a row with a
        // title must not be one.
        EXPECT_EQ(edit[i].type == MenuItemSpec::Type::separator, std::string(rows[i].title).empty());
        // The whole list is compared, in order, so Redo must carry Ctrl+Shift+Z first and Ctrl+Y
        // second.
        EXPECT_EQ(edit[i].shortcuts, rows[i].keys);
    }
}

TEST(MenuTable, UndoAndRedoNameTheMoveAndAskTheMainView)
{
    MenuCommandState state;
    const auto& undo = item("Undo");
    const auto& redo = item("Redo");
    EXPECT_FALSE(isMenuItemEnabled(undo, state));
    EXPECT_FALSE(isMenuItemEnabled(redo, state));
    EXPECT_EQ(menuItemTitle(undo, state), "Undo");
    int changes = 0;
    QObject::connect(&state, &MenuCommandState::changed, [&] { ++changes; });
    // The first name is for undo, the second for redo, and nullopt means there is nothing to undo
    // or redo. The repeated call changes nothing and emits nothing.
    state.setUndoActionNames(std::string("Reorder Tracks"), std::nullopt);
    state.setUndoActionNames(std::string("Reorder Tracks"), std::nullopt);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(isMenuItemEnabled(undo, state));
    EXPECT_EQ(menuItemTitle(undo, state), "Undo Reorder Tracks");
    EXPECT_FALSE(isMenuItemEnabled(redo, state));
    EXPECT_EQ(menuItemTitle(redo, state), "Redo");
    // The names swap sides: redo now has one to append, giving "Redo Reset Track Order".
    state.setUndoActionNames(std::nullopt, std::string("Reset Track Order"));
    EXPECT_EQ(menuItemTitle(redo, state), "Redo Reset Track Order");
    EXPECT_EQ(menuItemTitle(item("Copy"), state), "Copy");

    std::vector<std::string> asked;
    // Passing state as the context ties the connection to its lifetime, so the lambda is gone from
    // the shared bus when the test ends.
    QObject::connect(&AppCommandBus::shared(), &AppCommandBus::undoRequested, &state, [&] { asked.push_back("undo"); });
    QObject::connect(&AppCommandBus::shared(), &AppCommandBus::redoRequested, &state, [&] { asked.push_back("redo"); });
    BusRecorder bus;
    performMenuItem(undo, {});
    performMenuItem(redo, {});
    EXPECT_EQ(asked, (std::vector<std::string>{"undo", "redo"}));
    // Undo and redo travel by signals of their own, so the recorder, which listens for appCommand,
    // stays empty.
    EXPECT_TRUE(bus.posted.empty());
}

TEST(MenuTable, ClipboardItemsActOnTheFocusedFieldAndSelectAllFallsToTheTimeline)
{
    std::vector<FieldEdit> made;
    bool fieldHasFocus = true;
    MenuContext context;
    // Cut is refused even with a focused field, which shows that each item is asked about its own
    // edit.
    context.canEditFocusedField = [&](FieldEdit edit) { return fieldHasFocus && edit != FieldEdit::cut; };
    // The result tells whether a field took the edit. False lets Select All pass on to the
    // timeline.
    context.editFocusedField = [&](FieldEdit edit) {
        if (fieldHasFocus)
            made.push_back(edit);
        return fieldHasFocus;
    };
    MenuCommandState state;
    int timelineSelectAll = 0;
    QObject::connect(
        &AppCommandBus::shared(), &AppCommandBus::selectAllRequested, &state, [&] { ++timelineSelectAll; });

    EXPECT_FALSE(isMenuItemEnabled(item("Cut"), state, context));
    EXPECT_TRUE(isMenuItemEnabled(item("Copy"), state, context));
    EXPECT_TRUE(isMenuItemEnabled(item("Paste"), state, context));
    // Cut is performed although it is disabled: performMenuItem() does not ask whether an item is
    // enabled, so that is up to its caller.
    for (const char* title : {"Cut", "Copy", "Paste", "Select All"}) performMenuItem(item(title), context);
    EXPECT_EQ(made, (std::vector<FieldEdit>{FieldEdit::cut, FieldEdit::copy, FieldEdit::paste, FieldEdit::selectAll}));
    // The field took Select All, so the timeline must not hear of it as well.
    EXPECT_EQ(timelineSelectAll, 0);

    fieldHasFocus = false;
    EXPECT_FALSE(isMenuItemEnabled(item("Copy"), state, context));
    // Select All stays enabled without a field because the timeline can still answer it; Copy has
    // no such fallback.
    EXPECT_TRUE(isMenuItemEnabled(item("Select All"), state, context));
    performMenuItem(item("Copy"), context);
    performMenuItem(item("Select All"), context);
    // Still the four edits from before: Copy without a focused field does nothing.
    EXPECT_EQ(made.size(), 4u);
    EXPECT_EQ(timelineSelectAll, 1);
    // Without a field service at all (no widgets), Select All is still the timeline's.
    performMenuItem(item("Select All"), {});
    EXPECT_EQ(timelineSelectAll, 2);
}

TEST(MenuTable, TogglesFlipTheirSettingAndPostNothing)
{
    QTemporaryDir dir;
    // A new file in a temporary directory holds no stored values, so each toggle starts from its
    // default and the user's own settings are left alone.
    AppSettings settings(dir.filePath("settings.ini"));
    MenuContext context;
    context.settings = &settings;
    struct Row {
        const char* title;
        const char* key;
        bool defaultValue;
    };
    const std::vector<Row> rows{
        {"Loop Playback", "TurnvaleLoopPlayback", false},
        {"Waveforms Follow Clip Gain", "TurnvaleWaveformsFollowClipGain", true},
        {"Center Playhead During Playback", "TurnvaleCenterPlayheadDuringPlayback", false},
        {"Show Volume Automation Lanes", "TurnvaleShowAutomationLanes", false},
        {"Snap to Clip Boundary", "TurnvaleSnapToClipBoundary", false},
        {"Show Clip Gain Info", "TurnvaleShowClipGainInfo", true},
        {"Play Rendered Effects", "TurnvalePlayRenderedEffects", true},
        {"Show Inspector", "TurnvaleShowInspector", false},
    };
    std::vector<QString> changed;
    QObject::connect(&settings, &AppSettings::changed, [&](const QString& key) { changed.push_back(key); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const MenuItemSpec& spec = item(row.title);
        EXPECT_EQ(spec.settingKey, row.key);
        // Nothing has been stored for the key yet, so the check mark shows the default.
        EXPECT_EQ(isMenuItemChecked(spec, settings), row.defaultValue);
        BusRecorder bus;
        performMenuItem(spec, context);
        EXPECT_TRUE(bus.posted.empty());
        // Reading with the old default proves the value was written: had the toggle stored
        // nothing, the default would come back and the comparison would fail.
        EXPECT_EQ(settings.boolValue(row.key, row.defaultValue), !row.defaultValue);
        EXPECT_EQ(isMenuItemChecked(spec, settings), !row.defaultValue);
        ASSERT_FALSE(changed.empty());
        EXPECT_EQ(changed.back(), QString(row.key));
    }
}

TEST(MenuTable, ShellItemsCallTheShellDirectly)
{
    std::vector<std::string> calls;
    MenuContext context;
    // A missing topic is recorded as "-", so "help:-" means the help window was opened without
    // asking for a certain topic.
    context.showHelp = [&](std::optional<std::string> topic) { calls.push_back("help:" + topic.value_or("-")); };
    context.showAcknowledgements = [&] { calls.push_back("acknowledgements"); };
    context.openProductPage = [&] { calls.push_back("product"); };
    context.sendSupportMail = [&] { calls.push_back("mail"); };
    context.quit = [&] { calls.push_back("quit"); };
    BusRecorder bus;
    for (const char* title : {"Turnvale Help", "Keyboard Shortcuts", "Supported Formats & Limitations", "Getting Support",
                              "Email Support…", "Check for Updates…", "Acknowledgements…", "Quit"})
        performMenuItem(item(title), context);
    // One vector holds the calls in order, so this also shows that each item makes a single call
    // and to the right callback.
    EXPECT_EQ(calls, (std::vector<std::string>{"help:-", "help:shortcuts", "help:formats", "help:support", "mail",
                                               "product", "acknowledgements", "quit"}));
    EXPECT_TRUE(bus.posted.empty());
}

// Walks items and their children into one map shared by all menus. The same chord on two items is
// a collision only when their titles differ, so a title repeated elsewhere may keep its key.
void collectShortcuts(const std::vector<MenuItemSpec>& items, std::map<QKeySequence, std::string>& seen,
                      std::vector<std::string>& collisions)
{
    for (const MenuItemSpec& spec : items) {
        for (const std::string& text : spec.shortcuts) {
            // Keys are compared as parsed sequences, not as text, so two spellings of one chord
            // still collide.
            const QKeySequence sequence = QKeySequence::fromString(QString::fromStdString(text), QKeySequence::PortableText);
            EXPECT_FALSE(sequence.isEmpty()) << text;
            // One chord per string: a sequence of several key presses would not fit this
            // comparison.
            EXPECT_EQ(sequence.count(), 1) << text;
            // emplace() does not overwrite, so on a clash the iterator names the item that had the
            // key first.
            const auto [it, inserted] = seen.emplace(sequence, spec.title);
            if (!inserted && it->second != spec.title)
                collisions.push_back(text + ": " + it->second + " / " + spec.title);
        }
        collectShortcuts(spec.children, seen, collisions);
    }
}

TEST(MenuTable, NoShortcutCollidesAfterTheKeyMapping)
{
    std::map<QKeySequence, std::string> seen;
    std::vector<std::string> collisions;
    for (const MenuSpec& menu : menuTable())
        collectShortcuts(menu.items, seen, collisions);
    for (const ViewShortcut& key : viewHandledShortcuts()) {
        const QKeySequence sequence = QKeySequence::fromString(QString::fromStdString(key.keys), QKeySequence::PortableText);
        ASSERT_FALSE(sequence.isEmpty()) << key.keys;
        // View keys have no exception for equal titles: any chord already in the map is reported,
        // along with its first owner.
        if (!seen.emplace(sequence, key.action).second)
            collisions.push_back(key.keys + ": " + seen[sequence] + " / " + key.action);
    }
    EXPECT_TRUE(collisions.empty()) << ::testing::PrintToString(collisions);
    // No Super (Meta) key anywhere.
    for (const auto& [sequence, title] : seen)
        EXPECT_FALSE(sequence[0].keyboardModifiers() & Qt::MetaModifier) << title;
}

} // namespace
} // namespace turnvale
