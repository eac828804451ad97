/*
 * Derives what the spot sheet shows and reports from the entry text and the data given at
 * construction. parsedStart is the root: offsetSeconds subtracts its result from the sequence
 * start, and the offset text, the outside check and the spot action build on that. Results are
 * worked out anew on each call, so nothing needs refreshing after the text changes. The probe
 * feeds the summary and the note, and must be there before spotting is allowed.
 */
#include "Turnvale/main-window/VideoSpotSheetModel.h"

#include "Turnvale/main-window/DeckBinding.h"
#include "Turnvale/timeline-view/TimeFormatters.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

namespace turnvale {

namespace {

bool isPositiveFinite(double value) { return std::isfinite(value) && value > 0; }

// Whole numbers a display can show; probes are expected to be finite and
// far below this.
constexpr double largestShownValue = 9.0e15;

std::int64_t rounded(double value)
{
    // Checked before llround, whose result is unspecified for a NaN, an infinity or a value too
    // large for its type. The 0 given instead makes sourceSummary leave out the picture size.
    if (!std::isfinite(value) || std::fabs(value) > largestShownValue)
        return 0;
    return static_cast<std::int64_t>(std::llround(value));
}

} // namespace

std::string videoDurationText(double seconds)
{
    // Rounded before it is split, so that a carry reaches the larger units: 59.6 gives 60 and
    // "1:00", and 3599.7 gives 3600 and "1:00:00".
    const std::int64_t s = rounded(seconds);
    if (s < 3600)
        return fmt::format("{}:{:02d}", s / 60, s % 60);
    return fmt::format("{}:{:02d}:{:02d}", s / 3600, (s % 3600) / 60, s % 60);
}

VideoSpotSheetModel::VideoSpotSheetModel(PendingVideoSpot spot, std::optional<TimelineTimecode> timecode,
    RationalTime compositionStart, std::optional<double> timelineDurationSeconds, std::string initialText,
    std::function<void()> onCancel, std::function<void(double)> onSpot)
    : spot_(std::move(spot))
    , timecode_(std::move(timecode))
    , compositionStart_(compositionStart)
    , timelineDurationSeconds_(timelineDurationSeconds)
    , tcText_(std::move(initialText))
    , onCancel_(std::move(onCancel))
    , onSpot_(std::move(onSpot))
{
}

std::optional<RationalTime> VideoSpotSheetModel::parsedStart() const
{
    // Without a timecode the entry is taken as decimal seconds; otherwise the timecode's own rate
    // and drop-frame flag decide how it reads.
    if (!timecode_)
        return RationalTime::parseDecimalSeconds(tcText_);
    return parseCounterEntry(tcText_, timecode_->fps, timecode_->isDropFrame, timecode_->editRate);
}

std::optional<double> VideoSpotSheetModel::offsetSeconds() const
{
    const auto start = parsedStart();
    if (!start)
        return std::nullopt;
    // A later start gives a smaller offset: with the sequence at 3600 s, an entry of 3602 s gives
    // -2.
    return compositionStart_.seconds() - start->seconds();
}

std::string VideoSpotSheetModel::offsetText() const
{
    const auto offset = offsetSeconds();
    if (!offset)
        return "\u2014";
    return fmt::format("{:+.3f} s", *offset);
}

std::optional<std::string> VideoSpotSheetModel::sourceSummary() const
{
    if (!spot_.probe)
        return std::nullopt;
    const VideoProbe& probe = *spot_.probe;
    std::vector<std::string> items;
    const std::int64_t width = rounded(probe.naturalSize.width);
    const std::int64_t height = rounded(probe.naturalSize.height);
    // Both sides must round to at least 1, so half a size is never shown. Each item is left out on
    // its own, and with none left there is no summary at all.
    if (width > 0 && height > 0)
        items.push_back(fmt::format("{}\u00d7{}", width, height));
    if (isPositiveFinite(probe.nominalFrameRate))
        items.push_back(fmt::format("{:.2f} fps", probe.nominalFrameRate));
    if (isPositiveFinite(probe.durationSeconds))
        items.push_back(videoDurationText(probe.durationSeconds));
    if (items.empty())
        return std::nullopt;
    std::string joined = items.front();
    for (std::size_t i = 1; i < items.size(); ++i)
        joined += "  \u2022  " + items[i];
    return joined;
}

std::string VideoSpotSheetModel::sourceNote() const
{
    if (!spot_.probe) {
        if (spot_.probeTimedOut)
            return "Reading this file took too long \u2014 its volume may be slow or unresponsive. Try again, or copy "
                   "the file to a local drive.";
        return "This file can't be read \u2014 its format isn't supported. See Help \u2192 Supported Formats & "
               "Limitations.";
    }
    if (!spot_.probe->startTimecodeSeconds)
        return "File has no embedded timecode \u2014 defaulting to the sequence start.";
    return "From the file's embedded start timecode.";
}

bool VideoSpotSheetModel::isOutsideTimeline() const
{
    const auto offset = offsetSeconds();
    // Written as a negated comparison so that a NaN duration also ends here. Whatever is unknown
    // counts as not outside, so no warning appears.
    if (!offset || !spot_.probe || !(spot_.probe->durationSeconds > 0) || !timelineDurationSeconds_)
        return false;
    // The offset turned round is the video's start measured from the sequence start. For a 10 s
    // video on a 60 s timeline, starts of -10 and 60 are outside, while -9 still leaves one second
    // to see.
    const double start = -*offset;
    return start + spot_.probe->durationSeconds <= 0 || start >= *timelineDurationSeconds_;
}

bool VideoSpotSheetModel::canSpot() const
{
    return parsedStart().has_value() && spot_.probe.has_value();
}

void VideoSpotSheetModel::useSequenceStart()
{
    tcText_ = DeckTexts::timecodeOrSecondsText(timecode_, compositionStart_.seconds());
}

void VideoSpotSheetModel::spotAction()
{
    // This check also guards the dereference below: canSpot needs the same parse that
    // offsetSeconds does.
    if (!canSpot())
        return;
    if (onSpot_)
        onSpot_(*offsetSeconds());
}

void VideoSpotSheetModel::cancelAction()
{
    if (onCancel_)
        onCancel_();
}

} // namespace turnvale
