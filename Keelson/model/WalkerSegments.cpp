/*
 * Flattens a tree of composition segments into a list of clip records that hold timeline place,
 * source position, gain, fades and source references. emitClip chooses by segment class and calls
 * itself for selectors, nested scopes and sequences, and through emitOperationGroupClips for
 * effects, until source clips become records. Timeline start, clip index and component path are
 * handed down as arguments, while the set of visited segments and the cache of mob slot references
 * live in the Walker. appendTrackItemClips runs this for one track item and starts the visited set
 * anew. A segment that yields no clip gives an empty list.
 */
#include "Keelson/model/WalkerSegments.h"

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerFades.h"
#include "Keelson/model/WalkerSourcesDetail.h"
#include "Keelson/model/WrappingArithmetic.h"

namespace keelson {

namespace {

// The keys every clip record is built with; an effect rendering adds one more.
constexpr std::size_t clipRecordKeys = 14;

DictValue pathList(const ComponentPath& path) {
    DictValue out = DictValue::list(path.size());
    for (std::int64_t position : path) {
        out.append(position);
    }
    return out;
}

// A missing "present" key, or one that is not a boolean, counts as not present. The operation
// group code relies on this to decide whether an envelope may be replaced.
bool isPresentEnvelope(const DictValue& record) {
    if (!record.isMap()) {
        return false;
    }
    auto found = record.find("present"_key);
    return found != nullptr && found->isBool() && found->asBool();
}

// Only sets the flag and never clears it, so a mute from deeper in the tree survives.
void markMuted(DictValue& records) {
    for (DictValue& record : records) {
        record["is_muted"_key] = true;
    }
}


// Reports to the walker's errors and to the document's diagnostics. The same text serves for a
// descent that is too deep and for a segment met twice.
void recordDepthExceeded(Walker& walker, MobSlot& slot) {
    const std::string limit = std::to_string(segmentDepthLimit);
    walker.recordError("segment nesting exceeded " + limit +
                           " levels; truncating descent (corrupt or cyclic object graph)",
                       "emitClip");
    walker.document.diagnosticsSink().record("sequence.depth_exceeded", slot.storagePath(),
                                             "segment nesting exceeded " + limit + " levels; descent truncated",
                                             {{"limit", limit}});
}

} // namespace

// Computes start * slotRate / mixedRate, rounded to the nearest unit with halves away from zero.
// With a slot rate of 25/1 and a mixed rate of 24/1, a start of 12 gives 300 / 24 = 12.5 and so
// 13, and -12 gives -13. A zero in either rate returns the start unchanged, which also keeps the
// divisor below from being zero.
std::int64_t rescaleMixedRateStart(std::int64_t start, AAFRational slotRate, AAFRational mixedRate) {
    if (slotRate.numerator == 0 || slotRate.denominator == 0 || mixedRate.numerator == 0 ||
        mixedRate.denominator == 0 || start == 0) {
        return start;
    }
    const std::int64_t m = static_cast<std::int64_t>(mixedRate.denominator) * slotRate.numerator;
    const std::int64_t d = static_cast<std::int64_t>(slotRate.denominator) * mixedRate.numerator;
    // 128-bit so that the product of a start and two 32-bit rate terms cannot overflow.
    const __int128 p = static_cast<__int128>(start) * m;
    // The division runs on magnitudes and the sign is put back at the end, so that negative starts
    // round like positive ones.
    const unsigned __int128 absP = p < 0 ? static_cast<unsigned __int128>(-p) : static_cast<unsigned __int128>(p);
    const unsigned __int128 absD = d < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(d))
                                         : static_cast<unsigned __int128>(d);
    unsigned __int128 q = absP / absD;
    const unsigned __int128 r = absP % absD;
    // Tests for a remainder of half the divisor or more without leaving integers: for 300 / 24 the
    // remainder is 12, and 24 >= 24 rounds up.
    if (2 * r >= absD) {
        q += 1;
    }
    // Saturate results that leave the 64-bit range (only from absurd starts).
    const bool negative = (p < 0) != (d < 0);
    constexpr auto maxMagnitude = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    if (q > maxMagnitude) {
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    // At this point q fits a signed 64-bit value, so neither the cast nor the negation can
    // overflow.
    const auto magnitude = static_cast<std::int64_t>(q);
    return negative ? -magnitude : magnitude;
}

// Returns the records of one segment; clipIndex is the number for the first of them. The path
// grows by one stored position at each level. A recursive call must pass a depth above 0, since 0
// means that a new descent begins.
DictValue emitClip(Walker& walker, Segment* segment, std::int64_t timelineStart, MobSlot& slot,
                            std::int64_t clipIndex, const ComponentPath& componentPath, bool muted,
                            int depth) {
    if (segment == nullptr) {
        return DictValue::list();
    }
    // Cleared at the top only. Clearing it on a nested call would forget the segments above, and a
    // loop would then run on to the depth limit.
    if (depth == 0) {
        walker.segmentDescentVisits.clear();
    }
    // A storage entered twice is a looping or shared directory: cut it like a
    // descent that never ends.
    if (depth >= segmentDepthLimit || !walker.segmentDescentVisits.insert(*segment)) {
        recordDepthExceeded(walker, slot);
        return DictValue::list();
    }
    switch (segment->classKind()) {
    case AAFClassKind::selector: {
        // Only the chosen alternative is descended into. A mute from further up and one from the
        // choice itself are combined, so neither can undo the other.
        const SelectorChoice choice = chooseSelectorSegment(walker, *static_cast<Selector*>(segment));
        if (choice.segment == nullptr) {
            return DictValue::list();
        }
        return emitClip(walker, choice.segment, timelineStart, slot, clipIndex,
                        appendedPath(componentPath, choice.pathPosition), muted || choice.muted, depth + 1);
    }
    case AAFClassKind::operationGroup: {
        // This call takes no mute argument, so an outer mute is applied to the finished records
        // instead.
        DictValue records = emitOperationGroupClips(walker, *static_cast<OperationGroup*>(segment),
                                                             timelineStart, slot, clipIndex, componentPath, depth + 1);
        if (muted) {
            markMuted(records);
        }
        return records;
    }
    case AAFClassKind::nestedScope: {
        // Only the first slot is followed, and its stored position goes into the path. The other
        // slots add no records.
        const auto slots = static_cast<NestedScope*>(segment)->indexedSlots();
        if (slots.empty()) {
            return DictValue::list();
        }
        return emitClip(walker, slots.front().second, timelineStart, slot, clipIndex,
                        appendedPath(componentPath, static_cast<std::int64_t>(slots.front().first)), muted, depth + 1);
    }
    case AAFClassKind::sequence: {
        DictValue result = DictValue::list();
        // Position and number advance separately: position by the stored length of each component,
        // number by the records it gave. A clip of 100, a transition of 10 and a clip of 50 put
        // the second clip at 90, and its number is one higher than the first's.
        std::int64_t position = timelineStart;
        std::int64_t number = clipIndex;
        for (const auto& [stored, component] : static_cast<Sequence*>(segment)->indexedComponents()) {
            const std::int64_t length = component->length();
            const AAFClassKind kind = component->classKind();
            if (kind == AAFClassKind::filler) {
                position = wrappingAdd(position, length);
            } else if (kind == AAFClassKind::transition) {
                // A transition overlaps both of its neighbours, so what follows starts earlier by
                // its length.
                position = wrappingSubtract(position, length);
            } else if (auto* child = aafCast<Segment>(component)) {
                DictValue records = emitClip(walker, child, position, slot, number,
                                                      appendedPath(componentPath, static_cast<std::int64_t>(stored)),
                                                      muted, depth + 1);
                // Counts the records really returned: an empty child uses up no number, and a
                // nested sequence may use several.
                number = wrappingAdd(number, static_cast<std::int64_t>(records.size()));
                for (DictValue& record : records) {
                    result.append(std::move(record));
                }
                position = wrappingAdd(position, length);
            } else {
                // A component that is not a segment gives no record but still takes up its time,
                // so that later clips keep their places.
                position = wrappingAdd(position, length);
            }
        }
        return result;
    }
    case AAFClassKind::sourceClip: {
        DictValue record =
            buildClipRecord(walker, *static_cast<SourceClip*>(segment), timelineStart, clipIndex, componentPath);
        if (muted) {
            record["is_muted"_key] = true;
        }
        DictValue result = DictValue::list();
        result.append(std::move(record));
        return result;
    }
    default:
        return DictValue::list();
    }
}

// Appends the records of one track item to clips and returns how many were added. Both branches
// must number and place a plain source clip alike.
std::size_t appendTrackItemClips(Walker& walker, Segment* segment, std::int64_t timelineStart, MobSlot& slot,
                                 std::int64_t clipIndex, const ComponentPath& componentPath,
                                 DictValue& clips) {
    if (auto* clip = exactCast<SourceClip>(segment)) {
        // Most items are one plain clip: it goes straight in, without a list
        // of its own, leaving the descent state as emitClip would.
        walker.segmentDescentVisits.clear();
        walker.segmentDescentVisits.insert(*clip);
        clips.append(buildClipRecord(walker, *clip, timelineStart, clipIndex, componentPath));
        return 1;
    }
    DictValue emitted = emitClip(walker, segment, timelineStart, slot, clipIndex, componentPath, false, 0);
    for (DictValue& record : emitted) {
        clips.append(std::move(record));
    }
    // Moving the records out leaves the list's length as it was, so this is still the number
    // appended.
    return emitted.size();
}

// Takes its clips from the first input that gives some and lays the effect's own duration, gain
// and fades over them. The depth passed in already counts this group, so it goes to the inputs
// unchanged.
DictValue emitOperationGroupClips(Walker& walker, OperationGroup& group, std::int64_t timelineStart,
                                           MobSlot& slot, std::int64_t clipIndex,
                                           const ComponentPath& componentPath, int depth) {
    static const std::string unnamed;
    const std::optional<std::string>& definitionName = walker.operationDefinitionName(group.operation());
    const std::string& name = definitionName ? *definitionName : unnamed;
    const auto inputs = group.indexedInputSegments();
    // Checked before the general case, which would use a single input. A combiner needs all of its
    // inputs together, because each one supplies a channel.
    if (name.find("Audio Channel Combiner") != std::string::npos) {
        std::vector<Segment*> segments;
        segments.reserve(inputs.size());
        for (const auto& entry : inputs) {
            segments.push_back(entry.second);
        }
        return buildChannelCombinerClip(walker, group, segments, name, timelineStart, clipIndex, componentPath);
    }
    // A dissolve gives no clip here. The second search is needed because "Mono Audio Dissolve"
    // contains "Dissolve" too, and that effect is to be handled like an ordinary one.
    if (name.find("Dissolve") != std::string::npos && name.find("Mono Audio Dissolve") == std::string::npos) {
        return DictValue::list();
    }
    if (inputs.empty()) {
        return DictValue::list();
    }
    const std::optional<std::int64_t> warp = warpedDuration(walker, group);
    auto [staticGain, gainAutomation] = gainOfOperationGroup(walker, group);
    auto [fadeIn, fadeOut] = fadesOfOperationGroup(walker, group);

    DictValue records = DictValue::list();
    // Inputs are tried in stored order with the same start and index, since an empty result has
    // used up neither. The first one with records ends the search, and the rest are ignored.
    for (const auto& [stored, input] : inputs) {
        records = emitClip(walker, input, timelineStart, slot, clipIndex,
                           appendedPath(componentPath, static_cast<std::int64_t>(stored)), false, depth);
        if (!records.empty()) {
            break;
        }
    }
    if (records.empty()) {
        return records;
    }
    if (warp) {
        // The warped length belongs to the group as a whole, so it is only written when a single
        // record stands for the group.
        if (records.size() == 1) {
            records[0]["timeline_duration_edit_units"_key] = *warp;
        }
        const std::optional<AAFRational> rate = mixMatchRate(walker, group);
        auto* timelineSlot = exactCast<TimelineMobSlot>(&slot);
        std::optional<AAFRational> slotRate = timelineSlot != nullptr ? timelineSlot->editRate() : std::nullopt;
        // The source starts are converted to the slot's edit rate. That needs both rates, so
        // without a mix rate, or on a slot that is not a timeline slot, they stay as they are.
        if (rate && slotRate) {
            for (DictValue& record : records) {
                auto found = record.find("source_start_edit_units"_key);
                if (found != nullptr && found->isInteger()) {
                    *found = rescaleMixedRateStart(found->asInt(), *slotRate, *rate);
                }
            }
        }
    }
    const std::pair<DictKey, DictValue*> envelopes[] = {{"static_gain"_key, &staticGain},
                                                        {"gain_automation"_key, &gainAutomation},
                                                        {"fade_in"_key, &fadeIn},
                                                        {"fade_out"_key, &fadeOut}};
    // The inner value wins: a record that already has a present envelope keeps it, and the group's
    // own fills only those that are absent or not present. With nested effects, the one closest to
    // the clip therefore decides.
    for (const auto& [key, bound] : envelopes) {
        DictValue* const envelope = bound; // a lambda below takes it
        if (!isPresentEnvelope(*envelope)) {
            continue;
        }
        const std::span<DictValue> all = records.items();
        for (std::size_t i = 0; i < all.size(); ++i) {
            // The last record takes the envelope itself, the others a copy.
            const auto take = [&, last = i + 1 == all.size()] {
                return last ? std::move(*envelope) : DictValue(*envelope);
            };
            // take() runs only when the record needs the envelope, so the move happens at most
            // once, on the last record, and nothing reads the envelope afterwards.
            DictValue* found = all[i].find(key);
            if (found == nullptr) {
                all[i].appendEntry(key, take());
            } else if (!isPresentEnvelope(*found)) {
                *found = take();
            }
        }
    }
    // A group may carry a source clip that holds its finished rendering. It is attached beside the
    // normal source references and does not replace them.
    if (auto* rendering = exactCast<SourceClip>(group.rendering())) {
        const Walker::MobSlotReference* about = nullptr;
        std::optional<DictValue> reference = buildSourceReference(walker, *rendering, 1, nullptr, &about);
        if (reference) {
            DictValue effect = DictValue::map();
            effect["operation_name"_key] = name.empty() ? DictValue(nullptr) : DictValue(name);
            effect["source_start_edit_units"_key] = rendering->startTime();
            effect["source_references"_key] = DictValue::list(1);
            effect["source_references"_key].append(std::move(*reference));
            bool given = false;
            for (DictValue& record : records) {
                // Inner groups have already run, so a record that has a rendering from one of them
                // keeps it.
                if (!record.contains("rendered_effect"_key)) {
                    record["rendered_effect"_key] = effect;
                    given = true;
                }
            }
            // Noted only if a record took the reference. The pointer is set whenever
            // buildSourceReference returns a value, so it can be followed here.
            if (given) {
                walker.noteRenderedReference(*about);
            }
        }
    }
    return records;
}

// Builds one record for the whole group, with a channel for each usable input. Inputs that are
// neither a source clip nor a selector whose choice is one are dropped, and the channels are
// numbered over those that remain.
DictValue buildChannelCombinerClip(Walker& walker, OperationGroup& group, const std::vector<Segment*>& inputs,
                                            const std::string& operationName, std::int64_t timelineStart,
                                            std::int64_t clipIndex, const ComponentPath& componentPath) {
    std::vector<SourceClip*> sources;
    for (Segment* input : inputs) {
        if (auto* clip = exactCast<SourceClip>(input)) {
            sources.push_back(clip);
        } else if (auto* selector = exactCast<Selector>(input)) {
            if (auto* chosen = exactCast<SourceClip>(chooseSelectorSegment(walker, *selector).segment)) {
                sources.push_back(chosen);
            }
        }
    }
    if (sources.empty()) {
        return DictValue::list();
    }
    // The duration is that of the group, not of an input: the warped one when there is one,
    // otherwise the stored length.
    const std::int64_t duration = warpedDuration(walker, group).value_or(group.length());
    DictValue references = DictValue::list();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Walker::MobSlotReference* about = nullptr;
        // A source without a reachable mob leaves no reference but still counts as a channel. With
        // three sources of which the second fails, the references carry channels 1 and 3 and
        // channel_count is 3.
        if (auto reference =
                buildSourceReference(walker, *sources[i], static_cast<std::int64_t>(i) + 1, nullptr, &about)) {
            walker.noteWalkedReference(references.append(std::move(*reference)), *about);
        }
    }
    // Read here because the combiner branch returns before emitOperationGroupClips reaches its own
    // gain and fade handling.
    auto [staticGain, gainAutomation] = gainOfOperationGroup(walker, group);
    DictValue record = objectWithCapacity(clipRecordKeys);
    record.appendEntry("clip_index"_key, clipIndex);
    record.appendEntry("component_path"_key, pathList(componentPath));
    record.appendEntry("name"_key, nullptr);
    record.appendEntry("timeline_start_edit_units"_key, timelineStart);
    record.appendEntry("timeline_duration_edit_units"_key, duration);
    // The list is known not to be empty at this point. The first source alone sets the start for
    // all channels.
    record.appendEntry("source_start_edit_units"_key, sources.front()->startTime());
    record.appendEntry("channel_count"_key, static_cast<std::int64_t>(sources.size()));
    record.appendEntry("is_muted"_key, false);
    record.appendEntry("static_gain"_key, std::move(staticGain));
    record.appendEntry("gain_automation"_key, std::move(gainAutomation));
    record.appendEntry("fade_in"_key, walker.neutralEnvelope());
    record.appendEntry("fade_out"_key, walker.neutralEnvelope());
    record.appendEntry("source_references"_key, std::move(references));
    record.appendEntry("_pyaaf2_op"_key, operationName);
    DictValue result = DictValue::list();
    result.append(std::move(record));
    return result;
}

