/*
 * Decodes the items of MXF sets into named values and resolves the references between sets. Each
 * set class's readLocalTag first tries the instance ID, then looks the tag up in its own table;
 * readValue decodes the bytes and the result goes into data under the rule's name. Properties
 * known only by a full label arrive through readDynamicTag and end in the same map. Afterwards
 * value(), integer(), reference() and references() read that map, and the last two also need the
 * file behind root to be alive.
 */
#include "Keelson/mxf/MXFObject.h"

#include "Keelson/mxf/MXFByteCursor.h"
#include "Keelson/mxf/MXFFile.h"
#include "Keelson/mxf/MXFSetClasses.h"
#include "Keelson/mxf/MXFValueReaders.h"

#include <limits>
#include <utility>

namespace keelson {
namespace {

// How an item's value bytes are read and which MXFValue case holds them.
enum class ValueKind {
    ref, refs, label, labelSwapped, mobID, string, timestamp, u8, u16, u32, s32, s64, u64, rational, boolean,
    dataDef, lineMap, pixelLayout, indirect,
};

struct TagRule {
    std::uint16_t tag;
    const char* name;
    ValueKind kind;
};

// Kept out of the tables below because its value goes to instanceID and not into data.
constexpr std::uint16_t instanceUIDTag = 0x3C0A;

// Nothing when the value is valid but not stored (an invalid timestamp, an
// indirect value of another type).
std::optional<MXFValue> readValue(ValueKind kind, std::span<const std::uint8_t> bytes) {
    MXFByteCursor cursor(bytes);
    switch (kind) {
    // Only the ID is stored, so a set can be decoded before the set it names; the lookup happens
    // in reference() and references().
    case ValueKind::ref: return MXFValue(MXFRef{readMXFAUID(bytes)});
    case ValueKind::refs: {
        std::vector<MXFRef> refs;
        for (auto& id : readMXFRefBatch(cursor)) refs.push_back(MXFRef{std::move(id)});
        return MXFValue(std::move(refs));
    }
    case ValueKind::label: return MXFValue(readMXFAUID(bytes));
    case ValueKind::labelSwapped: return MXFValue(swapMXFLabelHalves(readMXFAUID(bytes)));
    case ValueKind::mobID: return MXFValue(readMXFMobID(bytes));
    case ValueKind::string: return MXFValue(readMXFUTF16String(bytes));
    case ValueKind::timestamp: {
        auto stamp = readMXFTimestamp(cursor);
        if (!stamp) return std::nullopt;
        return MXFValue(*stamp);
    }
    // These integer kinds are widened to int64, so integer() has to handle only two stored types.
    // The unsigned 64-bit kind is the exception and keeps its own type.
    case ValueKind::u8: return MXFValue(std::int64_t{cursor.readU8()});
    case ValueKind::u16: return MXFValue(std::int64_t{cursor.readU16BE()});
    case ValueKind::u32: return MXFValue(std::int64_t{cursor.readU32BE()});
    // The cast to 32 bits before widening carries the sign: FF FF FF FF gives -1, not 4294967295.
    case ValueKind::s32: return MXFValue(std::int64_t{static_cast<std::int32_t>(cursor.readU32BE())});
    case ValueKind::s64: return MXFValue(static_cast<std::int64_t>(cursor.readU64BE()));
    case ValueKind::u64: return MXFValue(cursor.readU64BE());
    case ValueKind::rational: {
        MXFRational r;
        r.numerator = cursor.readU32BE();
        r.denominator = cursor.readU32BE();
        return MXFValue(r);
    }
    // Only the byte 1 is true; 0 and 2 both give false.
    case ValueKind::boolean: return MXFValue(cursor.readU8() == 1);
    case ValueKind::dataDef: {
        // The halves are swapped before the lookup because the name table is searched by the text
        // of the swapped label. An unknown label is still stored, as a definition without a name,
        // so the value is present while its name is empty.
        const AUID label = swapMXFLabelHalves(readMXFAUID(bytes));
        const auto& names = mxfDataDefinitionNames();
        const auto found = names.find(label.description());
        return MXFValue(MXFDataDef{found == names.end() ? std::nullopt : std::optional<std::string>(found->second)});
    }
    case ValueKind::lineMap: return MXFValue(readMXFVideoLineMap(cursor));
    case ValueKind::pixelLayout: return MXFValue(readMXFPixelLayout(cursor));
    case ValueKind::indirect: {
        auto indirect = readMXFIndirectValue(bytes);
        if (!indirect) return std::nullopt;
        return MXFValue(std::move(*indirect));
    }
    }
    // Every enumerator has a case above, so this is reached only by a value outside the enum.
    return std::nullopt;
}

// The array size is deduced, so tables of different lengths share this search. The first row with
// the tag ends it, and a tag without a row is ignored.
template <std::size_t N>
void readFromTable(MXFObject& object, const TagRule (&table)[N], std::uint16_t tag, std::span<const std::uint8_t> bytes) {
    for (const auto& rule : table) {
        if (rule.tag != tag) continue;
        // A repeated tag replaces the earlier value. When the new bytes decode to nothing, the
        // earlier value stays.
        if (auto value = readValue(rule.kind, bytes)) object.data.insert_or_assign(rule.name, std::move(*value));
        return;
    }
}

// The names in these tables are the lookup keys for value(), reference() and integer().
// MXFMetadata::read asks for "ContentStorage" by this text, so renaming an entry here without its
// readers makes the value look absent.
constexpr TagRule prefaceTags[] = {
    {0x3B03, "ContentStorage", ValueKind::ref},
    {0x3B09, "OperationalPattern", ValueKind::label},
};

constexpr TagRule contentStorageTags[] = {
    {0x1901, "Packages", ValueKind::refs},
    {0x1902, "EssenceContainerData", ValueKind::refs},
};

constexpr TagRule packageTags[] = {
    {0x4401, "MobID", ValueKind::mobID},          {0x4402, "Name", ValueKind::string},
    {0x4403, "Slots", ValueKind::refs},           {0x4404, "LastModified", ValueKind::timestamp},
    {0x4405, "CreationTime", ValueKind::timestamp}, {0x4406, "UserComments", ValueKind::refs},
    {0x4408, "UsageCode", ValueKind::label},      {0x4701, "Descriptor", ValueKind::ref},
};

constexpr TagRule trackTags[] = {
    {0x4801, "SlotID", ValueKind::u32},   {0x4802, "SlotName", ValueKind::string},
    {0x4803, "Segment", ValueKind::ref},  {0x4804, "PhysicalTrackNumber", ValueKind::u32},
    {0x4B01, "EditRate", ValueKind::rational}, {0x4B02, "Origin", ValueKind::s64},
};

// One table for whatever component class uses MXFComponent::readLocalTag: a StartTime item is
// stored even in a set that is not a source clip. Readers that care must test the class first, as
// Summariser::component does.
constexpr TagRule componentTags[] = {
    {0x0201, "DataDef", ValueKind::dataDef},       {0x0202, "Length", ValueKind::u64},
    {0x0501, "Choices", ValueKind::refs},          {0x0502, "StillFrame", ValueKind::ref},
    {0x0D01, "InputSegment", ValueKind::ref},      {0x0D02, "PulldownKind", ValueKind::u8},
    {0x0D03, "PulldownDirection", ValueKind::u8},  {0x0D04, "PhaseFrame", ValueKind::s32},
    {0x0E01, "RelativeScope", ValueKind::s32},     {0x0E02, "RelativeSlot", ValueKind::s32},
    {0x1001, "Components", ValueKind::refs},       {0x1101, "SourceID", ValueKind::mobID},
    {0x1102, "SourceMobSlotID", ValueKind::u32},   {0x1201, "StartTime", ValueKind::u64},
    {0x1501, "Start", ValueKind::u64},             {0x1502, "FPS", ValueKind::u16},
    {0x1503, "Drop", ValueKind::boolean},
};

// Length is signed here but unsigned in the component table. Eight FF bytes give -1 for a
// descriptor, while for a component integer() caps them to 9223372036854775807.
constexpr TagRule descriptorTags[] = {
    {0x2F01, "Locator", ValueKind::refs},
    {0x3001, "SampleRate", ValueKind::rational},
    {0x3002, "Length", ValueKind::s64},
    {0x3004, "ContainerFormat", ValueKind::labelSwapped},
    {0x3005, "CodecDefinition", ValueKind::labelSwapped},
    {0x3006, "LinkedSlotID", ValueKind::u32},
    {0x3201, "Compression", ValueKind::labelSwapped},
    {0x3202, "StoredHeight", ValueKind::u32},
    {0x3203, "StoredWidth", ValueKind::u32},
    {0x3208, "SampledHeight", ValueKind::u32},
    {0x3209, "SampledWidth", ValueKind::u32},
    {0x320C, "FrameLayout", ValueKind::u8},
    {0x320D, "VideoLineMap", ValueKind::lineMap},
    {0x320E, "ImageAspectRatio", ValueKind::rational},
    {0x3211, "ImageAlignmentOffset", ValueKind::u32},
    {0x3301, "ComponentWidth", ValueKind::u32},
    {0x3302, "HorizontalSubsampling", ValueKind::u32},
    {0x3308, "VerticalSubsampling", ValueKind::u32},
    {0x3401, "PixelLayout", ValueKind::pixelLayout},
    {0x3D01, "QuantizationBits", ValueKind::u32},
    {0x3D02, "Locked", ValueKind::boolean},
    {0x3D03, "AudioSamplingRate", ValueKind::rational},
    {0x3D06, "SoundCompression", ValueKind::labelSwapped},
    {0x3D07, "Channels", ValueKind::u32},
    {0x3D09, "AverageBPS", ValueKind::u32},
    {0x3D0A, "BlockAlign", ValueKind::u16},
    {0x3F01, "FileDescriptors", ValueKind::refs},
};

constexpr TagRule locatorTags[] = {{0x4001, "URLString", ValueKind::string}};
constexpr TagRule essenceDataTags[] = {{0x2701, "MobID", ValueKind::mobID}};
// When readValue gives nothing for the indirect value, the set keeps its Name and has no Value
// entry.
constexpr TagRule taggedValueTags[] = {
    {0x5001, "Name", ValueKind::string},
    {0x5003, "Value", ValueKind::indirect},
};

struct DynamicRule {
    AUID label;
    const char* name;
    ValueKind kind;
};

// Avid and SMPTE properties without fixed local tags, by their full labels
// (file order); matched in this order.
const std::vector<DynamicRule>& dynamicRules() {
    // Built once on first use. The rows are compared with whole labels, not with local tags, since
    // the tag for such a property comes from the map passed to decodeLocalSet.
    static const std::vector<DynamicRule> rules{
        {mxfLabel("a0240060-94eb-75cb-ce2a-ca5051ab11d3"), "FrameSampleSize", ValueKind::s32},
        {mxfLabel("a0240060-94eb-75cb-ce2a-ca4d51ab11d3"), "ResolutionID", ValueKind::s32},
        {mxfLabel("a0220060-94eb-75cb-96c4-69924f6211d3"), "AppCode", ValueKind::s32},
        {mxfLabel("060e2b34-0101-0109-0601-010406100000"), "SubDescriptors", ValueKind::refs},
        {mxfLabel("a01c0004-ac96-9f50-6095-818347b111d4"), "MobAttributeList", ValueKind::refs},
        {mxfLabel("a01c0004-ac96-9f50-6095-818547b111d4"), "TaggedValueAttributeList", ValueKind::refs},
    };
    return rules;
}

} // namespace

// True means the item was the instance ID and is used up, which tells the callers not to search
// their table. A second such item overwrites the first ID.
bool MXFObject::readInstanceID(std::uint16_t tag, std::span<const std::uint8_t> value) {
    if (tag != instanceUIDTag) return false;
    instanceID = readMXFAUID(value);
    return true;
}

// A set without its own override keeps only its ID; the result is dropped because there is no
// table to fall back on.
void MXFObject::readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) { readInstanceID(tag, value); }

