/*
 * Turns the sound slots of a composition into track dictionaries with their clips, crossfades and
 * fillers. For one track, the slot's segment is first flattened into records in timeline order,
 * then trackClips builds the clips and notes which clip numbers came from which record.
 * placeTransitions needs those ranges to find the neighbours of a transition, and writes fades
 * into the finished clips, so it has to run after trackClips. The channel counts gathered on the
 * way decide the track format and serve as the last source for its channel count. Records and clip
 * ranges are parallel lists: the same index means the same item.
 */
#include "Keelson/model/WalkerTracks.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <utility>

#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Parameter.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerFades.h"
#include "Keelson/model/WalkerSegments.h"
#include "Keelson/model/WalkerSourcesDetail.h"
#include "Keelson/model/WrappingArithmetic.h"

namespace keelson {

namespace {

// Positions are plain sums of lengths from the file; wrapped rather than overflowed.


bool segmentIsSound(MobSlot& slot) {
    // Decides which slots become tracks. A slot without a segment, or whose data definition is not
    // "Sound", gets no track number.
    Segment* segment = slot.segment();
    if (segment == nullptr) {
        return false;
    }
    auto* dataDef = exactCast<DataDef>(segment->dataDefinition());
    return dataDef != nullptr && dataDef->bareName() == "Sound";
}

// Strict on purpose of the caller's test: a missing key, a value that is not a map, or a "present"
// that is not the boolean true all count as no fade, so attachTransitionFade may write there.
bool isPresentFade(const DictValue& clip, DictKey key) {
    auto found = clip.find(key);
    if (found == nullptr || !found->isMap()) {
        return false;
    }
    auto present = found->find("present"_key);
    return present != nullptr && present->isBool() && present->asBool();
}

DictValue crossfadeDictionary(Transition& transition, std::int64_t position, std::int64_t previousClip,
                                       std::int64_t nextClip, Walker& walker) {
    // The group supplies just the curve points; without one the list is empty. A clip index of 0
    // means that no clip was found on that side, since clips are numbered from 1.
    OperationGroup* group = transition.operationGroup();
    // The size equals the number of entries appended below, so the two change together.
    DictValue fade = DictValue::map(12);
    fade.appendEntry("present"_key, true);
    fade.appendEntry("kind"_key, "crossfade");
    fade.appendEntry("duration_edit_units"_key, transition.length());
    fade.appendEntry("cut_point_edit_units"_key, transition.optionalIntegerProperty(0x1802).value_or(0));
    fade.appendEntry("raw_flags"_key, 0);
    fade.appendEntry("curve_type"_key, "single_curve");
    fade.appendEntry("interpolation"_key, "linear");
    fade.appendEntry("previous_clip_index"_key, previousClip);
    fade.appendEntry("next_clip_index"_key, nextClip);
    fade.appendEntry("timeline_start_edit_units"_key, position);
    fade.appendEntry("points"_key, group != nullptr ? gainCurvePoints(walker, *group) : DictValue::list());
    fade.appendEntry("points_2"_key, DictValue::list());
    DictValue crossfade = DictValue::map(3);
    crossfade.appendEntry("previous_clip_index"_key, previousClip);
    crossfade.appendEntry("next_clip_index"_key, nextClip);
    crossfade.appendEntry("fade"_key, std::move(fade));
    return crossfade;
}

} // namespace

// Kinds not listed, Sequence among them, become unknown. trackClips makes no clips from an unknown
// record, but flattenSequence still advances the timeline by its length.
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

// Splices nested sequences into one list and gives each record its absolute start. For a clip of
// 100, a transition of 20 and another clip of 100, the records stand at 0, 100 and 80, and the
// next item would start at 180. `visited` may be null, in which case repeated storages are not
// looked for.
void flattenSequence(const std::vector<std::pair<std::size_t, Component*>>& components, std::int64_t start,
                     const ComponentPath& basePath, std::vector<RecordEntry>& records, int depth,
                     StorageVisitSet* visited) {
    if (depth >= segmentDepthLimit) {
        return;
    }
    // Room is made once, by the outermost call; the records of nested sequences make the list grow
    // as needed.
    if (depth == 0) {
        records.reserve(records.size() + components.size());
    }
    std::int64_t position = start;
    for (const auto& [stored, component] : components) {
        // A repeated storage is passed over before its length is added, so later items are placed
        // as if it were not there.
        if (visited != nullptr && !visited->insert(*component)) {
            continue;
        }
        const std::int64_t length = component->length();
        switch (component->classKind()) {
        case AAFClassKind::sequence:
            flattenSequence(static_cast<Sequence*>(component)->indexedComponents(), position,
                            appendedPath(basePath, static_cast<std::int64_t>(stored)), records, depth + 1, visited);
            // Advances by the length the nested sequence states, not by the sum of its items.
            // Items after it therefore keep their place even when its content was cut off by the
            // depth limit.
            position = wrappingAdd(position, length);
            break;
        case AAFClassKind::filler:
            records.emplace_back(RecordKind::filler, component, position);
            position = wrappingAdd(position, length);
            break;
        case AAFClassKind::transition:
            // The transition overlaps the end of the item before it: its record
            // stands at that item's end, and the next item starts `length` earlier.
            records.emplace_back(RecordKind::transition, component, position);
            position = wrappingSubtract(position, length);
            break;
        default:
            // The stored index extends the path so that a clip built from this record can be
            // traced to its component. Fillers and transitions get no path, as no clips are built
            // from them.
            records.emplace_back(recordKindOf(*component), component, position,
                                 appendedPath(basePath, static_cast<std::int64_t>(stored)));
            position = wrappingAdd(position, length);
            break;
        }
    }
}

// For a track whose root is not a Sequence: no component index was stepped through, so the path
// stays as given.
void appendRootRecord(Segment& segment, std::int64_t start, const ComponentPath& basePath,
                      std::vector<RecordEntry>& records) {
    records.push_back({recordKindOf(segment), &segment, start, basePath});
}

void attachTransitionFade(DictValue& clips, std::int64_t clipIndex, DictKey key,
                          Transition& transition, std::int64_t duration, Walker& walker) {
    // Clip numbers start at 1, so number 3 means clips[2]. The test for less than 1 has to come
    // before the subtraction, which would turn 0 into a huge index.
    if (!clips.isList() || clipIndex < 1 || static_cast<std::uint64_t>(clipIndex) > clips.size()) {
        return;
    }
    DictValue& target = clips[static_cast<std::size_t>(clipIndex - 1)];
    // A fade that is already present wins, so a transition does not replace one the clip was built
    // with or one an earlier transition attached.
    if (isPresentFade(target, key)) {
        return;
    }
    OperationGroup* group = transition.operationGroup();
    VaryingValue* level = group != nullptr ? levelParameter(walker, *group) : nullptr;
    // Without a group or a level parameter the raw name is null and the interpolation below falls
    // back to "linear".
    std::optional<std::string> rawName = level != nullptr ? interpolationRawName(*level) : std::nullopt;
    DictValue fade = DictValue::map(8);
    fade.appendEntry("present"_key, true);
    // The key's own text doubles as the kind, here "fade_in" or "fade_out".
    fade.appendEntry("kind"_key, key.text());
    fade.appendEntry("duration_edit_units"_key, duration);
    fade.appendEntry("raw_flags"_key, 0);
    fade.appendEntry("curve_type"_key, "single_curve");
    fade.appendEntry("interpolation"_key, level != nullptr ? interpolationKindName(*level) : std::string("linear"));
    fade.appendEntry("interpolation_raw_name"_key, rawName ? DictValue(*rawName) : DictValue(nullptr));
    fade.appendEntry("points"_key, group != nullptr ? gainCurvePoints(walker, *group) : DictValue::list());
    // Indexing by key, not appending, replaces an entry that exists but is not marked present.
    target[key] = std::move(fade);
}

DictValue Walker::walkAudioTracks(CompositionMob& composition) {
    // The clip builders note their references for the steps after the walk;
    // a walk that stops early leaves nothing those steps would trust.
    walkedReferences_.clear();
    std::fill(walkedPlaces_.begin(), walkedPlaces_.end(), std::uint8_t{0});
    walkedReferencesComplete_ = false;
    renderedEffectsWalked_ = false;
    notingReferences_ = true;
    // Clears the flag on every way out, exceptions included, so references read after the walk are
    // not noted. On the normal way out, the flag is copied to walkedReferencesComplete_ before
    // this destructor runs.
    struct StopNoting {
        bool& noting;
        ~StopNoting() { noting = false; }
    } stopNoting{notingReferences_};
    DictValue tracks = DictValue::list();
    std::int64_t number = 0;
    std::int64_t slotIndex = 0;
    // `number` counts sound slots from 1 and `slotIndex` counts all slots from 0. If the first
    // slot is not sound and the next two are, the tracks are numbered 1 and 2 and have slot
    // indexes 1 and 2.
    for (MobSlot* slot : composition.slots()) {
        if (segmentIsSound(*slot)) {
            ++number;
            tracks.append(walkAudioTrack(*slot, number, slotIndex));
        }
        ++slotIndex;
    }
    // Noting stops at the first reference read afresh (no kept answer).
    walkedReferencesComplete_ = notingReferences_;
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
    ComponentPath basePath;
    // The first Sequence among the inputs becomes the root, and its stored index starts the path:
    // component 3 of input 0 has the path 0, 3. A group without a Sequence input stays the root
    // and becomes a single record.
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
        const auto components = sequence->indexedComponents();
        StorageVisitSet visited;
        visited.reserve(components.size() + 1);
        // The root itself is entered first, so a damaged directory that leads back to it does not
        // flatten it again.
        visited.insert(*sequence);
        flattenSequence(components, 0, basePath, records, 0, &visited);
    } else {
        appendRootRecord(*root, 0, basePath, records);
    }
    return records;
}