// Resolves the clip's source once and uses the result for the reference, the name, the start and
// the hops, so that these agree. The duration is the clip's own length, while the start is the one
// accumulated on the way to the target. A clip whose target has no mob still gets a record, with
// an empty reference list.
DictValue buildClipRecord(Walker& walker, SourceClip& clip, std::int64_t timelineStart,
                                   std::int64_t clipIndex, const ComponentPath& componentPath) {
    const ResolvedSourceTarget target = resolveSourceTarget(clip);
    const Walker::MobSlotReference* about = nullptr;
    std::optional<DictValue> reference = buildSourceReference(walker, clip, 1, &target, &about);
    std::optional<std::string> name = subclipName(clip, target.slotID, target.hops);
    DictValue record = objectWithCapacity(clipRecordKeys);
    record.appendEntry("clip_index"_key, clipIndex);
    record.appendEntry("component_path"_key, pathList(componentPath));
    record.appendEntry("name"_key, name ? DictValue(*name) : DictValue(nullptr));
    record.appendEntry("timeline_start_edit_units"_key, timelineStart);
    record.appendEntry("timeline_duration_edit_units"_key, clip.length());
    record.appendEntry("source_start_edit_units"_key, target.accumulatedStart);
    record.appendEntry("channel_count"_key, 1);
    record.appendEntry("is_muted"_key, false);
    record.appendEntry("static_gain"_key, walker.neutralEnvelope());
    record.appendEntry("gain_automation"_key, walker.neutralEnvelope());
    record.appendEntry("fade_in"_key, walker.neutralEnvelope());
    record.appendEntry("fade_out"_key, walker.neutralEnvelope());
    DictValue references = DictValue::list(reference ? 1 : 0);
    if (reference) {
        // The note is given the element as it now stands in the list, because the local reference
        // has been moved from.
        walker.noteWalkedReference(references.append(std::move(*reference)), *about);
    }
    record.appendEntry("source_references"_key, std::move(references));
    if (target.hops.empty()) {
        record.appendEntry("_subclip_hops"_key, nullptr);
    } else {
        DictValue hops = DictValue::list(target.hops.size());
        for (const std::string& hop : target.hops) {
            hops.append(hop);
        }
        record.appendEntry("_subclip_hops"_key, std::move(hops));
    }
    return record;
}

