#pragma once

#include "Turnvale/export/ClipExportPlan.h"
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace turnvale {

// One selected clip, by its track's id and its own id.
struct ExportClipSelection {
    std::int64_t trackID = 0;
    std::int64_t clipID = 0;
    auto operator<=>(const ExportClipSelection&) const = default;
};

// What the planner may ask of the staging cache. Implementations answer from
// whatever the cache holds at the moment of each call. A staged essence is
// answered in place (none when not staged), valid while the resolver lives:
// the planner asks several times per clip and copies only what a plan keeps.
class ExportEssenceResolving {
public:
    virtual ~ExportEssenceResolving() = default;
    virtual const StagedEssence* stagedEssence(std::int64_t essenceIndex) const = 0;
    // Staging's reason for an essence that did not stage, and what it found
    // of the media.
    virtual std::optional<UnstagedEssence> unstagedReason(std::int64_t essenceIndex) const = 0;
};

// Seconds to frames: exact time as doubles, rounded half away from zero,
// non-finite giving 0 and the rest saturating at +-(2^63 - 1).
std::int64_t exportFrames(const RationalTime& time, double rate);

// Whom plans are made for. The export sheet shows only counts and sizes, so
// its plans are left unnamed and without the staged files' paths; an export's
// plans are named (when the set is built) and read the staged files.
enum class ClipExportPlanUse { exporting, sheet };

// Plans one clip, or says why it cannot be exported. Never fails.
std::variant<ClipExportPlan, ClipExportExclusion> planClipExport(const TimelineTrack& track, const TimelineClip& clip,
    const TimelineDocument& document, const AudioExportOptions& options, bool preferRendered,
    const ExportEssenceResolving& resolver, ClipExportPlanUse use = ClipExportPlanUse::exporting);

// The selected clips of each track of the document (by its position), in the
// track's own order. Entries that match no clip are ignored.
std::vector<std::vector<const TimelineClip*>> selectedClipsByTrack(
    const std::vector<ExportClipSelection>& selection, const TimelineDocument& document);

// The selected clips in selection order: by track index, then timeline start,
// then clip id. Entries that match no clip are ignored.
std::vector<std::pair<const TimelineTrack*, const TimelineClip*>>
selectedClipsInOrder(const std::vector<ExportClipSelection>& selection, const TimelineDocument& document);

// Plans, de-duplicates, splits to mono when asked and names every plan
// (unless made for the sheet).
ClipExportPlanSet buildClipExportPlanSet(const std::vector<ExportClipSelection>& selection,
    const TimelineDocument& document, const AudioExportOptions& options, bool preferRendered,
    const ExportEssenceResolving& resolver, ClipExportPlanUse use = ClipExportPlanUse::exporting);

// Every plan named in order against the others (assignUniqueFileName).
std::vector<ClipExportPlan> nameClipExportPlans(std::vector<ClipExportPlan> plans);

std::vector<ClipExportPlan> removeDuplicatePlans(std::vector<ClipExportPlan> plans, const ClipExportExtent& extent);
std::vector<ClipExportPlan> splitIntoMonoPlans(std::vector<ClipExportPlan> plans);

// Source frames over all plans (the exporter's progress total).
std::int64_t totalPlannedFrames(const std::vector<ClipExportPlan>& plans);
// Sample bytes the plans will write at their output rate and format; no headers.
std::int64_t estimatedAudioBytes(const std::vector<ClipExportPlan>& plans);

// "16 / 24-bit · 44.1 / 48 kHz", either half alone, or nothing.
std::optional<std::string> sourceFormatSummary(const std::vector<std::int64_t>& bitDepths,
                                               const std::vector<std::int64_t>& sampleRatesHz);
std::optional<std::string> formatRatesKHz(const std::vector<std::int64_t>& sampleRatesHz);

// What "Same as source" writes a source of `sourceBits` bits a sample as:
// Broadcast WAVE of 16 or 24-bit integers, or 32-bit float above 24 bits.
BWFSampleFormat sameAsSourceFormat(std::int64_t sourceBits);
// The source sample sizes "Same as source" does not write as integers of
// their own size, by what it writes them as: "8-bit written as 16-bit; 32 and
// 64-bit written as 32-bit float". None when it writes every size as it is.
std::optional<std::string> sameAsSourceConversionText(const std::vector<std::int64_t>& bitDepths);

} // namespace turnvale
