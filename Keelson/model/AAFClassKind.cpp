/*
 * Holds the fixed table of AAF classes and answers questions about it: a kind's name, parent,
 * ancestry and AUID, and the way back from an AUID to a kind. Name and parent come straight from
 * the row whose index is the kind's number. Ancestry is reduced at compile time to one 64-bit mask
 * per kind, so a subclass test is a shift and not a walk. The two AUID lookups share tables built
 * from the same rows on first use and then just read.
 */
#include "Keelson/model/AAFClassKind.h"

#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace keelson {

namespace {

using K = AAFClassKind;

struct ClassRow {
    K kind;
    std::string_view name;
    // Top classes name `object` here, and so does `object` itself. Because of that self-link a
    // walk up the parents has to stop at `object`; it will not meet a missing parent.
    K parent;
    // Two hex digits XX of "0d010101-0101-XX00-060e-2b3402060101"; empty for
    // the plain object and the root, which has an AUID of its own.
    std::string_view xx;
};

constexpr std::string_view rootClassAUIDText = "b3b398a5-1c90-11d4-8053-080036210804";

// One row per kind, in enumeration order.
constexpr std::array<ClassRow, aafClassKindCount> classRows = {{
    {K::object, "AAFObject", K::object, ""},
    {K::compositionMob, "CompositionMob", K::mob, "35"},
    {K::masterMob, "MasterMob", K::mob, "36"},
    {K::sourceMob, "SourceMob", K::mob, "37"},
    {K::mob, "Mob", K::object, "34"},
    {K::mobSlot, "MobSlot", K::object, "38"},
    {K::timelineMobSlot, "TimelineMobSlot", K::mobSlot, "3b"},
    {K::eventMobSlot, "EventMobSlot", K::mobSlot, "39"},
    {K::staticMobSlot, "StaticMobSlot", K::mobSlot, "3a"},
    {K::component, "Component", K::object, "02"},
    {K::segment, "Segment", K::component, "03"},
    {K::sequence, "Sequence", K::segment, "0f"},
    {K::sourceReference, "SourceReference", K::segment, "10"},
    {K::sourceClip, "SourceClip", K::sourceReference, "11"},
    {K::transition, "Transition", K::component, "17"},
    {K::filler, "Filler", K::segment, "09"},
    {K::operationGroup, "OperationGroup", K::segment, "0a"},
    {K::selector, "Selector", K::segment, "0e"},
    {K::nestedScope, "NestedScope", K::segment, "0b"},
    {K::pulldown, "Pulldown", K::segment, "0c"},
    {K::scopeReference, "ScopeReference", K::segment, "0d"},
    {K::essenceGroup, "EssenceGroup", K::segment, "05"},
    {K::timecode, "Timecode", K::segment, "14"},
    {K::edgeCode, "EdgeCode", K::segment, "04"},
    {K::event, "Event", K::segment, "06"},
    {K::commentMarker, "CommentMarker", K::event, "08"},
    {K::descriptiveMarker, "DescriptiveMarker", K::commentMarker, "41"},
    {K::essenceData, "EssenceData", K::object, "23"},
    {K::essenceDescriptor, "EssenceDescriptor", K::object, "24"},
    {K::fileDescriptor, "FileDescriptor", K::essenceDescriptor, "25"},
    {K::digitalImageDescriptor, "DigitalImageDescriptor", K::fileDescriptor, "27"},
    {K::cdciDescriptor, "CDCIDescriptor", K::digitalImageDescriptor, "28"},
    {K::rgbaDescriptor, "RGBADescriptor", K::digitalImageDescriptor, "29"},
    {K::tapeDescriptor, "TapeDescriptor", K::essenceDescriptor, "2e"},
    {K::soundDescriptor, "SoundDescriptor", K::fileDescriptor, "42"},
    {K::waveDescriptor, "WAVEDescriptor", K::fileDescriptor, "2c"},
    {K::aifcDescriptor, "AIFCDescriptor", K::fileDescriptor, "26"},
    {K::pcmDescriptor, "PCMDescriptor", K::soundDescriptor, "48"},
    {K::dataEssenceDescriptor, "DataEssenceDescriptor", K::fileDescriptor, "43"},
    {K::multipleDescriptor, "MultipleDescriptor", K::fileDescriptor, "44"},
    {K::physicalDescriptor, "PhysicalDescriptor", K::essenceDescriptor, "49"},
    {K::importDescriptor, "ImportDescriptor", K::physicalDescriptor, "4a"},
    {K::locator, "Locator", K::object, "31"},
    {K::networkLocator, "NetworkLocator", K::locator, "32"},
    {K::textLocator, "TextLocator", K::locator, "33"},
    {K::rootObject, "AAFRootObject", K::object, ""},
    {K::header, "AAFHeader", K::object, "2f"},
    {K::contentStorage, "ContentStorage", K::object, "18"},
    {K::identification, "Identification", K::object, "30"},
    {K::definitionObject, "DefinitionObject", K::object, "1a"},
    {K::dataDef, "DataDef", K::definitionObject, "1b"},
    {K::operationDef, "OperationDef", K::definitionObject, "1c"},
    {K::parameterDef, "ParameterDef", K::definitionObject, "1d"},
    {K::interpolationDef, "InterpolationDef", K::definitionObject, "21"},
    {K::containerDef, "ContainerDef", K::definitionObject, "20"},
    {K::codecDef, "CodecDef", K::definitionObject, "1f"},
    {K::pluginDef, "PluginDef", K::definitionObject, "1e"},
    {K::taggedValueDef, "TaggedValueDef", K::definitionObject, "4c"},
    {K::dictionary, "AAFDictionary", K::object, "22"},
    {K::parameter, "Parameter", K::object, "3c"},
    {K::constantValue, "ConstantValue", K::parameter, "3d"},
    {K::varyingValue, "VaryingValue", K::parameter, "3e"},
    {K::controlPoint, "ControlPoint", K::object, "19"},
    {K::taggedValue, "TaggedValue", K::object, "3f"},
}};

// Lookups index classRows by the kind's number without searching, so a row out of place would give
// a kind another one's name and parent. The assertion below turns that into a build error. A
// forgotten row is caught too: the array's tail is then zero-filled, and its kind 0 does not match
// its index.
constexpr bool rowsInEnumerationOrder() {
    for (std::size_t i = 0; i < classRows.size(); ++i) {
        if (static_cast<std::size_t>(classRows[i].kind) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rowsInEnumerationOrder());

constexpr std::size_t index(K kind) { return static_cast<std::size_t>(kind); }

// Bit k of masks[i] is set when kind i is kind k or one of its subclasses.
// Parents are few levels deep and never cycle, so the walk ends at `object`.
constexpr std::array<std::uint64_t, aafClassKindCount> ancestorMasks = [] {
    std::array<std::uint64_t, aafClassKindCount> masks{};
    for (std::size_t i = 0; i < classRows.size(); ++i) {
        K k = classRows[i].kind;
        // Bit 0 is set up front because the walk stops on reaching `object` without adding it. For
        // sourceClip (13) the loop adds bits 13, 12, 10 and 9 for itself, sourceReference, segment
        // and component, giving 0x3601. Bit numbers run to 63, so a 65th kind would need a wider
        // mask type.
        std::uint64_t mask = std::uint64_t{1} << index(K::object);
        for (int depth = 0; depth < aafClassKindCount && k != K::object; ++depth) {
            mask |= std::uint64_t{1} << index(k);
            k = classRows[index(k)].parent;
        }
        masks[i] = mask;
    }
    return masks;
}();

struct AUIDTables {
    std::array<std::optional<AUID>, aafClassKindCount> byKind;
    std::unordered_map<AUID, K> byAUID;
};

// Built once per process; magic statics make the first use thread-safe.
const AUIDTables& auidTables() {
    static const AUIDTables tables = [] {
        AUIDTables t;
        for (const ClassRow& row : classRows) {
            std::optional<AUID> auid;
            if (row.kind == K::rootObject) {
                auid = AUID::parse(rootClassAUIDText);
            } else if (!row.xx.empty()) {
                // The row's two digits fill the one varying place: sourceClip's "11" gives
                // 0d010101-0101-1100-060e-2b3402060101.
                auid = AUID::parse("0d010101-0101-" + std::string(row.xx) + "00-060e-2b3402060101");
            }
            t.byKind[index(row.kind)] = auid;
            // `object` has no AUID, so it gets an empty entry in byKind and none in byAUID; a
            // lookup by AUID cannot return it.
            if (auid) {
                t.byAUID.emplace(*auid, row.kind);
            }
        }
        return t;
    }();
    return tables;
}

} // namespace

std::string_view aafClassName(AAFClassKind kind) {
    const std::size_t i = index(kind);
    // A value outside the enumeration, which a cast can produce, gets the name of row 0,
    // "AAFObject".
    return i < classRows.size() ? classRows[i].name : classRows[0].name;
}

AAFClassKind aafClassParent(AAFClassKind kind) {
    const std::size_t i = index(kind);
    return i < classRows.size() ? classRows[i].parent : K::object;
}

bool aafClassIsA(AAFClassKind kind, AAFClassKind ancestor) {
    const std::size_t i = index(kind);
    const std::size_t a = index(ancestor);
    // The bounds test also guards the shift below, which is undefined for a count of 64 or more. A
    // number outside the table is no kind of anything, not even of `object`.
    if (i >= ancestorMasks.size() || a >= ancestorMasks.size()) {
        return false;
    }
    // For sourceClip, 0x3601 >> 10 is odd, so it is a segment, while 0x3601 >> 11 is even, so it
    // is not a sequence.
    return (ancestorMasks[i] >> a) & 1u;
}

std::optional<AUID> aafClassAUID(AAFClassKind kind) {
    const std::size_t i = index(kind);
    // The range is checked first, so an unknown kind gets no AUID and does not cause the tables to
    // be built.
    return i < aafClassKindCount ? auidTables().byKind[i] : std::nullopt;
}

std::optional<AAFClassKind> aafClassKindForAUID(const AUID& auid) {
    const auto& byAUID = auidTables().byAUID;
    const auto it = byAUID.find(auid);
    if (it == byAUID.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace keelson
