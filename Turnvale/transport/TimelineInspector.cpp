/*
 * Builds the titles, sections and rows of text that describe what is selected in a timeline: a
 * clip, a marker, a volume breakpoint or a reference video. inspectedContent() picks the builder
 * by the type the selection holds. The builders find tracks, clips and markers by id in the
 * document and turn times, gains, rates and paths into strings with the small helpers above them.
 * Nothing is stored between calls, so the content describes the document as it was when asked for.
 * What is known of a clip's media comes through the lookup the caller passes, which may be empty.
 */
#include "Turnvale/transport/TimelineInspector.h"

#include "Turnvale/platform/FileURL.h"
#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/timeline-model/EssenceMediaKind.h"
#include "Turnvale/timeline-model/SampleRateText.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"
#include "Turnvale/timeline-view/PositionTimecodeText.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numeric>

namespace turnvale {

namespace {

// Positions in the document count from zero; the builders add this offset to get the session's own
// timecode. A document without a start counts as starting at zero.
RationalTime compositionStart(const TimelineDocument& document)
{
    return document.compositionStart.value_or(RationalTime::zero);
}

std::string lastPathComponent(const std::string& path)
{
    // Trailing slashes go first, so "/media/reel/" gives "reel" and not an empty name. The size
    // check keeps a lone "/" from becoming empty.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string parentFolder(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    // No slash means a bare name. The empty result tells the caller that the path gives no folder;
    // clipSections() then tries the document's own folder.
    if (slash == std::string::npos)
        return "";
    // "/take.wav" lies in the root, where cutting at the slash would leave an empty string and
    // read as no folder.
    if (slash == 0)
        return "/";
    return trimmed.substr(0, slash);
}

std::string channelText(std::int64_t count)
{
    if (count == 1)
        return "Mono";
    if (count == 2)
        return "Stereo";
    return fmt::format("{} ch", count);
}

std::string dbText(double multiplier)
{
    // Written as a negated comparison so that NaN is caught along with zero and negative values,
    // none of which has a usable logarithm.
    if (!(multiplier > 0) || !std::isfinite(multiplier))
        return "-\u221e dB";
    // The sign is printed for gains above unity too: 0.5 gives 20 * log10(0.5) = -6.02, shown as
    // "-6.0 dB", and 2 gives "+6.0 dB".
    return fmt::format("{:+.1f} dB", 20 * std::log10(multiplier));
}

std::string gainText(const TimelineGain* gain)
{
    if (!gain || !gain->constantMultiplier)
        return "0.0 dB";
    const double x = static_cast<double>(gain->constantMultiplier->numerator)
        / static_cast<double>(std::max<std::int64_t>(gain->constantMultiplier->denominator, 1));
    return dbText(x);
}

std::optional<TimelineRational> countingRate(const TimelineDocument& document)
{
    if (!document.timecode || document.timecode->fps == 0)
        return std::nullopt;
    const auto& tc = *document.timecode;
    // The exact edit rate wins over the whole-number fps, as 30000/1001 and 30 count different
    // numbers of frames over a long span. Both its parts must be at least 1, or the fps is used
    // over 1.
    if (tc.editRate && tc.editRate->numerator >= 1 && tc.editRate->denominator >= 1)
        return *tc.editRate;
    return TimelineRational{tc.fps, 1};
}

std::string fadeDurationText(const std::optional<RationalTime>& duration, const TimelineDocument& document)
{
    // An absent duration is not zero: the fade exists, only its length is not known.
    if (!duration)
        return "unknown";
    // With a rate the fade reads as frames, for example 12 for half a second at 24/1; without one
    // it falls back to seconds.
    if (const auto rate = countingRate(document)) {
        return plural(duration->editUnits(*rate), "frame");
    }
    return duration->secondsText(3) + "s";
}

// The format the clip plays: its media's own where it staged, and where that
// differs from what the AAF describes, the description's too.
std::string formatText(const TimelineEssence& essence, const DescribedSoundFormat& format)
{
    std::vector<std::string> parts;
    if (const auto kind = essenceMediaKind(essence))
        parts.emplace_back(mediaContainerName(*kind));
    else if (essence.typeName)
        parts.push_back(*essence.typeName);
    if (const std::int64_t bits = format.bitsPerSample(); bits > 0)
        parts.push_back(fmt::format("{}-bit", bits));
    if (const std::int64_t hz = format.sampleRateHz(); hz > 0)
        parts.push_back(kilohertzText(hz));
    if (parts.empty())
        return "unknown";
    std::string text = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i)
        text += " \u00b7 " + parts[i];
    // Only the fields that differ are added, so 24-bit media described as 16-bit ends in "(the AAF
    // says 16-bit)".
    std::vector<std::string> described;
    // disagrees() has to imply a described value, as the value is dereferenced unchecked here and
    // for the rate below.
    if (format.disagrees(DescribedSoundFormat::Field::sampleSize))
        described.push_back(fmt::format("{}-bit", *format.describedBitsPerSample));
    if (format.disagrees(DescribedSoundFormat::Field::sampleRate))
        described.push_back(kilohertzText(*format.describedSampleRateHz));
    if (!described.empty())
        text += " (the AAF says " + joined(described, " \u00b7 ") + ")";
    return text;
}

// The channels the clip plays, which the AAF names, and where its media holds
// another count than the AAF says, both.
std::string channelsText(const TimelineClip& clip, const DescribedSoundFormat& format)
{
    std::string text = "unknown";
    if (clip.channelCount && *clip.channelCount >= 1)
        text = channelText(*clip.channelCount);
    else if (format.channelCount() > 0)
        text = channelText(format.channelCount());
    if (format.disagrees(DescribedSoundFormat::Field::channelCount))
        text += " (" + format.disagreementText(DescribedSoundFormat::Field::channelCount) + ")";
    return text;
}

std::optional<std::string> storedPath(const TimelineEssence& essence)
{
    if (essence.usableFilePath)
        return essence.usableFilePath;
    return essence.originalFilePath;
}

} // namespace

