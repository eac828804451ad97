/*
 * Assembles an AAF-like compound file in memory, which tests turn into bytes with builder.build().
 * Plain shape structs describe the slots, mobs and essences, and the constructor writes them out
 * as storages, property streams and index streams whose names, keys and counts agree. Small
 * helpers encode numbers, names and mob IDs as bytes, and mobIDHex gives the text form that a
 * request needs for the same ID. References are written as given, so a clip may name a mob that
 * the fixture does not contain.
 */
#pragma once

#include "KeelsonWrite/SlotOrder.h"
#include "KeelsonWrite/SubsetPlan.h"

#include "Keelson/storage/MobID.h"

#include "tests/support/CFBBuilder.h"
#include "tests/support/PropertyStreamBuilder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace subsettest {

using testsupport::CFBBuilder;
using testsupport::PropertyStreamBuilder;
using Bytes = std::vector<std::uint8_t>;

inline Bytes name16(const std::string& ascii) { return PropertyStreamBuilder::utf16Name(ascii); }
inline Bytes u32le(std::uint32_t v)
{
    Bytes b;
    testsupport::appendUInt32LE(b, v);
    return b;
}
// Writes the low half first, so 0x0000000100000002 becomes 02 00 00 00 01 00 00 00.
inline Bytes u64le(std::uint64_t v)
{
    Bytes b;
    testsupport::appendUInt32LE(b, static_cast<std::uint32_t>(v));
    testsupport::appendUInt32LE(b, static_cast<std::uint32_t>(v >> 32));
    return b;
}
// A recognisable 32-byte MobID ending in `n`.
inline Bytes mobID(std::uint8_t n)
{
    Bytes id(32, 0);
    id[0] = 0x06;
    id[1] = 0x0a;
    id[2] = 0x2b;
    id[3] = 0x34;
    id[31] = n;
    return id;
}
// The composition text the writer compares requests against.
inline std::string mobIDHex(std::uint8_t n)
{
    // Goes through the same conversion as SourceNavigation::hexOf, so both give the same text for
    // one ID.
    return keelson::canonicalMobIDHex(keelson::MobID(mobID(n)).description()).value_or("");
}

// Copied from the library's constant, so it follows any change there, whereas the picture key
// below is spelled out.
inline const Bytes soundKey(keelsonwrite::soundDataDefinitionKey.begin(), keelsonwrite::soundDataDefinitionKey.end());
inline Bytes pictureKey()
{
    return {0x01, 0x03, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01};
}
// A DataDefinition weak reference (tag 0, key pid 0x1B01) to a 16-byte key.
inline Bytes dataDefinitionRef(const Bytes& key) { return PropertyStreamBuilder::weakRef(0, 0x1B01, key); }

// One clip of a slot's Sequence: a SourceClip of `length` that references `sourceMob`.
struct ClipShape {
    std::int64_t length = 100;
    // When empty, the clip gets no 0x1101 property at all, which differs from a reference to an
    // all-zero ID.
    std::optional<std::uint8_t> sourceMob;
};

// Tests fill this struct by position, for example {0, 1, classID, 1, soundKey, clips, {}, false}.
// A new field belongs at the end, or those lists shift.
struct SlotShape {
    // Names the slot's storage and is independent of slotID, which is written as a property value.
    // The keys must differ within one fixture.
    std::uint32_t localKey = 0;
    std::uint32_t slotID = 1;
    std::array<std::uint8_t, 16> classID = keelsonwrite::timelineMobSlotClassID;
    // When empty, property 0x4804 is left out.
    std::optional<std::uint32_t> physicalTrackNumber;
    Bytes dataDefinition = soundKey;
    std::vector<ClipShape> clips;
    // For an event slot: the SlotIDs its one marker describes.
    std::vector<std::uint32_t> describedSlots;
    bool timecode = false; // the Segment is a Timecode component
};

// An extra mob beside the composition. Its local key must not be 0, because the composition
// already uses that one.
struct MobShape {
    std::uint32_t localKey = 0;
    std::uint8_t id = 0;
    std::vector<std::uint8_t> references; // MobIDs named by plain 32-byte values
};

