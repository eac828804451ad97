/*
 * Follows a list of child indexes from a slot down through nested storages to the one they lead
 * to. Each step reads the current storage's properties, finds the one family of children it has,
 * turns the index into a member storage name and opens that child. For collections,
 * collectionMemberName does the turning, through the stream that lists their local keys. Property
 * and key reads go through a ClipResolutionCache, which is keyed by directory ID and so must serve
 * one source only.
 */
#include "KeelsonWrite/ClipComponentResolution.h"

#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/StrongRefSetIndex.h"
#include "KeelsonWrite/StoredForms.h"

#include <fmt/format.h>

#include <optional>

namespace keelsonwrite {

namespace {

constexpr std::uint16_t pidInputSegments = 0x0B02;
constexpr std::uint16_t pidNestedSlots = 0x0C01;
constexpr std::uint16_t pidSelected = 0x0F01;
constexpr std::uint16_t pidAlternates = 0x0F02;

} // namespace

// The body reads the members, not the parameters, which have been moved from. Path {2, 0} on slot
// 5 gives "component path [2, 0] on slot 5 unresolvable: " and the reason.
ComponentPathFailure::ComponentPathFailure(Kind kind, std::uint32_t slotID, std::vector<std::int64_t> path,
                                           std::string reason)
    : kind_(kind), slotID_(slotID), path_(std::move(path)), reason_(std::move(reason))
{
    if (kind_ == Kind::slotNotFound) {
        description_ = reason_;
    } else {
        description_ = fmt::format("component path [{}] on slot {} unresolvable: {}", fmt::join(path_, ", "), slotID_, reason_);
    }
}

// The returned reference stays valid while more storages are added, since unordered_map does not
// move its elements. An empty result is remembered as well and not read again.
const std::optional<PropertyStreamView>& ClipResolutionCache::propertiesOf(
    SubsetSource& source, const keelson::DirEntry& storage)
{
    if (const auto found = propertiesByID.find(storage.dirID()); found != propertiesByID.end())
        return found->second;
    auto properties = readPropertiesView(storage, source); // a failure throws and keeps nothing
    return propertiesByID.emplace(storage.dirID(), std::move(properties)).first->second;
}

ComponentPathFailure unresolvableAtStep(const std::string& reason, std::uint32_t slotID,
                                        const std::vector<std::int64_t>& path, std::size_t step)
{
    return ComponentPathFailure::unresolvable(slotID, path, fmt::format("{} at step {}", reason, step));
}

// The property value holds only the collection's name; `index` is a position in the key list, not
// a key. If the index stream lists keys 0, 3 and 7, index 1 picks key 3, and memberStorageName
// builds the name from that.
std::string collectionMemberName(SubsetSource& source, const keelson::DirEntry& owner, std::uint16_t format,
    std::span<const std::uint8_t> value, std::int64_t index, std::uint32_t slotID,
    const std::vector<std::int64_t>& path, std::size_t step, ClipResolutionCache* cache)
{
    const std::string name = decodeUTF16String(value);
    const auto indexStream = source.cf.findChild(owner, name + " index");
    // A storage of that name is no index to read.
    if (!indexStream || indexStream->objectType() != keelson::CFBObjectType::stream)
        throw unresolvableAtStep("no index stream for '" + name + "'", slotID, path, step);
    if (format != formStrongRefVector && format != formStrongRefSet)
        throw unresolvableAtStep(
            fmt::format("unexpected ref format 0x{:02X} for '{}'", format, name), slotID, path, step);

    const auto readKeys = [&] {
        std::vector<std::uint32_t> keys;
        if (format == formStrongRefVector) {
            keys = StrongRefSetIndex::parseVector(readWholeStream(*indexStream, source)).localKeys;
        } else {
            for (const auto& entry : StrongRefSetIndex::parseSet(readWholeStream(*indexStream, source)).entries)
                keys.push_back(entry.localKey);
        }
        return keys;
    };
    std::vector<std::uint32_t> uncached;
    const std::vector<std::uint32_t>* keys = &uncached;
    if (cache != nullptr) {
        // The form is part of the key because it decides how the stream is parsed. Form 2 with
        // directory ID 5 would give 0x200000005.
        const std::uint64_t key = (std::uint64_t{format} << 32) | indexStream->dirID();
        auto found = cache->memberKeys.find(key);
        // readKeys runs before the insertion, so a parse failure leaves no entry behind.
        if (found == cache->memberKeys.end())
            found = cache->memberKeys.emplace(key, readKeys()).first;
        keys = &found->second;
    } else {
        uncached = readKeys();
    }
    if (index < 0 || static_cast<std::uint64_t>(index) >= keys->size())
        throw unresolvableAtStep(
            fmt::format("index {} out of range ({}) in '{}'", index, keys->size(), name), slotID, path, step);
    return memberStorageName(name, (*keys)[static_cast<std::size_t>(index)]);
}

ResolvedClipComponent resolveClipComponent(SubsetSource& source, const keelson::DirEntry& slot, std::uint32_t slotID,
    const std::vector<std::int64_t>& path, ClipResolutionCache* cache)
{
    const auto fail = [&](const std::string& reason) { return ComponentPathFailure::unresolvable(slotID, path, reason); };
    // Used when no shared cache is given, so the walk below has one to pass on in either case.
    ClipResolutionCache ownCache;
    ClipResolutionCache& reads = cache != nullptr ? *cache : ownCache;

    const auto& slotProperties = reads.propertiesOf(source, slot);
    const PropertyStreamView::Property* segment = slotProperties ? slotProperties->findUnique(pidSegment) : nullptr;
    if (!segment || segment->format != formStrongRef)
        throw fail("slot has no MobSlot::Segment strong-ref");
    const std::string segmentName = decodeUTF16String(segment->data);
    auto current = source.cf.findChild(slot, segmentName);
    if (!current)
        throw fail("Segment child storage '" + segmentName + "' missing");

    // An empty path returns the Segment storage itself. One name is added per step, so
    // storageNames ends with path.size() + 1 entries.
    ResolvedClipComponent result{*current, {segmentName}};
    for (std::size_t step = 0; step < path.size(); ++step) {
        const std::int64_t index = path[step];
        if (index < 0)
            throw fail(fmt::format("negative index at step {}", step));
        const auto& properties = reads.propertiesOf(source, result.terminal);
        if (!properties)
            throw fail(fmt::format("no property stream at step {}", step));

        const PropertyStreamView::Property* components = properties->findUnique(pidComponents);
        const PropertyStreamView::Property* inputSegments = properties->findUnique(pidInputSegments);
        const PropertyStreamView::Property* nestedSlots = properties->findUnique(pidNestedSlots);
        const PropertyStreamView::Property* selected = properties->findUnique(pidSelected);
        const PropertyStreamView::Property* alternates = properties->findUnique(pidAlternates);
        const bool selector = selected != nullptr || alternates != nullptr;
        // A storage with two families is refused because the index would not say which of them it
        // counts in. Selected and Alternates share one numbering and so count once, whether one or
        // both are present.
        const int families =
            int{components != nullptr} + int{inputSegments != nullptr} + int{nestedSlots != nullptr} + int{selector};
        if (families == 0)
            throw fail(fmt::format("no descendable child family at step {}", step));
        if (families > 1)
            throw fail(fmt::format("ambiguous child families at step {}", step));

        std::string member;
        // Index 0 is Selected, whose value is the member's storage name itself, with no index
        // stream. Index n above 0 is Alternates position n - 1, so 3 asks for position 2, and a
        // range message from there shows the shifted number.
        if (selector && index == 0) {
            if (!selected || selected->format != formStrongRef)
                throw fail(fmt::format("Selector without Selected at step {}", step));
            member = decodeUTF16String(selected->data);
        } else if (selector) {
            if (!alternates)
                throw fail(fmt::format("Selector without Alternates at step {}", step));
            member = collectionMemberName(
                source, result.terminal, alternates->format, alternates->data, index - 1, slotID, path, step, &reads);
        } else {
            // Just one of the three is set here, so nestedSlots is not null when the other two
            // are.
            const auto& family = components ? *components : inputSegments ? *inputSegments : *nestedSlots;
            member = collectionMemberName(
                source, result.terminal, family.format, family.data, index, slotID, path, step, &reads);
        }

        const auto next = source.cf.findChild(result.terminal, member);
        if (!next)
            throw fail(fmt::format("member storage '{}' missing at step {}", member, step));
        result.storageNames.push_back(member);
        result.terminal = *next;
    }
    return result;
}

} // namespace keelsonwrite
