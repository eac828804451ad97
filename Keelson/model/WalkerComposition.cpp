/*
 * Builds the dictionary records that describe compositions: a short one per CompositionMob in the
 * content storage, a full one for a single composition, and the list of diagnostics. The slot
 * helpers give lengths, kinds and edit rates, from which the full record picks its sound length
 * and timeline rate. That record starts with empty dominant sample values. addDominantSampleRate
 * fills them in from the walker's essences, so it has to run after the record is made and the
 * essences are registered.
 */
#include "Keelson/model/WalkerComposition.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Parameter.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerSourcesDetail.h"

namespace keelson {

using namespace walkerdetail;

namespace {

// Label of an enumeration or extensible-enumeration value when present and not empty.
DictValue enumLabelOrNull(const std::optional<AAFValue>& value) {
    if (!value) {
        return nullptr;
    }
    // A value of neither enumeration kind leaves the label unset and so also ends as null.
    std::optional<std::string> label;
    if (const auto* e = value->get<AAFValue::EnumValue>()) {
        label = e->label;
    } else if (const auto* x = value->get<AAFValue::ExtEnum>()) {
        label = x->label;
    }
    return nonEmptyTextOrNull(label);
}

DictValue edgeCodeDictionary(EdgeCode& edge, MobSlot& slot) {
    DictValue out = DictValue::map();
    out["slot_id"_key] = std::int64_t{slot.slotID()};
    out["edit_rate"_key] = timelineSlotEditRate(slot);
    // A start that is missing or not an integer is written as 0 and cannot be told from a stored
    // 0.
    std::int64_t start = 0;
    if (std::optional<AAFValue> value = edge.propertyValue(0x0401)) {
        start = integerValue(*value).value_or(0);
    }
    out["start_edit_units"_key] = start;
    out["film_kind"_key] = enumLabelOrNull(edge.propertyValue(0x0402));
    out["code_format"_key] = enumLabelOrNull(edge.propertyValue(0x0403));
    // A missing header becomes null, while one that is present without bytes becomes an empty
    // list.
    if (std::optional<std::vector<std::uint8_t>> header = edge.header()) {
        DictValue bytes = DictValue::list();
        for (std::uint8_t b : *header) {
            bytes.append(std::int64_t{b});
        }
        out["header"_key] = std::move(bytes);
    } else {
        out["header"_key] = nullptr;
    }
    out["length_edit_units"_key] = edge.length();
    return out;
}

DictValue timecodeDictionary(Timecode* timecode, MobSlot* slot) {
    DictValue out = DictValue::map();
    // Without a timecode the map holds only "present", so a reader must test that key before using
    // the others.
    if (timecode == nullptr || slot == nullptr) {
        out["present"_key] = false;
        return out;
    }
    out["present"_key] = true;
    out["start_edit_units"_key] = timecode->start();
    out["fps"_key] = std::int64_t{timecode->fps()};
    out["is_drop_frame"_key] = timecode->drop();
    out["edit_rate"_key] = timelineSlotEditRate(*slot);
    return out;
}

} // namespace

// The slot's segment (of class Segment) contributes its components when it is
// exactly a Sequence, else itself.
std::vector<AAFObject*> slotSegmentContributions(MobSlot& slot) {
    std::vector<AAFObject*> out;
    Segment* segment = slot.segment();
    if (segment == nullptr) {
        return out;
    }
    // Only one level is opened: a Sequence inside this one is handed back as a single component,
    // and its own contents are not reached.
    if (auto* sequence = exactCast<Sequence>(segment)) {
        for (Component* component : sequence->components()) {
            out.push_back(component);
        }
    } else {
        out.push_back(segment);
    }
    return out;
}

std::int64_t slotLength(MobSlot& slot) {
    Segment* segment = slot.segment();
    if (segment == nullptr) {
        return 0;
    }
    // A length of zero is handled like a missing one, so a Sequence that stores 0 is still summed
    // from its components. Any other stored value wins, even when the components disagree with it.
    if (const std::int64_t length = segment->length(); length != 0) {
        return length;
    }
    auto* sequence = exactCast<Sequence>(segment);
    if (sequence == nullptr) {
        return 0;
    }
    // Unsigned so that a hostile sum wraps instead of overflowing.
    std::uint64_t sum = 0;
    for (Component* component : sequence->components()) {
        const auto length = static_cast<std::uint64_t>(component->length());
        // A transition overlaps its neighbours and so shortens the whole: components of 100, a
        // transition of 10, and 50 give 100 - 10 + 50 = 140.
        sum = component->classKind() == AAFClassKind::transition ? sum - length : sum + length;
    }
    // The cast restores the sign, so transitions longer than the rest give a negative length.
    return static_cast<std::int64_t>(sum);
}

std::optional<std::string> slotDataDefinitionName(MobSlot& slot) {
    Segment* segment = slot.segment();
    if (segment == nullptr) {
        return std::nullopt;
    }
    DataDef* definition = exactCast<DataDef>(segment->dataDefinition());
    if (definition == nullptr) {
        return std::nullopt;
    }
    return definition->bareName();
}

// Comparing optionals keeps a slot without a name out: an empty optional never equals one that
// holds a text.
bool isSoundSlot(MobSlot& slot) { return slotDataDefinitionName(slot) == std::optional<std::string>("Sound"); }

bool isPictureSlot(MobSlot& slot) { return slotDataDefinitionName(slot) == std::optional<std::string>("Picture"); }

DictValue timelineSlotEditRate(MobSlot& slot) {
    auto* timeline = exactCast<TimelineMobSlot>(&slot);
    return timeline ? rationalOrNull(timeline->editRate()) : DictValue(nullptr);
}

DictValue userCommentDictionary(TaggedValue& tagged) {
    DictValue out = DictValue::map();
    out["name"_key] = nonEmptyTextOrNull(tagged.name());
    DictValue value = nullptr;
    if (std::optional<AAFValue> stored = tagged.value()) {
        // Empty text does not count as a value, so control goes on to the integer test and the
        // result may stay null.
        if (const auto* text = stored->get<AAFValue::Utf16String>(); text && !text->text.empty()) {
            value = text->text;
        } else if (std::optional<std::int64_t> number = integerValue(*stored)) {
            // Numbers are written as text, 24 as "24", so the entry holds either text or null
            // whatever type was stored.
            value = fmt::format("{}", *number);
        }
    }
    out["value"_key] = std::move(value);
    return out;
}

DictValue userCommentDictionaries(Mob& mob) {
    DictValue out = DictValue::list();
    for (TaggedValue* tagged : mob.userComments()) {
        out.append(userCommentDictionary(*tagged));
    }
    return out;
}

DictValue walkEdgeCodes(CompositionMob& composition) {
    DictValue out = DictValue::list();
    for (MobSlot* slot : composition.slots()) {
        for (AAFObject* component : slotSegmentContributions(*slot)) {
            if (auto* edge = exactCast<EdgeCode>(component)) {
                // The slot goes along because the slot id and edit rate in the record are taken
                // from it, not from the edge code.
                out.append(edgeCodeDictionary(*edge, *slot));
            }
        }
    }
    return out;
}

std::optional<std::int64_t> mostFrequentValue(const std::vector<std::int64_t>& firstSeen,
                                              const std::unordered_map<std::int64_t, std::int64_t>& counts) {
    std::optional<std::int64_t> best;
    std::int64_t bestCount = 0;
    for (std::int64_t value : firstSeen) {
        const auto it = counts.find(value);
        const std::int64_t count = it == counts.end() ? 0 : it->second;
        // The strict comparison keeps the earlier value on a tie: 48000 and 44100 seen three times
        // each, in that order, give 48000. The first value is taken whatever its count, so none is
        // returned only when firstSeen is empty.
        if (!best || count > bestCount) {
            best = value;
            bestCount = count;
        }
    }
    return best;
}

DictValue Walker::walkCompositionInfos(CompositionMob* chosen) {
    DictValue list = DictValue::list();
    auto* root = exactCast<AAFRootObject>(document.object("/"));
    AAFHeader* header = root ? root->header() : nullptr;
    ContentStorage* content = header ? header->content() : nullptr;
    // A break anywhere in the chain from root to content storage ends here, with an empty list
    // instead of an error.
    if (content == nullptr) {
        return list;
    }
    const std::optional<MobID> chosenID = chosen ? chosen->mobID() : std::nullopt;
    for (Mob* mob : content->mobs()) {
        auto* composition = exactCast<CompositionMob>(mob);
        if (composition == nullptr) {
            continue;
        }
        const std::optional<MobID> id = composition->mobID();
        DictValue record = DictValue::map();
        record["name"_key] = nonEmptyTextOrNull(composition->name());
        record["mob_id"_key] = mobIDOrNull(id);
        record["usage_code"_key] = nonEmptyTextOrNull(composition->usageCode());
        record["slot_count"_key] = static_cast<std::int64_t>(composition->slots().size());
        // The match is by mob id, not by pointer. Compositions that share the chosen id are all
        // marked, and none is marked when the chosen one has no readable id.
        record["is_topmost"_key] = id.has_value() && chosenID.has_value() && *id == *chosenID;
        list.append(std::move(record));
    }
    return list;
}

DictValue Walker::walkComposition(CompositionMob& composition) {
    const std::vector<MobSlot*> slots = composition.slots();

    MobSlot* longest = nullptr;
    std::int64_t longestLength = 0;
    for (MobSlot* slot : slots) {
        if (!isSoundSlot(*slot)) {
            continue;
        }
        const std::int64_t length = slotLength(*slot);
        // The first sound slot is taken even at length 0, so its edit rate is still reported;
        // after that only a strictly longer slot replaces it.
        if (longest == nullptr || length > longestLength) {
            longest = slot;
            longestLength = length;
        }
    }
    DictValue soundRate = longest ? timelineSlotEditRate(*longest) : DictValue(nullptr);

    // Only a Timecode directly under a slot counts; one inside a Sequence is not found.
    Timecode* timecode = nullptr;
    MobSlot* timecodeSlot = nullptr;
    for (MobSlot* slot : slots) {
        if (auto* found = exactCast<Timecode>(slot->segment())) {
            timecode = found;
            timecodeSlot = slot;
            break;
        }
    }
    DictValue timecodeRecord = timecodeDictionary(timecode, timecodeSlot);

    // The rate of the timecode's slot comes first. It can still be null, when that slot is not a
    // TimelineMobSlot or has no rate, and the picture slots are then tried in order.
    DictValue timelineRate = nullptr;
    if (timecodeSlot != nullptr) {
        timelineRate = timelineSlotEditRate(*timecodeSlot);
    }
    if (timelineRate.isNull()) {
        for (MobSlot* slot : slots) {
            auto* timeline = exactCast<TimelineMobSlot>(slot);
            if (timeline == nullptr || !isPictureSlot(*slot)) {
                continue;
            }
            // A picture slot without a rate does not end the search; the next one may have it.
            if (std::optional<AAFRational> rate = timeline->editRate()) {
                timelineRate = rationalOrNull(rate);
                break;
            }
        }
    }

    DictValue record = DictValue::map();
    record["name"_key] = nonEmptyTextOrNull(composition.name());
    record["start_edit_units"_key] = std::int64_t{0};
    // Length and start are both counted in the edit rate of the longest sound slot, so the same
    // rate is copied into both places. It is null when there is no sound slot.
    record["start_edit_rate"_key] = soundRate;
    record["length_edit_units"_key] = longest ? longestLength : std::int64_t{0};
    record["length_edit_rate"_key] = soundRate;
    record["timeline_edit_rate"_key] = std::move(timelineRate);
    // These three stay at zero and null unless addDominantSampleRate later finds a positive value
    // among the essences.
    record["dominant_sample_rate_hz"_key] = std::int64_t{0};
    record["dominant_sample_rate_rational"_key] = nullptr;
    record["dominant_sample_size_bits"_key] = std::int64_t{0};
    record["timecode"_key] = std::move(timecodeRecord);
    record["user_comments"_key] = userCommentDictionaries(composition);
    record["edge_codes"_key] = walkEdgeCodes(composition);
    return record;
}

void Walker::addDominantSampleRate(DictValue& compositionRecord) {
    // Without essences the record keeps the values that walkComposition gave it.
    if (!essences.isList() || essences.empty()) {
        return;
    }
    // The order of first appearance is kept beside the counts because an unordered_map has no
    // dependable order, and ties are settled by that order.
    struct Tally {
        std::vector<std::int64_t> firstSeen;
        std::unordered_map<std::int64_t, std::int64_t> counts;

        void add(std::optional<std::int64_t> value) {
            // Missing, zero and negative values are left out, so they cannot outvote a real rate
            // or size.
            if (!value || *value <= 0) {
                return;
            }
            // The old count is tested before the increment takes effect, so a value is listed
            // once: 48000, 44100, 48000 leaves firstSeen as 48000, 44100 with counts 2 and 1.
            if (counts[*value]++ == 0) {
                firstSeen.push_back(*value);
            }
        }
    };
    Tally rates;
    Tally sizes;
    for (const DictValue& essence : essences) {
        rates.add(integerAt(essence, "sample_rate_hz"_key));
        sizes.add(integerAt(essence, "sample_size_bits"_key));
    }
    // Rate and size are tallied apart, so the two winners need not come from the same essence.
    if (std::optional<std::int64_t> rate = mostFrequentValue(rates.firstSeen, rates.counts)) {
        compositionRecord["dominant_sample_rate_hz"_key] = *rate;
        DictValue rational = DictValue::map();
        rational["num"_key] = *rate;
        // The rate is a whole number of hertz, so as a rational it is itself over 1.
        rational["den"_key] = std::int64_t{1};
        compositionRecord["dominant_sample_rate_rational"_key] = std::move(rational);
    }
    if (std::optional<std::int64_t> size = mostFrequentValue(sizes.firstSeen, sizes.counts)) {
        compositionRecord["dominant_sample_size_bits"_key] = *size;
    }
}

void Walker::recordNoComposition(const DictValue& documentDictionary) {
    std::size_t count = 0;
    if (documentDictionary.isMap()) {
        const auto it = documentDictionary.find("compositions"_key);
        // The count stays 0 unless the entry is a list made up of maps alone; a single element of
        // another kind discards the whole count.
        if (it != nullptr && it->isList() &&
            std::all_of(it->begin(), it->end(), [](const DictValue& e) { return e.isMap(); })) {
            count = it->size();
        }
    }
    document.diagnosticsSink().record("sequence.none_found", "", "no CompositionMob found",
                                      {{"composition_count", fmt::format("{}", count)}});
}

void Walker::attachDiagnostics(CompositionMob* chosen, DictValue& documentDictionary) {
    DiagnosticsSink& sink = document.diagnosticsSink();
    // With no entries the summary is skipped too and the dictionary gets no "_diagnostics" key.
    if (sink.entries().empty()) {
        return;
    }
    if (chosen != nullptr) {
        std::vector<std::string> owners;
        const std::vector<std::string>& outside = sink.ledger().componentIndexOwnersOutsideWalk;
        if (!outside.empty()) {
            std::vector<std::string> segmentPaths;
            for (MobSlot* slot : chosen->slots()) {
                if (Segment* segment = slot->segment()) {
                    segmentPaths.push_back(segment->storagePath());
                }
            }
            for (const std::string& path : outside) {
                // Only paths that belong to a segment directly under one of the chosen
                // composition's slots are passed on, in the order of the ledger.
                if (std::find(segmentPaths.begin(), segmentPaths.end(), path) != segmentPaths.end()) {
                    owners.push_back(path);
                }
            }
        }
        sink.emitRequiredObjectSummary(chosen->storagePath(), chosen->slotsIndexUnreadable, owners);
    } else {
        // With no composition chosen there is no path or slot to report against, but the summary
        // is still emitted.
        sink.emitRequiredObjectSummary(std::nullopt, false, {});
    }
    // Copied only after the summary call, so that entries it adds to the sink are in the list as
    // well.
    DictValue list = DictValue::list();
    for (const AAFParsedDiagnostic& entry : sink.entries()) {
        DictValue item = DictValue::map();
        item["code"_key] = entry.code;
        item["layer"_key] = entry.layer;
        item["at"_key] = entry.at;
        item["message"_key] = entry.message;
        DictValue detail = DictValue::map();
        for (const auto& [key, value] : entry.detail) {
            // These keys are known only at run time, so they are made from text instead of with
            // the literal suffix used above.
            detail[DictKey::fromText(key)] = value;
        }
        item["detail"_key] = std::move(detail);
        list.append(std::move(item));
    }
    documentDictionary["_diagnostics"_key] = std::move(list);
}

} // namespace keelson
