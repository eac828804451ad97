#pragma once

#include "Turnvale/main-window/SelectionCommands.h"
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineTimecode.h"
#include "Turnvale/timeline-view/TimeFormatters.h"
#include "Turnvale/timeline-view/TimelineSelection.h"
#include "Turnvale/transport/LiveReadoutDriver.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace turnvale {

class MeterTaps;

// The counters' texts and typed entries as pure functions. Every number is
// written in the C locale.
namespace DeckTexts {

inline constexpr const char* noTimecodeText = "--:--:--:--";

// "TC" with the rate label ("25", "29.97 DF", "29.97 NDF") or "Elapsed".
MainCounterDescriptor mainCounterDescriptor(const TimelineDocument* document);

// A time as timecode of `timecode`, wrapping at 24 hours; the dashes at fps 0.
std::string timecodeText(const RationalTime& time, const TimelineTimecode& timecode);

// The playhead: timecode of composition start + position, or clock time.
std::string mainCounterText(
    const RationalTime& position, const MainCounterDescriptor& descriptor, const TimelineDocument* document);

// Start, end and length of a selection; seconds ("12.500s") without a timecode.
std::array<std::string, 3> selectionTexts(const RationalTime& start, const RationalTime& end,
    const RationalTime& length, const TimelineDocument* document);

// The selected clips' span; the window keeps it per selection, so no display
// frame walks a big selection.
using ClipsSpan = std::function<std::optional<TimelineTimeSelection>(const ClipSelectionSet& clips)>;

// The selection counters at playhead `p`: the preview while dragging, else
// the selected clips' span (from `clipsSpan`, worked out from the document
// without one) or the time range, else the playhead twice.
std::array<std::string, 3> counterTexts(const RationalTime& p, const std::optional<TimelineTimeSelection>& preview,
    const TimelineSelection* selection, const TimelineDocument* document, const ClipsSpan& clipsSpan = {});

// The sub-counter: clock time or the grouped sample position.
std::string subCounterText(const RationalTime& p, SubCounterMode mode, std::int64_t sampleRate);

// Timecode of `seconds` (no origin), or "%.3f" seconds without a timecode.
std::string timecodeOrSecondsText(const std::optional<TimelineTimecode>& timecode, double seconds);

// Timecode of origin + seconds, for the reference video's window burn.
std::string spotTimecodeText(const RationalTime& origin, const TimelineTimecode& timecode, double seconds);

// A typed timecode counted from 00:00:00:00; none without a timecode.
std::optional<RationalTime> parseTypedTime(const std::string& text, const TimelineDocument* document);
RationalTime clampToTimeline(const RationalTime& time, const TimelineDocument* document);
std::optional<RationalTime> resolveTypedPosition(const RationalTime& time, const TimelineDocument* document);

// The last path component of the document's file, else of the session's
// source path.
std::optional<std::string> displayedFileName(
    const TimelineDocument* document, const std::optional<std::filesystem::path>& sessionSourcePath);

} // namespace DeckTexts

// Left and right master peaks since the last call; each tap is taken and
// zeroed in one exchange so that a peak the render thread writes meanwhile is
// kept for the next call.
std::pair<float, float> drainMasterMeter(MeterTaps& taps);

// What the typed entries need of the main window. Main thread.
class DeckHost : public SelectionHost {
public:
    // Moves the playhead, scrolling only when it would be off screen.
    virtual void seekTimelineIfOutside(const RationalTime& position) = 0;
};

// The four counters' commit handlers. Main thread.
class CounterCommits {
public:
    explicit CounterCommits(DeckHost& host) : host_(host) {}

    void commitMainCounter(const std::string& text);
    void commitSelectionStart(const std::string& text);
    void commitSelectionEnd(const std::string& text);
    void commitSelectionLength(const std::string& text);

private:
    std::optional<RationalTime> typedPosition(const std::string& text);
    void jumpClearingSelection(const RationalTime& position);
    void selectRange(const TimelineTimeSelection& range);
    // The selection's time range when its start and end differ.
    std::optional<TimelineTimeSelection> currentRange();
    DeckHost& host_;
};

} // namespace turnvale