// The rules do not look at the set's class, so any set that reaches this function can receive any
// of these properties. A label without a rule is ignored.
void MXFObject::readDynamicTag(const AUID& label, std::span<const std::uint8_t> value) {
    for (const auto& rule : dynamicRules()) {
        if (!(rule.label == label)) continue;
        if (auto decoded = readValue(rule.kind, value)) data.insert_or_assign(rule.name, std::move(*decoded));
        return;
    }
}

// The pointer leads into data and must not be kept beyond the life of the entry. Null means that
// no such name was stored.
const MXFValue* MXFObject::value(std::string_view name) const {
    const auto found = data.find(name);
    return found == data.end() ? nullptr : &found->second;
}

// Null when the name is absent, when it holds something other than a single reference, or when the
// file is gone. A list of references is a different type and needs references().
std::shared_ptr<MXFObject> MXFObject::reference(std::string_view name) const {
    const auto* ref = value(name) ? std::get_if<MXFRef>(value(name)) : nullptr;
    if (!ref) return nullptr;
    // lock() holds the owner for the length of the lookup and gives null once it no longer exists,
    // so a set that outlives its file resolves nothing.
    const auto file = root.lock();
    if (!file) return nullptr;
    return (*file)->object(ref->auid);
}

std::vector<std::shared_ptr<MXFObject>> MXFObject::references(std::string_view name) const {
    const auto* refs = value(name) ? std::get_if<std::vector<MXFRef>>(value(name)) : nullptr;
    if (!refs) return {};
    const auto file = root.lock();
    if (!file) return {};
    std::vector<std::shared_ptr<MXFObject>> resolved;
    resolved.reserve(refs->size());
    for (const auto& ref : *refs) {
        // IDs that do not resolve are left out, so the result can be shorter than the stored list
        // and positions need not match. Order and duplicates are kept.
        if (auto target = (*file)->object(ref.auid)) resolved.push_back(std::move(target));
    }
    return resolved;
}

