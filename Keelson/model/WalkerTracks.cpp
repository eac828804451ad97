#include "Keelson/model/WalkerTracks.h"

#include <algorithm>
#include <set>
#include <utility>

#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Parameter.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerFades.h"
#include "Keelson/model/WalkerSegments.h"
#include "Keelson/model/WrappingArithmetic.h"

namespace keelson {

namespace {

// Positions are plain sums of lengths from the file; wrapped rather than overflowed.


bool segmentIsSound(MobSlot& slot) {
    Segment* segment = slot.segment();
    if (segment == nullptr) {
        return false;
    }
    auto* dataDef = exactCast<DataDef>(segment->dataDefinition());
    return dataDef != nullptr && dataDef->bareName() == "Sound";
}

bool isPresentFade(const DocumentDictionary& clip, const std::string& key) {
    auto found = clip.find(std::string_view(key));
    if (found == clip.end() || !found->is_object()) {
        return false;
    }
    auto present = found->find("present");
    return present != found->end() && present->is_boolean() && present->get<bool>();
}

DocumentDictionary crossfadeDictionary(Transition& transition, std::int64_t position, std::int64_t previousClip,
                                       std::int64_t nextClip, Walker& walker) {
    OperationGroup* group = transition.operationGroup();
    DocumentDictionary fade = DocumentDictionary::object();
    fade["present"] = true;
    fade["kind"] = "crossfade";
    fade["duration_edit_units"] = transition.length();
    fade["cut_point_edit_units"] = transition.optionalIntegerProperty(0x1802).value_or(0);
    fade["raw_flags"] = 0;
    fade["curve_type"] = "single_curve";
    fade["interpolation"] = "linear";
    fade["previous_clip_index"] = previousClip;
    fade["next_clip_index"] = nextClip;
    fade["timeline_start_edit_units"] = position;
    fade["points"] = group != nullptr ? gainCurvePoints(walker, *group) : DocumentDictionary::array();
    fade["points_2"] = DocumentDictionary::array();
    DocumentDictionary crossfade = DocumentDictionary::object();
    crossfade["previous_clip_index"] = previousClip;
    crossfade["next_clip_index"] = nextClip;
    crossfade["fade"] = std::move(fade);
    return crossfade;
}

} // namespace

RecordKind recordKindOf(const Component& component) {
    switch (component.classKind()) {
    case AAFClassKind::filler: return RecordKind::filler;
    case AAFClassKind::transition: return RecordKind::transition;
    case AAFClassKind::operationGroup: return RecordKind::og;
    case AAFClassKind::selector: return RecordKind::selector;
    case AAFClassKind::sourceClip: return RecordKind::sourceClip;
    case AAFClassKind::nestedScope: return RecordKind::nestedScope;
    default: return RecordKind::unknown;
    }
}

void flattenSequence(const std::vector<std::pair<std::size_t, Component*>>& components, std::int64_t start,
                     const std::vector<std::int64_t>& basePath, std::vector<RecordEntry>& records, int depth,
                     StorageVisitSet* visited) {
    if (depth >= segmentDepthLimit) {
        return;
    }
    std::int64_t position = start;
    for (const auto& [stored, component] : components) {
        if (visited != nullptr && !visited->insert(*component)) {
            continue;
        }
        const std::int64_t length = component->length();
        switch (component->classKind()) {
        case AAFClassKind::sequence:
            flattenSequence(static_cast<Sequence*>(component)->indexedComponents(), position,
                            appendedPath(basePath, static_cast<std::int64_t>(stored)), records, depth + 1, visited);
            position = wrappingAdd(position, length);
            break;
        case AAFClassKind::filler:
            records.push_back({RecordKind::filler, component, position, {}});
            position = wrappingAdd(position, length);
            break;
        case AAFClassKind::transition:
            // The transition overlaps the end of the item before it: its record
            // stands at that item's end, and the next item starts `length` earlier.
            records.push_back({RecordKind::transition, component, position, {}});
            position = wrappingSubtract(position, length);
            break;
        default:
            records.push_back({recordKindOf(*component), component, position,
                               appendedPath(basePath, static_cast<std::int64_t>(stored))});
            position = wrappingAdd(position, length);
            break;
        }
    }
}

void appendRootRecord(Segment& segment, std::int64_t start, const std::vector<std::int64_t>& basePath,
                      std::vector<RecordEntry>& records) {
    records.push_back({recordKindOf(segment), &segment, start, basePath});
}

void attachTransitionFade(DocumentDictionary& clips, std::int64_t clipIndex, const std::string& key,
                          Transition& transition, std::int64_t duration, Walker& walker) {
    if (!clips.is_array() || clipIndex < 1 || static_cast<std::uint64_t>(clipIndex) > clips.size()) {
        return;
    }
    DocumentDictionary& target = clips[static_cast<std::size_t>(clipIndex - 1)];
    if (isPresentFade(target, key)) {
        return;
    }
    OperationGroup* group = transition.operationGroup();
    VaryingValue* level = group != nullptr ? levelParameter(walker, *group) : nullptr;
    std::optional<std::string> rawName = level != nullptr ? interpolationRawName(*level) : std::nullopt;
    DocumentDictionary fade = DocumentDictionary::object();
    fade["present"] = true;
    fade["kind"] = key;
    fade["duration_edit_units"] = duration;
    fade["raw_flags"] = 0;
    fade["curve_type"] = "single_curve";
    fade["interpolation"] = level != nullptr ? interpolationKindName(*level) : std::string("linear");
    fade["interpolation_raw_name"] = rawName ? DocumentDictionary(*rawName) : DocumentDictionary(nullptr);
    fade["points"] = group != nullptr ? gainCurvePoints(walker, *group) : DocumentDictionary::array();
    target[std::string_view(key)] = std::move(fade);
}

DocumentDictionary Walker::walkAudioTracks(CompositionMob& composition) {
    DocumentDictionary tracks = DocumentDictionary::array();
    std::int64_t number = 0;
    std::int64_t slotIndex = 0;
    for (MobSlot* slot : composition.slots()) {
        if (segmentIsSound(*slot)) {
            ++number;
            tracks.push_back(walkAudioTrack(*slot, number, slotIndex));
        }
        ++slotIndex;
    }
    return tracks;
}

namespace {

// The track's components in timeline order: the slot's sequence (or the
// sequence that an effect on the whole slot wraps) flattened, or its one segment.
std::vector<RecordEntry> flattenedTrackRecords(Segment* segment) {
    std::vector<RecordEntry> records;
    if (segment == nullptr) {
        return records;
    }
    Segment* root = segment;
    std::vector<std::int64_t> basePath;
    if (auto* group = exactCast<OperationGroup>(segment)) {
        for (const auto& [stored, input] : group->indexedInputSegments()) {
            if (input->classKind() == AAFClassKind::sequence) {
                root = input;
                basePath = {static_cast<std::int64_t>(stored)};
                break;
            }
        }
    }
    if (auto* sequence = exactCast<Sequence>(root)) {
        StorageVisitSet visited;
        visited.insert(*sequence);
        flattenSequence(sequence->indexedComponents(), 0, basePath, records, 0, &visited);
    } else {
        appendRootRecord(*root, 0, basePath, records);
    }
    return records;
}

// First and last clip index that each record produced, if any.
using ClipRanges = std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>>;

// The clips of the records, numbered from 1 in timeline order.
DocumentDictionary trackClips(Walker& walker, MobSlot& slot, const std::vector<RecordEntry>& records,
                              ClipRanges& clipRange) {
    DocumentDictionary clips = DocumentDictionary::array();
    std::int64_t counter = 0;
    clipRange.assign(records.size(), std::nullopt);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RecordEntry& record = records[i];
        const bool holdsClips = record.kind == RecordKind::og || record.kind == RecordKind::selector ||
                                record.kind == RecordKind::sourceClip || record.kind == RecordKind::nestedScope;
        auto* item = holdsClips ? aafCast<Segment>(record.component) : nullptr;
        if (item == nullptr) {
            continue;
        }
        DocumentDictionary emitted = emitClip(walker, item, record.pos, slot, counter + 1, record.path, false, 0);
        if (emitted.empty()) {
            continue;
        }
        const std::int64_t first = counter + 1;
        for (DocumentDictionary& clip : emitted) {
            ++counter;
            clip["clip_index"] = counter;
            clips.push_back(std::move(clip));
        }
        clipRange[i] = std::make_pair(first, counter);
    }
    return clips;
}

// Transitions become fades of a neighbouring clip (beside a filler) or
// crossfades, which are returned.
DocumentDictionary placeTransitions(Walker& walker, const std::vector<RecordEntry>& records,
                                    const ClipRanges& clipRange, DocumentDictionary& clips) {
    DocumentDictionary crossfades = DocumentDictionary::array();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].kind != RecordKind::transition) {
            continue;
        }
        auto* transition = static_cast<Transition*>(records[i].component);
        const bool previousFiller = i > 0 && records[i - 1].kind == RecordKind::filler;
        const bool nextFiller = i + 1 < records.size() && records[i + 1].kind == RecordKind::filler;
        // The clip before the transition is the last one its record produced:
        // that is the clip that ends where the transition stands.
        std::int64_t previousClip = 0;
        for (std::size_t k = i; k-- > 0;) {
            if (clipRange[k]) {
                previousClip = clipRange[k]->second;
                break;
            }
        }
        std::int64_t nextClip = 0;
        for (std::size_t k = i + 1; k < records.size(); ++k) {
            if (clipRange[k]) {
                nextClip = clipRange[k]->first;
                break;
            }
        }
        const std::int64_t duration = transition->length();
        if (previousFiller && nextFiller) {
            continue;
        }
        if (previousFiller && nextClip != 0) {
            attachTransitionFade(clips, nextClip, "fade_in", *transition, duration, walker);
        } else if (nextFiller && previousClip != 0) {
            attachTransitionFade(clips, previousClip, "fade_out", *transition, duration, walker);
        } else {
            crossfades.push_back(crossfadeDictionary(*transition, records[i].pos, previousClip, nextClip, walker));
        }
    }
    return crossfades;
}

