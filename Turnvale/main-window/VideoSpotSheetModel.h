#pragma once

#include "Turnvale/playback/VideoProbe.h"
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineTimecode.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace turnvale {

// A probed reference video waiting to be spotted; identified by its file.
struct PendingVideoSpot {
    std::filesystem::path url;
    std::optional<VideoProbe> probe; // none when neither probe could read it
    bool probeTimedOut = false;

    bool operator==(const PendingVideoSpot&) const = default;
};

// "1:00" below an hour, "1:02:05" from an hour on (rounded seconds).
std::string videoDurationText(double seconds);

// The spot sheet's state and texts: where the video's first frame lands on
// the timeline. The entry is the only state; everything else is derived.
// Main thread.
class VideoSpotSheetModel {
public:
    static constexpr const char* title = "Spot Reference Video";
    static constexpr const char* entryLabel = "Spot head to timeline timecode";
    static constexpr const char* entryPlaceholder = "HH:MM:SS:FF";
    static constexpr const char* outsideWarning =
        "This places the video outside the timeline \u2014 it won't appear during playback.";

    VideoSpotSheetModel(PendingVideoSpot spot, std::optional<TimelineTimecode> timecode, RationalTime compositionStart,
        std::optional<double> timelineDurationSeconds, std::string initialText, std::function<void()> onCancel,
        std::function<void(double)> onSpot);

    const PendingVideoSpot& spot() const { return spot_; }
    const std::string& tcText() const { return tcText_; }
    void setTCText(std::string text) { tcText_ = std::move(text); }

    std::optional<RationalTime> parsedStart() const;
    // Sequence start minus the entered start, in seconds.
    std::optional<double> offsetSeconds() const;
    // "-2.000 s", or "—" when the entry does not parse.
    std::string offsetText() const;
    bool offsetIsInvalid() const { return !parsedStart(); }
    std::optional<std::string> sourceSummary() const;
    std::string sourceNote() const;
    bool isOutsideTimeline() const;
    bool canSpot() const;
    std::string fileName() const { return spot_.url.filename().string(); }

    // The "Sequence Start" button.
    void useSequenceStart();
    // Spot (button or Return): reports the offset when the entry parses and
    // there is a probe; else nothing.
    void spotAction();
    void cancelAction();

private:
    PendingVideoSpot spot_;
    std::optional<TimelineTimecode> timecode_;
    RationalTime compositionStart_;
    std::optional<double> timelineDurationSeconds_;
    std::string tcText_;
    std::function<void()> onCancel_;
    std::function<void(double)> onSpot_;
};

} // namespace turnvale