// Finds the mob and slot in one of three ways: from a target the caller has resolved, from the
// clip's own mob when that is a master or source mob, or by resolving the clip here. Without a mob
// it returns nothing and leaves aboutOut untouched.
std::optional<DictValue> buildSourceReference(Walker& walker, SourceClip& clip, std::int64_t channel,
                                              const ResolvedSourceTarget* target,
                                              const Walker::MobSlotReference** aboutOut) {
    Mob* mob = nullptr;
    std::uint32_t slotID = 0;
    std::optional<MobID> targetID;
    if (target) {
        mob = target->targetMob;
        slotID = target->slotID;
        targetID = target->targetMobID;
    } else if (Mob* direct = clip.sourceMob();
               direct != nullptr && (direct->classKind() == AAFClassKind::masterMob ||
                                     direct->classKind() == AAFClassKind::sourceMob)) {
        mob = direct;
        slotID = clip.sourceMobSlotID();
        targetID = direct->mobID();
    } else {
        const ResolvedSourceTarget resolved = resolveSourceTarget(clip);
        mob = resolved.targetMob;
        slotID = resolved.slotID;
        targetID = resolved.targetMobID;
    }
    if (mob == nullptr) {
        return std::nullopt;
    }
    const Walker::MobSlotReference& about = walker.mobSlotReference(*mob, slotID);
    if (aboutOut != nullptr) *aboutOut = &about;
    // An essence that is not found does not drop the reference; its index is written as null.
    const std::optional<std::int64_t> essence = walker.essenceIndex(mob, targetID, slotID);
    DictValue reference = objectWithCapacity(8);
    reference.appendEntry("essence_index"_key, essence ? DictValue(*essence) : DictValue(nullptr));
    reference.appendEntry("channel"_key, channel);
    reference.appendEntry("source_mob_id"_key, about.sourceMobRecord);
    reference.appendEntry("master_mob_id"_key, about.masterMobRecord);
    reference.appendEntry("source_mob_slot_id"_key, static_cast<std::int64_t>(slotID));
    reference.appendEntry("master_mob_slot_id"_key, static_cast<std::int64_t>(slotID));
    reference.appendEntry("slot_edit_rate"_key, about.slotEditRate);
    reference.appendEntry("slot_origin_edit_units"_key, about.slotOrigin);
    return reference;
}