DocumentDictionary fillerSegments(const std::vector<RecordEntry>& records) {
    DocumentDictionary fillers = DocumentDictionary::array();
    for (const RecordEntry& record : records) {
        if (record.kind == RecordKind::filler) {
            DocumentDictionary filler = DocumentDictionary::object();
            filler["start_edit_units"] = record.pos;
            filler["duration_edit_units"] = record.component->length();
            fillers.push_back(std::move(filler));
        }
    }
    return fillers;
}

// The clips' positive channel counts.
std::set<std::int64_t> clipChannelCounts(const DocumentDictionary& clips) {
    std::set<std::int64_t> counts;
    for (const DocumentDictionary& clip : clips) {
        auto found = clip.find("channel_count");
        if (found != clip.end() && found->is_number_integer() && found->get<std::int64_t>() > 0) {
            counts.insert(found->get<std::int64_t>());
        }
    }
    return counts;
}

struct TrackFormat {
    std::string name = "unknown";
    std::int64_t code = 0;
};

TrackFormat trackFormat(const std::set<std::int64_t>& counts) {
    if (counts == std::set<std::int64_t>{2}) {
        return {"stereo", 2};
    }
    if (counts == std::set<std::int64_t>{1}) {
        return {"mono", 1};
    }
    if (counts.size() >= 2) {
        return {"multi", 0};
    }
    return {};
}

