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
DocumentDictionary enumLabelOrNull(const std::optional<AAFValue>& value) {
    if (!value) {
        return nullptr;
    }
    std::optional<std::string> label;
    if (const auto* e = value->get<AAFValue::EnumValue>()) {
        label = e->label;
    } else if (const auto* x = value->get<AAFValue::ExtEnum>()) {
        label = x->label;
    }
    return nonEmptyTextOrNull(label);
}

DocumentDictionary edgeCodeDictionary(EdgeCode& edge, MobSlot& slot) {
    DocumentDictionary out = DocumentDictionary::object();
    out["slot_id"] = std::int64_t{slot.slotID()};
    out["edit_rate"] = timelineSlotEditRate(slot);
    std::int64_t start = 0;
    if (std::optional<AAFValue> value = edge.propertyValue(0x0401)) {
        start = integerValue(*value).value_or(0);
    }
    out["start_edit_units"] = start;
    out["film_kind"] = enumLabelOrNull(edge.propertyValue(0x0402));
    out["code_format"] = enumLabelOrNull(edge.propertyValue(0x0403));
    if (std::optional<std::vector<std::uint8_t>> header = edge.header()) {
        DocumentDictionary bytes = DocumentDictionary::array();
        for (std::uint8_t b : *header) {
            bytes.push_back(std::int64_t{b});
        }
        out["header"] = std::move(bytes);
    } else {
        out["header"] = nullptr;
    }
    out["length_edit_units"] = edge.length();
    return out;
}

DocumentDictionary timecodeDictionary(Timecode* timecode, MobSlot* slot) {
    DocumentDictionary out = DocumentDictionary::object();
    if (timecode == nullptr || slot == nullptr) {
        out["present"] = false;
        return out;
    }
    out["present"] = true;
    out["start_edit_units"] = timecode->start();
    out["fps"] = std::int64_t{timecode->fps()};
    out["is_drop_frame"] = timecode->drop();
    out["edit_rate"] = timelineSlotEditRate(*slot);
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
        sum = component->classKind() == AAFClassKind::transition ? sum - length : sum + length;
    }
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

bool isSoundSlot(MobSlot& slot) { return slotDataDefinitionName(slot) == std::optional<std::string>("Sound"); }

bool isPictureSlot(MobSlot& slot) { return slotDataDefinitionName(slot) == std::optional<std::string>("Picture"); }

DocumentDictionary timelineSlotEditRate(MobSlot& slot) {
    auto* timeline = exactCast<TimelineMobSlot>(&slot);
    return timeline ? rationalOrNull(timeline->editRate()) : DocumentDictionary(nullptr);
}

DocumentDictionary userCommentDictionary(TaggedValue& tagged) {
    DocumentDictionary out = DocumentDictionary::object();
    out["name"] = nonEmptyTextOrNull(tagged.name());
    DocumentDictionary value = nullptr;
    if (std::optional<AAFValue> stored = tagged.value()) {
        if (const auto* text = stored->get<AAFValue::Utf16String>(); text && !text->text.empty()) {
            value = text->text;
        } else if (std::optional<std::int64_t> number = integerValue(*stored)) {
            value = fmt::format("{}", *number);
        }
    }
    out["value"] = std::move(value);
    return out;
}

DocumentDictionary userCommentDictionaries(Mob& mob) {
    DocumentDictionary out = DocumentDictionary::array();
    for (TaggedValue* tagged : mob.userComments()) {
        out.push_back(userCommentDictionary(*tagged));
    }
    return out;
}

