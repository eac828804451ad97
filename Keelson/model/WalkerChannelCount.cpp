/*
 * Finds audio channel counts in two separate ways. One reads a slot's tagged values and maps a
 * stored format code to a count. The other walks a segment tree, looking for operation groups
 * whose definition is named as an audio channel combiner, and counts their inputs. The tree walks
 * share one visited set along their whole path, so a caller that passes in a used set gets nothing
 * for segments already in it.
 */
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Parameter.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerSegments.h"
#include "Keelson/model/WalkerTracks.h"

namespace keelson {

namespace {

// Codes outside 2 to 4, 1 among them, give none rather than zero, so an unknown format stays
// distinct from a count.
std::optional<std::int64_t> channelsOfTrackFormat(std::int64_t code) {
    switch (code) {
    case 2: return 2;
    case 3: return 6;
    case 4: return 8;
    default: return std::nullopt;
    }
}

bool containsSourceClipBounded(Segment* segment, VisitedObjects& visited, int depth);

template <class Range>
bool anyContainsSourceClip(const Range& segments, VisitedObjects& visited, int depth) {
    for (auto* element : segments) {
        if (containsSourceClipBounded(aafCast<Segment>(element), visited, depth + 1)) {
            return true;
        }
    }
    return false;
}

// The visited set ends cycles; the depth bound keeps a long chain of distinct
// nested objects from exhausting the stack.
bool containsSourceClipBounded(Segment* segment, VisitedObjects& visited, int depth) {
    // The insert comes last, so a segment refused for its depth is not marked as visited.
    if (segment == nullptr || depth >= segmentDepthLimit || !visited.insert(*segment)) {
        return false;
    }
    switch (segment->classKind()) {
    case AAFClassKind::sourceClip: return true;
    case AAFClassKind::sequence:
        return anyContainsSourceClip(static_cast<Sequence*>(segment)->components(), visited, depth);
    case AAFClassKind::operationGroup:
        return anyContainsSourceClip(static_cast<OperationGroup*>(segment)->inputSegments(), visited, depth);
    case AAFClassKind::nestedScope:
        return anyContainsSourceClip(static_cast<NestedScope*>(segment)->slots(), visited, depth);
    default: return false;
    }
}

std::optional<std::int64_t> inferBounded(Segment* segment, VisitedObjects& visited, Walker& walker, int depth);

template <class Range>
std::optional<std::int64_t> largestInferred(const Range& elements, VisitedObjects& visited, Walker& walker, int depth) {
    std::optional<std::int64_t> best;
    for (auto* element : elements) {
        std::optional<std::int64_t> count = inferBounded(aafCast<Segment>(element), visited, walker, depth + 1);
        // Elements without a count are passed over, not taken as zero: none, 2, 6, 2 gives 6.
        if (count && (!best || *count > *best)) {
            best = count;
        }
    }
    return best;
}

std::optional<std::int64_t> inferBounded(Segment* segment, VisitedObjects& visited, Walker& walker, int depth) {
    if (segment == nullptr || depth >= segmentDepthLimit || !visited.insert(*segment)) {
        return std::nullopt;
    }
    switch (segment->classKind()) {
    case AAFClassKind::operationGroup: {
        auto* group = static_cast<OperationGroup*>(segment);
        const std::vector<Segment*> inputs = group->inputSegments();
        // Any other operation is looked through: its result is the largest count found below its
        // inputs.
        if (!isAudioChannelCombinerName(walker.operationDefinitionName(group->operation()))) {
            return largestInferred(inputs, visited, walker, depth);
        }
        std::int64_t live = 0;
        for (Segment* input : inputs) {
            VisitedObjects own; // shared inputs are each counted
            // This search also starts again at depth 0, so the depth of the combiner itself does
            // not shorten it.
            if (containsSourceClip(input, own)) {
                ++live;
            }
        }
        // With six inputs of which four lead to a source clip the count is 4. When none does, all
        // six are counted, since the inputs are then the only evidence left.
        if (live > 0) {
            return live;
        }
        return inputs.empty() ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(inputs.size()));
    }
    case AAFClassKind::sequence:
        return largestInferred(static_cast<Sequence*>(segment)->components(), visited, walker, depth);
    case AAFClassKind::nestedScope:
        return largestInferred(static_cast<NestedScope*>(segment)->slots(), visited, walker, depth);
    // A bare source clip ends here too, so a tree without a combiner yields none.
    default: return std::nullopt;
    }
}

} // namespace

std::optional<std::int64_t> trackFormatChannelCount(Walker& walker, MobSlot& slot) {
    const std::optional<std::uint16_t> pid = walker.tmalPID();
    if (!pid) {
        return std::nullopt;
    }
    for (AAFObject* element : slot.strongReferences(*pid)) {
        auto* tag = exactCast<TaggedValue>(element);
        if (tag == nullptr || tag->name() != "_TRACK_FORMAT") {
            continue;
        }
        std::optional<AAFValue> value = tag->value();
        std::optional<std::int64_t> code = value ? integerValue(*value) : std::nullopt;
        // A tag whose value is missing or not an integer does not end the search; a later tag of
        // the same name may still answer.
        if (!code) {
            continue;
        }
        // The first integer code decides, even when it maps to none; later tags are not consulted.
        return channelsOfTrackFormat(*code);
    }
    return std::nullopt;
}

bool isAudioChannelCombiner(OperationGroup& group) {
    OperationDef* definition = group.operation();
    // A group without a definition is treated as unnamed and so is not a combiner.
    return isAudioChannelCombinerName(definition != nullptr ? definition->name() : std::nullopt);
}

bool isAudioChannelCombinerName(const std::optional<std::string>& name) {
    if (!name || name->empty()) {
        return false;
    }
    // Lowered byte for byte, so only a name of the same length can match.
    constexpr std::string_view combiner = "audio channel combiner";
    if (name->size() != combiner.size()) {
        return false;
    }
    std::string lower = *name;
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can become.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == combiner;
}

bool containsSourceClip(Segment* segment, VisitedObjects& visited) { return containsSourceClipBounded(segment, visited, 0); }

std::optional<std::int64_t> inferChannelCount(Segment* segment, VisitedObjects& visited, Walker& walker) {
    return inferBounded(segment, visited, walker, 0);
}

} // namespace keelson
