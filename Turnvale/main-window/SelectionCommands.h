#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TrackMonitorState.h"
#include "Turnvale/timeline-view/TimelineSelection.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace turnvale {

// The selection kept in a session's view state, with its shift-click anchor.
struct SelectionState {
    TimelineSelection selection;
    std::optional<SelectionAnchor> anchor;

    bool operator==(const SelectionState&) const = default;
};

// The selection rules of the main window as pure functions of the state.
namespace SelectionRules {

// The clips of a clip selection; empty for every other kind.
ClipSelectionSet clipsOf(const TimelineSelection& selection);

// A non-empty set selects those clips; an empty set clears a clip selection
// and leaves any other kind alone.
TimelineSelection applyClipSelection(const TimelineSelection& current, const ClipSelectionSet& clips);

// The ranges the mark commands make at playhead `p`.
TimelineTimeSelection markIn(const TimelineSelection& current, const RationalTime& p);
TimelineTimeSelection markOut(const TimelineSelection& current, const RationalTime& p);

// A click on a clip (or on empty canvas when `clip` is absent). None when the
// click changes nothing. `seeks` says whether the playhead moves to the start
// of the new selection afterwards.
struct ClickResult {
    SelectionState state;
    bool seeks = false;
    bool operator==(const ClickResult&) const = default;
};
std::optional<ClickResult> clipClick(const SelectionState& current, const std::optional<TimelineClipSelection>& clip,
    ClipSelectionIntent intent, const TimelineDocument& document);

// A click on a track header; the playhead never moves.
std::optional<SelectionState> headerClick(
    const SelectionState& current, std::int64_t trackID, ClipSelectionIntent intent, const TimelineDocument& document);

// The tracks holding at least one selected clip.
std::set<std::int64_t> selectedTrackIDs(const TimelineSelection& selection, const TimelineDocument& document);

// "2 tracks muted." / "1 track unsoloed."
std::string monitorToggleNotice(bool solo, std::size_t trackCount, bool flagValue);

} // namespace SelectionRules

// What the selection handlers need of the main window. Main thread.
class SelectionHost {
public:
    virtual ~SelectionHost() = default;
    // The document as displayed (user track order applied), or none.
    virtual const TimelineDocument* displayedDocument() = 0;
    // The open session's selection and anchor; none without a session.
    virtual std::optional<SelectionState> selectionState() = 0;
    // Both do nothing without an open session.
    virtual void setSelection(const TimelineSelection& selection) = 0;
    virtual void setSelectionAnchor(const std::optional<SelectionAnchor>& anchor) = 0;
    virtual void setTimeSelectionPreview(const std::optional<TimelineTimeSelection>& preview) = 0;
    virtual RationalTime currentPlayheadPosition() = 0;
    virtual void seekToSelectionStart() = 0;
    virtual const std::vector<TrackMonitorState>& monitorStates() = 0;
    virtual void toggleMute(std::int64_t trackID) = 0;
    virtual void toggleSolo(std::int64_t trackID) = 0;
    virtual std::optional<bool> toggleMonitorFlag(bool solo, const std::set<std::int64_t>& trackIDs) = 0;
    virtual void showStatus(const std::string& text) = 0;
};

// The handlers of the mark, select and mute/solo commands and of the canvas's
// selection callbacks. Main thread.
class SelectionCommands {
public:
    explicit SelectionCommands(SelectionHost& host) : host_(host) {}

    void markIn();
    void markOut();
    void selectAllTracks();
    // kind 0: mute, 1: solo.
    void toggleMonitorOfSelectedTracks(int kind);
    void selectClip(const std::optional<TimelineClipSelection>& clip, ClipSelectionIntent intent);
    void selectTrackHeader(std::int64_t trackID, ClipSelectionIntent intent);
    void selectAllFromCanvas();
    void updateMarqueeSelection(const ClipSelectionSet& clips);
    void applyClipSelection(const ClipSelectionSet& clips);
    void setTimeSelection(const std::optional<TimelineTimeSelection>& range);
    void previewTimeSelection(const std::optional<TimelineTimeSelection>& range);
    void resetSelectionFromRuler();
    void selectMarker(const std::optional<TimelineMarker>& marker);
    void selectBreakpoint(const TimelineBreakpointSelection& breakpoint);
    void toggleTrackMute(std::int64_t trackID);
    void toggleTrackSolo(std::int64_t trackID);

private:
    void writeTimeRange(const TimelineTimeSelection& range);
    SelectionHost& host_;
};

} // namespace turnvale
