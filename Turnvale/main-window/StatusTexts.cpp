/*
 * Builds the text shown for an opened document: a multi-line status report and a row of header
 * tiles. The report gathers its lines from the current session, joins them and passes the result
 * through the length cut. The tile row calls one builder per tile, and each builder can also be
 * called alone. Missing data is not an error here: a builder starts from a dash or a placeholder
 * and replaces it once the document supplies a usable value. The document is only read, and
 * nothing is kept between calls.
 */
#include "Turnvale/main-window/StatusTexts.h"

#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/timeline-model/SampleRateText.h"
#include "Turnvale/timeline-view/TimeFormatters.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <fmt/format.h>

#include <cmath>
#include <set>

namespace turnvale {

namespace {

constexpr const char* kDash = "—";

} // namespace

// Works in two steps: a cheap byte check, then a walk over grapheme boundaries, so that a cut does
// not split a combined character or an emoji sequence. The truncation note is added on top of the
// limit, not counted in it.
std::string truncatedStatusText(const std::string& text)
{
    // Fast path: fewer bytes than the limit means fewer characters too.
    if (text.size() <= maximumStatusTextCharacterCount)
        return text;
    const QString whole = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
    std::size_t count = 0;
    qsizetype cut = -1;
    while (finder.toNextBoundary() != -1) {
        ++count;
        // The cut is remembered at the 6000th boundary but used only if a 6001st turns up. A text
        // of exactly 6000 characters therefore comes back whole, without the note.
        if (count == maximumStatusTextCharacterCount)
            cut = finder.position();
        else if (count > maximumStatusTextCharacterCount)
            return whole.left(cut).toStdString() + "\n... status truncated ...";
    }
    return text;
}

std::string sessionStatusReport(const DocumentSession* current, const DocumentSession& session,
                                const std::vector<std::string>& mappingWarnings)
{
    // Sessions are matched by URL alone. This test also covers a null `current`, so the lines
    // below may dereference it.
    if (!current || current->url != session.url)
        return "Selected:\n" + session.url.string();
    const TimelineDocument& document = *current->document;
    std::vector<std::string> lines;
    lines.emplace_back("Selected:");
    lines.push_back(current->url.string());
    lines.emplace_back("");
    lines.emplace_back("Keelson-native parser: opened");
    lines.push_back("Composition: " + document.compositionName.value_or("not available"));
    lines.push_back("Timeline duration: "
                    + (document.timelineDuration ? fmt::format("{:.3f}s", document.timelineDuration->seconds())
                                                 : std::string("not available")));
    lines.push_back(fmt::format("Tracks: {}", document.tracks.size()));
    lines.push_back(fmt::format("Clips: {}", document.totalClipCount()));
    const auto counts = document.essenceContainerCounts();
    lines.push_back(fmt::format("Essences: {} (embedded PCM {}, embedded WAVE {}, embedded AIFC {}, external WAVE {})",
                                document.essences.size(), counts.embeddedPCM, counts.embeddedWAVE,
                                counts.embeddedAIFC, counts.externalWAVE));
    lines.emplace_back("Detail output: compact UI summary only; playback diagnostics run on Play failure.");
    // At most six warnings are listed and the rest are summed up in one line: with 8 warnings, six
    // are printed and the last line says 2 were omitted. With exactly six there is no such line.
    if (!mappingWarnings.empty()) {
        lines.emplace_back("Mapping warnings:");
        for (std::size_t i = 0; i < mappingWarnings.size() && i < 6; ++i)
            lines.push_back("- " + mappingWarnings[i]);
        if (mappingWarnings.size() >= 7)
            lines.push_back(fmt::format("- {} additional warning(s) omitted.", mappingWarnings.size() - 6));
    }
    return truncatedStatusText(joined(lines, "\n"));
}

std::vector<TransportHeaderItem> documentSummaryItems(
    const TimelineDocument& document, const HeldSoundFormatLookup& heldFormat)
{
    using Kind = TransportHeaderItem::Kind;
    std::vector<TransportHeaderItem> items;
    // The order of these calls is the order of the tiles in the returned list.
    items.push_back(countsItem(document));
    items.push_back(startTimecodeItem(document));
    items.push_back({"media", "", mediaKindText(document).value_or(kDash), Kind::neutral});
    items.push_back(timecodeFlavorItem(document));
    items.push_back({"duration", "Dur",
                     document.timelineDuration ? formatClockTime(*document.timelineDuration) : std::string(kDash),
                     Kind::neutral});
    items.push_back(sampleFormatItem(document, heldFormat));
    return items;
}

// Only the clip count gets thousands separators; the track count is printed plain.
TransportHeaderItem countsItem(const TimelineDocument& document)
{
    return {"counts", "",
            fmt::format("{} tracks · {} clips", document.tracks.size(), groupedCount(document.totalClipCount())),
            TransportHeaderItem::Kind::neutral};
}

// The tile needs both a timecode and a composition start, else it keeps the dash. Real drop-frame
// counting is left to the formatter; the other cases are split into fields here by plain division.
TransportHeaderItem startTimecodeItem(const TimelineDocument& document)
{
    TransportHeaderItem item{"tc-start", "Start", kDash, TransportHeaderItem::Kind::neutral};
    if (!document.timecode || !document.compositionStart)
        return item;
    const auto& timecode = *document.timecode;
    const std::int64_t fps = timecode.fps;
    // Each division below uses `fps`, so zero has to leave before them.
    if (fps == 0) {
        item.value = "--:--:--:--";
        return item;
    }
    // A drop-frame flag at another rate falls through to the plain count below, where it changes
    // only the separator before the frames to a semicolon.
    if (timecode.isDropFrame && (fps == 30 || fps == 60)) {
        item.value = formatDropFrameTimecode(*document.compositionStart, fps, timecode.editRate);
        return item;
    }
    // Time becomes frames at the exact edit rate, while `fps` only splits frames into fields. At
    // 30000/1001 with `fps` 30, a start of 3600 s is about 107892 frames, which reads 00:59:56:12
    // and not 01:00:00:00. A missing or non-positive edit rate falls back to `fps` over 1.
    const TimelineRational rate = timecode.editRate && timecode.editRate->numerator > 0 && timecode.editRate->denominator > 0
                                      ? *timecode.editRate
                                      : TimelineRational{fps, 1};
    const RationalTime time = *document.compositionStart < RationalTime::zero ? RationalTime::zero : *document.compositionStart;
    std::int64_t frames = std::max<std::int64_t>(0, time.editUnits(rate));
    // Wraps at 24 hours, so the hours field stays within 23. For example, 90061 frames at 25 fps
    // give 1 hour, 0 minutes, 61 / 25 = 2 seconds and frame 11: 01:00:02:11.
    frames %= fps * 86400;
    const std::int64_t hours = frames / (fps * 3600);
    const std::int64_t minutes = (frames - hours * fps * 3600) / (fps * 60);
    const std::int64_t seconds = (frames % (fps * 60)) / fps;
    const std::int64_t frame = frames % fps;
    item.value = fmt::format("{:02d}:{:02d}:{:02d}{}{:02d}", hours, minutes, seconds, timecode.isDropFrame ? ";" : ":", frame);
    return item;
}

// A kind is named only when it is the sole one with a count above zero; two or more kinds give the
// mixed text. With no counted essence the result is empty, which the summary tile shows as a dash.
std::optional<std::string> mediaKindText(const TimelineDocument& document)
{
    const auto counts = document.essenceContainerCounts();
    const std::int64_t p = counts.embeddedPCM, w = counts.embeddedWAVE, a = counts.embeddedAIFC, x = counts.externalWAVE;
    if (w > 0 && p == 0 && a == 0 && x == 0)
        return "Embedded WAVE";
    if (p > 0 && w == 0 && a == 0 && x == 0)
        return "Embedded PCM";
    if (a > 0 && p == 0 && w == 0 && x == 0)
        return "Embedded AIFC";
    if (x > 0 && p == 0 && w == 0 && a == 0)
        return "External WAV";
    if (p + w + a + x > 0)
        return "Mixed media";
    return std::nullopt;
}

TransportHeaderItem timecodeFlavorItem(const TimelineDocument& document)
{
    TransportHeaderItem item{"tc-flavor", "TC", kDash, TransportHeaderItem::Kind::neutral};
    if (!document.timecode)
        return item;
    const auto& timecode = *document.timecode;
    const std::string label = frameRateLabel(timecode.fps, timecode.editRate);
    // NDF is spelled out only for 1001-based rates at 30 or 60, the same two values of `fps` that
    // the start tile formats as drop-frame. Other rates, such as 24000/1001, show the bare label.
    if (timecode.isDropFrame)
        item.value = label + " DF";
    else if (timecode.editRate && timecode.editRate->denominator == 1001 && (timecode.fps == 30 || timecode.fps == 60))
        item.value = label + " NDF";
    else
        item.value = label;
    return item;
}

TransportHeaderItem sampleFormatItem(const TimelineDocument& document, const HeldSoundFormatLookup& heldFormat)
{
    TransportHeaderItem item{"sample-format", "", kDash, TransportHeaderItem::Kind::neutral};
    // Sets remove duplicates and sort ascending, so essences of 24, 16 and 24 bits give "16 /
    // 24-bit" whatever their order in the document.
    std::set<std::int64_t> bits;
    std::set<std::int64_t> rates;
    for (const auto& essence : document.essences) {
        // An empty lookup must not be called, as an empty std::function throws; the format then
        // rests on the essence alone.
        const DescribedSoundFormat format =
            describedSoundFormat(essence, heldFormat ? heldFormat(essence.index) : std::nullopt);
        if (format.bitsPerSample() > 0)
            bits.insert(format.bitsPerSample());
        if (format.sampleRateHz() > 0)
            rates.insert(format.sampleRateHz());
    }
    std::optional<std::string> bitsText;
    if (!bits.empty()) {
        std::vector<std::string> parts;
        for (const auto b : bits)
            parts.push_back(fmt::format("{}", b));
        bitsText = joined(parts, " / ") + "-bit";
    }
    std::optional<std::string> rateText;
    // Rates are reduced to distinct kilohertz figures after the set has removed equal rates, and
    // an empty result leaves the rate part out of the tile.
    if (const auto figures = distinctKilohertzFigures({rates.begin(), rates.end()}); !figures.empty())
        rateText = joined(figures, " / ") + " kHz";
    if (bitsText && rateText)
        item.value = *bitsText + " · " + *rateText;
    else if (bitsText)
        item.value = *bitsText;
    else if (rateText)
        item.value = *rateText;
    return item;
}

std::string groupedCount(std::int64_t value)
{
    return groupedDecimal(value);
}

std::int64_t displaySampleRate(const TimelineDocument* displayed)
{
    if (displayed) {
        const auto rate = displayed->predominantSampleRate();
        // A zero or negative rate counts as missing, so the returned rate is above zero.
        if (rate && *rate > 0)
            return *rate;
    }
    return 48000;
}

} // namespace turnvale