// First and last clip index that each record produced, if any.
using ClipRanges = std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>>;

// The clips of the records, numbered from 1 in timeline order, and their
// positive channel counts (read while each clip is at hand: nothing after
// this changes them).
DictValue trackClips(Walker& walker, MobSlot& slot, const std::vector<RecordEntry>& records,
                              ClipRanges& clipRange, std::set<std::int64_t>& channelCounts) {
    // Fillers, transitions and unknown items make no clips; their entry in clipRange stays empty,
    // which is how placeTransitions knows to step over them.
    const auto holdsClips = [](const RecordEntry& record) {
        return record.kind == RecordKind::og || record.kind == RecordKind::selector ||
               record.kind == RecordKind::sourceClip || record.kind == RecordKind::nestedScope;
    };
    // Room for one clip per item, which is what most items make.
    DictValue clips =
        DictValue::list(static_cast<std::size_t>(std::count_if(records.begin(), records.end(), holdsClips)));
    std::int64_t counter = 0;
    clipRange.assign(records.size(), std::nullopt);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RecordEntry& record = records[i];
        auto* item = holdsClips(record) ? aafCast<Segment>(record.component) : nullptr;
        if (item == nullptr) {
            continue;
        }
        // Marks where this item's clips begin in the shared list, since one item may append
        // several.
        const std::size_t before = clips.size();
        if (appendTrackItemClips(walker, item, record.pos, slot, counter + 1, record.path, clips) == 0) {
            continue;
        }
        // With 4 clips so far and an item that adds 2, the range noted for it is 5 to 6.
        const std::int64_t first = counter + 1;
        for (std::size_t k = before; k < clips.size(); ++k) {
            ++counter;
            // The builders number from the index they were given, which is
            // this one: the write is only needed where it differs.
            DictValue& clip = clips[k];
            // Both pointers lead into the clip, so the channel count is used before the index
            // write below can change the map.
            const auto [written, channels] = walkerdetail::findEach(
                std::as_const(clip), std::array<DictKey, 2>{"clip_index"_key, "channel_count"_key});
            if (channels != nullptr && channels->isInteger() && channels->asInt() > 0) {
                channelCounts.insert(channels->asInt());
            }
            // A missing index or one of another kind is replaced as well, so the numbers run from
            // 1 without gaps, as attachTransitionFade expects.
            if (written == nullptr || written->kind() != DictKind::integer || written->asInt() != counter) {
                clip["clip_index"_key] = counter;
            }
        }
        clipRange[i] = std::make_pair(first, counter);
    }
    return clips;
}