// Values of other types, such as a boolean or a rational, give nothing rather than a converted
// number.
std::optional<std::int64_t> MXFObject::integer(std::string_view name) const {
    const MXFValue* stored = value(name);
    if (!stored) return std::nullopt;
    if (const auto* signedValue = std::get_if<std::int64_t>(stored)) return *signedValue;
    if (const auto* unsignedValue = std::get_if<std::uint64_t>(stored)) {
        constexpr auto cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // The cap keeps large unsigned values positive: 2^64 - 1 becomes 9223372036854775807,
        // where a plain cast would give -1.
        return static_cast<std::int64_t>(*unsignedValue > cap ? cap : *unsignedValue);
    }
    return std::nullopt;
}

// The pattern for the overrides below: the instance ID is tried first, and only a tag that is not
// the ID reaches the class's table.
void MXFPreface::readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) {
    if (!readInstanceID(tag, value)) readFromTable(*this, prefaceTags, tag, value);
}
void MXFContentStorage::readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) {
    if (!readInstanceID(tag, value)) readFromTable(*this, contentStorageTags, tag, value);
}
void MXFPackage::readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) {
    if (!readInstanceID(tag, value)) readFromTable(*this, packageTags, tag, value);
}
void MXFTrack::readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) {
    if (!readInstanceID(tag, value)) readFromTable(*this, trackTags, tag, value);
}
void MXFComponent::readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) {
    if (!readInstanceID(tag, value)) readFromTable(*this, componentTags, tag, value);
}
void MXFDescriptor::readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) {
    if (!readInstanceID(tag, value)) readFromTable(*this, descriptorTags, tag, value);
}
// Apart from the ID only URLString is kept, the name under which the descriptor summary collects
// locators.
void MXFLocator::readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) {
    if (!readInstanceID(tag, value)) readFromTable(*this, locatorTags, tag, value);
}
void MXFEssenceData::readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) {
    if (!readInstanceID(tag, value)) readFromTable(*this, essenceDataTags, tag, value);
}
void MXFTaggedValue::readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) {
    if (!readInstanceID(tag, value)) readFromTable(*this, taggedValueTags, tag, value);
}

} // namespace keelson
