/*
 * Maps a local-set key to a new object and walks the tag, length and value items of a set.
 * makeMXFObject searches a table built on first use. decodeLocalSet then feeds each non-empty item
 * to the object, and skipLocalSet runs the same walk with a callback that does nothing, so both
 * follow the same bounds rules.
 */
#include "Keelson/mxf/MXFLocalSet.h"

#include "Keelson/mxf/MXFError.h"
#include "Keelson/mxf/MXFSetClasses.h"
#include "Keelson/mxf/MXFValueReaders.h"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace keelson {
namespace {

// Returns the base pointer type, so the address of each instantiation fits the one function
// pointer type used in the table.
template <typename T>
std::shared_ptr<MXFObject> make() {
    return std::make_shared<T>();
}

struct SetKeyEntry {
    AUID key;
    std::shared_ptr<MXFObject> (*make)();
};

// Keys 06 0e 2b 34 02 53 01 01 0d 01 01 01 01 01 kk 00, by kk.
const std::vector<SetKeyEntry>& setKeys() {
    // Built on the first call and shared afterwards; C++ makes the initialisation of a local
    // static thread-safe.
    static const std::vector<SetKeyEntry> entries = [] {
        const std::pair<unsigned, std::shared_ptr<MXFObject> (*)()> byByte[] = {
            {0x2f, &make<MXFPreface>},          {0x18, &make<MXFContentStorage>},
            {0x36, &make<MXFMaterialPackage>},  {0x37, &make<MXFSourcePackage>},
            {0x3b, &make<MXFTrack>},            {0x3a, &make<MXFStaticTrack>},
            {0x39, &make<MXFEventTrack>},       {0x0f, &make<MXFSequence>},
            {0x11, &make<MXFSourceClip>},       {0x0c, &make<MXFPulldown>},
            {0x09, &make<MXFFiller>},           {0x0d, &make<MXFScopeReference>},
            {0x05, &make<MXFEssenceGroup>},     {0x44, &make<MXFMultipleDescriptor>},
            {0x28, &make<MXFCDCIDescriptor>},   {0x29, &make<MXFRGBADescriptor>},
            {0x5c, &make<MXFANCDataDescriptor>}, {0x14, &make<MXFTimecode>},
            {0x51, &make<MXFMPEG2VideoDescriptor>}, {0x48, &make<MXFPCMDescriptor>},
            {0x47, &make<MXFAES3AudioDescriptor>}, {0x42, &make<MXFSoundDescriptor>},
            {0x4a, &make<MXFImportDescriptor>}, {0x2e, &make<MXFTapeDescriptor>},
            {0x32, &make<MXFNetworkLocator>},   {0x23, &make<MXFEssenceData>},
            {0x3f, &make<MXFTaggedValue>},
        };
        std::vector<SetKeyEntry> table;
        for (const auto& [kk, factory] : byByte) {
            // The two-digit format keeps the label at 32 hex digits: 0x05 gives "05" and a label
            // ending in 0500.
            table.push_back({mxfLabel(fmt::format("060e2b34-0253-0101-0d01-01010101{:02x}00", kk)), factory});
        }
        return table;
    }();
    return entries;
}

// The shared walk of a local set; `onItem` sees each non-empty item.
template <typename OnItem>
void walkLocalSet(std::span<const std::uint8_t> fileBytes, std::int64_t valueOffset, std::int64_t valueLength,
                  OnItem&& onItem) {
    const std::size_t size = fileBytes.size();
    // A negative offset becomes the end of the file, so a set with a positive length throws at the
    // first header instead of reading. With p never above size, size - p cannot wrap.
    std::size_t p = valueOffset < 0 ? size : static_cast<std::size_t>(valueOffset);
    if (p > size) p = size;
    std::int64_t remaining = valueLength;
    // Signed on purpose of the last step: with valueLength 10 and one item of length 8, remaining
    // becomes 10 - 12 = -2 and the loop ends. A zero or negative valueLength reads nothing.
    while (remaining > 0) {
        if (size - p < 4) throw MXFError::truncated("local set tag header");
        const auto tag = static_cast<std::uint16_t>((fileBytes[p] << 8) | fileBytes[p + 1]);
        const std::size_t length = (static_cast<std::size_t>(fileBytes[p + 2]) << 8) | fileBytes[p + 3];
        p += 4;
        // An empty item gives no callback, but its four header bytes still count, so the loop
        // always moves on.
        if (length != 0) {
            // An item that runs past the end of the file is cut there.
            const std::size_t available = size - p < length ? size - p : length;
            // The span points into fileBytes; a callback must copy what has to outlive that
            // buffer.
            onItem(tag, fileBytes.subspan(p, available));
            p += available;
        }
        // By the declared length, even when the value was cut.
        remaining -= static_cast<std::int64_t>(length) + 4;
    }
}

} // namespace

std::shared_ptr<MXFObject> makeMXFObject(const AUID& setKey) {
    for (const auto& entry : setKeys()) {
        if (entry.key == setKey) return entry.make();
    }
    return nullptr;
}

void decodeLocalSet(std::span<const std::uint8_t> fileBytes, std::int64_t valueOffset, std::int64_t valueLength,
                    MXFObject& object, const std::unordered_map<std::uint16_t, AUID>& localTags) {
    walkLocalSet(fileBytes, valueOffset, valueLength, [&](std::uint16_t tag, std::span<const std::uint8_t> value) {
        // The object sees the fixed tag first, then the label the file maps that tag to, if there
        // is one. Items stored before an exception stay in the object.
        object.readLocalTag(tag, value);
        if (localTags.empty()) return;
        if (const auto label = localTags.find(tag); label != localTags.end()) {
            object.readDynamicTag(label->second, value);
        }
    });
}

void skipLocalSet(std::span<const std::uint8_t> fileBytes, std::int64_t valueOffset, std::int64_t valueLength) {
    walkLocalSet(fileBytes, valueOffset, valueLength, [](std::uint16_t, std::span<const std::uint8_t>) {});
}

} // namespace keelson
