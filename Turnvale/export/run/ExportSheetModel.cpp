/*
 * Holds the choices made in an export sheet and derives its summary lines, titles and rows from
 * the plans in the context. Changes to bit depth, rate, channels and extent all pass through
 * setOptions, which drops unchanged values and notifies in one place. setMode first has the
 * context filled for a mode that has no inputs yet. The text methods change neither choices nor
 * plans; the byte estimate is worked out on demand and kept until setMode builds new inputs.
 */
#include "Turnvale/export/run/ExportSheetModel.h"

#include "Turnvale/export/ClipExportPlanner.h"
#include "Turnvale/export/ExportByteCount.h"
#include "Turnvale/export/run/ExportSourceNotices.h"
#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/timeline-model/SampleRateText.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace turnvale {

std::string exportModeRawValue(ExportMode mode) { return mode == ExportMode::aaf ? "aaf" : "audioFiles"; }
std::string exportModeLabel(ExportMode mode) { return mode == ExportMode::aaf ? "AAF" : "Audio Files"; }

ExportSheetModel::ExportSheetModel(ExportSheetContext context, ExportMode mode, AudioExportOptions options,
                                   QString initialHandleText)
    : context_(std::move(context)), mode_(mode), options_(options), handleText_(std::move(initialHandleText))
{
}

void ExportSheetModel::setMode(ExportMode mode)
{
    if (mode == mode_)
        return;
    // Inputs are built on the first switch to a mode and reused when switching back. This comes
    // before the mode changes, so the callback finds the context ready, and the estimate is
    // dropped because the build may have changed the audio plan it came from.
    if (!context_.has(mode) && buildInputs) {
        buildInputs(context_, mode);
        estimatedBytes_.reset();
    }
    mode_ = mode;
    if (onModeChanged)
        onModeChanged(mode_);
}

void ExportSheetModel::setOptions(AudioExportOptions options)
{
    // Equal options end here without a callback: changing the handle text from “5” to “05” still
    // means 5 milliseconds, so nothing is announced.
    if (options == options_)
        return;
    options_ = options;
    if (onOptionsChanged)
        onOptionsChanged(options_);
}

void ExportSheetModel::setBitDepth(ExportBitDepth depth)
{
    // The change is made on a copy. Editing options_ directly would leave setOptions comparing
    // equal values, and the callback would be skipped.
    AudioExportOptions next = options_;
    next.bitDepth = depth;
    setOptions(next);
}

void ExportSheetModel::setSampleRate(ExportSampleRate rate)
{
    AudioExportOptions next = options_;
    next.sampleRate = rate;
    setOptions(next);
}

void ExportSheetModel::setChannels(ExportChannelLayout layout)
{
    AudioExportOptions next = options_;
    next.channels = layout;
    setOptions(next);
}

void ExportSheetModel::setHandleText(const QString& text)
{
    QString filtered;
    for (const QChar c : text)
        if (c.isNumber())
            filtered.append(c);
    handleText_ = text;
    // Typing “12a” stores that text and calls again with “12”. That passes the filter unchanged,
    // so the recursion ends there, and the return keeps the outer call from setting the options a
    // second time.
    if (filtered != text) {
        // Storing the cleaned text is a change of its own, which runs this again.
        setHandleText(filtered);
        return;
    }
    // While all available sound is chosen, the text is stored but the extent stays as it is;
    // setAllAvailable(false) reads the stored text later.
    if (!allAvailable()) {
        AudioExportOptions next = options_;
        next.extent = ClipExportExtent::timeline(handleMilliseconds(handleText_));
        setOptions(next);
    }
}

void ExportSheetModel::setAllAvailable(bool on)
{
    AudioExportOptions next = options_;
    next.extent = on ? ClipExportExtent::fullSourceExtent() : ClipExportExtent::timeline(handleMilliseconds(handleText_));
    setOptions(next);
}

std::int64_t ExportSheetModel::handleMilliseconds(const QString& text)
{
    // Whatever cannot be read as a whole, non-negative number counts as no handle. “ +250 ” gives
    // 250, while “-5”, “12ms”, a lone “+” and a value too big for 64 bits give 0.
    const std::string trimmed = text.trimmed().toStdString();
    if (trimmed.empty())
        return 0;
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    if (*begin == '+')
        ++begin; // from_chars takes "-" but not "+"
    std::int64_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // from_chars stops quietly at the first character it cannot use, so the end position is
    // checked as well as the error.
    if (error != std::errc() || stop != end || value < 0)
        return 0;
    return value;
}

