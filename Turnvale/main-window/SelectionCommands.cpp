/*
 * Turns clicks, mark commands and canvas callbacks into a new selection and writes it back through
 * the host. The rules are pure functions that take the current state and return the next one. The
 * command methods read the document and state from the host, call a rule, then write the anchor
 * and selection. A seek comes last, because it goes to the start of the selection just stored.
 * Most handlers return early when there is no document or session.
 */
#include "Turnvale/main-window/SelectionCommands.h"

#include <fmt/format.h>

#include <variant>

namespace turnvale {

namespace SelectionRules {

ClipSelectionSet clipsOf(const TimelineSelection& selection)
{
    if (const auto* clips = std::get_if<ClipSelectionSet>(&selection.value))
        return *clips;
    return {};
}

// Clip handlers pass their result through here, so emptying the clip set cannot wipe out a time
// range, marker or breakpoint that is selected instead.
TimelineSelection applyClipSelection(const TimelineSelection& current, const ClipSelectionSet& clips)
{
    if (!clips.empty())
        return TimelineSelection::ofClips(clips);
    if (std::holds_alternative<ClipSelectionSet>(current.value))
        return TimelineSelection::none();
    return current;
}

TimelineTimeSelection markIn(const TimelineSelection& current, const RationalTime& p)
{
    const auto* range = std::get_if<TimelineTimeSelection>(&current.value);
    // A zero-length range is only an earlier mark, so a new mark in replaces it and does not
    // stretch a range from it.
    if (range == nullptr || range->start == range->end)
        return {p, p};
    const RationalTime end = range->end;
    // The ends are swapped when the playhead is past the old end, keeping start <= end. With a
    // range of 10 to 20, a mark at 5 gives 5 to 20 and a mark at 25 gives 20 to 25.
    return p <= end ? TimelineTimeSelection{p, end} : TimelineTimeSelection{end, p};
}

TimelineTimeSelection markOut(const TimelineSelection& current, const RationalTime& p)
{
    const auto* range = std::get_if<TimelineTimeSelection>(&current.value);
    // Unlike mark in, a zero-length range counts here: mark in at 10 leaves 10 to 10, and mark out
    // at 15 then gives 10 to 15. Marking out at 4 swaps the ends and gives 4 to 10.
    if (range == nullptr)
        return {p, p};
    const RationalTime start = range->start;
    return start <= p ? TimelineTimeSelection{start, p} : TimelineTimeSelection{p, start};
}

std::optional<ClickResult> clipClick(const SelectionState& current, const std::optional<TimelineClipSelection>& clip,
    ClipSelectionIntent intent, const TimelineDocument& document)
{
    if (!clip) {
        // With a modifier intent, a click on empty canvas leaves both the selection and the anchor
        // as they were.
        if (intent != ClipSelectionIntent::replace)
            return std::nullopt;
        TimelineSelection selection = current.selection;
        // Markers and breakpoints are cleared here because applyClipSelection with an empty set
        // clears clips only. A time range passes through both steps and survives the click; the
        // anchor is dropped either way.
        if (std::holds_alternative<SelectedMarker>(selection.value)
            || std::holds_alternative<TimelineBreakpointSelection>(selection.value))
            selection = TimelineSelection::none();
        return ClickResult{{applyClipSelection(selection, {}), std::nullopt}, false};
    }

    const ClipSelectionSet currentClips = clipsOf(current.selection);
    const SelectionAnchor clickedAnchor{clip->trackID, *clip};
    ClipSelectionSet next;
    std::optional<SelectionAnchor> anchor = current.anchor;
    switch (intent) {
    case ClipSelectionIntent::replace:
        next = {*clip};
        anchor = clickedAnchor;
        break;
    case ClipSelectionIntent::toggle:
        next = currentClips;
        // erase returns 0 when the clip was not in the set, which is the case where the toggle has
        // to add it.
        if (next.erase(*clip) == 0)
            next.insert(*clip);
        anchor = clickedAnchor;
        break;
    case ClipSelectionIntent::extend:
        // The anchor may be missing or may name a track without a clip. There is then nothing to
        // extend from, so the click acts like a plain replace.
        if (!current.anchor || !current.anchor->clip) {
            next = {*clip};
            anchor = clickedAnchor;
        } else {
            // The anchor stays put here, so a later extend measures from the same clip again. The
            // new range replaces the old set, which lets the selection shrink as well as grow.
            const TimelineClipSelection& from = *current.anchor->clip;
            next = ClipSelectionResolver::rangeBetween(from.trackID, from.clipID, clip->trackID, clip->clipID, document);
            // When the resolver finds no range between the two clips, the clicked clip is selected
            // alone.
            if (next.empty())
                next = {*clip};
        }
        break;
    case ClipSelectionIntent::subtract:
        next = currentClips;
        // Erasing a clip that is not selected is harmless, and the anchor is left as it was.
        next.erase(*clip);
        break;
    }
    // An emptied set clears a clip selection and leaves nothing to seek to.
    return ClickResult{{applyClipSelection(current.selection, next), anchor}, !next.empty()};
}

std::optional<SelectionState> headerClick(
    const SelectionState& current, std::int64_t trackID, ClipSelectionIntent intent, const TimelineDocument& document)
{
    // The resolver decides both the clips and the anchor. Its clips still go through
    // applyClipSelection, so an empty outcome leaves a non-clip selection in place.
    const ClipSelectionOutcome outcome = ClipSelectionResolver::resolveHeaderClick(
        intent, trackID, clipsOf(current.selection), current.anchor, document);
    return SelectionState{applyClipSelection(current.selection, outcome.selection), outcome.anchor};
}

std::set<std::int64_t> selectedTrackIDs(const TimelineSelection& selection, const TimelineDocument& document)
{
    std::set<std::int64_t> ids;
    for (const auto& [trackID, state] : ClipSelectionResolver::trackSelectionStates(clipsOf(selection), document))
        ids.insert(trackID);
    return ids;
}

// The flag is the state after the toggle: solo with 3 tracks and true reads "3 tracks soloed."
std::string monitorToggleNotice(bool solo, std::size_t trackCount, bool flagValue)
{
    const char* verb = solo ? (flagValue ? "soloed" : "unsoloed") : (flagValue ? "muted" : "unmuted");
    return fmt::format("{}{} {}.", trackCount, trackCount == 1 ? " track" : " tracks", verb);
}

} // namespace SelectionRules

void SelectionCommands::writeTimeRange(const TimelineTimeSelection& range)
{
    host_.setSelection(TimelineSelection::ofTimeRange(range));
    host_.seekToSelectionStart();
}

void SelectionCommands::markIn()
{
    const auto state = host_.selectionState();
    if (host_.displayedDocument() == nullptr || !state)
        return;
    writeTimeRange(SelectionRules::markIn(state->selection, host_.currentPlayheadPosition()));
}

void SelectionCommands::markOut()
{
    const auto state = host_.selectionState();
    if (host_.displayedDocument() == nullptr || !state)
        return;
    writeTimeRange(SelectionRules::markOut(state->selection, host_.currentPlayheadPosition()));
}

void SelectionCommands::selectAllTracks()
{
    const TimelineDocument* document = host_.displayedDocument();
    if (document == nullptr)
        return;
    const ClipSelectionSet all = ClipSelectionResolver::allClips(*document);
    if (all.empty())
        return;
    // Selecting everything leaves no single clip to extend from, so the old anchor is dropped.
    host_.setSelectionAnchor(std::nullopt);
    applyClipSelection(all);
}

void SelectionCommands::toggleMonitorOfSelectedTracks(int kind)
{
    const TimelineDocument* document = host_.displayedDocument();
    const auto state = host_.selectionState();
    if (document == nullptr || !state)
        return;
    const std::set<std::int64_t> tracks = SelectionRules::selectedTrackIDs(state->selection, *document);
    if (tracks.empty())
        return;
    // Any kind other than 1 is handled as mute.
    const bool solo = kind == 1;
    // One call covers the whole set and returns a single value for the notice; with no value,
    // nothing is shown.
    const std::optional<bool> value = host_.toggleMonitorFlag(solo, tracks);
    if (!value)
        return;
    host_.showStatus(SelectionRules::monitorToggleNotice(solo, tracks.size(), *value));
}

void SelectionCommands::selectClip(const std::optional<TimelineClipSelection>& clip, ClipSelectionIntent intent)
{
    const TimelineDocument* document = host_.displayedDocument();
    const auto state = host_.selectionState();
    if (document == nullptr || !state)
        return;
    const auto result = SelectionRules::clipClick(*state, clip, intent, *document);
    if (!result)
        return;
    host_.setSelectionAnchor(result->state.anchor);
    host_.setSelection(result->state.selection);
    if (result->seeks)
        host_.seekToSelectionStart();
}

void SelectionCommands::selectTrackHeader(std::int64_t trackID, ClipSelectionIntent intent)
{
    const TimelineDocument* document = host_.displayedDocument();
    const auto state = host_.selectionState();
    if (document == nullptr || !state)
        return;
    const auto next = SelectionRules::headerClick(*state, trackID, intent, *document);
    if (!next)
        return;
    host_.setSelectionAnchor(next->anchor);
    host_.setSelection(next->selection);
}

void SelectionCommands::selectAllFromCanvas()
{
    const TimelineDocument* document = host_.displayedDocument();
    const auto state = host_.selectionState();
    if (document == nullptr || !state)
        return;
    // Grows the selection from the selected clips to their tracks. The anchor is not touched.
    const ClipSelectionSet expanded =
        ClipSelectionResolver::expandToTracks(SelectionRules::clipsOf(state->selection), *document);
    if (!expanded.empty())
        applyClipSelection(expanded);
}

void SelectionCommands::updateMarqueeSelection(const ClipSelectionSet& clips)
{
    applyClipSelection(clips);
}

void SelectionCommands::applyClipSelection(const ClipSelectionSet& clips)
{
    const auto state = host_.selectionState();
    if (!state)
        return;
    const TimelineSelection next = SelectionRules::applyClipSelection(state->selection, clips);
    // An unchanged result is not written back, so repeated marquee updates with the same clips
    // cause no further writes.
    if (!(next == state->selection))
        host_.setSelection(next);
}

// No range clears the selection only if it is a time range, so other kinds survive. The seek
// follows in either case, as long as a document is displayed.
void SelectionCommands::setTimeSelection(const std::optional<TimelineTimeSelection>& range)
{
    const auto state = host_.selectionState();
    if (range) {
        host_.setSelection(TimelineSelection::ofTimeRange(*range));
    } else if (state && std::holds_alternative<TimelineTimeSelection>(state->selection.value)) {
        host_.setSelection(TimelineSelection::none());
    }
    if (host_.displayedDocument() != nullptr)
        host_.seekToSelectionStart();
}

void SelectionCommands::previewTimeSelection(const std::optional<TimelineTimeSelection>& range)
{
    host_.setTimeSelectionPreview(range);
}

void SelectionCommands::resetSelectionFromRuler()
{
    host_.setSelection(TimelineSelection::none());
    host_.setSelectionAnchor(std::nullopt);
}

// No marker means deselect, which applies only while a marker is the current selection.
void SelectionCommands::selectMarker(const std::optional<TimelineMarker>& marker)
{
    if (marker) {
        host_.setSelection(TimelineSelection::ofMarker(marker->id));
        return;
    }
    const auto state = host_.selectionState();
    if (state && std::holds_alternative<SelectedMarker>(state->selection.value))
        host_.setSelection(TimelineSelection::none());
}

void SelectionCommands::selectBreakpoint(const TimelineBreakpointSelection& breakpoint)
{
    host_.setSelection(TimelineSelection::ofBreakpoint(breakpoint));
}

void SelectionCommands::toggleTrackMute(std::int64_t trackID)
{
    // An ID without a monitor state is ignored. The loop returns straight after the toggle and
    // does not go on through a list the host may have changed.
    for (const TrackMonitorState& state : host_.monitorStates()) {
        if (state.id == trackID) {
            host_.toggleMute(trackID);
            return;
        }
    }
}

void SelectionCommands::toggleTrackSolo(std::int64_t trackID)
{
    // Same lookup and early return as for mute.
    for (const TrackMonitorState& state : host_.monitorStates()) {
        if (state.id == trackID) {
            host_.toggleSolo(trackID);
            return;
        }
    }
}

} // namespace turnvale
