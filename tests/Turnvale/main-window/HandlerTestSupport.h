/*
 * Stands in for the main window in tests of the selection and counter handlers. FakeDeckHost
 * answers the handlers from public fields that a test fills in beforehand, and writes their calls
 * back to fields the test reads afterwards. The selection and its anchor live in one
 * SelectionState, which exists for the handlers only while hasSession is true. withGermanLocale is
 * separate: it runs a piece of a test under another locale and then puts the old one back.
 */
#pragma once

#include "Turnvale/main-window/DeckBinding.h"
#include "Turnvale/main-window/SelectionCommands.h"
#include "Turnvale/timeline-model/TrackMonitorState.h"
#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <clocale>
#include <locale>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace turnvale::testing_handlers {

using testing_views::clipAt;
using testing_views::documentWithTracks;
using testing_views::secs;

// The main window as the selection and counter handlers see it: plain
// state, with every seek recorded.
class FakeDeckHost : public DeckHost {
public:
    std::optional<TimelineDocument> document;
    // When false, selectionState returns nothing and changes to the selection or anchor are
    // dropped. The preview and the playhead work regardless.
    bool hasSession = true;
    SelectionState state;
    std::optional<TimelineTimeSelection> preview;
    RationalTime playhead;
    std::vector<RationalTime> seeksToSelectionStart;
    std::vector<RationalTime> seeksIfOutside;
    std::vector<TrackMonitorState> monitors;
    std::vector<std::string> statuses;
    // Single toggles are just recorded and leave monitors unchanged; toggleMonitorFlag is the one
    // that applies its change.
    std::vector<std::int64_t> muteToggles;
    std::vector<std::int64_t> soloToggles;

    const TimelineDocument* displayedDocument() override { return document ? &*document : nullptr; }
    std::optional<SelectionState> selectionState() override
    {
        if (!hasSession)
            return std::nullopt;
        return state;
    }
    void setSelection(const TimelineSelection& selection) override
    {
        if (hasSession)
            state.selection = selection;
    }
    void setSelectionAnchor(const std::optional<SelectionAnchor>& anchor) override
    {
        if (hasSession)
            state.anchor = anchor;
    }
    void setTimeSelectionPreview(const std::optional<TimelineTimeSelection>& range) override { preview = range; }
    RationalTime currentPlayheadPosition() override { return playhead; }
    // Moves the playhead to the start of the selected clips or time range.
    void seekToSelectionStart() override
    {
        if (!document)
            return;
        // Stays empty for a marker, for no selection, and for clips that have no span in the
        // document. The playhead then stays put and no seek is recorded.
        std::optional<RationalTime> start;
        if (const auto* range = std::get_if<TimelineTimeSelection>(&state.selection.value))
            start = range->start;
        else if (const auto* clips = std::get_if<ClipSelectionSet>(&state.selection.value)) {
            if (const auto span = timeSpanOfClips(*clips, *document))
                start = span->start;
        }
        if (start) {
            playhead = *start;
            seeksToSelectionStart.push_back(*start);
        }
    }
    void seekTimelineIfOutside(const RationalTime& position) override
    {
        // Moves and records on every call, wherever the playhead was, so a test sees each request.
        playhead = position;
        seeksIfOutside.push_back(position);
    }
    const std::vector<TrackMonitorState>& monitorStates() override { return monitors; }
    void toggleMute(std::int64_t trackID) override { muteToggles.push_back(trackID); }
    void toggleSolo(std::int64_t trackID) override { soloToggles.push_back(trackID); }
    std::optional<bool> toggleMonitorFlag(bool solo, const std::set<std::int64_t>& trackIDs) override
    {
        const auto flag = solo ? TrackMonitorState::Flag::solo : TrackMonitorState::Flag::mute;
        // One target value is worked out for all the given tracks together, so they end up alike.
        // Without a target nothing changes and the caller gets no value.
        const auto value = TrackMonitorState::resolveToggleTarget(flag, trackIDs, monitors);
        if (value)
            monitors = TrackMonitorState::applyToggle(flag, *value, trackIDs, monitors);
        return value;
    }
    void showStatus(const std::string& text) override { statuses.push_back(text); }
};

// Runs `body` with the process locale (C and C++) set to German, where the
// decimal separator is a comma, when the system has that locale; else as is.
template <typename Body>
void withGermanLocale(Body body)
{
    // Copied into a string because setlocale returns a pointer to storage that later calls may
    // overwrite.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    // A failed call leaves the locale as it was, so there is nothing to restore. Testing here also
    // avoids std::locale below, which throws for a name the system does not know.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        body();
        return;
    }
    const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
    body();
    std::locale::global(previous);
    // Comes last because setting the global C++ locale may set the C locale too, and this puts
    // back exactly what was there at the start.
    std::setlocale(LC_ALL, previousC.c_str());
}

} // namespace turnvale::testing_handlers