std::string ExportSheetModel::selectionSummaryText(const ExportSheetContext& context)
{
    return fmt::format("{} {} on {} {}", context.selectedClipCount, context.selectedClipCount == 1 ? "clip" : "clips",
                       context.selectedTrackCount, context.selectedTrackCount == 1 ? "track" : "tracks");
}

std::string ExportSheetModel::audioSummaryText(std::int64_t fileCount, std::int64_t estimatedBytes, bool larger,
                                               const ExportSheetContext& context)
{
    if (fileCount < 1)
        return "Nothing to export.";
    // Negative sizes are raised to 0 before the cast, which would otherwise turn them into huge
    // unsigned numbers. The comparison below is added only when the source's size is known,
    // whatever `larger` says.
    std::string text = fmt::format("{} file{}, {}", fileCount, fileCount == 1 ? "" : "s",
                                   exportByteCountText(static_cast<std::uint64_t>(std::max<std::int64_t>(0, estimatedBytes)), true));
    if (larger && context.sourceAAFBytes)
        text += " \u2014 larger than the source AAF (" +
                exportByteCountText(static_cast<std::uint64_t>(std::max<std::int64_t>(0, *context.sourceAAFBytes)), true) +
                ")";
    return text;
}

std::string ExportSheetModel::exclusionTitle(std::int64_t count, const std::vector<std::string>& reasons)
{
    // Each clip's reason is told: one reason alone, several each with the
    // clips it holds for, as the open's banner counts the clips it skipped.
    std::map<std::string, std::int64_t> counts;
    for (const std::string& reason : reasons) ++counts[reason];
    // Three clips sharing one reason give that reason with no count of its own, since the title
    // already says 3. Two different reasons go through countedReasons, in the map's alphabetical
    // order.
    const std::string told = counts.size() == 1 ? counts.begin()->first : countedReasons(counts, "; ");
    if (count == 1)
        return "1 selected clip can\u2019t be exported \u2014 " + told;
    return std::to_string(count) + " selected clips can\u2019t be exported \u2014 " + told;
}

std::string ExportSheetModel::shortfallTitle(std::int64_t count, const ClipSoundShortfall& first)
{
    // However large the count, the media text comes from `first` alone, so the caller's choice of
    // clip decides the wording.
    if (count == 1)
        return "1 selected clip is exported without all of its sound \u2014 " + first.mediaText();
    return std::to_string(count) + " selected clips are exported without all of their sound \u2014 "
        + first.mediaText();
}

const std::vector<std::int64_t>& ExportSheetModel::fixedSampleRates()
{
    static const std::vector<std::int64_t> rates {44100, 48000, 88200, 96000, 192000};
    return rates;
}

std::string ExportSheetModel::sampleRateLabel(std::int64_t hz)
{
    return kilohertzText(hz);
}

std::vector<std::string> ExportSheetModel::damageNotices() const
{
    // An AAF export's sources as the routing foresees what the writer
    // describes afresh from their media.
    const bool aaf = mode_ == ExportMode::aaf;
    // For audio files, or when there is no routing, an empty set is passed, so no source is named
    // as described from its media.
    return exportSourceNotices(aaf, context_.openedSequenceName, context_.carriedSourceMobIDs,
        aaf && context_.routing ? context_.routing->describedFromMedia : std::set<std::string>{}, context_.sourceDamage,
        context_.takenChannels);
}

bool ExportSheetModel::exportEnabled() const
{
    // Each mode looks at its own plan: one kept clip is enough for an AAF, one planned file for
    // audio, however many clips were excluded.
    return mode_ == ExportMode::aaf ? !context_.aafPlan.keptClips.empty() : !context_.audioPlan.plans.empty();
}

std::int64_t ExportSheetModel::estimatedBytes() const
{
    // Kept after the first call because audioSummary needs it twice, directly and through
    // estimateIsLarger.
    if (!estimatedBytes_)
        estimatedBytes_ = estimatedAudioBytes(context_.audioPlan.plans);
    return *estimatedBytes_;
}

bool ExportSheetModel::estimateIsLarger() const
{
    // An equal size is not larger, and an unknown source size gives false.
    return context_.sourceAAFBytes && *context_.sourceAAFBytes < estimatedBytes();
}

