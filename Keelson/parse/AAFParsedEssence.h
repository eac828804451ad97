#pragma once

#include "Keelson/parse/AAFParsedMobID.h"
#include "Keelson/parse/AAFParsedRational.h"
#include "Keelson/parse/AAFParsedUserComment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keelson {

class DictDecoder;

// The physical source mob (tape, import) behind a file source.
struct AAFParsedPhysicalSource {
    std::optional<AAFParsedMobID> mobID;
    std::optional<std::string> name;
    std::optional<std::string> descriptor; // "TapeDescriptor", "ImportDescriptor", "PhysicalDescriptor" or a class name

    bool operator==(const AAFParsedPhysicalSource&) const = default;

    static AAFParsedPhysicalSource decode(const DictDecoder& decoder);
};

// The timecode of the physical source, in its own edit units (frames).
struct AAFParsedSourceTimecode {
    std::int64_t startEditUnits = 0;
    std::int64_t fps = 0;
    bool isDropFrame = false;
    std::optional<AAFParsedRational> editRate;
    std::int64_t sourceOffsetEditUnits = 0; // where the file source starts within the physical source

    bool operator==(const AAFParsedSourceTimecode&) const = default;

    static AAFParsedSourceTimecode decode(const DictDecoder& decoder);
};

// One audio essence that clips of the composition play; source references
// name it by `index`.
struct AAFParsedEssence {
    std::int64_t index = 0; // 0-based position in the document's essences
    std::optional<std::string> name;
    std::optional<std::string> uniqueName;
    std::optional<std::string> originalFilePath;
    std::optional<std::string> usableFilePath;
    bool isEmbedded = false;
    std::string type; // "WAVE", "AIFC", "PCM" or "UNK"
    std::optional<AAFParsedMobID> sourceMobID;
    std::optional<AAFParsedMobID> masterMobID;
    std::int64_t sampleRateHz = 0;
    AAFParsedRational sampleRateRational{0, 1}; // 0/1 when not written
    std::int64_t sampleSizeBits = 0;
    std::int64_t channelCount = 0;
    std::optional<std::int64_t> blockAlign; // a sound descriptor's BlockAlign, where it carries one
    std::int64_t lengthSamplesPerChannel = 0;
    std::int64_t sourceMobSlotID = 0;
    std::int64_t masterMobSlotID = 0;
    std::optional<AAFParsedRational> sourceMobSlotEditRate;
    std::int64_t sourceMobSlotOriginEditUnits = 0;
    std::optional<std::int64_t> sourceOriginSamples;
    std::optional<bool> isFloat; // absent is not false: the walker could not judge
    std::optional<bool> hasBext;
    std::optional<std::vector<AAFParsedUserComment>> userComments;
    std::optional<AAFParsedSourceTimecode> sourceTimecode;
    std::optional<AAFParsedPhysicalSource> physicalSource;
    // The format properties the file does not carry ("sample_rate",
    // "sample_size", "channel_count", "length"): their values above are 0
    // without being written so.
    std::vector<std::string> missingFormat;

    bool operator==(const AAFParsedEssence&) const = default;

    bool carries(std::string_view property) const;

    // "sample_rate_rational" absent or null gives 0/1.
    static AAFParsedEssence decode(const DictDecoder& decoder);
};

} // namespace keelson
