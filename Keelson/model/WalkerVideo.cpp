/*
 * Builds the video tracks of a composition as dictionaries. walkVideoTracks picks the slots whose
 * data definition is picture, and walkVideoClips splits each slot's segment into layers.
 * collectVideoRecords flattens a layer into clip and transition records with timeline positions;
 * the clip records then become output entries, with their neighbours supplying the transition
 * lengths. Operation groups are searched separately for their source clip, speed ratio and speed
 * map. The recursive searches share an ExpansionGuard within one outer call, and each outer call
 * starts a fresh one.
 */
#include "Keelson/model/WalkerVideo.h"

#include <cctype>

#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Parameter.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerComposition.h"
#include "Keelson/model/WalkerFades.h"
#include "Keelson/model/WalkerSourcesDetail.h"
#include "Keelson/model/WrappingArithmetic.h"

namespace keelson {

using namespace walkerdetail;

namespace {

// Below this depth nested items leave no records, but the caller still advances by the length of
// the component that held them.
constexpr int maxRecordDepth = 255;  // record collection: depths 0-255
constexpr int maxSearchDepth = 31;   // clip and speed-map searches: depths 0-31



// Compares the class kind itself, so a related class does not match and null gives false. The cast
// to VaryingValue in readSpeedMap depends on this.
bool isExactly(const AAFObject* object, AAFClassKind kind) { return object != nullptr && object->classKind() == kind; }

// Takes two steps: the parameter holds only the AUID of its definition, and the walker turns that
// into a name. Without a stored AUID there is no name, and callers skip the parameter.
std::optional<std::string> parameterName(Walker& walker, AAFObject& parameter) {
    const std::optional<AUID> definition = parameter.auidProperty(0x4C01);
    return definition ? walker.parameterDefinitionName(*definition) : std::nullopt;
}

std::optional<AAFRational> rationalOf(const std::optional<AAFValue>& value) {
    const auto* rational = value ? value->get<AAFValue::Rational>() : nullptr;
    return rational ? std::optional<AAFRational>(AAFRational{rational->numerator, rational->denominator})
                    : std::nullopt;
}

// A missing half is written as 0.0, so pos 0.5 without a val gives pos 0.5 and val 0.0. Callers
// use this only when at least one half is present.
DocumentDictionary tangent(std::optional<double> pos, std::optional<double> val) {
    DocumentDictionary out = DocumentDictionary::object();
    out["pos"] = roundToSignificantDigits(pos.value_or(0.0)).value_or(0.0);
    out["val"] = roundToSignificantDigits(val.value_or(0.0)).value_or(0.0);
    return out;
}

// The speed-map record of one varying value, or none when no point is usable.
std::optional<DocumentDictionary> speedMapOfVaryingValue(VaryingValue& varying) {
    DocumentDictionary points = DocumentDictionary::array();
    std::optional<double> base;
    for (ControlPoint* point : varying.pointList()) {
        const std::optional<AAFRational> time = point->rationalProperty(0x1A03);
        const std::optional<AAFRational> value = rationalOf(point->value());
        // A point needs both time and value as rationals. The skip comes before the base frame is
        // read, so a dropped point cannot supply that either.
        if (!time || !value) {
            continue;
        }
        DocumentDictionary record = DocumentDictionary::object();
        record["time"] = rationalOrNull(time);
        record["value"] = rationalOrNull(value);
        const auto properties = point->pointProperties();
        const auto inPos = pointPropertyNumber("PP_IN_TANGENT_POS_U", properties);
        const auto inVal = pointPropertyNumber("PP_IN_TANGENT_VAL_U", properties);
        // The key is left out when neither half exists, which keeps "no tangent" distinct from a
        // tangent at zero.
        if (inPos || inVal) {
            record["in_tangent"] = tangent(inPos, inVal);
        }
        const auto outPos = pointPropertyNumber("PP_OUT_TANGENT_POS_U", properties);
        const auto outVal = pointPropertyNumber("PP_OUT_TANGENT_VAL_U", properties);
        if (outPos || outVal) {
            record["out_tangent"] = tangent(outPos, outVal);
        }
        // The first kept point that carries the property decides; later ones are not consulted. If
        // none does, the map gets 0.0.
        if (!base) {
            base = pointPropertyNumber("PP_BASE_FRAME_U", properties);
        }
        points.push_back(std::move(record));
    }
    if (points.empty()) {
        return std::nullopt;
    }
    DocumentDictionary map = DocumentDictionary::object();
    map["interpolation_raw_name"] = nonEmptyTextOrNull(interpolationRawName(varying));
    map["base_frame"] = base.value_or(0.0);
    map["points"] = std::move(points);
    return map;
}

// Needs a record with a non-null clip, which walkVideoClips checks first. Position and length come
// from the record, source start and ids from the clip. For an effect these differ: the record
// spans the operation group, while the clip is the one found inside it. The neighbours are null at
// the ends of the record list.
DocumentDictionary videoClipDictionary(const VideoRecord& record, std::int64_t layer, const VideoRecord* before,
                                       const VideoRecord* after) {
    SourceClip& clip = *record.clip;
    DocumentDictionary out = DocumentDictionary::object();
    out["layer"] = layer;
    Mob* target = clip.sourceMob();
    out["name"] = target ? nonEmptyTextOrNull(target->name()) : DocumentDictionary(nullptr);
    out["timeline_start_edit_units"] = record.pos;
    out["length_edit_units"] = record.length;
    out["source_start_edit_units"] = clip.startTime();
    // Read from the clip's own property, not from the resolved mob, so the id is still reported
    // when no source mob is found and the name is null.
    std::optional<MobID> storedID;
    if (std::optional<AAFValue> value = clip.propertyValue(0x1101)) {
        if (const auto* id = value->get<AAFValue::MobId>()) {
            storedID = id->value;
        }
    }
    out["mob_id"] = mobIDOrNull(storedID);
    out["slot_id"] = std::int64_t{clip.sourceMobSlotID()};
    out["operation_raw_name"] = nonEmptyTextOrNull(record.opName);
    out["speed_ratio"] = rationalOrNull(record.speedRatio);
    out["speed_map"] = orNull(record.speedMap);
    // Looks only at the adjacent record. A clip next to another clip, or at either end of the
    // list, gets null.
    auto transitionLength = [](const VideoRecord* neighbour) {
        return neighbour && neighbour->kind == VideoRecord::Kind::transition ? DocumentDictionary(neighbour->length)
                                                                             : DocumentDictionary(nullptr);
    };
    out["transition_in_edit_units"] = transitionLength(before);
    out["transition_out_edit_units"] = transitionLength(after);
    return out;
}

// Exactly "picture" in any letter case once the DataDef_/ContainerDef_ prefix is gone.
bool isVideoSlot(MobSlot& slot) {
    // A slot without a segment, without an exact DataDef or without a name is not video.
    Segment* segment = slot.segment();
    DataDef* definition = segment ? exactCast<DataDef>(segment->dataDefinition()) : nullptr;
    std::optional<std::string> name = definition ? definition->bareName() : std::nullopt;
    if (!name) {
        return false;
    }
    for (char& c : *name) {
        // tolower is undefined for negative values other than EOF, so the char goes through
        // unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return *name == "picture";
}

} // namespace

// Counts items without looking for source clips, so the result can differ from the size of the
// array walkVideoClips returns: an operation group with no clip inside counts as 1 here but yields
// no entry there.
std::int64_t videoClipCount(Segment* segment) {
    if (segment == nullptr) {
        return 0;
    }
    auto countSequence = [](Sequence& sequence) {
        std::int64_t count = 0;
        for (Component* component : sequence.components()) {
            const AAFClassKind kind = component->classKind();
            if (kind == AAFClassKind::filler || kind == AAFClassKind::transition) {
                continue;
            }
            // Opens one nested level only. A clip, a filler and an inner sequence of clip,
            // transition, clip give 1 + 0 + 2 = 3; a sequence inside the inner one counts as a
            // single item.
            if (auto* inner = exactCast<Sequence>(component)) {
                for (Component* item : inner->components()) {
                    const AAFClassKind itemKind = item->classKind();
                    if (itemKind != AAFClassKind::filler && itemKind != AAFClassKind::transition) {
                        ++count;
                    }
                }
                continue;
            }
            ++count;
        }
        return count;
    };
    // The first input that is a Sequence stands for the whole group and later inputs are ignored.
    // A group without such an input counts as one clip.
    if (auto* group = exactCast<OperationGroup>(segment)) {
        for (Segment* input : group->inputSegments()) {
            if (auto* sequence = exactCast<Sequence>(input)) {
                return countSequence(*sequence);
            }
        }
        return 1;
    }
    if (auto* sequence = exactCast<Sequence>(segment)) {
        return countSequence(*sequence);
    }
    return segment->classKind() == AAFClassKind::filler ? 0 : 1;
}

namespace {

// The position is passed by value, so whatever a nested list adds up to does not move the caller.
// The caller advances by the length of the enclosing component instead.
void collectVideoRecords(Walker& walker, const std::vector<Component*>& components, std::int64_t position,
                         std::vector<VideoRecord>& records, int depth, ExpansionGuard& guard) {
    if (depth > maxRecordDepth) {
        return;
    }
    for (Component* component : components) {
        const std::int64_t length = component->length();
        switch (component->classKind()) {
        case AAFClassKind::transition:
            // The record keeps the position before the step back. With a clip of length 100 at 0
            // and a transition of length 10, the transition is recorded at 100 and the next clip
            // starts at 90.
            records.push_back({VideoRecord::Kind::transition, position, length, nullptr, std::nullopt, std::nullopt,
                               std::nullopt});
            // The next item overlaps the transition.
            position = wrappingSubtract(position, length);
            // Skips the shared advance after the switch, which would cancel the subtraction.
            continue;
        case AAFClassKind::sourceClip:
            records.push_back({VideoRecord::Kind::clip, position, length, static_cast<SourceClip*>(component),
                               std::nullopt, std::nullopt, std::nullopt});
            break;
        case AAFClassKind::operationGroup: {
            auto* group = static_cast<OperationGroup*>(component);
            // A group without a source clip leaves no record but still takes up its length on the
            // timeline. The speed ratio comes from this group's own parameters only, while the
            // speed map is also searched for in its inputs.
            auto [clip, name] = videoClipOfSegment(group, 0);
            if (clip != nullptr) {
                records.push_back({VideoRecord::Kind::clip, position, length, clip, std::move(name),
                                   readSpeedRatio(walker, *group), readSpeedMap(walker, group, 0)});
            }
            break;
        }
        case AAFClassKind::sequence:
            // A sequence already expanded under this guard is not entered again, which ends cyclic
            // graphs. Its length still counts.
            if (guard.firstVisit(*component)) {
                collectVideoRecords(walker, static_cast<Sequence*>(component)->components(), position, records,
                                    depth + 1, guard);
            }
            break;
        case AAFClassKind::nestedScope: {
            // Only the last slot of a scope within a track is followed, as it carries the scope's
            // result in AAF. The list is also empty when the guard refuses the scope.
            const std::vector<Segment*> slots =
                guard.firstVisit(*component) ? static_cast<NestedScope*>(component)->slots() : std::vector<Segment*>{};
            if (!slots.empty()) {
                Segment* last = slots.back();
                auto* sequence = exactCast<Sequence>(last);
                if (sequence == nullptr) {
                    collectVideoRecords(walker, {last}, position, records, depth + 1, guard);
                } else if (guard.firstVisit(*sequence)) {
                    // The sequence is marked here because the recursive call sees only its
                    // components, never the sequence itself.
                    collectVideoRecords(walker, sequence->components(), position, records, depth + 1, guard);
                }
            }
            break;
        }
        default:
            break; // fillers, scope references and anything else only advance
        }
        // Reached by everything but transitions, including items that left no record, so later
        // clips keep their place.
        position = wrappingAdd(position, length);
    }
}

} // namespace

void collectVideoRecords(Walker& walker, const std::vector<Component*>& components, std::int64_t position,
                         std::vector<VideoRecord>& records, int depth) {
    // The fresh guard lets a sequence shared by two layers be expanded in both, since
    // walkVideoClips calls this once per layer.
    ExpansionGuard guard;
    collectVideoRecords(walker, components, position, records, depth, guard);
}

DocumentDictionary walkVideoClips(Walker& walker, Segment* segment) {
    DocumentDictionary out = DocumentDictionary::array();
    if (segment == nullptr) {
        return out;
    }
    std::vector<Segment*> layers;
    // Unlike a scope met deeper down, a scope at the top of the slot gives one layer per slot,
    // numbered from 0. Any other segment is the single layer 0.
    if (auto* scope = exactCast<NestedScope>(segment)) {
        layers = scope->slots();
    } else {
        layers.push_back(segment);
    }
    for (std::size_t layer = 0; layer < layers.size(); ++layer) {
        std::vector<Component*> items;
        if (auto* sequence = exactCast<Sequence>(layers[layer])) {
            items = sequence->components();
        } else {
            items.push_back(layers[layer]);
        }
        std::vector<VideoRecord> records;
        // Each layer is timed from 0 independently of the others.
        collectVideoRecords(walker, items, 0, records, 0);
        for (std::size_t k = 0; k < records.size(); ++k) {
            // Transitions get no entry of their own; they stay in the list so that the clips
            // beside them can read their lengths.
            if (records[k].kind != VideoRecord::Kind::clip || records[k].clip == nullptr) {
                continue;
            }
            const VideoRecord* before = k > 0 ? &records[k - 1] : nullptr;
            const VideoRecord* after = k + 1 < records.size() ? &records[k + 1] : nullptr;
            out.push_back(videoClipDictionary(records[k], static_cast<std::int64_t>(layer), before, after));
        }
    }
    return out;
}

namespace {

using ClipAndName = std::pair<SourceClip*, std::optional<std::string>>;

// Searches depth first and stops at the first source clip. The name travels back with it and is
// empty unless an operation group lies on the path.
ClipAndName videoClipOfSegment(Segment* segment, int depth, ExpansionGuard& guard) {
    if (segment == nullptr || depth > maxSearchDepth || !guard.firstVisit(*segment)) {
        return {nullptr, std::nullopt};
    }
    if (auto* clip = exactCast<SourceClip>(segment)) {
        return {clip, std::nullopt};
    }
    if (auto* group = exactCast<OperationGroup>(segment)) {
        for (Segment* input : group->inputSegments()) {
            auto found = videoClipOfSegment(input, depth + 1, guard);
            if (found.first == nullptr) {
                continue;
            }
            // The outermost named operation gives the name.
            OperationDef* operation = group->operation();
            if (std::optional<std::string> name = operation ? operation->name() : std::nullopt) {
                return {found.first, std::move(name)};
            }
            // Without a name here, the one found further in is kept.
            return found;
        }
        return {nullptr, std::nullopt};
    }
    if (auto* scope = exactCast<NestedScope>(segment)) {
        const std::vector<Segment*> slots = scope->slots();
        return slots.empty() ? ClipAndName{nullptr, std::nullopt} : videoClipOfSegment(slots.back(), depth + 1, guard);
    }
    if (auto* sequence = exactCast<Sequence>(segment)) {
        for (Component* component : sequence->components()) {
            // A component that is not a Segment, such as a transition, arrives as null and is
            // turned away by the first check.
            auto found = videoClipOfSegment(aafCast<Segment>(component), depth + 1, guard);
            if (found.first != nullptr) {
                return found;
            }
        }
    }
    return {nullptr, std::nullopt};
}

} // namespace

std::pair<SourceClip*, std::optional<std::string>> videoClipOfSegment(Segment* segment, int depth) {
    ExpansionGuard guard;
    return videoClipOfSegment(segment, depth, guard);
}

// Considers constant parameters only; varying ones are left to readSpeedMap. The name may contain
// the text anywhere, and a match whose value is not a rational does not end the search.
std::optional<AAFRational> readSpeedRatio(Walker& walker, OperationGroup& group) {
    for (Parameter* parameter : group.parameters()) {
        if (!isExactly(parameter, AAFClassKind::constantValue)) {
            continue;
        }
        const std::optional<std::string> name = parameterName(walker, *parameter);
        if (!name || name->find("Speed Ratio") == std::string::npos) {
            continue;
        }
        if (std::optional<AAFRational> ratio = rationalOf(parameter->unwrappedValueProperty(0x4D01))) {
            return ratio;
        }
    }
    return std::nullopt;
}

namespace {

// Checks a group's own parameters before its inputs, so the outermost usable map wins. Only
// operation groups and sequences are searched; other segments, nested scopes included, give none.
std::optional<DocumentDictionary> readSpeedMap(Walker& walker, Segment* segment, int depth, ExpansionGuard& guard) {
    if (segment == nullptr || depth > maxSearchDepth || !guard.firstVisit(*segment)) {
        return std::nullopt;
    }
    if (auto* group = exactCast<OperationGroup>(segment)) {
        for (Parameter* parameter : group->parameters()) {
            if (!isExactly(parameter, AAFClassKind::varyingValue)) {
                continue;
            }
            const std::optional<std::string> name = parameterName(walker, *parameter);
            if (!name || (name->find("SPEED_MAP") == std::string::npos &&
                          name->find("Speed Ratio") == std::string::npos)) {
                continue;
            }
            // A matching parameter without usable points yields nothing, and the search goes on
            // with the next parameter and then the inputs.
            if (std::optional<DocumentDictionary> map = speedMapOfVaryingValue(*static_cast<VaryingValue*>(parameter))) {
                return map;
            }
        }
        for (Segment* input : group->inputSegments()) {
            if (std::optional<DocumentDictionary> map = readSpeedMap(walker, input, depth + 1, guard)) {
                return map;
            }
        }
        return std::nullopt;
    }
    if (auto* sequence = exactCast<Sequence>(segment)) {
        for (Component* component : sequence->components()) {
            if (auto* inner = aafCast<Segment>(component)) {
                if (std::optional<DocumentDictionary> map = readSpeedMap(walker, inner, depth + 1, guard)) {
                    return map;
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<DocumentDictionary> readSpeedMap(Walker& walker, Segment* segment, int depth) {
    ExpansionGuard guard;
    return readSpeedMap(walker, segment, depth, guard);
}

DocumentDictionary Walker::walkVideoTracks(CompositionMob& composition) {
    DocumentDictionary tracks = DocumentDictionary::array();
    const std::vector<MobSlot*> slots = composition.slots();
    std::int64_t number = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // number counts video slots from 1, while physical_slot_index is the place among all slots
        // from 0. With two sound slots before it, the first picture slot gets number 1 and index
        // 2.
        MobSlot& slot = *slots[i];
        if (!isVideoSlot(slot)) {
            continue;
        }
        ++number;
        Segment* segment = slot.segment();
        DocumentDictionary track = DocumentDictionary::object();
        track["number"] = number;
        track["slot_id"] = std::int64_t{slot.slotID()};
        track["physical_slot_index"] = static_cast<std::int64_t>(i);
        track["name"] = nonEmptyTextOrNull(slot.slotName());
        track["kind"] = "video";
        track["length_edit_units"] = slotLength(slot);
        track["edit_rate"] = timelineSlotEditRate(slot);
        track["clip_count"] = videoClipCount(segment);
        track["clips"] = walkVideoClips(*this, segment);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

} // namespace keelson