namespace {

// The shift drops low address bits, which alignment tends to make equal, and the multiplications
// spread mob and slot. The last step mixes high bits into the low ones, since the table's mask
// keeps only the low bits.
std::size_t mobSlotPlaceHash(const Mob* mob, std::uint32_t slotID) {
    const std::uint64_t h = (reinterpret_cast<std::uintptr_t>(mob) >> 4) * 0x9E3779B97F4A7C15ull ^
                            std::uint64_t{slotID} * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h ^ (h >> 31));
}

// Gathers what a reference says about a mob and slot. A master mob gives its own id and looks
// through the slot for the source mob, origin and edit rate. A source mob gives only its own id,
// with origin 0 and no rate. For other mobs both ids stay empty.
Walker::MobSlotReference readMobSlotReference(Walker& walker, Mob& mob, std::uint32_t slotID) {
    std::optional<MobID> masterID;
    std::optional<MobID> sourceID;
    std::int64_t origin = 0;
    std::optional<AAFRational> editRate;
    if (mob.classKind() == AAFClassKind::masterMob) {
        masterID = mob.mobID();
        MobSlot* masterSlot = nullptr;
        for (MobSlot* candidate : mob.slots()) {
            // The first slot with the id is used. If there is none, the source id, origin and edit
            // rate keep their empty values.
            if (candidate->slotID() == slotID) {
                masterSlot = candidate;
                break;
            }
        }
        if (masterSlot != nullptr) {
            // Only a source clip placed directly in the slot is looked through; with another
            // segment there, just the master id is filled in.
            if (auto* inner = exactCast<SourceClip>(masterSlot->segment())) {
                auto* timelineSlot = exactCast<TimelineMobSlot>(masterSlot);
                if (Mob* sourceMob = inner->sourceMob()) {
                    sourceID = sourceMob->mobID();
                    if (timelineSlot != nullptr) {
                        origin = timelineSlot->origin();
                    }
                }
                // The rate needs only a timeline slot, whereas the origin above also needs a
                // source mob that can be reached.
                if (timelineSlot != nullptr) {
                    editRate = timelineSlot->editRate();
                }
            }
        }
    } else if (mob.classKind() == AAFClassKind::sourceMob) {
        sourceID = mob.mobID();
    }
    Walker::MobSlotReference out;
    out.sourceMobRecord = walker.mobIDRecordOrNull(sourceID);
    out.masterMobRecord = walker.mobIDRecordOrNull(masterID);
    out.slotEditRate = walkerdetail::rationalOrNull(editRate);
    out.slotOrigin = origin;
    out.slotID = slotID;
    return out;
}

} // namespace