std::string inspectorTimecode(const RationalTime& time, const TimelineDocument& document)
{
    return positionTimecodeText(time, document.timecode);
}

std::string displayPath(const std::string& pathOrURL) { return shownLink(pathOrURL); }

std::string externalMediaLabel(const TimelineEssence& essence, const std::optional<InspectorMediaStatus>& status,
    const std::optional<ClipSkip>& skip)
{
    // Comes before the skip check, so embedded media reads "Embedded" even when the clip is not
    // played. An unset flag counts as external.
    if (essence.isEmbedded.value_or(false))
        return "Embedded";
    // Only media that is not there is offline: media that is there but does
    // not play, or that the file does not say where to find, is not.
    if (skip)
        return skip->mediaNotThere() ? "External (offline)" : "Not played";
    if (status && status->kind == InspectorMediaStatus::Kind::linked)
        return "External (linked)";
    return "External (unresolved)";
}

std::string trackLabel(const TimelineTrack& track)
{
    std::string label = fmt::format("Track {}", track.trackNumber);
    if (track.name)
        label += " \u00b7 " + *track.name;
    return label;
}

std::optional<std::string> aspectRatioText(std::int64_t width, std::int64_t height)
{
    if (width < 1 || height < 1)
        return std::nullopt;
    const std::int64_t g = std::gcd(width, height);
    const std::int64_t w = width / g;
    const std::int64_t h = height / g;
    // 1920 by 1080 divides by 120 and gives "16:9". When a reduced side is still above 36 the
    // decimal form is used: 1998 by 1080 reduces to 37:20 and is shown as "1.85:1".
    if (std::max(w, h) > 36)
        return fmt::format("{:.2f}:1", static_cast<double>(width) / static_cast<double>(height));
    return fmt::format("{}:{}", w, h);
}

std::string clockText(double seconds)
{
    // Rounded before it is split, so that 59.6 becomes 60 and reads "1:00", never "0:60".
    const double rounded = std::round(seconds);
    // Casting a double outside the range of int64 is undefined, so such values and non-finite ones
    // become 0. The limit of 9.0e18 lies just under the largest int64, about 9.22e18.
    const auto s = std::isfinite(rounded) && std::fabs(rounded) < 9.0e18 ? static_cast<std::int64_t>(rounded) : 0;
    if (s < 3600)
        return fmt::format("{}:{:02d}", s / 60, s % 60);
    return fmt::format("{}:{:02d}:{:02d}", s / 3600, (s / 60) % 60, s % 60);
}

