/*
 * Copies the object graph of a scanned MXF file into plain value structs. The path overload of
 * read() scans the file and passes it to the other overload, which requires a content storage and
 * then hands each package to one Summariser. That goes from package to tracks to components, and
 * from package to descriptor to nested descriptors, under one shared item budget. The small
 * helpers above it fetch a stored value by name and give nothing when it is absent or of another
 * type.
 */
#include "Keelson/mxf/MXFMetadata.h"

#include "Keelson/mxf/MXFFile.h"
#include "Keelson/mxf/MXFMetadataError.h"
#include "Keelson/mxf/MXFSetClasses.h"
#include "Keelson/storage/MobID.h"

#include <fmt/format.h>

#include <algorithm>
#include <typeinfo>
#include <unordered_set>
#include <utility>

namespace keelson {
namespace {

// Compares the dynamic type, so an object of a derived class does not match. The dynamic_cast
// checks below do accept derived classes.
template <typename T>
bool isExactly(const MXFObject& set) {
    return typeid(set) == typeid(T);
}

// Null both for a missing name and for a value of another type. The pointer refers to the value
// inside the set, so the helpers copy from it at once.
template <typename T>
const T* valueOf(const MXFObject& set, std::string_view name) {
    const MXFValue* stored = set.value(name);
    return stored ? std::get_if<T>(stored) : nullptr;
}

std::optional<std::string> labelText(const MXFObject& set, std::string_view name) {
    const auto* label = valueOf<AUID>(set, name);
    return label ? std::optional<std::string>(label->description()) : std::nullopt;
}

std::optional<std::string> stringValue(const MXFObject& set, std::string_view name) {
    const auto* text = valueOf<std::string>(set, name);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Empty in two cases: the set has no DataDef value, or it has one whose label matched no known
// name.
std::optional<std::string> dataDefName(const MXFObject& set) {
    const auto* dataDef = valueOf<MXFDataDef>(set, "DataDef");
    return dataDef ? dataDef->name : std::nullopt;
}

std::optional<std::string> timestampText(const MXFObject& set, std::string_view name) {
    const auto* stamp = valueOf<MXFTimestamp>(set, name);
    return stamp ? std::optional<std::string>(stamp->isoText()) : std::nullopt;
}

std::optional<AAFParsedRational> rationalValue(const MXFObject& set, std::string_view name) {
    const auto* r = valueOf<MXFRational>(set, name);
    if (!r) return std::nullopt;
    // The stored parts are unsigned and the result takes signed 32-bit parts. 4294967295 becomes
    // 2147483647 here, where a bare cast would give -1. Each part is capped on its own.
    constexpr std::uint32_t cap = 2147483647u;
    return AAFParsedRational(static_cast<std::int32_t>(std::min(r->numerator, cap)),
                             static_cast<std::int32_t>(std::min(r->denominator, cap)));
}

std::optional<AAFParsedMobID> mobIDValue(const MXFObject& set, std::string_view name) {
    const auto* id = valueOf<MobID>(set, name);
    if (!id) return std::nullopt;
    AAFParsedMobID parsed;
    parsed.raw = id->description();
    // An ID without a canonical hex form keeps its raw text and gets an empty hex string, so the
    // result is still present.
    parsed.hex = canonicalMobIDHex(parsed.raw).value_or(std::string());
    return parsed;
}

std::optional<bool> boolValue(const MXFObject& set, std::string_view name) {
    const auto* flag = valueOf<bool>(set, name);
    return flag ? std::optional<bool>(*flag) : std::nullopt;
}

// Strips the prefixes in this order, because "Legacy" is only seen at the front once "DataDef_" is
// gone: "DataDef_LegacySound" becomes "Sound". A name with neither prefix is returned unchanged.
std::optional<std::string> shortDataDefKind(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::string_view kind = *name;
    if (kind.starts_with("DataDef_")) kind.remove_prefix(8);
    if (kind.starts_with("Legacy")) kind.remove_prefix(6);
    return std::string(kind);
}

// Builds the value summaries. References may be shared between sets, so one
// small file could name the same large sequence from thousands of tracks; a
// budget on summarised tracks, components and descriptors keeps a hostile file
// from multiplying its size into gigabytes. Real files stay far below it.
class Summariser {
public:
    // 1 << 20 is 1048576 items, counted over the whole life of one Summariser.
    static constexpr std::size_t itemBudget = std::size_t{1} << 20;

    MXFParsedPackage package(const MXFPackage& set) {
        MXFParsedPackage parsed;
        parsed.kind = isExactly<MXFMaterialPackage>(set) ? "material"
                      : isExactly<MXFSourcePackage>(set) ? "source"
                                                         : "package";
        parsed.mobID = mobIDValue(set, "MobID");
        parsed.name = stringValue(set, "Name");
        parsed.creationTime = timestampText(set, "CreationTime");
        parsed.modifiedTime = timestampText(set, "LastModified");
        for (const auto& slot : set.references("Slots")) {
            const auto* trackSet = dynamic_cast<const MXFTrack*>(slot.get());
            // take() comes after the class test, so a slot that is not a track uses none of the
            // budget.
            if (trackSet && take()) parsed.tracks.push_back(track(*trackSet));
        }
        if (const auto described = set.reference("Descriptor")) {
            const auto* descriptorSet = dynamic_cast<const MXFDescriptor*>(described.get());
            if (descriptorSet && take()) parsed.descriptor = descriptor(*descriptorSet);
        }
        return parsed;
    }

private:
    // Claims one item of the budget. Once it is spent each further call returns false and the
    // callers leave the item out without an error, so a very large summary is cut short rather
    // than refused.
    bool take() {
        if (used_ >= itemBudget) return false;
        ++used_;
        return true;
    }

    MXFParsedTrack track(const MXFTrack& set) {
        MXFParsedTrack parsed;
        parsed.trackID = set.integer("SlotID");
        parsed.name = stringValue(set, "SlotName");
        // A track class other than these two exact ones counts as a timeline track.
        parsed.kind = isExactly<MXFStaticTrack>(set) ? "static" : isExactly<MXFEventTrack>(set) ? "event" : "timeline";
        parsed.editRate = rationalValue(set, "EditRate");
        parsed.origin = set.integer("Origin");
        if (const auto segment = set.reference("Segment")) {
            // Data definition and duration belong to the segment, not to the track set; a track
            // whose segment does not resolve keeps them empty and has no components.
            parsed.dataDefName = dataDefName(*segment);
            parsed.dataDefKind = shortDataDefKind(parsed.dataDefName);
            parsed.duration = segment->integer("Length");
            // A sequence is replaced by its parts, while another segment becomes the single
            // component itself. Only one level is opened: a sequence inside a sequence appears as
            // one component with its own class name and length.
            if (isExactly<MXFSequence>(*segment)) {
                for (const auto& part : segment->references("Components")) {
                    if (take()) parsed.components.push_back(component(*part));
                }
            } else if (take()) {
                parsed.components.push_back(component(*segment));
            }
        }
        return parsed;
    }

    static MXFParsedComponent component(const MXFObject& set) {
        MXFParsedComponent parsed;
        parsed.kind = std::string(set.className());
        parsed.dataDefName = dataDefName(set);
        parsed.dataDefKind = shortDataDefKind(parsed.dataDefName);
        parsed.length = set.integer("Length");
        if (isExactly<MXFSourceClip>(set)) {
            parsed.startTime = set.integer("StartTime");
            parsed.sourcePackageID = mobIDValue(set, "SourceID");
            parsed.sourceTrackID = set.integer("SourceMobSlotID");
        } else if (isExactly<MXFTimecode>(set)) {
            parsed.timecodeStart = set.integer("Start");
            parsed.timecodeFPS = set.integer("FPS");
            parsed.timecodeDropFrame = boolValue(set, "Drop");
        }
        return parsed;
    }

    // Calls itself for the children of a multiple descriptor. The caller has already claimed the
    // budget item for this set.
    MXFParsedDescriptor descriptor(const MXFDescriptor& set) {
        // Multiple descriptors may name each other; a set already on the
        // current descent path is left out so a cycle ends.
        onPath_.insert(&set);
        MXFParsedDescriptor parsed;
        parsed.className = std::string(set.className());
        parsed.sampleRate = rationalValue(set, "SampleRate");
        parsed.length = set.integer("Length");
        parsed.containerFormat = labelText(set, "ContainerFormat");
        parsed.codecDefinition = labelText(set, "CodecDefinition");
        parsed.compression = labelText(set, "Compression");
        parsed.soundCompression = labelText(set, "SoundCompression");
        parsed.storedWidth = set.integer("StoredWidth");
        parsed.storedHeight = set.integer("StoredHeight");
        parsed.frameLayout = set.integer("FrameLayout");
        parsed.imageAspectRatio = rationalValue(set, "ImageAspectRatio");
        parsed.componentWidth = set.integer("ComponentWidth");
        parsed.horizontalSubsampling = set.integer("HorizontalSubsampling");
        parsed.verticalSubsampling = set.integer("VerticalSubsampling");
        if (const auto* lineMap = valueOf<std::vector<std::int32_t>>(set, "VideoLineMap")) parsed.videoLineMap = *lineMap;
        parsed.resolutionID = set.integer("ResolutionID");
        parsed.frameSampleSize = set.integer("FrameSampleSize");
        parsed.channels = set.integer("Channels");
        parsed.quantizationBits = set.integer("QuantizationBits");
        parsed.blockAlign = set.integer("BlockAlign");
        parsed.averageBPS = set.integer("AverageBPS");
        parsed.audioSamplingRate = rationalValue(set, "AudioSamplingRate");
        parsed.linkedTrackID = set.integer("LinkedSlotID");
        for (const auto& locatorSet : set.references("Locator")) {
            if (!dynamic_cast<const MXFLocator*>(locatorSet.get())) continue;
            // A locator without a URLString text adds no entry, so this list can be shorter than
            // the set's locator list.
            if (auto url = stringValue(*locatorSet, "URLString")) parsed.locators.push_back(std::move(*url));
        }
        if (isExactly<MXFMultipleDescriptor>(set)) {
            // Created before the loop, so a multiple descriptor without usable children has an
            // empty list rather than none.
            parsed.fileDescriptors.emplace();
            for (const auto& child : set.references("FileDescriptors")) {
                const auto* childDescriptor = dynamic_cast<const MXFDescriptor*>(child.get());
                // The order matters: take() runs last, so a child of another class or one already
                // on the path costs nothing.
                if (!childDescriptor || onPath_.contains(childDescriptor) || !take()) continue;
                parsed.fileDescriptors->push_back(descriptor(*childDescriptor));
            }
        }
        // Leaving the path lets siblings share a child. If A names B and C, and both name D, then
        // D is summarised twice; if B names A, that inner A is skipped. Without this line the
        // second D would be lost.
        onPath_.erase(&set);
        return parsed;
    }

    std::size_t used_ = 0;
    std::unordered_set<const MXFDescriptor*> onPath_;
};

// Two digits for each byte, with a leading zero: 0x0a gives "0a".
std::string hexText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) text += fmt::format("{:02x}", b);
    return text;
}

} // namespace