std::string ExportSheetModel::audioSummary() const
{
    // The count is of planned files, not clips: a clip split into two mono files adds 2.
    return audioSummaryText(static_cast<std::int64_t>(context_.audioPlan.plans.size()), estimatedBytes(),
                            estimateIsLarger(), context_);
}

std::optional<std::string> ExportSheetModel::sourceRowText() const
{
    // One of the two settings following the source is enough for the row to appear.
    const bool sameAsSource = options_.bitDepth == ExportBitDepth::sameAsSource ||
                              options_.sampleRate.kind == ExportSampleRate::Kind::sameAsSource;
    if (!sameAsSource)
        return std::nullopt;
    // The clips it writes only: a clip it cannot export is told among the
    // exclusions, not as a source.
    std::vector<std::int64_t> sizes;
    std::vector<std::int64_t> rates;
    for (const ClipExportPlan& plan : context_.audioPlan.plans) {
        sizes.push_back(plan.bitsPerSample);
        rates.push_back(plan.sampleRateHz);
    }
    const auto summary = sourceFormatSummary(sizes, rates);
    if (!summary)
        return std::nullopt;
    std::string text = "Source is " + *summary;
    // The conversion note depends on the bit depth alone. When just the sample rate follows the
    // source, the text ends after the summary.
    if (options_.bitDepth == ExportBitDepth::sameAsSource)
        if (const auto converted = sameAsSourceConversionText(sizes))
            text += " \u2014 " + *converted;
    return text;
}

std::optional<std::string> ExportSheetModel::audioExclusionTitle() const
{
    const auto& exclusions = context_.audioPlan.exclusions;
    if (exclusions.empty())
        return std::nullopt;
    // One reason is collected for each exclusion, repeats included, so the counts inside the title
    // add up to the number it opens with.
    std::vector<std::string> reasons;
    for (const auto& exclusion : exclusions)
        reasons.push_back(exclusion.reason.text());
    return exclusionTitle(static_cast<std::int64_t>(exclusions.size()), reasons);
}

std::optional<std::string> ExportSheetModel::audioShortfallTitle() const
{
    // A clip split into mono files is one clip.
    std::set<std::pair<std::int64_t, std::int64_t>> clips;
    std::optional<ClipSoundShortfall> first;
    // The insert comes before the test of `first`, so later short clips are still counted once one
    // has been kept. Two mono files of clip 7 and one file of clip 9 on the same track, all short,
    // give a count of 2 and the wording of whichever plan comes first.
    for (const ClipExportPlan& plan : context_.audioPlan.plans)
        if (auto shortfall = plan.soundShortfall();
            shortfall && clips.insert({plan.trackID, plan.clipID}).second && !first)
            first = std::move(shortfall);
    if (!first)
        return std::nullopt;
    return shortfallTitle(static_cast<std::int64_t>(clips.size()), *first);
}

std::vector<ExportSheetModel::TrackRow> ExportSheetModel::trackRows() const
{
    std::vector<TrackRow> rows;
    // The total is rebuilt from both counts: 3 clips selected and 2 dropped read “3 of 5 clips”.
    for (const auto& track : context_.aafPlan.tracks)
        rows.push_back({track.displayName, fmt::format("{} of {} clips", track.selectedClipCount,
                                                       track.selectedClipCount + track.droppedClipCount)});
    return rows;
}

std::optional<std::string> ExportSheetModel::aafShortfallTitle() const
{
    const auto& clips = context_.aafShortClips;
    if (clips.empty())
        return std::nullopt;
    // Nothing is merged here, unlike in audioShortfallTitle: every entry of aafShortClips counts
    // as a clip, and the first one supplies the wording.
    return shortfallTitle(static_cast<std::int64_t>(clips.size()), clips.front().shortfall);
}

bool ExportSheetModel::showsBundleNote() const
{
    // Without a routing there is no shape to test, and the note stays hidden.
    return context_.routing && context_.routing->shape == AAFExportRouting::Shape::bundle;
}

std::optional<std::string> ExportSheetModel::aafExclusionTitle() const
{
    const auto& exclusions = context_.aafPlan.exclusions;
    if (exclusions.empty())
        return std::nullopt;
    // Reasons become text before they are counted, so two that read the same are told as one.
    std::vector<std::string> reasons;
    for (const auto& exclusion : exclusions)
        reasons.emplace_back(ClipSubsetExclusion::reasonText(exclusion.reason));
    return exclusionTitle(static_cast<std::int64_t>(exclusions.size()), reasons);
}

} // namespace turnvale