std::string videoTimecodeText(double seconds, double framesPerSecond)
{
    // Without a positive rate there are no frames to count, so the plain clock form is used.
    if (!(framesPerSecond > 0))
        return clockText(seconds);
    // Frames are counted at the exact rate but labelled with the rounded one, and no numbers are
    // dropped: 3600 s at 29.97 is 107892 frames, which at 30 to the second makes 3596 s and 12
    // frames, so "00:59:56:12".
    const auto r = static_cast<std::int64_t>(std::round(framesPerSecond));
    const double product = std::round(seconds * framesPerSecond);
    // A rate under 0.5 rounds to 0 and would divide by zero below. Products too large for int64
    // take the same way out.
    if (r <= 0 || !std::isfinite(product) || std::fabs(product) >= 9.0e18)
        return clockText(seconds);
    const auto n = static_cast<std::int64_t>(product);
    const std::int64_t t = n / r;
    return fmt::format("{:02d}:{:02d}:{:02d}:{:02d}", t / 3600, (t / 60) % 60, t % 60, n % r);
}

std::string wrapperText(const std::string& path)
{
    const std::string name = lastPathComponent(path);
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".mov" alone gives the dash, as does
    // a name ending in a dot.
    std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    // std::tolower needs a value in the range of unsigned char, and bytes above 127 can be
    // negative as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension.empty())
        return "\u2014";
    static const std::pair<const char*, const char*> table[] = {{"mov", "QuickTime"}, {"mp4", "MPEG-4"},
        {"m4v", "MPEG-4"}, {"mxf", "MXF"}, {"mkv", "Matroska"}, {"webm", "WebM"}, {"avi", "AVI"}, {"mpg", "MPEG"},
        {"mpeg", "MPEG"}, {"m2v", "MPEG-2"}, {"mts", "AVCHD"}, {"m2ts", "AVCHD"}, {"ts", "MPEG-TS"}};
    // "Reel.MOV" arrives here as "mov" and gives "QuickTime (.mov)". An extension that is not in
    // the table is shown as it is, with its dot.
    for (const auto& [ext, label] : table)
        if (extension == ext)
            return std::string(label) + " (." + extension + ")";
    return "." + extension;
}

std::optional<std::string> dataRateText(std::int64_t sizeBytes, double durationSeconds)
{
    if (sizeBytes <= 0 || !(durationSeconds > 0))
        return std::nullopt;
    // Bytes become bits, spread over the whole length: 45000000 bytes in 60 s are 6000000 bits per
    // second, shown as "6.0 Mbps".
    const double bitsPerSecond = static_cast<double>(sizeBytes) * 8 / durationSeconds;
    if (bitsPerSecond >= 1'000'000)
        return fmt::format("{:.1f} Mbps", bitsPerSecond / 1'000'000);
    return fmt::format("{:.0f} kbps", bitsPerSecond / 1000);
}

std::string byteCountText(std::int64_t bytes)
{
    if (bytes <= 0)
        return "Zero KB";
    if (bytes == 1)
        return "1 byte";
    if (bytes < 1000)
        return fmt::format("{} bytes", bytes);
    // The units are decimal, 1000 and not 1024 to the step, with more decimals from MB upwards:
    // 2500000 bytes read "2.5 MB" and 1250000000 read "1.25 GB".
    const double b = static_cast<double>(bytes);
    if (b < 1e6)
        return fmt::format("{:.0f} KB", b / 1e3);
    if (b < 1e9)
        return fmt::format("{:.1f} MB", b / 1e6);
    if (b < 1e12)
        return fmt::format("{:.2f} GB", b / 1e9);
    return fmt::format("{:.2f} TB", b / 1e12);
}