struct EssenceShape {
    std::uint32_t localKey = 0;
    // The number that mobID() expands, so the essence is keyed by the same 32 bytes as the mob it
    // belongs to.
    std::uint8_t mob = 0;
    Bytes data;
};

// Builds a small AAF-shaped compound file: Header, ContentStorage with a Mobs set
// (a composition of `slots` plus `mobs`), an optional EssenceData set, an
// identification list with one member. Each piece is a public node index so a
// test can damage it before build().
struct SubsetFixture {
    CFBBuilder builder;
    // Filled in by the constructor; -1 stands for a node not yet made.
    int header = -1, content = -1, composition = -1;
    // Runs parallel to the slots passed in: slotNodes[i] and clipNodes[i] belong to slot i.
    std::vector<int> slotNodes;
    std::vector<std::vector<int>> clipNodes; // per slot
    // Tests ask for this composition with mobIDHex(1), so changing the value breaks their
    // requests.
    std::uint8_t compositionID = 1;
    std::uint32_t compositionKey = 0;

    explicit SubsetFixture(std::vector<SlotShape> slots, std::vector<MobShape> mobs = {},
        std::vector<EssenceShape> essences = {}, std::uint32_t sectorSize = 512)
        : builder(sectorSize)
    {
        // Node 0 is the root. A name stored in a property must equal the name of the storage
        // created for it, or readers cannot follow it. In this fixture 0x22 goes with the name of
        // a single child, 0x32 with a vector, 0x3A with a set and 0x82 with a plain value.
        builder.addStream(0, "properties", PropertyStreamBuilder().add(0x0002, 0x22, name16("Header-2")).build());
        header = builder.addStorage(0, "Header-2");
        builder.addStream(header, "properties",
            PropertyStreamBuilder()
                .add(0x3B03, 0x22, name16("Content-3b03"))
                .add(0x3B06, 0x32, name16("IdentificationList-3b06"))
                .build());
        // One member with local key 0 and a next free key of 1, matching the "{0}" storage made
        // next.
        builder.addStream(header, "IdentificationList-3b06 index", vectorIndex(1, {0}));
        const int ident = builder.addStorage(header, "IdentificationList-3b06{0}");
        builder.node(ident).clsid = keelsonwrite::identificationClassID;
        builder.addStream(ident, "properties", PropertyStreamBuilder().add(0x3C01, 0x82, name16("Someone")).build());

        content = builder.addStorage(header, "Content-3b03");
        PropertyStreamBuilder contentProps;
        contentProps.add(0x1901, 0x3A, name16("Mobs-1901"));
        // The reference is written only if there are essences, under the same condition as the set
        // itself further down. A reader therefore finds either both or neither.
        if (!essences.empty())
            contentProps.add(0x1902, 0x3A, name16("EssenceData-1902"));
        builder.addStream(content, "properties", contentProps.build());

        // The composition is the first entry, followed by the extra mobs in the order given.
        std::vector<std::pair<std::uint32_t, Bytes>> mobEntries{{compositionKey, mobID(compositionID)}};
        for (const auto& mob : mobs)
            mobEntries.emplace_back(mob.localKey, mobID(mob.id));
        // 0x4401 is the property in which each mob repeats its own ID, so the key in the index and
        // the value in the storage have to agree.
        builder.addStream(content, "Mobs-1901 index", setIndex(32, mobEntries, 0x4401));

        composition = builder.addStorage(content, "Mobs-1901{" + hex(compositionKey) + "}");
        builder.addStream(composition, "properties",
            PropertyStreamBuilder().add(0x4401, 0x82, mobID(compositionID)).add(0x4403, 0x32, name16("Slots-4403")).build());
        std::vector<std::uint32_t> slotKeys;
        std::uint32_t nextKey = 0;
        for (const auto& slot : slots) {
            slotKeys.push_back(slot.localKey);
            // The next free key is one above the highest key used, so keys 3 and 5 give 6; with no
            // slots it stays 0.
            nextKey = std::max(nextKey, slot.localKey + 1);
        }
        // The index lists the keys in the order of the slots argument, which need not be
        // ascending. A test can set up any slot order this way.
        builder.addStream(composition, "Slots-4403 index", vectorIndex(nextKey, slotKeys));
        for (const auto& slot : slots)
            addSlot(slot);

        // These mobs get no slots; they consist of an ID and their references.
        for (const auto& mob : mobs) {
            const int node = builder.addStorage(content, "Mobs-1901{" + hex(mob.localKey) + "}");
            PropertyStreamBuilder props;
            props.add(0x4401, 0x82, mobID(mob.id));
            // Each reference takes a property ID of its own, counting up from 0x5000, so several
            // can sit side by side in one stream.
            for (std::size_t i = 0; i < mob.references.size(); ++i)
                props.add(static_cast<std::uint16_t>(0x5000 + i), 0x82, mobID(mob.references[i]));
            builder.addStream(node, "properties", props.build());
        }

        if (!essences.empty()) {
            std::vector<std::pair<std::uint32_t, Bytes>> entries;
            for (const auto& essence : essences)
                entries.emplace_back(essence.localKey, mobID(essence.mob));
            builder.addStream(content, "EssenceData-1902 index", setIndex(32, entries, 0x2701));
            for (const auto& essence : essences) {
                const int node = builder.addStorage(content, "EssenceData-1902{" + hex(essence.localKey) + "}");
                builder.node(node).clsid = keelsonwrite::essenceDataClassID;
                builder.addStream(node, "properties",
                    PropertyStreamBuilder()
                        .add(0x2702, 0x42, name16("Data-2702"))
                        .add(0x2701, 0x82, mobID(essence.mob))
                        .build());
                // The bytes sit in a stream whose name is the value of property 0x2702, inside the
                // member's own storage.
                builder.addStream(node, "Data-2702", essence.data);
            }
        }
    }