// The slot's own format first, then what its segments imply, then the clips' widest.
std::optional<std::int64_t> trackChannelCount(Walker& walker, MobSlot& slot, const std::set<std::int64_t>& counts) {
    std::optional<std::int64_t> channelCount = trackFormatChannelCount(walker, slot);
    if (!channelCount) {
        VisitedObjects visited;
        channelCount = inferChannelCount(slot.segment(), visited, walker);
    }
    if (!channelCount && !counts.empty()) {
        channelCount = *counts.rbegin();
    }
    return channelCount;
}

} // namespace

DocumentDictionary Walker::walkAudioTrack(MobSlot& slot, std::int64_t number, std::int64_t slotIndex) {
    auto* timelineSlot = exactCast<TimelineMobSlot>(&slot);
    const std::optional<AAFRational> editRate = timelineSlot != nullptr ? timelineSlot->editRate() : std::nullopt;

    const std::vector<RecordEntry> records = flattenedTrackRecords(slot.segment());
    ClipRanges clipRange;
    DocumentDictionary clips = trackClips(*this, slot, records, clipRange);
    DocumentDictionary crossfades = placeTransitions(*this, records, clipRange, clips);
    DocumentDictionary fillers = fillerSegments(records);
    const std::set<std::int64_t> counts = clipChannelCounts(clips);
    const TrackFormat format = trackFormat(counts);
    const std::optional<std::int64_t> channelCount = trackChannelCount(*this, slot, counts);

    std::optional<std::string> name = slot.slotName();
    const std::optional<std::uint32_t> physical = slot.physicalTrackNumber();
    DocumentDictionary track = DocumentDictionary::object();
    track["number"] = number;
    track["physical_track_number"] =
        physical ? DocumentDictionary(static_cast<std::int64_t>(*physical)) : DocumentDictionary(nullptr);
    track["channel_count"] = channelCount.value_or(1);
    track["physical_slot_index"] = slotIndex;
    track["slot_id"] = static_cast<std::int64_t>(slot.slotID());
    track["name"] = name && !name->empty() ? DocumentDictionary(*name) : DocumentDictionary(nullptr);
    track["format"] = format.name;
    track["format_code"] = format.code;
    const std::optional<DocumentDictionary> rate = rationalDictionary(editRate);
    track["edit_rate"] = rate ? *rate : DocumentDictionary(nullptr);
    track["is_muted"] = false;
    track["is_soloed"] = false;
    track["gain"] = neutralEnvelopeRecord();
    track["pan"] = neutralEnvelopeRecord();
    track["clips"] = std::move(clips);
    track["crossfades"] = std::move(crossfades);
    track["filler_segments"] = std::move(fillers);
    return track;
}

} // namespace keelson