namespace TimelineInspector {

std::optional<InspectorContent> inspectedContent(const TimelineDocument* document,
    const std::optional<InspectedItem>& item, const InspectorMediaStatusLookup& mediaStatus)
{
    // An empty result means there is nothing to show, whether nothing is selected or the selected
    // clip or marker is not in the document.
    if (!document || !item)
        return std::nullopt;
    if (const auto* clip = std::get_if<TimelineClipSelection>(&item->value))
        return clipSections(clip->trackID, clip->clipID, *document, mediaStatus);
    if (const auto* marker = std::get_if<SelectedMarker>(&item->value))
        return markerSection(marker->id, *document);
    if (const auto* breakpoint = std::get_if<TimelineBreakpointSelection>(&item->value))
        return breakpointSection(*breakpoint, *document);
    if (const auto* video = std::get_if<VideoInspectorInfo>(&item->value))
        return videoSections(*video, *document);
    return std::nullopt;
}

std::optional<InspectorContent> clipSections(std::int64_t trackID, std::int64_t clipID,
    const TimelineDocument& document, const InspectorMediaStatusLookup& mediaStatus)
{
    const auto track = std::find_if(
        document.tracks.begin(), document.tracks.end(), [&](const TimelineTrack& t) { return t.id == trackID; });
    if (track == document.tracks.end())
        return std::nullopt;
    const auto clip = std::find_if(
        track->clips.begin(), track->clips.end(), [&](const TimelineClip& c) { return c.id == clipID; });
    if (clip == track->clips.end())
        return std::nullopt;

    const std::optional<TimelineEssence> essence = clip->resolvePrimaryEssence(document);
    InspectorContent content;
    content.title = clip->displayName(essence);
    content.subtitle = fmt::format("Clip \u00b7 Track {}", track->trackNumber);
    if (track->name)
        *content.subtitle += " \u00b7 " + *track->name;
    content.wrapsTitle = false;

    const RationalTime start = compositionStart(document);
    InspectorSection timing{"Timing", {}};
    if (clip->timelineRange) {
        const auto& range = *clip->timelineRange;
        // Ranges are relative to the composition, so its start is added to both ends but not to
        // the duration. At a whole frame rate and a start of 01:00:00:00, a clip 5 s long at 10 s
        // runs from 01:00:10:00 to 01:00:15:00; the end is the first moment after the clip.
        timing.rows.push_back({"Start", inspectorTimecode(start + range.start, document), true});
        timing.rows.push_back({"End", inspectorTimecode(start + (range.start + range.duration), document), true});
        timing.rows.push_back({"Duration", inspectorTimecode(range.duration, document), true});
    } else {
        timing.rows.push_back({"Timeline", "not available", false});
    }
    // Source positions belong to the media's own time, so no composition start is added.
    if (clip->sourceStart)
        timing.rows.push_back({"Source in", inspectorTimecode(*clip->sourceStart, document), true});
    content.sections.push_back(std::move(timing));

    InspectorSection source{"Source", {}};
    // The reason the engine counts the clip as skipped, if it does.
    const UnstagedEssenceReason offlineReason = [&mediaStatus](std::int64_t index) {
        // An empty lookup counts as knowing nothing, and only the offline kind gives a reason.
        // Linked media and media without a status yield none.
        const auto status = mediaStatus ? mediaStatus(index) : std::nullopt;
        return status && status->kind == InspectorMediaStatus::Kind::offline
            ? std::optional(UnstagedEssence{status->reason, status->trouble})
            : std::nullopt;
    };
    const auto skip = clipSkip(clip->sourceReferences, document, offlineReason);
    if (!essence) {
        source.rows.push_back({"Essence", skip ? skip->reason : "no mapped essence", false});
        if (clip->channelCount && *clip->channelCount >= 1)
            source.rows.push_back({"Channels", channelText(*clip->channelCount), false});
    } else {
        const std::optional<InspectorMediaStatus> status
            = mediaStatus ? mediaStatus(essence->index) : std::optional<InspectorMediaStatus>();
        // The format held by the media is passed only when that media is linked; otherwise the
        // description stands alone.
        const DescribedSoundFormat format = describedSoundFormat(
            *essence, status && status->kind == InspectorMediaStatus::Kind::linked ? status->heldFormat : std::nullopt);
        source.rows.push_back({"Format", formatText(*essence, format), false});
        if (format.isDamaged())
            source.rows.push_back({"Format record", format.damageText(), false});
        // Its frames play one for one at the session's rate, whatever their own.
        if (format.held && status->playedRateHz > 0 && format.held->sampleRateHz != status->playedRateHz)
            source.rows.push_back({"Plays at",
                kilohertzText(status->playedRateHz) + ", the session\u2019s rate, so it is heard pitch- and time-distorted",
                false});
        source.rows.push_back({"Channels", channelsText(*clip, format), false});
        source.rows.push_back({"Media", externalMediaLabel(*essence, status, skip), false});
        if (skip)
            source.rows.push_back({"Not played", skip->reason, false});
        // What the engine plays of the clip where its media ends early, at
        // the session's rate.
        const auto shortfall = clipSoundShortfall(
            *clip, clip->sourceReferences, clip->sourceStart,
            status && status->kind == InspectorMediaStatus::Kind::linked ? status->playedRateHz : 0, document,
            [&mediaStatus](std::int64_t index) -> std::optional<StagedSoundLength> {
                // The index may name another essence than the primary one, so its status is looked
                // up afresh instead of reusing the one above.
                const auto status = mediaStatus ? mediaStatus(index) : std::nullopt;
                return status && status->kind == InspectorMediaStatus::Kind::linked ? status->soundLength
                                                                                    : std::nullopt;
            },
            offlineReason);
        if (shortfall)
            source.rows.push_back(
                {"Sound missing", shortfall->missingText() + " \u2014 " + shortfall->reasonText(), false});
        // Of a longer stream only the frames its record describes play.
        if (status && status->kind == InspectorMediaStatus::Kind::linked && status->soundLength
            && status->soundLength->unreadBytes > 0)
            source.rows.push_back({"Not read",
                fmt::format("{} after its {} \u2014 the AAF holds more than it describes",
                    plural(status->soundLength->unreadBytes, "byte"), plural(status->soundLength->frames, "sample")),
                false});
        // Embedded media has no file of its own, so neither a name nor a place is shown for it.
        if (!essence->isEmbedded.value_or(false)) {
            const bool linked = status && status->kind == InspectorMediaStatus::Kind::linked;
            std::optional<std::string> fileName;
            // The name comes from the resolved path when the media is linked, else from the path
            // the document stores. With neither, the row is left out.
            if (linked && status->resolvedPath)
                fileName = lastPathComponent(*status->resolvedPath);
            else if (const auto path = storedPath(*essence))
                fileName = lastPathComponent(displayPath(*path));
            if (fileName)
                source.rows.push_back({"File", *fileName, true});
            // Only a file that is not there has a last known place; one
            // that is there but does not play is where its path says; one
            // nothing is known of is given no place.
            if (linked) {
                // Linked media without a resolved path gets no location at all, rather than the
                // stored path, which may be elsewhere.
                if (status->resolvedPath)
                    source.rows.push_back({"Location", parentFolder(*status->resolvedPath), true});
            } else if (const auto path = skip ? storedPath(*essence) : std::nullopt) {
                if (skip->mediaNotThere()) {
                    source.rows.push_back({"Last known", displayPath(*path), true});
                } else if (status && status->resolvedPath) {
                    // Where staging found it, which may not be where the AAF says.
                    source.rows.push_back({"Location", parentFolder(*status->resolvedPath), true});
                } else {
                    // A bare name is the file beside the AAF.
                    std::string folder = parentFolder(displayPath(*path));
                    if (folder.empty() && document.fileURL)
                        folder = document.fileURL->parent_path().string();
                    if (!folder.empty())
                        source.rows.push_back({"Location", folder, true});
                }
            }
        }
    }
    content.sections.push_back(std::move(source));

    InspectorSection gain{"Gain & Fades", {}};
    gain.rows.push_back({"Clip gain", gainText(clip->staticGain.get()), false});
    std::string automation = "none";
    if (clip->gainAutomation && !clip->gainAutomation->automationPoints.empty()) {
        automation = plural(static_cast<std::int64_t>(clip->gainAutomation->automationPoints.size()), "point");
    }
    gain.rows.push_back({"Automation", automation, false});
    bool crossfadeIn = false;
    bool crossfadeOut = false;
    std::vector<std::string> crossfades;
    for (const TimelineFade& fade : track->crossfades) {
        // Crossfades belong to the track and name their clips by index, not by id, so the
        // comparison uses the clip's index.
        const bool into = fade.nextClipIndex == clip->index;
        const bool outOf = fade.previousClipIndex == clip->index;
        if (!into && !outOf)
            continue;
        // Kept across the loop because a clip can have a crossfade at each end. Either one hides
        // the plain fade row on its own side.
        crossfadeIn = crossfadeIn || into;
        crossfadeOut = crossfadeOut || outOf;
        crossfades.push_back(fadeDurationText(fade.duration, document));
    }
    // A clip with a 12-frame crossfade in and no fade out therefore shows "none" for the fade out
    // and 12 frames for the crossfade, with no fade-in row.
    if (!crossfadeIn)
        gain.rows.push_back({"Fade in", clip->fadeIn ? fadeDurationText(clip->fadeIn->duration, document) : "none", false});
    if (!crossfadeOut)
        gain.rows.push_back(
            {"Fade out", clip->fadeOut ? fadeDurationText(clip->fadeOut->duration, document) : "none", false});
    if (!crossfades.empty()) {
        std::string joined = crossfades[0];
        for (std::size_t i = 1; i < crossfades.size(); ++i)
            joined += ", " + crossfades[i];
        gain.rows.push_back({"Crossfade", joined, false});
    }
    content.sections.push_back(std::move(gain));
    return content;
}

std::optional<InspectorContent> markerSection(std::int64_t markerID, const TimelineDocument& document)
{
    const auto marker = std::find_if(
        document.markers.begin(), document.markers.end(), [&](const TimelineMarker& m) { return m.id == markerID; });
    if (marker == document.markers.end())
        return std::nullopt;
    InspectorContent content;
    // An empty label counts as none. The word "Marker" then moves from the subtitle to the title,
    // so the title is not left blank.
    const bool labelled = marker->label && !marker->label->empty();
    content.title = labelled ? *marker->label : "Marker";
    if (labelled)
        content.subtitle = "Marker";
    content.wrapsTitle = true;
    content.sections.push_back(
        {"Timing", {{"Position", inspectorTimecode(compositionStart(document) + marker->position, document), true}}});
    if (marker->user || marker->track) {
        // The non-empty parts, joined.
        std::string comments;
        // User comes before track, and the separator goes in only once something has been written:
        // "AB" and "Check" give "AB - Check", while a lone part stands without it.
        for (const auto& part : {marker->user, marker->track}) {
            if (!part || part->empty())
                continue;
            if (!comments.empty())
                comments += " - ";
            comments += *part;
        }
        content.sections.push_back({"Comments", {{"", comments, false}}});
    }
    return content;
}

InspectorContent breakpointSection(const TimelineBreakpointSelection& breakpoint, const TimelineDocument& document)
{
    InspectorContent content;
    content.title = "Volume breakpoint";
    content.wrapsTitle = false;
    // A breakpoint whose track is not in the document still gets its content, only without a
    // subtitle, as its position and value come with the selection.
    for (const TimelineTrack& track : document.tracks)
        if (track.id == breakpoint.trackID) {
            content.subtitle = trackLabel(track);
            break;
        }
    content.sections.push_back({"Automation",
        {{"Position", inspectorTimecode(compositionStart(document) + breakpoint.position, document), true},
            {"Value", dbText(breakpoint.multiplier), false}}});
    return content;
}

InspectorContent videoSections(const VideoInspectorInfo& info, const TimelineDocument& document)
{
    InspectorContent content;
    content.title = info.name;
    content.subtitle = "Reference Video";
    content.wrapsTitle = false;

    InspectorSection picture{"Picture", {}};
    picture.rows.push_back({"Resolution", fmt::format("{} \u00d7 {}", info.width, info.height), false});
    if (const auto aspect = aspectRatioText(info.width, info.height))
        picture.rows.push_back({"Aspect ratio", *aspect, false});
    if (info.fps > 0)
        picture.rows.push_back({"Frame rate", fmt::format("{:.2f} fps", info.fps), false});
    if (info.durationSeconds > 0)
        picture.rows.push_back({"Duration", clockText(info.durationSeconds), true});
    content.sections.push_back(std::move(picture));

    InspectorSection sync{"Sync", {}};
    // The spotted start counts in seconds from the composition's start, so it gets the same offset
    // as clips and markers.
    sync.rows.push_back({"Timeline position",
        inspectorTimecode(compositionStart(document) + RationalTime::fromSeconds(info.spottedStartSeconds), document),
        true});
    // This timecode counts frames at the video's own rate, not at the document's.
    if (info.sourceStartTimecodeSeconds)
        sync.rows.push_back({"Source start TC", videoTimecodeText(*info.sourceStartTimecodeSeconds, info.fps), true});
    content.sections.push_back(std::move(sync));

    InspectorSection file{"File", {}};
    file.rows.push_back({"Wrapper", wrapperText(info.path), false});
    if (info.fileSizeBytes) {
        file.rows.push_back({"Size", byteCountText(*info.fileSizeBytes), false});
        if (const auto rate = dataRateText(*info.fileSizeBytes, info.durationSeconds))
            file.rows.push_back({"Data rate (avg)", *rate, false});
    }
    file.rows.push_back({"Location", info.path, true});
    content.sections.push_back(std::move(file));
    return content;
}

} // namespace TimelineInspector

} // namespace turnvale
