#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Keelson/model/AAFObject.h"
#include "Keelson/model/DocumentDictionary.h"

namespace keelson {

class Component;
class OperationGroup;
class Segment;
class SourceClip;
class Walker;

// Picture slots of the composition: their video clips, transitions, speed
// ratios and speed maps. Parse task only; nothing throws. Depth limits cut
// the searches silently.

// One item of a picture layer. Positions and lengths in edit units.
struct VideoRecord {
    enum class Kind { clip, transition };

    Kind kind = Kind::clip;
    std::int64_t pos = 0;
    // For a clip under an OperationGroup: the group's Length.
    std::int64_t length = 0;
    SourceClip* clip = nullptr;
    std::optional<std::string> opName;
    std::optional<AAFRational> speedRatio;
    std::optional<DictValue> speedMap;
};

// The slot's summary figure: clips counted one level into Sequences.
std::int64_t videoClipCount(Segment* segment);
// Video-clip records of every layer (NestedScope slots are layers).
DictValue walkVideoClips(Walker& walker, Segment* segment);
// Depths 0-255 are collected.
void collectVideoRecords(Walker& walker, const std::vector<Component*>& components, std::int64_t position,
                         std::vector<VideoRecord>& records, int depth);
// The first SourceClip below the segment and the outermost operation name on
// the way; depths 0-31 are searched.
std::pair<SourceClip*, std::optional<std::string>> videoClipOfSegment(Segment* segment, int depth);
// The "Speed Ratio" constant of the group.
std::optional<AAFRational> readSpeedRatio(Walker& walker, OperationGroup& group);
// The speed-map record of the first "SPEED_MAP" / "Speed Ratio" varying value
// with usable points, searching inputs when the group has none; depths 0-31.
std::optional<DictValue> readSpeedMap(Walker& walker, Segment* segment, int depth);

} // namespace keelson
