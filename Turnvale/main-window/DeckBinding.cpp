/*
 * Converts timeline times to counter text and typed text back to times, then applies typed entries
 * to the selection and playhead. The text functions fall back to seconds or clock time when the
 * document is null or has no timecode. A typed position is parsed, resolved by the document and
 * clamped, while a typed length is parsed and added to a base. CounterCommits then either clears
 * the selection and seeks, or selects an ordered range and seeks to its start. An entry that fails
 * to parse or resolve changes nothing in the host.
 */
#include "Turnvale/main-window/DeckBinding.h"

#include "Turnvale/playback/MeterTaps.h"
#include "Turnvale/timeline-view/PositionTimecodeText.h"

#include <fmt/format.h>

#include <variant>

namespace turnvale {

namespace DeckTexts {

namespace {

// The result points into the document, so it must not outlive it.
const TimelineTimecode* usableTimecode(const TimelineDocument* document)
{
    if (document == nullptr || !document->timecode)
        return nullptr;
    return &*document->timecode;
}

RationalTime originOf(const TimelineDocument* document)
{
    if (document == nullptr)
        return RationalTime::zero;
    return document->compositionStart.value_or(RationalTime::zero);
}

} // namespace

MainCounterDescriptor mainCounterDescriptor(const TimelineDocument* document)
{
    const TimelineTimecode* tc = usableTimecode(document);
    if (tc == nullptr)
        return {MainCounterMode::elapsedFallback(), "Elapsed", std::nullopt};
    std::string label = frameRateLabel(tc->fps, tc->editRate);
    // Drop frame is marked whenever set, but its absence only at 30 or 60 fps over 1001:
    // 30000/1001 gets NDF, while 24000/1001 or plain 30 gets no suffix.
    if (tc->isDropFrame)
        label += " DF";
    else if (tc->editRate && tc->editRate->denominator == 1001 && (tc->fps == 30 || tc->fps == 60))
        label += " NDF";
    return {MainCounterMode::timecode(label), "TC", label};
}

std::string timecodeText(const RationalTime& time, const TimelineTimecode& timecode)
{
    // usableTimecode checks only that a timecode is present, so a rate below 1 can get this far
    // and is stopped before the formatter.
    if (timecode.fps < 1)
        return noTimecodeText;
    return positionTimecodeText(time, timecode);
}

std::string mainCounterText(
    const RationalTime& position, const MainCounterDescriptor& descriptor, const TimelineDocument* document)
{
    const TimelineTimecode* tc = usableTimecode(document);
    // Descriptor and document are passed separately and may disagree, so the timecode is tested
    // too before it is dereferenced below.
    if (descriptor.mode.kind == MainCounterMode::Kind::elapsedFallback || tc == nullptr)
        return formatClockTime(position);
    return timecodeText(position + originOf(document), *tc);
}

std::array<std::string, 3> selectionTexts(const RationalTime& start, const RationalTime& end,
    const RationalTime& length, const TimelineDocument* document)
{
    const TimelineTimecode* tc = usableTimecode(document);
    if (tc == nullptr)
        return {start.secondsText(3) + "s", end.secondsText(3) + "s", length.secondsText(3) + "s"};
    const RationalTime origin = originOf(document);
    // Start and end are positions and get the origin, but the length is a duration and does not.
    // With an origin of one hour at 25 fps, 10 s to 15 s reads 01:00:10:00, 01:00:15:00 and
    // 00:00:05:00.
    return {timecodeText(start + origin, *tc), timecodeText(end + origin, *tc), timecodeText(length, *tc)};
}

std::array<std::string, 3> counterTexts(const RationalTime& p, const std::optional<TimelineTimeSelection>& preview,
    const TimelineSelection* selection, const TimelineDocument* document, const ClipsSpan& clipsSpan)
{
    if (preview)
        return selectionTexts(preview->start, preview->end, preview->end - preview->start, document);
    std::optional<TimelineTimeSelection> span;
    if (document != nullptr && selection != nullptr) {
        if (const auto* clips = std::get_if<ClipSelectionSet>(&selection->value))
            span = clipsSpan ? clipsSpan(*clips) : timeSpanOfClips(*clips, *document);
        else if (const auto* range = std::get_if<TimelineTimeSelection>(&selection->value))
            span = *range;
    }
    if (span)
        return selectionTexts(span->start, span->end, span->end - span->start, document);
    // Reached also when the selected clips yield no span; the length is then zero.
    return selectionTexts(p, p, RationalTime::zero, document);
}

std::string subCounterText(const RationalTime& p, SubCounterMode mode, std::int64_t sampleRate)
{
    if (mode == SubCounterMode::samples)
        return formatSampleCount(p, sampleRate);
    return formatClockTime(p);
}

std::string timecodeOrSecondsText(const std::optional<TimelineTimecode>& timecode, double seconds)
{
    if (!timecode)
        return fmt::format("{:.3f}", seconds);
    return timecodeText(RationalTime::fromSeconds(seconds), *timecode);
}

std::string spotTimecodeText(const RationalTime& origin, const TimelineTimecode& timecode, double seconds)
{
    const RationalTime reduced(origin.numerator(), origin.denominator());
    return timecodeText(reduced + RationalTime::fromSeconds(seconds), timecode);
}

std::optional<RationalTime> parseTypedTime(const std::string& text, const TimelineDocument* document)
{
    const TimelineTimecode* tc = usableTimecode(document);
    // Without a timecode nothing parses, so the commit handlers below leave selection and playhead
    // alone.
    if (tc == nullptr)
        return std::nullopt;
    return parseCounterEntry(text, tc->fps, tc->isDropFrame, tc->editRate);
}

RationalTime clampToTimeline(const RationalTime& time, const TimelineDocument* document)
{
    // Without a document or a duration there is no upper limit. With a duration of 60 s, -2 s
    // becomes 0 and 75 s becomes 60 s.
    RationalTime t = time < RationalTime::zero ? RationalTime::zero : time;
    if (document != nullptr && document->timelineDuration && *document->timelineDuration < t)
        t = *document->timelineDuration;
    return t;
}

std::optional<RationalTime> resolveTypedPosition(const RationalTime& time, const TimelineDocument* document)
{
    if (document == nullptr)
        return clampToTimeline(time, nullptr);
    // The document may refuse the time, which ends the commit; a position it does return is still
    // clamped, so callers get one within the timeline.
    const auto position = document->resolvePosition(time);
    if (!position)
        return std::nullopt;
    return clampToTimeline(*position, document);
}

std::optional<std::string> displayedFileName(
    const TimelineDocument* document, const std::optional<std::filesystem::path>& sessionSourcePath)
{
    if (document != nullptr && document->fileURL)
        return document->fileURL->filename().string();
    if (sessionSourcePath)
        return sessionSourcePath->filename().string();
    return std::nullopt;
}

} // namespace DeckTexts

std::pair<float, float> drainMasterMeter(MeterTaps& taps)
{
    const auto peaks = taps.drainMaster();
    return {peaks[0], peaks[1]};
}

std::optional<RationalTime> CounterCommits::typedPosition(const std::string& text)
{
    const TimelineDocument* document = host_.displayedDocument();
    if (document == nullptr)
        return std::nullopt;
    const auto typed = DeckTexts::parseTypedTime(text, document);
    if (!typed)
        return std::nullopt;
    return DeckTexts::resolveTypedPosition(*typed, document);
}

std::optional<TimelineTimeSelection> CounterCommits::currentRange()
{
    const auto state = host_.selectionState();
    if (!state)
        return std::nullopt;
    const auto* range = std::get_if<TimelineTimeSelection>(&state->selection.value);
    // An empty range counts as none, so the handlers fall back to a jump or to the playhead.
    if (range == nullptr || range->start == range->end)
        return std::nullopt;
    return *range;
}

void CounterCommits::jumpClearingSelection(const RationalTime& position)
{
    host_.setSelection(TimelineSelection::none());
    host_.setSelectionAnchor(std::nullopt);
    host_.seekTimelineIfOutside(position);
}

void CounterCommits::selectRange(const TimelineTimeSelection& range)
{
    // Callers pass the range already ordered. It is set before the seek, which takes no position
    // and relies on the host's selection.
    host_.setSelection(TimelineSelection::ofTimeRange(range));
    host_.seekToSelectionStart();
}

void CounterCommits::commitMainCounter(const std::string& text)
{
    if (const auto q = typedPosition(text))
        jumpClearingSelection(*q);
}

void CounterCommits::commitSelectionStart(const std::string& text)
{
    const auto q = typedPosition(text);
    if (!q)
        return;
    const auto range = currentRange();
    // With no range there is no end to keep, so the entry acts like one in the main counter.
    if (!range) {
        jumpClearingSelection(*q);
        return;
    }
    const RationalTime e = range->end;
    // An entry past the end swaps the two: with 10 s to 20 s selected, typing 25 s selects 20 s to
    // 25 s.
    selectRange(*q <= e ? TimelineTimeSelection{*q, e} : TimelineTimeSelection{e, *q});
}

void CounterCommits::commitSelectionEnd(const std::string& text)
{
    const auto q = typedPosition(text);
    if (!q)
        return;
    const auto range = currentRange();
    // Unlike a typed start, a typed end without a range still selects, using the playhead as the
    // other edge: playhead 12 s and entry 8 s give 8 s to 12 s.
    const RationalTime other = range ? range->start : host_.currentPlayheadPosition();
    selectRange(*q < other ? TimelineTimeSelection{*q, other} : TimelineTimeSelection{other, *q});
}

void CounterCommits::commitSelectionLength(const std::string& text)
{
    const TimelineDocument* document = host_.displayedDocument();
    if (document == nullptr)
        return;
    // Only parsed, not resolved as a position, because it is a duration to be added to the base.
    const auto length = DeckTexts::parseTypedTime(text, document);
    if (!length)
        return;
    const auto range = currentRange();
    const RationalTime base = range ? range->start : host_.currentPlayheadPosition();
    // The clamp can shorten the entry: base 50 s plus 20 s in a 60 s timeline ends at 60 s. If the
    // base itself lies past the duration, the end lands before it, hence the swap below.
    const RationalTime e = DeckTexts::clampToTimeline(base + *length, document);
    selectRange(e < base ? TimelineTimeSelection{e, base} : TimelineTimeSelection{base, e});
}

} // namespace turnvale
