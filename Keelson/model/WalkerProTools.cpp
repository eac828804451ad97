/*
 * Folds short helper clips of a Pro Tools composition into their neighbours, recognising them by
 * the name of the essence they refer to. Walker::postProcessProToolsClips goes through a track's
 * clips from left to right, lets the neighbours take over the span of such a clip and then removes
 * it. The absorb functions change the neighbours through pointers into the clip list, so removal
 * comes after absorption and the pointers are taken anew for each clip. Once a track is folded its
 * clips are renumbered and its crossfades are matched to them by timeline position.
 */
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerTracks.h"
#include "Keelson/model/WrappingArithmetic.h"

namespace keelson {

namespace {

// Compared whole with the essence name, so the trailing space counts: "Fade" alone does not match,
// while the Korean entry has no space at its end.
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

// Matched whole as well. A clip with such a name is given to one neighbour only and leaves no fade
// behind.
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
std::int64_t integerOrZero(const DictValue& map, DictKey key) {
    if (!map.isMap()) {
        return 0;
    }
    auto found = map.find(key);
    return found != nullptr && found->isInteger() ? found->asInt() : 0;
}


// An empty list passes, so a caller that needs an element has to check for that itself.
bool isListOfMaps(const DictValue& value) {
    if (!value.isList()) {
        return false;
    }
    for (const DictValue& element : value) {
        if (!element.isMap()) {
            return false;
        }
    }
    return true;
}

// Lengthens the clip before, but only when the two touch exactly: a previous clip at 100 with
// duration 50 takes a clip that starts at 150 and refuses one at 149 or 151. It grows at its tail,
// so its source start stays. On refusal nothing is changed.
bool absorbIntoPrevious(DictValue* previous, const DictValue& clip) {
    if (previous == nullptr) {
        return false;
    }
    const std::int64_t start = integerOrZero(clip, "timeline_start_edit_units"_key);
    const std::int64_t duration = integerOrZero(clip, "timeline_duration_edit_units"_key);
    const std::int64_t previousDuration = integerOrZero(*previous, "timeline_duration_edit_units"_key);
    if (wrappingAdd(integerOrZero(*previous, "timeline_start_edit_units"_key), previousDuration) != start) {
        return false;
    }
    (*previous)["timeline_duration_edit_units"_key] = wrappingAdd(previousDuration, duration);
    recordAbsorbedComponent(*previous, clip);
    return true;
}

// Lengthens the clip after backwards. A clip at 150 of length 10 before a next clip at 160 with
// length 40 and source start 500 turns the latter into start 150, length 50, source start 490. The
// source start has to move with the timeline start, or the material already placed would shift.
bool absorbIntoNext(DictValue* next, const DictValue& clip) {
    if (next == nullptr) {
        return false;
    }
    const std::int64_t start = integerOrZero(clip, "timeline_start_edit_units"_key);
    const std::int64_t duration = integerOrZero(clip, "timeline_duration_edit_units"_key);
    if (integerOrZero(*next, "timeline_start_edit_units"_key) != wrappingAdd(start, duration)) {
        return false;
    }
    const std::int64_t nextDuration = integerOrZero(*next, "timeline_duration_edit_units"_key);
    const std::int64_t nextSource = integerOrZero(*next, "source_start_edit_units"_key);
    (*next)["timeline_start_edit_units"_key] = start;
    (*next)["timeline_duration_edit_units"_key] = wrappingAdd(nextDuration, duration);
    (*next)["source_start_edit_units"_key] = wrappingSubtract(nextSource, duration);
    recordAbsorbedComponent(*next, clip);
    return true;
}

// A linear fade of a clip, as a Transition without a level curve writes it.
DictValue linearFade(const char* kind, std::int64_t duration) {
    DictValue fade = DictValue::map(8);
    fade.appendEntry("present"_key, true);
    fade.appendEntry("kind"_key, kind);
    fade.appendEntry("duration_edit_units"_key, duration);
    fade.appendEntry("raw_flags"_key, 0);
    fade.appendEntry("curve_type"_key, "single_curve");
    fade.appendEntry("interpolation"_key, "linear");
    fade.appendEntry("interpolation_raw_name"_key, DictValue(nullptr));
    fade.appendEntry("points"_key, DictValue::list());
    return fade;
}

// The crossfade a folded fade clip stood for: linear, over the clip's span,
// its cut in the middle. Like a Transition's record it stands at the end of
// the overlap; the clip indices are set when crossfades are paired.
DictValue foldedCrossfade(std::int64_t overlapEnd, std::int64_t duration) {
    DictValue fade = DictValue::map(12);
    fade.appendEntry("present"_key, true);
    fade.appendEntry("kind"_key, "crossfade");
    fade.appendEntry("duration_edit_units"_key, duration);
    // Integer division: an odd duration of 5 puts the cut at 2.
    fade.appendEntry("cut_point_edit_units"_key, duration / 2);
    fade.appendEntry("raw_flags"_key, 0);
    fade.appendEntry("curve_type"_key, "single_curve");
    fade.appendEntry("interpolation"_key, "linear");
    fade.appendEntry("previous_clip_index"_key, 0);
    fade.appendEntry("next_clip_index"_key, 0);
    fade.appendEntry("timeline_start_edit_units"_key, overlapEnd);
    fade.appendEntry("points"_key, DictValue::list());
    fade.appendEntry("points_2"_key, DictValue::list());
    DictValue crossfade = DictValue::map(3);
    crossfade.appendEntry("previous_clip_index"_key, 0);
    crossfade.appendEntry("next_clip_index"_key, 0);
    crossfade.appendEntry("fade"_key, std::move(fade));
    return crossfade;
}

} // namespace

// One identification with both strings is enough, whatever the others say. A document without a
// root or header counts as not being from Pro Tools.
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

// Returns whether at least one neighbour took the clip, which is the caller's sign to remove it.
// With a previous clip 0 to 100, a fade clip at 100 of length 10 and a next clip at 110, the
// previous one then ends at 110, the next one starts at 100, and a crossfade is noted at 110. When
// just one side touches, that side grows and no fade is written.
bool absorbFadeClip(DictValue* previous, const DictValue& clip, DictValue* next, DictValue* crossfades) {
    const bool intoPrevious = absorbIntoPrevious(previous, clip);
    // Tried whatever the first call returned: a crossfade needs both neighbours to cover the span,
    // so the two calls must not be joined by a short-circuiting operator.
    const bool intoNext = absorbIntoNext(next, clip);
    if (intoPrevious && intoNext) {
        const std::int64_t start = integerOrZero(clip, "timeline_start_edit_units"_key);
        const std::int64_t duration = integerOrZero(clip, "timeline_duration_edit_units"_key);
        (*previous)["fade_out"_key] = linearFade("fade_out", duration);
        (*next)["fade_in"_key] = linearFade("fade_in", duration);
        if (crossfades != nullptr && crossfades->isList()) {
            crossfades->append(foldedCrossfade(wrappingAdd(start, duration), duration));
        }
    }
    return intoPrevious || intoNext;
}

// Here the short circuit matters: the next clip is tried only when the previous one is missing or
// does not touch. If both took the span, they would overlap where no crossfade exists.
bool absorbSampleAccurateEditClip(DictValue* previous, const DictValue& clip,
                                  DictValue* next) {
    return absorbIntoPrevious(previous, clip) || absorbIntoNext(next, clip);
}

// Keeps a trace of the folded clip in its receiver. The new list holds the receiver's earlier
// entries, then those the absorbed clip had gathered, then the absorbed clip itself. The middle
// part matters when two helper clips stand in a row: the first can be folded into the second,
// which must hand that entry on when it is folded in turn.
void recordAbsorbedComponent(DictValue& receiver, const DictValue& absorbed) {
    DictValue list = DictValue::list();
    if (auto found = receiver.find("_absorbed_components"_key); found != nullptr && isListOfMaps(*found)) {
        list = *found;
    }
    if (auto found = absorbed.find("_absorbed_components"_key); found != nullptr && isListOfMaps(*found)) {
        for (const DictValue& element : *found) {
            list.append(element);
        }
    }
    // The record has the same three keys in each case; a missing path becomes an empty list and a
    // missing start or duration becomes 0.
    DictValue record = DictValue::map();
    auto path = absorbed.find("component_path"_key);
    record["component_path"_key] = path != nullptr ? *path : DictValue::list();
    auto start = absorbed.find("timeline_start_edit_units"_key);
    record["timeline_start_edit_units"_key] = start != nullptr ? *start : DictValue(0);
    auto duration = absorbed.find("timeline_duration_edit_units"_key);
    record["timeline_duration_edit_units"_key] = duration != nullptr ? *duration : DictValue(0);
    list.append(std::move(record));
    receiver["_absorbed_components"_key] = std::move(list);
}

void removeClip(std::size_t index, DictValue& clips) {
    if (clips.isList() && index < clips.size()) {
        clips.removeAt(index);
    }
}

// Writes the 1-based positions of the clips on both sides into each crossfade and its fade record;
// 0 means that no clip was found. With clips 0 to 110 and 100 to 200 and a crossfade at 110 of
// length 10, the overlap starts at 100, so previous is 1 and next is 2.
void pairCrossfadesWithClips(DictValue& track, const DictValue& clips) {
    auto crossfades = track.find("crossfades"_key);
    if (crossfades == nullptr || !isListOfMaps(*crossfades) || crossfades->empty()) {
        return;
    }
    struct Span {
        std::int64_t start;
        std::int64_t end;
    };
    std::vector<Span> spans;
    for (const DictValue& clip : clips) {
        const std::int64_t start = integerOrZero(clip, "timeline_start_edit_units"_key);
        spans.push_back({start, wrappingAdd(start, integerOrZero(clip, "timeline_duration_edit_units"_key))});
    }
    for (DictValue& crossfade : *crossfades) {
        // Worked on as a copy and stored back at the end, so a crossfade without a fade map gets
        // one that holds just the two indices.
        DictValue fade = DictValue::map();
        if (auto found = crossfade.find("fade"_key); found != nullptr && found->isMap()) {
            fade = *found;
        }
        // The fade record stands at the end of the overlap (the end of the clip
        // before it); the clip after it starts `duration` earlier.
        const std::int64_t end = integerOrZero(fade, "timeline_start_edit_units"_key);
        const std::int64_t overlapStart = wrappingSubtract(end, integerOrZero(fade, "duration_edit_units"_key));
        std::int64_t previous = 0;
        std::optional<std::int64_t> previousEnd;
        std::int64_t next = 0;
        for (std::size_t p = 0; p < spans.size(); ++p) {
            // Picks the clip that ends last without passing the end of the overlap. The strict
            // comparison keeps the earlier clip when two end at the same place.
            if (spans[p].end <= end && (!previousEnd || spans[p].end > *previousEnd)) {
                previous = static_cast<std::int64_t>(p) + 1;
                previousEnd = spans[p].end;
            }
            // Takes the first match in list order, which is the nearest clip as long as the list
            // runs in timeline order.
            if (next == 0 && spans[p].start >= overlapStart) {
                next = static_cast<std::int64_t>(p) + 1;
            }
        }
        crossfade["previous_clip_index"_key] = previous;
        crossfade["next_clip_index"_key] = next;
        fade["previous_clip_index"_key] = previous;
        fade["next_clip_index"_key] = next;
        crossfade["fade"_key] = std::move(fade);
    }
}

// The essences must already be collected when this runs, because the clip names are looked up
// there.
void Walker::postProcessProToolsClips(DictValue& tracks) {
    if (!isProToolsDocument(document) || !tracks.isList()) {
        return;
    }
    // Holds pointers into the essences, which must not be changed while the map is in use. If two
    // essences share an index, the later one wins.
    std::unordered_map<std::int64_t, const DictValue*> essenceByIndex;
    for (const DictValue& essence : essences) {
        if (!essence.isMap()) {
            continue;
        }
        auto index = essence.find("index"_key);
        if (index != nullptr && index->isInteger()) {
            essenceByIndex[index->asInt()] = &essence;
        }
    }
    // Follows the clip's first source reference to its essence and returns that name. A break at
    // any step gives no name, and a clip without a name stays in the track.
    const auto nameOf = [&](const DictValue& clip) -> std::optional<std::string> {
        auto references = clip.find("source_references"_key);
        if (references == nullptr || !references->isList() || references->empty()) {
            return std::nullopt;
        }
        const DictValue& first = references->front();
        if (!first.isMap()) {
            return std::nullopt;
        }
        auto index = first.find("essence_index"_key);
        if (index == nullptr || !index->isInteger()) {
            return std::nullopt;
        }
        auto essence = essenceByIndex.find(index->asInt());
        if (essence == essenceByIndex.end()) {
            return std::nullopt;
        }
        auto name = essence->second->find("name"_key);
        if (name == nullptr || !name->isText()) {
            return std::nullopt;
        }
        return std::string(name->asText());
    };

    for (DictValue& track : tracks) {
        if (!track.isMap()) {
            continue;
        }
        auto found = track.find("clips"_key);
        if (found == nullptr || !isListOfMaps(*found)) {
            continue;
        }
        // Edited in place, as the linking step does.
        DictValue& clips = *found;
        // A folded fade clip's crossfade joins the track's own (a track record
        // always has the list; without one, the neighbours still get their fades).
        DictValue* crossfades = track.find("crossfades"_key);
        std::size_t j = 0;
        // After a removal the following clip has moved to position j, so j only advances when
        // nothing was removed. The neighbour pointers are set inside the loop because a removal
        // shifts the elements behind it.
        while (j < clips.size()) {
            const std::optional<std::string> name = nameOf(clips[j]);
            DictValue* previous = j > 0 ? &clips[j - 1] : nullptr;
            DictValue* next = j + 1 < clips.size() ? &clips[j + 1] : nullptr;
            bool absorbed = false;
            if (name && proToolsFadeNames().contains(*name)) {
                absorbed = absorbFadeClip(previous, clips[j], next, crossfades);
            } else if (name && proToolsSampleAccurateEditNames().contains(*name)) {
                absorbed = absorbSampleAccurateEditClip(previous, clips[j], next);
            }
            if (absorbed) {
                removeClip(j, clips);
            } else {
                ++j;
            }
        }
        // Numbered afresh from 1, since removals leave gaps. The numbers then agree with the
        // positions that the crossfade pairing writes.
        std::int64_t position = 0;
        for (DictValue& clip : clips) {
            clip["clip_index"_key] = ++position;
        }
        if (!clips.empty()) {
            pairCrossfadesWithClips(track, clips);
        }
    }
}

} // namespace keelson