DocumentDictionary walkEdgeCodes(CompositionMob& composition) {
    DocumentDictionary out = DocumentDictionary::array();
    for (MobSlot* slot : composition.slots()) {
        for (AAFObject* component : slotSegmentContributions(*slot)) {
            if (auto* edge = exactCast<EdgeCode>(component)) {
                out.push_back(edgeCodeDictionary(*edge, *slot));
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
        if (!best || count > bestCount) {
            best = value;
            bestCount = count;
        }
    }
    return best;
}

DocumentDictionary Walker::walkCompositionInfos(CompositionMob* chosen) {
    DocumentDictionary list = DocumentDictionary::array();
    auto* root = exactCast<AAFRootObject>(document.object("/"));
    AAFHeader* header = root ? root->header() : nullptr;
    ContentStorage* content = header ? header->content() : nullptr;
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
        DocumentDictionary record = DocumentDictionary::object();
        record["name"] = nonEmptyTextOrNull(composition->name());
        record["mob_id"] = mobIDOrNull(id);
        record["usage_code"] = nonEmptyTextOrNull(composition->usageCode());
        record["slot_count"] = static_cast<std::int64_t>(composition->slots().size());
        record["is_topmost"] = id.has_value() && chosenID.has_value() && *id == *chosenID;
        list.push_back(std::move(record));
    }
    return list;
}

DocumentDictionary Walker::walkComposition(CompositionMob& composition) {
    const std::vector<MobSlot*> slots = composition.slots();

    MobSlot* longest = nullptr;
    std::int64_t longestLength = 0;
    for (MobSlot* slot : slots) {
        if (!isSoundSlot(*slot)) {
            continue;
        }
        const std::int64_t length = slotLength(*slot);
        if (longest == nullptr || length > longestLength) {
            longest = slot;
            longestLength = length;
        }
    }
    DocumentDictionary soundRate = longest ? timelineSlotEditRate(*longest) : DocumentDictionary(nullptr);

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
    DocumentDictionary timecodeRecord = timecodeDictionary(timecode, timecodeSlot);

    DocumentDictionary timelineRate = nullptr;
    if (timecodeSlot != nullptr) {
        timelineRate = timelineSlotEditRate(*timecodeSlot);
    }
    if (timelineRate.is_null()) {
        for (MobSlot* slot : slots) {
            auto* timeline = exactCast<TimelineMobSlot>(slot);
            if (timeline == nullptr || !isPictureSlot(*slot)) {
                continue;
            }
            if (std::optional<AAFRational> rate = timeline->editRate()) {
                timelineRate = rationalOrNull(rate);
                break;
            }
        }
    }

    DocumentDictionary record = DocumentDictionary::object();
    record["name"] = nonEmptyTextOrNull(composition.name());
    record["start_edit_units"] = std::int64_t{0};
    record["start_edit_rate"] = soundRate;
    record["length_edit_units"] = longest ? longestLength : std::int64_t{0};
    record["length_edit_rate"] = soundRate;
    record["timeline_edit_rate"] = std::move(timelineRate);
    record["dominant_sample_rate_hz"] = std::int64_t{0};
    record["dominant_sample_rate_rational"] = nullptr;
    record["dominant_sample_size_bits"] = std::int64_t{0};
    record["timecode"] = std::move(timecodeRecord);
    record["user_comments"] = userCommentDictionaries(composition);
    record["edge_codes"] = walkEdgeCodes(composition);
    return record;
}

void Walker::addDominantSampleRate(DocumentDictionary& compositionRecord) {
    if (!essences.is_array() || essences.empty()) {
        return;
    }
    struct Tally {
        std::vector<std::int64_t> firstSeen;
        std::unordered_map<std::int64_t, std::int64_t> counts;

        void add(std::optional<std::int64_t> value) {
            if (!value || *value <= 0) {
                return;
            }
            if (counts[*value]++ == 0) {
                firstSeen.push_back(*value);
            }
        }
    };
    Tally rates;
    Tally sizes;
    for (const DocumentDictionary& essence : essences) {
        rates.add(integerAt(essence, "sample_rate_hz"));
        sizes.add(integerAt(essence, "sample_size_bits"));
    }
    if (std::optional<std::int64_t> rate = mostFrequentValue(rates.firstSeen, rates.counts)) {
        compositionRecord["dominant_sample_rate_hz"] = *rate;
        DocumentDictionary rational = DocumentDictionary::object();
        rational["num"] = *rate;
        rational["den"] = std::int64_t{1};
        compositionRecord["dominant_sample_rate_rational"] = std::move(rational);
    }
    if (std::optional<std::int64_t> size = mostFrequentValue(sizes.firstSeen, sizes.counts)) {
        compositionRecord["dominant_sample_size_bits"] = *size;
    }
}

void Walker::recordNoComposition(const DocumentDictionary& documentDictionary) {
    std::size_t count = 0;
    if (documentDictionary.is_object()) {
        const auto it = documentDictionary.find("compositions");
        if (it != documentDictionary.end() && it->is_array() &&
            std::all_of(it->begin(), it->end(), [](const DocumentDictionary& e) { return e.is_object(); })) {
            count = it->size();
        }
    }
    document.diagnosticsSink().record("sequence.none_found", "", "no CompositionMob found",
                                      {{"composition_count", fmt::format("{}", count)}});
}

void Walker::attachDiagnostics(CompositionMob* chosen, DocumentDictionary& documentDictionary) {
    DiagnosticsSink& sink = document.diagnosticsSink();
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
                if (std::find(segmentPaths.begin(), segmentPaths.end(), path) != segmentPaths.end()) {
                    owners.push_back(path);
                }
            }
        }
        sink.emitRequiredObjectSummary(chosen->storagePath(), chosen->slotsIndexUnreadable, owners);
    } else {
        sink.emitRequiredObjectSummary(std::nullopt, false, {});
    }
    DocumentDictionary list = DocumentDictionary::array();
    for (const AAFParsedDiagnostic& entry : sink.entries()) {
        DocumentDictionary item = DocumentDictionary::object();
        item["code"] = entry.code;
        item["layer"] = entry.layer;
        item["at"] = entry.at;
        item["message"] = entry.message;
        DocumentDictionary detail = DocumentDictionary::object();
        for (const auto& [key, value] : entry.detail) {
            detail[std::string_view(key)] = value;
        }
        item["detail"] = std::move(detail);
        list.push_back(std::move(item));
    }
    documentDictionary["_diagnostics"] = std::move(list);
}

} // namespace keelson