// Transitions become fades of a neighbouring clip (beside a filler) or
// crossfades, which are returned.
DictValue placeTransitions(Walker& walker, const std::vector<RecordEntry>& records,
                                    const ClipRanges& clipRange, DictValue& clips) {
    // Filler, transition, clip gives the clip a fade-in; clip, transition, filler gives a
    // fade-out; clip, transition, clip gives a crossfade. A transition beside one filler with no
    // clip on its other side also becomes a crossfade, with 0 for the missing clip.
    DictValue crossfades = DictValue::list();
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
        // Counts down from i - 1 to 0. Testing before the decrement keeps the unsigned index from
        // wrapping, and the loop is skipped when i is 0.
        for (std::size_t k = i; k-- > 0;) {
            if (clipRange[k]) {
                previousClip = clipRange[k]->second;
                break;
            }
        }
        // Takes the first clip of the following record that made clips, the mirror image of the
        // search above. It stays 0 when nothing follows.
        std::int64_t nextClip = 0;
        for (std::size_t k = i + 1; k < records.size(); ++k) {
            if (clipRange[k]) {
                nextClip = clipRange[k]->first;
                break;
            }
        }
        const std::int64_t duration = transition->length();
        // Between two fillers there is no sound to fade, so the transition leaves no trace in the
        // result.
        if (previousFiller && nextFiller) {
            continue;
        }
        if (previousFiller && nextClip != 0) {
            attachTransitionFade(clips, nextClip, "fade_in"_key, *transition, duration, walker);
        } else if (nextFiller && previousClip != 0) {
            attachTransitionFade(clips, previousClip, "fade_out"_key, *transition, duration, walker);
        } else {
            crossfades.append(crossfadeDictionary(*transition, records[i].pos, previousClip, nextClip, walker));
        }
    }
    return crossfades;
}

