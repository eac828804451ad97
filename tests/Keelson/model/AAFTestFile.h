/*
 * Builds small AAF files in memory and opens them as documents for tests. A test adds mobs and
 * definitions, which writes each object into the ModelFileBuilder at once and remembers its key.
 * build() then writes what depends on the whole collection: the strong references, the set or
 * vector indexes and the weak reference paths. Objects and property lists therefore have to be in
 * place before build() or open() is called. openBytes() puts the finished bytes in a temporary
 * file and opens that through AAFDocument.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "tests/support/ModelFileBuilder.h"
#include "tests/support/TempFile.h"

namespace keelson::modeltest {

using testsupport::ModelFileBuilder;
using testsupport::ModelProperty;
namespace mp = testsupport::modelprop;

// An opened document with the sink and scratch file it needs; members are
// released document first.
struct OpenedDocument {
    // Declared first so that it is destroyed last: C++ destroys members in reverse order, here
    // document, then sink, then file.
    std::unique_ptr<testsupport::TempFile> file;
    std::unique_ptr<DiagnosticsSink> sink;
    std::unique_ptr<AAFDocument> document;

    // Dereferences without a check, so `document` must be non-null; a test that expects opening to
    // fail looks at the pointer itself.
    AAFDocument& doc() { return *document; }
};

inline OpenedDocument openBytes(const std::vector<std::uint8_t>& bytes) {
    OpenedDocument opened;
    opened.file = std::make_unique<testsupport::TempFile>(bytes, ".aaf");
    opened.sink = std::make_unique<DiagnosticsSink>();
    // The document is opened with a reference to the sink. The sink lives on the heap, so its
    // address stays the same when `opened` is moved to the caller.
    opened.document = AAFDocument::open(opened.file->path(), *opened.sink);
    return opened;
}

// Class AUID bytes XX of the object model (see the class table).
namespace cls {
inline constexpr std::uint8_t component = 0x02, segment = 0x03, edgeCode = 0x04, filler = 0x09,
    operationGroup = 0x0a, nestedScope = 0x0b, sequence = 0x0f, sourceReference = 0x10, sourceClip = 0x11,
    timecode = 0x14, transition = 0x17, contentStorage = 0x18, controlPoint = 0x19, dataDef = 0x1b,
    operationDef = 0x1c, parameterDef = 0x1d, interpolationDef = 0x21, dictionary = 0x22, essenceData = 0x23,
    fileDescriptor = 0x25, digitalImageDescriptor = 0x27, cdciDescriptor = 0x28, header = 0x2f,
    identification = 0x30, networkLocator = 0x32, mob = 0x34, compositionMob = 0x35, masterMob = 0x36,
    sourceMob = 0x37, mobSlot = 0x38, timelineMobSlot = 0x3b, constantValue = 0x3d, varyingValue = 0x3e,
    taggedValue = 0x3f, soundDescriptor = 0x42, multipleDescriptor = 0x44, pcmDescriptor = 0x48;
}

// Dictionary collections and the referenced-properties index of each.
enum class DefinitionSet : std::uint16_t {
    // Each value is also the property id under which build() stores the set in the Dictionary, and
    // the last element of that set's default path in `referencedPaths`.
    dataDefinitions = 0x2605,
    operationDefinitions = 0x2603,
    parameterDefinitions = 0x2604,
    interpolationDefinitions = 0x2609,
};

// The result is a position in `referencedPaths`, so the two must change together. It does not
// follow the numeric order of the ids: 0x2605 has index 0 and 0x2603 has index 1.
inline std::uint16_t weakIndex(DefinitionSet set) {
    switch (set) {
    case DefinitionSet::dataDefinitions: return 0;
    case DefinitionSet::operationDefinitions: return 1;
    case DefinitionSet::parameterDefinitions: return 2;
    case DefinitionSet::interpolationDefinitions: return 3;
    }
    return 0;
}

// The name serves as the strong reference, the index name and the prefix of the element storages,
// so addDefinition() and build() both take it from here to stay in agreement.
inline std::string setName(DefinitionSet set) {
    switch (set) {
    case DefinitionSet::dataDefinitions: return "DataDefinitions";
    case DefinitionSet::operationDefinitions: return "OperationDefinitions";
    case DefinitionSet::parameterDefinitions: return "ParameterDefinitions";
    case DefinitionSet::interpolationDefinitions: return "InterpolationDefinitions";
    }
    return {};
}

// A file shaped like an AAF turnover: the root, "Header-2", a ContentStorage
// whose Mobs set is keyed by MobID, and a Dictionary whose definition sets are
// keyed by AUID and reachable through "/referenced properties".
class AAFTestFile {
public:
    explicit AAFTestFile(std::uint32_t sectorSize = 512) : b(sectorSize) {
        // The storages are created bare because their properties are not known until build(), yet
        // `content` and `dictionary` must exist as parents before the first mob or definition is
        // added.
        header = b.addBareStorage(ModelFileBuilder::root, "Header-2", testsupport::aafClassAUID(cls::header));
        content = b.addBareStorage(header, "Content", testsupport::aafClassAUID(cls::contentStorage));
        dictionary = b.addBareStorage(header, "Dictionary", testsupport::aafClassAUID(cls::dictionary));
    }

    // A mob in the Mobs set; `key` is its set key (and MobID property when `withID`).
    int addMob(std::uint8_t classXX, const MobID& key, std::vector<ModelProperty> properties, bool withID = true) {
        const std::uint32_t local = nextMobKey_++;
        // Without the ID the object lacks its MobID property, but the set index still lists it
        // under `key`. Keys are not checked for duplicates: two mobs with one key get separate
        // storages and separate index entries.
        if (withID) {
            properties.push_back(mp::mobID(0x4401, key));
        }
        const int node = b.addObject(content, ModelFileBuilder::elementName("Mobs", local),
                                     testsupport::aafClassAUID(classXX), properties);
        mobKeys_.emplace_back(local, std::vector<std::uint8_t>(key.bytesLE().begin(), key.bytesLE().end()));
        return node;
    }

    // A definition in one of the dictionary's sets, keyed by `id`.
    int addDefinition(DefinitionSet set, std::uint8_t classXX, const AUID& id, const std::string& name) {
        // The lookup creates the list on first use, so build() writes a property and an index only
        // for sets that received a definition.
        auto& entries = definitionKeys_[set];
        // Numbering is per set and must be read before the entry is appended: the first data
        // definition and the first operation definition are both number 0.
        const std::uint32_t local = static_cast<std::uint32_t>(entries.size());
        const auto idBytes = id.bytes();
        entries.emplace_back(local, std::vector<std::uint8_t>(idBytes.begin(), idBytes.end()));
        return b.addObject(dictionary, ModelFileBuilder::elementName(setName(set), local),
                           testsupport::aafClassAUID(classXX), {mp::auid(0x1B01, id), mp::string(0x1B02, name)});
    }

    // A weak reference to the definition with that id in that set.
    static ModelProperty definitionRef(std::uint16_t pid, DefinitionSet set, const AUID& id) {
        // Nothing checks that the definition was added, so a test can also make a reference whose
        // target is absent. 0x1B01 is the property in which addDefinition() stores the id.
        return mp::weakRef(pid, weakIndex(set), 0x1B01, id);
    }

    // Extra properties for the four storages. build() copies each list and appends its own
    // references to the copy, so these come first and the lists stay as the test left them.
    std::vector<ModelProperty> rootProperties;
    std::vector<ModelProperty> headerProperties;
    std::vector<ModelProperty> contentProperties;
    std::vector<ModelProperty> dictionaryProperties;
    // The vector index takes just the local keys, in the order the mobs were added; the MobIDs
    // then appear only in the mobs' own properties.
    bool mobsAsVector = false;
    // When false, build() does not write `referencedPaths`, while weak references made by
    // definitionRef() still carry their index into it.
    bool writeReferencedProperties = true;
    // Index i is the path of weak-reference index i; defaults follow DefinitionSet.
    std::vector<std::vector<std::uint16_t>> referencedPaths = {{0x0002, 0x3B04, 0x2605},
                                                               {0x0002, 0x3B04, 0x2603},
                                                               {0x0002, 0x3B04, 0x2604},
                                                               {0x0002, 0x3B04, 0x2609}};

    std::vector<std::uint8_t> build() {
        std::vector<ModelProperty> r = rootProperties;
        // The name must match the one the constructor gave the storage; the same holds for
        // "Content" and "Dictionary" below.
        r.push_back(mp::strongRef(0x0002, "Header-2"));
        b.setRootProperties(r);
        std::vector<ModelProperty> h = headerProperties;
        h.push_back(mp::strongRef(0x3B03, "Content"));
        h.push_back(mp::strongRef(0x3B04, "Dictionary"));
        b.setProperties(header, h);
        std::vector<ModelProperty> c = contentProperties;
        if (mobsAsVector) {
            std::vector<std::uint32_t> keys;
            for (const auto& entry : mobKeys_) keys.push_back(entry.first);
            c.push_back(mp::strongRefVector(0x1901, "Mobs"));
            b.addVectorIndex(content, "Mobs", keys);
        } else {
            c.push_back(mp::strongRefSet(0x1901, "Mobs"));
            b.addSetIndex(content, "Mobs", mobKeys_);
        }
        b.setProperties(content, c);
        std::vector<ModelProperty> d = dictionaryProperties;
        // The map runs in order of property id, so 0x2603 comes before 0x2605. Weak references do
        // not depend on this order, since their index selects a path.
        for (const auto& [set, entries] : definitionKeys_) {
            d.push_back(mp::strongRefSet(static_cast<std::uint16_t>(set), setName(set)));
            b.addSetIndex(dictionary, setName(set), entries);
        }
        b.setProperties(dictionary, d);
        if (writeReferencedProperties) {
            b.setReferencedProperties(referencedPaths);
        }
        return b.build();
    }

    OpenedDocument open() { return openBytes(build()); }

    ModelFileBuilder b;
    int header = -1;
    int content = -1;
    int dictionary = -1;

private:
    std::uint32_t nextMobKey_ = 0;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> mobKeys_;
    std::map<DefinitionSet, std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>> definitionKeys_;
};

// Mob storages live at "/Header-2/Content/Mobs{k}".
inline std::string mobPath(std::uint32_t localKey) {
    // `localKey` counts addMob() calls from 0, so the second mob added is at key 1, whatever its
    // MobID.
    return "/Header-2/Content/" + ModelFileBuilder::elementName("Mobs", localKey);
}

} // namespace keelson::modeltest
