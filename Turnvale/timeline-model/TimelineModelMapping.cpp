/*
 * Turns a parsed composition into the timeline model, along with the warnings and rejected values
 * met on the way. mapParsedDocument drives the rest: it picks an edit rate, which the tracks are
 * mapped with, then checks the start timecode, whose outcome decides which start is used, and then
 * maps essences, tracks, markers and unplayable sources. Values found unusable here leave a field
 * empty or an entry out rather than stopping the mapping. Warnings are also copied into the
 * document at the end, while rejections stay beside it in the result.
 */
#include "Turnvale/timeline-model/TimelineModelMapping.h"

#include "Turnvale/timeline-model/EssenceMapping.h"
#include "Turnvale/timeline-model/TrackCoalescing.h"

#include "Keelson/model/SourceDiagnostics.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

namespace turnvale {

namespace {

std::optional<TimelineRational> fromParsed(const keelson::AAFParsedRational& value)
{
    return TimelineRational::fromParsedRational(value.num, value.den);
}

// Absent and empty text both come out as none, so users of the model have one case to test.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text)
{
    if (text && !text->empty())
        return text;
    return std::nullopt;
}

// Sources whose description gives no essence, so that a clip naming one is
// counted with the reason: linked sources that no sound descriptor describes,
// and the used sources the reader found described in a way it cannot play,
// not described at all, described by a record that does not read (or, linked,
// whose record of where the media is does not), or that do not read
// themselves (under their master's id).
std::map<std::string, TimelineSourceDescription> mapUnplayableSources(
    const std::vector<keelson::AAFParsedLinkedSource>& linked,
    const std::vector<keelson::AAFParsedDiagnostic>& diagnostics)
{
    // emplace keeps the first entry for a key, so what a linked source shows outranks a diagnostic
    // about the same source, and an earlier diagnostic outranks a later one.
    std::map<std::string, TimelineSourceDescription> out;
    for (const auto& source : linked) {
        if (!source.sourceMobID || !source.container)
            continue;
        const std::string& container = *source.container;
        const std::string key = TimelineDocument::sourceKey(source.sourceMobID->hex.str());
        // The four names excluded below count as sound descriptions and get no entry here, though
        // a diagnostic may still add one. Any other name is taken as not sound; the comparison is
        // exact, case included.
        if (container == "MultipleDescriptor")
            out.emplace(key, TimelineSourceDescription::insideMultipleDescriptor);
        else if (container != "WAVE" && container != "AIFC" && container != "PCM" && container != "Sound")
            out.emplace(key, TimelineSourceDescription::notSoundDescriptor);
    }
    using Kind = keelson::SourceTrouble::Kind;
    for (const auto& diagnostic : diagnostics) {
        const auto trouble = keelson::sourceTrouble(diagnostic.code, diagnostic.detail);
        if (!trouble)
            continue;
        TimelineSourceDescription description = TimelineSourceDescription::descriptionUnreadable;
        switch (trouble->kind) {
        case Kind::insideMultipleDescriptor:
            description = TimelineSourceDescription::insideMultipleDescriptor;
            break;
        case Kind::notSoundDescriptor:
            description = TimelineSourceDescription::notSoundDescriptor;
            break;
        case Kind::descriptionMissing:
            description = TimelineSourceDescription::descriptionMissing;
            break;
        case Kind::descriptionUnreadable:
            description = TimelineSourceDescription::descriptionUnreadable;
            break;
        }
        out.emplace(TimelineDocument::sourceKey(trouble->mobIDHex), description);
    }
    return out;
}

} // namespace

// An absent timecode gives none without a rejection, while an unusable frame rate or start is also
// recorded. The frame rate is checked first because the start's upper limit is computed from the
// timecode that holds it.
std::optional<TimelineTimecode> validateCompositionTimecode(const std::optional<keelson::AAFParsedTimecode>& timecode,
                                                            std::vector<TimelineDescriptorRejection>& rejections)
{
    using Field = TimelineDescriptorRejection::Field;
    if (!timecode || !timecode->present)
        return std::nullopt;
    // fps 0 cannot count frames either: it is a frame-rate problem, not a
    // start-timecode one.
    if (timecode->fps < 1 || timecode->fps > std::numeric_limits<std::uint16_t>::max()) {
        rejections.push_back(TimelineDescriptorRejection{Field::frameRate, timecode->fps, std::nullopt, std::nullopt});
        return std::nullopt;
    }
    TimelineTimecode out;
    out.startEditUnits = timecode->startEditUnits;
    // The range check above keeps this cast exact; 65561 would otherwise wrap to 25.
    out.fps = static_cast<std::uint16_t>(timecode->fps);
    out.isDropFrame = timecode->isDropFrame;
    // Valid starts run from 0 to one frame short of a day. At 25 fps without drop frame a day has
    // 2160000 frames, so 2159999 passes and 2160000 is rejected.
    if (timecode->startEditUnits < 0 || timecode->startEditUnits >= out.framesPerDay()) {
        rejections.push_back(
            TimelineDescriptorRejection{Field::startTimecode, timecode->startEditUnits, std::nullopt, std::nullopt});
        return std::nullopt;
    }
    // A missing timecode rate decodes as 0/1; the model's rate is "when usable".
    out.editRate = usableRate(fromParsed(timecode->editRate));
    return out;
}

std::vector<TimelineMarker> mapMarkers(const std::vector<keelson::AAFParsedMarker>& markers)
{
    std::vector<TimelineMarker> out;
    out.reserve(markers.size());
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const keelson::AAFParsedMarker& marker = markers[i];
        if (!marker.editRate || marker.editRate->den == 0 || marker.editRate->num == 0)
            continue;
        // Reduced rate; none when units * denominator overflows.
        const auto position = RationalTime::fromEditUnits(marker.positionEditUnits, fromParsed(*marker.editRate));
        if (!position)
            continue;
        TimelineMarker mapped;
        // The id comes from the parsed list: if marker 1 of three is skipped, the others keep 0
        // and 2. After the sort below, ids need not ascend.
        mapped.id = static_cast<std::int64_t>(i);
        mapped.position = *position;
        mapped.positionEditUnits = marker.positionEditUnits;
        mapped.label = nonEmpty(marker.comment);
        mapped.user = nonEmpty(marker.user);
        mapped.track = nonEmpty(marker.track);
        out.push_back(std::move(mapped));
    }
    // The sort is stable, so markers at the same position keep their parsed order.
    std::stable_sort(out.begin(), out.end(),
                     [](const TimelineMarker& a, const TimelineMarker& b) { return a.position < b.position; });
    return out;
}

