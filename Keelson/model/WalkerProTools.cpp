#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerTracks.h"
#include "Keelson/model/WrappingArithmetic.h"

namespace keelson {

namespace {

const std::unordered_set<std::string>& proToolsFadeNames() {
    static const std::unordered_set<std::string> names{
        "Fade ",
        "Fundido ",
        "Fondu ",
        "폄이드",
        "淡变 ",
        "淡變 ",
    };
    return names;
}

const std::unordered_set<std::string>& proToolsSampleAccurateEditNames() {
    static const std::unordered_set<std::string> names{
        "Sample accurate edit",
        "Sample-genaue Bearbeitung",
        "Edición con precisión de muestra",
        "Edition précise à l'échantillon",
        "サンプル精度編集",
        "샘플 단위 정밀 편집",
        "精确采样编辑",
        "精確取樣編輯",
    };
    return names;
}

// An integer value of the clip, 0 when absent or of another kind.
std::int64_t integerOrZero(const DocumentDictionary& map, const char* key) {
    if (!map.is_object()) {
        return 0;
    }
    auto found = map.find(key);
    return found != map.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}


bool isListOfMaps(const DocumentDictionary& value) {
    if (!value.is_array()) {
        return false;
    }
    for (const DocumentDictionary& element : value) {
        if (!element.is_object()) {
            return false;
        }
    }
    return true;
}

bool absorbIntoPrevious(DocumentDictionary* previous, const DocumentDictionary& clip) {
    if (previous == nullptr) {
        return false;
    }
    const std::int64_t start = integerOrZero(clip, "timeline_start_edit_units");
    const std::int64_t duration = integerOrZero(clip, "timeline_duration_edit_units");
    const std::int64_t previousDuration = integerOrZero(*previous, "timeline_duration_edit_units");
    if (wrappingAdd(integerOrZero(*previous, "timeline_start_edit_units"), previousDuration) != start) {
        return false;
    }
    (*previous)["timeline_duration_edit_units"] = wrappingAdd(previousDuration, duration);
    recordAbsorbedComponent(*previous, clip);
    return true;
}

bool absorbIntoNext(DocumentDictionary* next, const DocumentDictionary& clip) {
    if (next == nullptr) {
        return false;
    }
    const std::int64_t start = integerOrZero(clip, "timeline_start_edit_units");
    const std::int64_t duration = integerOrZero(clip, "timeline_duration_edit_units");
    if (integerOrZero(*next, "timeline_start_edit_units") != wrappingAdd(start, duration)) {
        return false;
    }
    const std::int64_t nextDuration = integerOrZero(*next, "timeline_duration_edit_units");
    const std::int64_t nextSource = integerOrZero(*next, "source_start_edit_units");
    (*next)["timeline_start_edit_units"] = start;
    (*next)["timeline_duration_edit_units"] = wrappingAdd(nextDuration, duration);
    (*next)["source_start_edit_units"] = wrappingSubtract(nextSource, duration);
    recordAbsorbedComponent(*next, clip);
    return true;
}

} // namespace

bool isProToolsDocument(AAFDocument& document) {
    auto* root = exactCast<AAFRootObject>(document.object("/"));
    AAFHeader* header = root != nullptr ? root->header() : nullptr;
    if (header == nullptr) {
        return false;
    }
    for (Identification* identification : header->identificationList()) {
        if (identification->companyName() == "Digidesign, Inc." && identification->productName() == "ProTools") {
            return true;
        }
    }
    return false;
}

bool absorbFadeClip(DocumentDictionary* previous, const DocumentDictionary& clip, DocumentDictionary* next) {
    const bool intoPrevious = absorbIntoPrevious(previous, clip);
    const bool intoNext = absorbIntoNext(next, clip);
    return intoPrevious || intoNext;
}

bool absorbSampleAccurateEditClip(DocumentDictionary* previous, const DocumentDictionary& clip,
                                  DocumentDictionary* next) {
    return absorbIntoPrevious(previous, clip) || absorbIntoNext(next, clip);
}

void recordAbsorbedComponent(DocumentDictionary& receiver, const DocumentDictionary& absorbed) {
    DocumentDictionary list = DocumentDictionary::array();
    if (auto found = receiver.find("_absorbed_components"); found != receiver.end() && isListOfMaps(*found)) {
        list = *found;
    }
    if (auto found = absorbed.find("_absorbed_components"); found != absorbed.end() && isListOfMaps(*found)) {
        for (const DocumentDictionary& element : *found) {
            list.push_back(element);
        }
    }
    DocumentDictionary record = DocumentDictionary::object();
    auto path = absorbed.find("component_path");
    record["component_path"] = path != absorbed.end() ? *path : DocumentDictionary::array();
    auto start = absorbed.find("timeline_start_edit_units");
    record["timeline_start_edit_units"] = start != absorbed.end() ? *start : DocumentDictionary(0);
    auto duration = absorbed.find("timeline_duration_edit_units");
    record["timeline_duration_edit_units"] = duration != absorbed.end() ? *duration : DocumentDictionary(0);
    list.push_back(std::move(record));
    receiver["_absorbed_components"] = std::move(list);
}

void removeClip(std::size_t index, DocumentDictionary& clips) {
    if (clips.is_array() && index < clips.size()) {
        clips.erase(index);
    }
}

void pairCrossfadesWithClips(DocumentDictionary& track, const DocumentDictionary& clips) {
    auto crossfades = track.find("crossfades");
    if (crossfades == track.end() || !isListOfMaps(*crossfades) || crossfades->empty()) {
        return;
    }
    struct Span {
        std::int64_t start;
        std::int64_t end;
    };
    std::vector<Span> spans;
    for (const DocumentDictionary& clip : clips) {
        const std::int64_t start = integerOrZero(clip, "timeline_start_edit_units");
        spans.push_back({start, wrappingAdd(start, integerOrZero(clip, "timeline_duration_edit_units"))});
    }
    for (DocumentDictionary& crossfade : *crossfades) {
        DocumentDictionary fade = DocumentDictionary::object();
        if (auto found = crossfade.find("fade"); found != crossfade.end() && found->is_object()) {
            fade = *found;
        }
        // The fade record stands at the end of the overlap (the end of the clip
        // before it); the clip after it starts `duration` earlier.
        const std::int64_t end = integerOrZero(fade, "timeline_start_edit_units");
        const std::int64_t overlapStart = wrappingSubtract(end, integerOrZero(fade, "duration_edit_units"));
        std::int64_t previous = 0;
        std::optional<std::int64_t> previousEnd;
        std::int64_t next = 0;
        for (std::size_t p = 0; p < spans.size(); ++p) {
            if (spans[p].end <= end && (!previousEnd || spans[p].end > *previousEnd)) {
                previous = static_cast<std::int64_t>(p) + 1;
                previousEnd = spans[p].end;
            }
            if (next == 0 && spans[p].start >= overlapStart) {
                next = static_cast<std::int64_t>(p) + 1;
            }
        }
        crossfade["previous_clip_index"] = previous;
        crossfade["next_clip_index"] = next;
        fade["previous_clip_index"] = previous;
        fade["next_clip_index"] = next;
        crossfade["fade"] = std::move(fade);
    }
}

void Walker::postProcessProToolsClips(DocumentDictionary& tracks) {
    if (!isProToolsDocument(document) || !tracks.is_array()) {
        return;
    }
    std::unordered_map<std::int64_t, const DocumentDictionary*> essenceByIndex;
    for (const DocumentDictionary& essence : essences) {
        if (!essence.is_object()) {
            continue;
        }
        auto index = essence.find("index");
        if (index != essence.end() && index->is_number_integer()) {
            essenceByIndex[index->get<std::int64_t>()] = &essence;
        }
    }
    const auto nameOf = [&](const DocumentDictionary& clip) -> std::optional<std::string> {
        auto references = clip.find("source_references");
        if (references == clip.end() || !references->is_array() || references->empty()) {
            return std::nullopt;
        }
        const DocumentDictionary& first = references->front();
        if (!first.is_object()) {
            return std::nullopt;
        }
        auto index = first.find("essence_index");
        if (index == first.end() || !index->is_number_integer()) {
            return std::nullopt;
        }
        auto essence = essenceByIndex.find(index->get<std::int64_t>());
        if (essence == essenceByIndex.end()) {
            return std::nullopt;
        }
        auto name = essence->second->find("name");
        if (name == essence->second->end() || !name->is_string()) {
            return std::nullopt;
        }
        return name->get<std::string>();
    };

    for (DocumentDictionary& track : tracks) {
        if (!track.is_object()) {
            continue;
        }
        auto found = track.find("clips");
        if (found == track.end() || !isListOfMaps(*found)) {
            continue;
        }
        DocumentDictionary clips = *found;
        std::size_t j = 0;
        while (j < clips.size()) {
            const std::optional<std::string> name = nameOf(clips[j]);
            DocumentDictionary* previous = j > 0 ? &clips[j - 1] : nullptr;
            DocumentDictionary* next = j + 1 < clips.size() ? &clips[j + 1] : nullptr;
            bool absorbed = false;
            if (name && proToolsFadeNames().contains(*name)) {
                absorbed = absorbFadeClip(previous, clips[j], next);
            } else if (name && proToolsSampleAccurateEditNames().contains(*name)) {
                absorbed = absorbSampleAccurateEditClip(previous, clips[j], next);
            }
            if (absorbed) {
                removeClip(j, clips);
            } else {
                ++j;
            }
        }
        std::int64_t position = 0;
        for (DocumentDictionary& clip : clips) {
            clip["clip_index"] = ++position;
        }
        track["clips"] = clips;
        if (!clips.empty()) {
            pairCrossfadesWithClips(track, clips);
        }
    }
}

} // namespace keelson