    // Must produce the same text as memberStorageName. For 26 the loop first puts down 'a', then
    // places '1' in front of it, giving "1a". Zero needs its own case, because the loop would
    // leave the text empty.
    static std::string hex(std::uint32_t v)
    {
        static const char* digits = "0123456789abcdef";
        if (v == 0)
            return "0";
        std::string text;
        for (; v != 0; v >>= 4)
            text.insert(text.begin(), digits[v & 15]);
        return text;
    }
    // Layout: count, next free key, 0xFFFFFFFF, then the keys, four little-endian bytes each. It
    // is written without the serializer in StrongRefSetIndex, so a mistake there does not carry
    // over into the fixture.
    static Bytes vectorIndex(std::uint32_t nextFree, const std::vector<std::uint32_t>& keys)
    {
        Bytes b = u32le(static_cast<std::uint32_t>(keys.size()));
        const auto n = u32le(nextFree);
        b.insert(b.end(), n.begin(), n.end());
        const auto l = u32le(0xFFFFFFFFu);
        b.insert(b.end(), l.begin(), l.end());
        for (const auto k : keys) {
            const auto kb = u32le(k);
            b.insert(b.end(), kb.begin(), kb.end());
        }
        return b;
    }
    // A header of 15 bytes, then for each entry its local key, the number 1 and the key bytes. One
    // entry with a 32-byte key makes 15 + 40 = 55 bytes. Callers must pass keys that are exactly
    // keySize long, as the length is not compared here.
    static Bytes setIndex(std::uint8_t keySize, const std::vector<std::pair<std::uint32_t, Bytes>>& entries,
        std::uint16_t keyPID)
    {
        std::uint32_t nextFree = 0;
        for (const auto& entry : entries)
            nextFree = std::max(nextFree, entry.first + 1);
        Bytes b = u32le(static_cast<std::uint32_t>(entries.size()));
        for (const auto v : {nextFree, 0xFFFFFFFFu}) {
            const auto vb = u32le(v);
            b.insert(b.end(), vb.begin(), vb.end());
        }
        b.push_back(static_cast<std::uint8_t>(keyPID & 0xFF));
        b.push_back(static_cast<std::uint8_t>(keyPID >> 8));
        b.push_back(keySize);
        for (const auto& [key, bytes] : entries) {
            const auto kb = u32le(key);
            b.insert(b.end(), kb.begin(), kb.end());
            const auto rc = u32le(1);
            b.insert(b.end(), rc.begin(), rc.end());
            b.insert(b.end(), bytes.begin(), bytes.end());
        }
        return b;
    }