MXFMetadata MXFMetadata::read(const std::filesystem::path& path) {
    // The scanned file lives only until this function returns. The summary holds copies and no set
    // pointers, so it can outlive the file.
    const MXFFile file(path);
    return read(file);
}

MXFMetadata MXFMetadata::read(const MXFFile& file) {
    const auto storage = file.preface ? file.preface->reference("ContentStorage") : nullptr;
    // Getting past this check also proves that file.preface is set, which the dereference in the
    // fallback below relies on.
    if (!storage || !isExactly<MXFContentStorage>(*storage)) throw MXFMetadataError();

    MXFMetadata summary;
    // The pattern from the header wins; the one stored in the preface is used only when the header
    // gave none.
    if (file.headerOperationPattern) {
        summary.operationalPattern = file.headerOperationPattern->description();
    } else {
        summary.operationalPattern = labelText(*file.preface, "OperationalPattern");
    }
    summary.operationalPatternName = file.operationalPatternName();

    // One Summariser serves all packages, so the budget limits the file as a whole. A new one for
    // each package would multiply the limit by the package count.
    Summariser summariser;
    for (const auto& package : file.packages()) summary.packages.push_back(summariser.package(*package));

    if (file.mxfVersionMajor) summary.mxfVersionMajor = *file.mxfVersionMajor;
    if (file.mxfVersionMinor) summary.mxfVersionMinor = *file.mxfVersionMinor;
    if (file.kagSize) summary.kagSize = *file.kagSize;
    if (file.essenceElementKeyBytes) summary.essenceElementKey = hexText(*file.essenceElementKeyBytes);
    summary.essenceByteOffset = file.essenceByteOffset;
    summary.essenceByteLength = file.essenceByteLength;
    return summary;
}

// Selects by the kind text that Summariser::package writes for an exact MXFSourcePackage, so the
// two strings must stay the same. The result holds copies.
std::vector<MXFParsedDescriptor> MXFMetadata::sourceDescriptors() const {
    std::vector<MXFParsedDescriptor> descriptors;
    for (const auto& package : packages) {
        if (package.kind == "source" && package.descriptor) descriptors.push_back(*package.descriptor);
    }
    return descriptors;
}

} // namespace keelson