TimelineModelMapping mapParsedDocument(const keelson::AAFParsedDocument& parsed,
                                       std::optional<std::filesystem::path> fileURL)
{
    TimelineModelMapping result;
    std::vector<std::string>& warnings = result.warnings;
    std::vector<TimelineDescriptorRejection>& rejections = result.rejections;
    TimelineDocument& document = result.document;
    const std::optional<keelson::AAFParsedComposition>& composition = parsed.composition;

    // Edit rates. A missing rate decodes as 0/1, so the choice between the
    // two skips any rate with a zero part.
    std::optional<TimelineRational> startRate;
    std::optional<TimelineRational> lengthRate;
    std::optional<TimelineRational> editRate;
    if (composition) {
        startRate = fromParsed(composition->startEditRate);
        lengthRate = fromParsed(composition->lengthEditRate);
        // The length's rate is preferred and the start's is the fallback. With 0/1 for the length
        // and 25/1 for the start, 25/1 is chosen.
        editRate = usableRate(lengthRate);
        if (!editRate)
            editRate = usableRate(startRate);
        if (!editRate)
            warnings.emplace_back(
                "Composition edit rate is unavailable; timeline seconds cannot be resolved from edit units.");
    }

    std::optional<keelson::AAFParsedTimecode> storedTimecode;
    if (composition)
        storedTimecode = composition->timecode;
    const std::optional<TimelineTimecode> timecode = validateCompositionTimecode(storedTimecode, rejections);

    // When the timecode is absent or rejected, the composition's own start is used. With no
    // composition either, the start is 0 units without a rate.
    std::int64_t startUnits = 0;
    std::optional<TimelineRational> startUnitsRate;
    if (timecode) {
        // Validation returns a timecode only for a stored one that is present, so this dereference
        // holds.
        startUnits = storedTimecode->startEditUnits;
        startUnitsRate = fromParsed(storedTimecode->editRate);
    } else if (composition) {
        startUnits = composition->startEditUnits;
        startUnitsRate = startRate;
    }
    document.compositionStartEditUnits = startUnits;
    document.compositionStartEditRate = startUnitsRate;
    document.compositionStart = RationalTime::fromEditUnits(startUnits, startUnitsRate);

    if (composition) {
        document.timelineLengthEditUnits = composition->lengthEditUnits;
        document.timelineLengthEditRate = lengthRate;
        // The duration is converted with the length's own rate, not with the edit rate chosen
        // above, which may come from the start.
        document.timelineDuration = RationalTime::fromEditUnits(composition->lengthEditUnits, lengthRate);
    }

    document.essences = mapEssences(parsed.essences, rejections);
    // This takes the chosen edit rate and the warnings list, so it has to run after the rate is
    // picked and before the warnings are copied below.
    document.tracks = coalesceTracks(parsed.tracks, editRate, warnings);
    document.markers = mapMarkers(parsed.markers);
    document.unplayableSources = mapUnplayableSources(parsed.linkedSources, parsed.diagnostics);

    if (!parsed.compositions.empty()) {
        // The first composition marked topmost wins, or the first in the list if none is marked.
        // The list is not empty here, so front() is valid.
        const auto topmost = std::find_if(parsed.compositions.begin(), parsed.compositions.end(),
                                          [](const auto& info) { return info.isTopmost; });
        const auto& chosen = topmost != parsed.compositions.end() ? *topmost : parsed.compositions.front();
        if (chosen.mobID)
            document.compositionMobIDHex = chosen.mobID->hex;
    }

    document.fileURL = std::move(fileURL);
    if (composition && !composition->name.empty())
        document.compositionName = composition->name;
    document.timelineOrigin = RationalTime::zero;
    document.editRate = editRate;
    document.timecode = timecode;
    // This is a copy, so a warning added after this line would reach the result but not the
    // document.
    document.mappingWarnings = warnings;
    return result;
}

} // namespace turnvale