// Remembers what was read for each mob and slot pair during a sequence walk. The entries sit in
// mobSlotReferences_, and mobSlotPlaces_ is an open-addressed hash table of indices into it.
const Walker::MobSlotReference& Walker::mobSlotReference(Mob& mob, std::uint32_t slotID) {
    // Outside a walk the slot is read again on every call into one shared member, so the returned
    // reference holds its content only until the next call.
    if (!document.sequenceWalkActive()) {
        uncachedMobSlotReference_ = readMobSlotReference(*this, mob, slotID);
        return uncachedMobSlotReference_;
    }
    // Keeps the table at most half full, so a search always meets an empty place and ends. An
    // empty table gets 64 places, and with 32 entries stored the next call doubles it to 128. This
    // happens before the search, since growing afterwards would make the place found useless.
    if ((mobSlotReferences_.size() + 1) * 2 > mobSlotPlaces_.size()) {
        // Grown to twice the entries at least, and filled again.
        std::vector<MobSlotPlace> grown(std::max<std::size_t>(64, mobSlotPlaces_.size() * 2));
        // Sizes start at 64 and double, so they stay powers of two and the mask can stand in for a
        // modulo.
        const std::size_t growMask = grown.size() - 1;
        for (const MobSlotPlace& place : mobSlotPlaces_) {
            if (place.mob == nullptr) continue;
            // The mask has changed, so each entry is placed anew. The entries differ from one
            // another, so looking for a free place is enough.
            std::size_t at = mobSlotPlaceHash(place.mob, place.slotID) & growMask;
            while (grown[at].mob != nullptr) at = (at + 1) & growMask;
            grown[at] = place;
        }
        mobSlotPlaces_.swap(grown);
    }
    const std::size_t mask = mobSlotPlaces_.size() - 1;
    std::size_t at = mobSlotPlaceHash(&mob, slotID) & mask;
    // Steps to the next place on a collision and wraps at the end. A null mob marks a free place,
    // and when the search stops there, that is where the new entry goes.
    for (; mobSlotPlaces_[at].mob != nullptr; at = (at + 1) & mask) {
        if (mobSlotPlaces_[at].mob == &mob && mobSlotPlaces_[at].slotID == slotID) {
            return mobSlotReferences_[mobSlotPlaces_[at].index];
        }
    }
    MobSlotReference read = readMobSlotReference(*this, mob, slotID);
    // The index is taken before the append, so it equals the position the entry is about to get.
    read.place = static_cast<std::uint32_t>(mobSlotReferences_.size());
    mobSlotPlaces_[at] = MobSlotPlace{&mob, slotID, read.place};
    return mobSlotReferences_.emplace_back(std::move(read));
}

} // namespace keelson
