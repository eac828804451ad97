#pragma once

#include "Keelson/parse/AAFParsedMobID.h"
#include "Keelson/parse/AAFParsedRational.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace keelson {

class MXFFile;

// Plain value summaries of an MXF file's header metadata, built by
// MXFMetadata::read. Immutable once built; any thread.

struct MXFParsedComponent {
    std::string kind; // the set's class name, e.g. "MXFSourceClip"
    std::optional<std::string> dataDefName;
    std::optional<std::string> dataDefKind;
    std::optional<std::int64_t> length;
    // Source clips only.
    std::optional<std::int64_t> startTime;
    std::optional<AAFParsedMobID> sourcePackageID;
    std::optional<std::int64_t> sourceTrackID;
    // Timecode components only.
    std::optional<std::int64_t> timecodeStart;
    std::optional<std::int64_t> timecodeFPS;
    std::optional<bool> timecodeDropFrame;

    bool operator==(const MXFParsedComponent&) const = default;
};

struct MXFParsedTrack {
    std::optional<std::int64_t> trackID;
    std::optional<std::string> name;
    std::string kind; // "timeline", "static" or "event"
    std::optional<AAFParsedRational> editRate;
    std::optional<std::int64_t> origin;
    std::optional<std::int64_t> duration;
    std::optional<std::string> dataDefName;
    std::optional<std::string> dataDefKind;
    std::vector<MXFParsedComponent> components;

    bool operator==(const MXFParsedTrack&) const = default;
};

struct MXFParsedDescriptor {
    std::string className;
    std::optional<AAFParsedRational> sampleRate;
    std::optional<std::int64_t> length;
    // Label texts; the four descriptor labels show bytes 8-15 first.
    std::optional<std::string> containerFormat;
    std::optional<std::string> codecDefinition;
    std::optional<std::string> compression;
    std::optional<std::string> soundCompression;
    std::optional<std::int64_t> storedWidth;
    std::optional<std::int64_t> storedHeight;
    std::optional<std::int64_t> frameLayout;
    std::optional<AAFParsedRational> imageAspectRatio;
    std::optional<std::int64_t> componentWidth;
    std::optional<std::int64_t> horizontalSubsampling;
    std::optional<std::int64_t> verticalSubsampling;
    std::optional<std::vector<std::int32_t>> videoLineMap;
    std::optional<std::int64_t> resolutionID;
    std::optional<std::int64_t> frameSampleSize;
    std::optional<std::int64_t> channels;
    std::optional<std::int64_t> quantizationBits;
    std::optional<std::int64_t> blockAlign;
    std::optional<std::int64_t> averageBPS;
    std::optional<AAFParsedRational> audioSamplingRate;
    std::optional<std::int64_t> linkedTrackID;
    std::vector<std::string> locators;
    // Multiple descriptors only (then possibly empty); absent for every other class.
    std::optional<std::vector<MXFParsedDescriptor>> fileDescriptors;

    bool operator==(const MXFParsedDescriptor&) const = default;
};

struct MXFParsedPackage {
    std::string kind; // "material", "source" or "package"
    std::optional<AAFParsedMobID> mobID;
    std::optional<std::string> name;
    std::optional<std::string> creationTime;
    std::optional<std::string> modifiedTime;
    std::vector<MXFParsedTrack> tracks;
    std::optional<MXFParsedDescriptor> descriptor;

    bool operator==(const MXFParsedPackage&) const = default;
};

// The summary of one MXF file. read() is synchronous, keeps no state between
// calls and may run on any thread.
struct MXFMetadata {
    std::optional<std::string> operationalPattern;
    std::optional<std::string> operationalPatternName;
    std::optional<std::int64_t> mxfVersionMajor;
    std::optional<std::int64_t> mxfVersionMinor;
    std::optional<std::int64_t> kagSize;
    std::vector<MXFParsedPackage> packages;
    std::optional<std::string> essenceElementKey; // lower-case hex, file order
    std::optional<std::int64_t> essenceByteOffset;
    std::optional<std::int64_t> essenceByteLength;

    // Throws what MXFFile throws, and MXFMetadataError when there is no preface
    // with a content storage.
    [[nodiscard]] static MXFMetadata read(const std::filesystem::path& path);
    // The same summary of a file already scanned.
    [[nodiscard]] static MXFMetadata read(const MXFFile& file);

    // The descriptors of the source packages, in package order (not descending
    // into multiple descriptors).
    [[nodiscard]] std::vector<MXFParsedDescriptor> sourceDescriptors() const;

    bool operator==(const MXFMetadata&) const = default;
};

} // namespace keelson
