/*
 * Builds files for walker tests out of nested Obj values. An Obj carries its own properties and
 * its children grouped by pid; withChildRefs turns those groups into reference properties, while
 * writeObject and writeChildren call each other to write the storages and indexes that the
 * references name. Both sides get the name from collectionName, which is what ties a reference to
 * its storages. SourcesFile supplies the surrounding file: its constructor registers the data
 * definitions, then mobs, essence data and meta properties are added, and open() comes after them.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Keelson/model/AAFClassKind.h"
#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/Walker.h"
#include "tests/Keelson/model/AAFTestFile.h"

// Object trees for walker tests: a nested description of objects with their
// properties and strong references, written into an AAFTestFile.
namespace keelson::walkertest {

using modeltest::AAFTestFile;
using modeltest::DefinitionSet;
using modeltest::ModelFileBuilder;
using modeltest::ModelProperty;
namespace mp = testsupport::modelprop;

// The built-in String typedef.
inline const AUID stringType = AUID::parse("01100200-0000-0000-060e-2b3401040101");

// Obj and Children contain each other; a std::vector member may name a type that is still
// incomplete, so this declaration is enough for Children.
struct Obj;

// How a vector of children is damaged: its index stream cut short, or the
// elements' storages left out while the index still names them.
enum class ListDamage { none, indexCut, elementsAbsent };

// Children under one pid: a single strong reference, or a vector of them.
struct Children {
    std::uint16_t pid = 0;
    bool isVector = true;
    std::vector<Obj> objects;
    ListDamage damage = ListDamage::none;
};

// A plain value that owns its whole subtree. The builder calls return the object itself so that
// they can be chained, and nothing reaches the file until the tree is written.
struct Obj {
    AAFClassKind kind = AAFClassKind::object;
    std::vector<ModelProperty> props;
    std::vector<Children> children;
    // The "properties" stream loses this many bytes at its end.
    std::size_t streamCut = 0;

    Obj& with(ModelProperty p) {
        props.push_back(std::move(p));
        return *this;
    }
    // The order given is the order of the vector: the first object gets key 0, the next key 1.
    Obj& list(std::uint16_t pid, std::vector<Obj> objects) {
        children.push_back({pid, true, std::move(objects)});
        return *this;
    }
    Obj& damagedList(std::uint16_t pid, std::vector<Obj> objects, ListDamage damage)
    {
        children.push_back({pid, true, std::move(objects), damage});
        return *this;
    }
    // Puts exactly one object in the group, which writeChildren relies on when it takes the front
    // of a group that is not a vector.
    Obj& ref(std::uint16_t pid, Obj object) {
        children.push_back({pid, false, {std::move(object)}});
        return *this;
    }
};

inline Obj obj(AAFClassKind kind, std::vector<ModelProperty> props = {}) { return Obj{kind, std::move(props), {}}; }

// The lookup result is dereferenced unchecked, so `kind` must be one that has a class AUID.
inline AUID classID(AAFClassKind kind) { return *aafClassAUID(kind); }

// Derived from the pid alone, in four lowercase hex digits: 0x1001 gives "C1001" and 0x4b01 gives
// "C4b01". Two groups under one pid in the same object would therefore share a name, so give each
// group its own pid.
inline std::string collectionName(std::uint16_t pid) { return fmt::format("C{:04x}", pid); }

// The reference properties of an object's children.
inline std::vector<ModelProperty> withChildRefs(const Obj& o) {
    // Works on a copy, with the references after the object's own properties. Damage does not show
    // here: a damaged list is still referenced like a whole one.
    std::vector<ModelProperty> props = o.props;
    for (const Children& c : o.children) {
        props.push_back(c.isVector ? mp::strongRefVector(c.pid, collectionName(c.pid))
                                   : mp::strongRef(c.pid, collectionName(c.pid)));
    }
    return props;
}

inline void writeChildren(ModelFileBuilder& b, int node, const Obj& o);

// Writes one object under `parent`, then its children under the new node, and returns that node.
// The recursion ends at objects without children.
inline int writeObject(ModelFileBuilder& b, int parent, const std::string& name, const Obj& o) {
    int node = 0;
    if (o.streamCut == 0) {
        node = b.addObject(parent, name, classID(o.kind), withChildRefs(o));
    } else {
        // A shortened stream can't go through addObject, which takes whole properties, so the
        // storage is made bare and the encoded bytes are added by hand.
        node = b.addBareStorage(parent, name, classID(o.kind));
        std::vector<std::uint8_t> stream = testsupport::encodePropertyStream(withChildRefs(o));
        // The cut is held to the stream's length, as the unsigned subtraction would wrap
        // otherwise: of 40 bytes, a cut of 3 leaves 37 and a cut of 100 leaves none.
        stream.resize(stream.size() - std::min(o.streamCut, stream.size()));
        b.addStream(node, "properties", std::move(stream));
    }
    writeChildren(b, node, o);
    return node;
}

inline void writeChildren(ModelFileBuilder& b, int node, const Obj& o) {
    for (const Children& c : o.children) {
        const std::string collection = collectionName(c.pid);
        if (!c.isVector) {
            writeObject(b, node, collection, c.objects.front());
            continue;
        }
        std::vector<std::uint32_t> keys;
        for (std::uint32_t k = 0; k < c.objects.size(); ++k) {
            // The key is recorded even when the element is not written. Three objects with
            // elementsAbsent give an index of 0, 1, 2 and no storages behind it.
            if (c.damage != ListDamage::elementsAbsent)
                writeObject(b, node, ModelFileBuilder::elementName(collection, k), c.objects[k]);
            keys.push_back(k);
        }
        if (c.damage == ListDamage::indexCut) {
            std::vector<std::uint8_t> index = testsupport::encodeVectorIndex(keys);
            // Drops the last three bytes, so the encoded index must be at least that long.
            index.resize(index.size() - 3);
            b.addStream(node, collection + " index", std::move(index));
        } else {
            b.addVectorIndex(node, collection, keys);
        }
    }
}

inline std::vector<std::uint8_t> keyBytes(const MobID& id) { return {id.bytesLE().begin(), id.bytesLE().end()}; }
inline std::vector<std::uint8_t> keyBytes(const AUID& id) {
    const auto bytes = id.bytes();
    return {bytes.begin(), bytes.end()};
}

// A turnover-shaped file with Sound and Picture data definitions.
class SourcesFile {
public:
    const AUID soundID = testsupport::testAUID(0x10);
    const AUID pictureID = testsupport::testAUID(0x11);
    const AUID timecodeID = testsupport::testAUID(0x12);

    explicit SourcesFile(std::uint32_t sectorSize = 512) : file(sectorSize) {
        // Registered before anything else is added, so that the properties made by sound() and
        // picture() refer to definitions the file holds.
        file.addDefinition(DefinitionSet::dataDefinitions, modeltest::cls::dataDef, soundID, "DataDef_Sound");
        file.addDefinition(DefinitionSet::dataDefinitions, modeltest::cls::dataDef, pictureID, "Picture");
        file.addDefinition(DefinitionSet::dataDefinitions, modeltest::cls::dataDef, timecodeID, "Timecode");
    }

    ModelProperty dataDef(const AUID& id) const {
        return AAFTestFile::definitionRef(0x0201, DefinitionSet::dataDefinitions, id);
    }
    ModelProperty sound() const { return dataDef(soundID); }
    ModelProperty picture() const { return dataDef(pictureID); }

    // A mob of that class (CompositionMob, MasterMob or SourceMob) in the Mobs set.
    int addMob(AAFClassKind kind, const MobID& id, const Obj& mob, bool withID = true) {
        // The class comes from `kind`, and any kind other than the first two is written as a
        // source mob. The mob's own `kind` and `streamCut` are not read here; the streamCut of
        // objects below it still applies.
        const std::uint8_t xx = kind == AAFClassKind::compositionMob ? modeltest::cls::compositionMob
                                : kind == AAFClassKind::masterMob    ? modeltest::cls::masterMob
                                                                     : modeltest::cls::sourceMob;
        const int node = file.addMob(xx, id, withChildRefs(mob), withID);
        writeChildren(file.b, node, mob);
        return node;
    }

    // EssenceData objects naming these source mobs (the embedded essences).
    void setEssenceData(const std::vector<MobID>& ids) {
        // Pairs each element's local key with the bytes of the mob id it names, so the set can be
        // looked up by mob. Call this once per file: a second call would start again at element 0
        // and add the reference property again.
        std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> keys;
        for (std::uint32_t k = 0; k < ids.size(); ++k) {
            file.b.addObject(file.content, ModelFileBuilder::elementName("EssenceData", k),
                             classID(AAFClassKind::essenceData), {mp::mobID(0x2701, ids[k])});
            keys.emplace_back(k, keyBytes(ids[k]));
        }
        file.b.addSetIndex(file.content, "EssenceData", keys);
        file.contentProperties.push_back(mp::strongRefSet(0x1902, "EssenceData"));
    }

    // A meta-dictionary whose one class defines these (name, pid, typedef) properties.
    void setMetaProperties(const std::vector<std::tuple<std::string, std::uint16_t, AUID>>& properties) {
        ModelFileBuilder& b = file.b;
        // The tree is the meta-dictionary, one class definition below it and the property
        // definitions below that. Both sets need an index whose local keys match the numbers in
        // the element names.
        const int meta = b.addBareStorage(ModelFileBuilder::root, "MetaDictionary-1", testsupport::testAUID(0x01));
        b.setProperties(meta, {mp::strongRefSet(0x0003, "ClassDefinitions")});
        const AUID classAUID = testsupport::testAUID(0x80);
        const int classDef = b.addObject(meta, "ClassDefinitions{0}", testsupport::testAUID(0x02),
                                         {mp::auid(0x0005, classAUID), mp::string(0x0006, "CommentMarker"),
                                          mp::strongRefSet(0x0009, "Properties")});
        // The set key repeats the AUID stored in the definition's own 0x0005 property; keep the
        // two equal.
        b.addSetIndex(meta, "ClassDefinitions", {{0, keyBytes(classAUID)}});
        std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> keys;
        for (std::uint32_t k = 0; k < properties.size(); ++k) {
            const auto& [name, pid, typeID] = properties[k];
            // The seed is one byte, 0x90 + k: the first property gets 0x90 and k = 111 gets 0xFF.
            // At k = 112 it wraps to 0, so keep to 112 properties at most.
            const AUID propertyAUID = testsupport::testAUID(static_cast<std::uint8_t>(0x90 + k));
            b.addObject(classDef, ModelFileBuilder::elementName("Properties", k), testsupport::testAUID(0x03),
                        {mp::auid(0x0005, propertyAUID), mp::string(0x0006, name),
                         mp::weakRef(0x000B, 0, 0x0005, typeID), mp::u16(0x000D, pid)});
            keys.emplace_back(k, keyBytes(propertyAUID));
        }
        b.addSetIndex(classDef, "Properties", keys);
    }

    modeltest::OpenedDocument open() { return file.open(); }

    AAFTestFile file;
};

// Mob storages in the order they were added.
inline Mob* mobAt(AAFDocument& document, std::uint32_t localKey) {
    return aafCast<Mob>(document.object(modeltest::mobPath(localKey)));
}

// A sound slot at 25/1 over a segment.
inline Obj timelineSlot(std::uint32_t slotID, Obj segment, std::int32_t rateNum = 25, std::int32_t rateDen = 1) {
    // The slot stores no data definition of its own; that comes with the segment. The rate is
    // written as given, so 30000 and 1001 stay that pair.
    Obj slot = obj(AAFClassKind::timelineMobSlot,
                   {mp::u32(0x4801, slotID), mp::rational(0x4B01, rateNum, rateDen)});
    slot.ref(0x4803, std::move(segment));
    return slot;
}

inline Obj sourceClip(const ModelProperty& dataDef, std::int64_t length, const std::optional<MobID>& target,
                      std::uint32_t targetSlot, std::int64_t start = 0) {
    Obj clip = obj(AAFClassKind::sourceClip,
                   {dataDef, mp::i64(0x0202, length), mp::i64(0x1201, start), mp::u32(0x1102, targetSlot)});
    // Without a target the mob id property is left out altogether rather than written as a zero
    // id, while the slot number is still stored.
    if (target) {
        clip.with(mp::mobID(0x1101, *target));
    }
    return clip;
}

inline Obj sequence(const ModelProperty& dataDef, std::vector<Obj> components,
                    std::optional<std::int64_t> length = std::nullopt) {
    Obj seq = obj(AAFClassKind::sequence, {dataDef});
    // The length is never summed from the components: two clips of 50 with no length given leave
    // the property out, and a given length may disagree with them on purpose.
    if (length) {
        seq.with(mp::i64(0x0202, *length));
    }
    seq.list(0x1001, std::move(components));
    return seq;
}

} // namespace keelson::walkertest