// Starts come from the flattened records, so earlier transitions are already taken off: a filler
// after a clip of 100 and a transition of 20 starts at 80. Fillers from nested sequences are
// listed too.
DictValue fillerSegments(const std::vector<RecordEntry>& records) {
    DictValue fillers = DictValue::list();
    for (const RecordEntry& record : records) {
        if (record.kind == RecordKind::filler) {
            DictValue filler = DictValue::map(2);
            filler.appendEntry("start_edit_units"_key, record.pos);
            filler.appendEntry("duration_edit_units"_key, record.component->length());
            fillers.append(std::move(filler));
        }
    }
    return fillers;
}

// The defaults describe a track whose clips gave no positive channel count, or one single count
// other than 1 or 2.
struct TrackFormat {
    std::string name = "unknown";
    std::int64_t code = 0;
};

// Judges by the distinct counts: clips of 2 channels throughout are "stereo", a mix of 1 and 2 is
// "multi", and 6 alone stays "unknown".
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
// `storages` sizes the descent's visit set (the track's flattened records).
std::optional<std::int64_t> trackChannelCount(Walker& walker, MobSlot& slot, const std::set<std::int64_t>& counts,
                                              std::size_t storages) {
    std::optional<std::int64_t> channelCount = trackFormatChannelCount(walker, slot);
    if (!channelCount) {
        VisitedObjects visited;
        visited.reserve(storages + 1);
        channelCount = inferChannelCount(slot.segment(), visited, walker);
    }
    if (!channelCount && !counts.empty()) {
        // The set is sorted in ascending order, so its last element is the largest count: 1 and 2
        // give 2.
        channelCount = *counts.rbegin();
    }
    return channelCount;
}

} // namespace

DictValue Walker::walkAudioTrack(MobSlot& slot, std::int64_t number, std::int64_t slotIndex) {
    auto* timelineSlot = exactCast<TimelineMobSlot>(&slot);
    // Slots of another kind than TimelineMobSlot have no edit rate here, and null is written for
    // it.
    const std::optional<AAFRational> editRate = timelineSlot != nullptr ? timelineSlot->editRate() : std::nullopt;

    const std::vector<RecordEntry> records = flattenedTrackRecords(slot.segment());
    ClipRanges clipRange;
    std::set<std::int64_t> counts;
    // The order matters: this call fills clipRange and counts, placeTransitions then reads the
    // ranges and changes the clips in place, and the list is moved into the track last.
    DictValue clips = trackClips(*this, slot, records, clipRange, counts);
    DictValue crossfades = placeTransitions(*this, records, clipRange, clips);
    DictValue fillers = fillerSegments(records);
    const TrackFormat format = trackFormat(counts);
    const std::optional<std::int64_t> channelCount = trackChannelCount(*this, slot, counts, records.size());

    std::optional<std::string> name = slot.slotName();
    const std::optional<std::uint32_t> physical = slot.physicalTrackNumber();
    DictValue track = DictValue::map();
    track["number"_key] = number;
    track["physical_track_number"_key] =
        physical ? DictValue(static_cast<std::int64_t>(*physical)) : DictValue(nullptr);
    // One channel is assumed when neither the slot, its segments nor its clips gave a count.
    track["channel_count"_key] = channelCount.value_or(1);
    track["physical_slot_index"_key] = slotIndex;
    track["slot_id"_key] = static_cast<std::int64_t>(slot.slotID());
    track["name"_key] = name && !name->empty() ? DictValue(*name) : DictValue(nullptr);
    track["format"_key] = format.name;
    track["format_code"_key] = format.code;
    const std::optional<DictValue> rate = rationalDictionary(editRate);
    track["edit_rate"_key] = rate ? *rate : DictValue(nullptr);
    // Mute, solo, gain and pan are written as fixed neutral values; nothing is read from the slot
    // for them.
    track["is_muted"_key] = false;
    track["is_soloed"_key] = false;
    track["gain"_key] = neutralEnvelopeRecord();
    track["pan"_key] = neutralEnvelopeRecord();
    track["clips"_key] = std::move(clips);
    track["crossfades"_key] = std::move(crossfades);
    track["filler_segments"_key] = std::move(fillers);
    return track;
}

} // namespace keelson