    std::string slotStorageName(std::uint32_t localKey) const { return "Slots-4403{" + hex(localKey) + "}"; }
    // The literal names must match those used in the constructor; only the local key is filled in.
    std::string compositionPath() const { return "/Header-2/Content-3b03/Mobs-1901{" + hex(compositionKey) + "}"; }

private:
    // Appends one entry to slotNodes and one to clipNodes on each path through it, which keeps the
    // two lists aligned. It needs the composition node to exist already.
    void addSlot(const SlotShape& slot)
    {
        const int node = builder.addStorage(composition, slotStorageName(slot.localKey));
        builder.node(node).clsid = slot.classID;
        slotNodes.push_back(node);
        PropertyStreamBuilder props;
        props.add(0x4801, 0x82, u32le(slot.slotID));
        props.add(0x4803, 0x22, name16("Segment-4803"));
        if (slot.physicalTrackNumber)
            props.add(0x4804, 0x82, u32le(*slot.physicalTrackNumber));
        builder.addStream(node, "properties", props.build());

        const int segment = builder.addStorage(node, "Segment-4803");
        std::vector<int> clips;
        if (slot.timecode) {
            builder.node(segment).clsid = keelsonwrite::timecodeClassID;
            builder.addStream(segment, "properties",
                PropertyStreamBuilder().add(0x0201, 0x02, dataDefinitionRef(slot.dataDefinition)).add(0x0202, 0x82, u64le(1000)).build());
            // An empty list still has to be pushed, or the clips of later slots would move to the
            // wrong index. The fixed length of 1000 stands in for the clip total.
            clipNodes.push_back(clips);
            return;
        }
        // The segment's length is the sum of its clips, so two clips of 100 give 200.
        std::int64_t total = 0;
        for (const auto& clip : slot.clips)
            total += clip.length;
        builder.addStream(segment, "properties",
            PropertyStreamBuilder()
                .add(0x0201, 0x02, dataDefinitionRef(slot.dataDefinition))
                .add(0x0202, 0x82, u64le(static_cast<std::uint64_t>(total)))
                .add(0x1001, 0x32, name16("Components-1001"))
                .build());
        std::vector<std::uint32_t> keys;
        // An event slot has exactly one component, however many slots its marker describes or
        // clips the shape lists.
        const std::size_t count = slot.describedSlots.empty() ? slot.clips.size() : 1;
        for (std::uint32_t i = 0; i < count; ++i)
            keys.push_back(i);
        // Component keys run from 0 to count - 1, so the count is also the next free key.
        builder.addStream(segment, "Components-1001 index", vectorIndex(static_cast<std::uint32_t>(count), keys));
        for (std::uint32_t i = 0; i < count; ++i) {
            const int member = builder.addStorage(segment, "Components-1001{" + hex(i) + "}");
            PropertyStreamBuilder clipProps;
            clipProps.add(0x0201, 0x02, dataDefinitionRef(slot.dataDefinition));
            if (!slot.describedSlots.empty()) {
                // The described slot IDs are packed into one value: {2, 9} becomes 02 00 00 00 09
                // 00 00 00. A marker gets this value in place of a length.
                Bytes described;
                for (const auto id : slot.describedSlots) {
                    const auto b = u32le(id);
                    described.insert(described.end(), b.begin(), b.end());
                }
                clipProps.add(0x6102, 0x82, described);
            } else {
                clipProps.add(0x0202, 0x82, u64le(static_cast<std::uint64_t>(slot.clips[i].length)));
                if (slot.clips[i].sourceMob)
                    clipProps.add(0x1101, 0x82, mobID(*slot.clips[i].sourceMob));
            }
            builder.addStream(member, "properties", clipProps.build());
            clips.push_back(member);
        }
        clipNodes.push_back(clips);
    }
};

} // namespace subsettest
