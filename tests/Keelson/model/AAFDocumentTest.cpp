/*
 * Builds small compound files in memory, opens them and checks what the document answers about
 * objects, mobs, weak references, definitions and damaged parts. The usual order is fixed: the
 * builder gets root properties and child storages, build() turns them into bytes, and the opened
 * result offers the document together with the sink that collects its diagnostics. Expectations on
 * the sink matter as much as those on the return values, since many failures give back an empty
 * list or a null and only the sink tells them apart. Several tests also depend on call order,
 * because objects are cached and decoded on first use.
 */
#include "Keelson/model/AAFDocument.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/storage/CFBError.h"
#include "tests/Keelson/model/AAFTestFile.h"

namespace keelson {
namespace {

using namespace modeltest;
using testsupport::aafClassAUID;
using testsupport::testAUID;
using testsupport::testMobID;

// The stream starts with a seven-byte header: a byte-order marker, a two-byte path count and a
// four-byte slot count. After it come two-byte pids, low byte first, and a zero pid ends each
// path. In the first row the five slots are three pids, the zero that closes them, and one more
// zero, which forms an empty second path.
TEST(AAFDocumentTest, ReferencedPropertiesTable) {
    using Paths = std::vector<std::vector<std::uint16_t>>;
    struct Row {
        const char* what;
        std::optional<std::vector<std::uint8_t>> stream; // none: no such entry
        Paths expected;
    };
    // The damaged rows fall into two groups. Bad data after a good header keeps the paths
    // completed so far, while a bad header, such as six bytes where seven are needed or the other
    // byte order, gives an empty table.
    const std::vector<Row> rows = {
        {"two paths, the second empty",
         std::vector<std::uint8_t>{0x4C, 2, 0, 5, 0, 0, 0, 0x02, 0x00, 0x04, 0x3B, 0x05, 0x26, 0, 0, 0, 0},
         {{0x0002, 0x3B04, 0x2605}, {}}},
        // declared slot count beyond the data: the complete paths present are kept
        {"slot count exceeds data", std::vector<std::uint8_t>{0x4C, 1, 0, 0xFF, 0xFF, 0, 0, 0x02, 0x00, 0, 0, 0x03, 0x00},
         {{0x0002}}},
        // a path without its terminating zero is dropped
        {"unterminated last path", std::vector<std::uint8_t>{0x4C, 1, 0, 3, 0, 0, 0, 0x02, 0x00, 0, 0, 0x07, 0x00},
         {{0x0002}}},
        {"shorter than the header", std::vector<std::uint8_t>{0x4C, 1, 0, 1, 0, 0}, {}},
        {"big-endian marker", std::vector<std::uint8_t>{0x42, 1, 0, 2, 0, 0, 0, 0x02, 0x00, 0, 0}, {}},
        {"no stream", std::nullopt, {}},
    };
    for (const Row& row : rows) {
        ModelFileBuilder b;
        b.setRootProperties({});
        // A row without a value leaves the entry out of the file altogether, which is a different
        // case from a stream that is too short.
        if (row.stream) {
            b.addStream(ModelFileBuilder::root, "referenced properties", *row.stream);
        }
        OpenedDocument opened = openBytes(b.build());
        Paths got;
        for (const WeakRefPidPath& path : opened.doc().referencedPropertiesTable()) {
            got.push_back(path.pids);
        }
        // An empty path still counts as an entry, so the comparison covers both the number of
        // paths and their positions. Weak references address the table by index, and dropping an
        // empty path would shift the ones after it.
        EXPECT_EQ(got, row.expected) << row.what;
        // Holds for the damaged rows too: a malformed table is shortened or emptied without a
        // diagnostic.
        EXPECT_TRUE(opened.sink->entries().empty()) << row.what;
    }
}

TEST(AAFDocumentTest, ReferencedPropertiesStorageIsIgnored) {
    // a storage, not a stream, under the table's name
    ModelFileBuilder b;
    b.setRootProperties({});
    b.addObject(ModelFileBuilder::root, "referenced properties", testAUID(1), {});
    OpenedDocument opened = openBytes(b.build());
    EXPECT_TRUE(opened.doc().referencedPropertiesTable().empty());
}

// Two objects carry the same unknown pid, and the catalog gains a row for it between their first
// reads. A is read before the change and B after it, so B shows whether decoding consults the
// current catalog or one fixed at open time.
TEST(AAFDocumentTest, ACatalogChangedAfterTheOpenDecodesByTheNewRow) {
    const std::uint16_t pid = 0x7F01; // in no built-in row
    ModelFileBuilder b;
    b.setRootProperties({});
    b.addObject(ModelFileBuilder::root, "A", testAUID(1), {mp::u32(pid, 7)});
    b.addObject(ModelFileBuilder::root, "B", testAUID(1), {mp::u32(pid, 8)});
    OpenedDocument opened = openBytes(b.build());
    AAFDocument& doc = opened.doc();
    // With no catalog row the value stays as its stored bytes, low byte first, so 7 appears as 7,
    // 0, 0, 0.
    EXPECT_EQ(doc.object("/A")->properties().at(pid), AAFValue::raw({7, 0, 0, 0}));
    doc.mutablePropertyCatalog().registerPid(pid, AUID::parse("01010300-0000-0000-060e-2b3401040101")); // aafUInt32
    // B has not been read until here. Reading A again would not prove the same thing, as its
    // properties were already decoded under the old catalog.
    EXPECT_EQ(doc.object("/B")->uint32Property(pid), 8u);
}

// The stored class id alone picks the type of the object. An abstract class is kept as it stands
// and is not replaced by a concrete one, and an id outside the known classes still gives a usable
// plain object that reports its own id.
TEST(AAFDocumentTest, ObjectsAreMadeOnceByExactClass) {
    struct Row {
        const char* what;
        AUID clsid;
        AAFClassKind kind;
        const char* typeName;
    };
    const AUID unknown = testAUID(0x77);
    const std::vector<Row> rows = {
        {"SourceClip", aafClassAUID(cls::sourceClip), AAFClassKind::sourceClip, "SourceClip"},
        {"abstract Segment stays a Segment", aafClassAUID(cls::segment), AAFClassKind::segment, "Segment"},
        {"abstract Mob", aafClassAUID(cls::mob), AAFClassKind::mob, "Mob"},
        {"unknown class is a plain object", unknown, AAFClassKind::object, "AAFObject"},
    };
    for (const Row& row : rows) {
        ModelFileBuilder b;
        b.setRootProperties({});
        b.addObject(ModelFileBuilder::root, "X", row.clsid, {});
        OpenedDocument opened = openBytes(b.build());
        AAFDocument& doc = opened.doc();
        AAFObject* object = doc.object("/X");
        ASSERT_NE(object, nullptr) << row.what;
        EXPECT_EQ(object->classKind(), row.kind) << row.what;
        EXPECT_EQ(object->typeName(), row.typeName) << row.what;
        EXPECT_EQ(object->classAUID(), row.clsid) << row.what;
        EXPECT_EQ(object->storagePath(), "/X") << row.what;
        // Compares pointers, not contents: a second lookup must return the very same object,
        // because callers hold raw pointers and compare them.
        EXPECT_EQ(doc.object("/X"), object) << row.what;
        AAFObject* root = doc.object("/");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->classKind(), AAFClassKind::rootObject);
        // Going from the parent by child name must end at the object already made by path,
        // otherwise one storage would have two objects with separate state.
        EXPECT_EQ(doc.childObject(*root, "X"), object) << row.what;
    }
}

// Counts cached objects around hits and misses. A failed lookup must leave no entry behind, so
// asking for absent paths cannot make the cache grow.
TEST(AAFDocumentTest, MissingPathsAreNotCached) {
    ModelFileBuilder b;
    b.setRootProperties({});
    b.addObject(ModelFileBuilder::root, "X", aafClassAUID(cls::filler), {});
    OpenedDocument opened = openBytes(b.build());
    AAFDocument& doc = opened.doc();
    // Taken as a baseline because opening the document may already have cached some objects, so
    // the checks below look at differences and not at absolute counts.
    const std::size_t before = doc.cachedObjectCount();
    EXPECT_EQ(doc.object("/Y"), nullptr);
    EXPECT_EQ(doc.object("/Y"), nullptr);
    // The parent X exists but its child does not. The count stays the same after this call, so a
    // failed deeper lookup does not leave X behind either.
    EXPECT_EQ(doc.object("/X/Y"), nullptr);
    EXPECT_EQ(doc.cachedObjectCount(), before);
    AAFObject* x = doc.object("/X");
    // The first successful lookup adds exactly one entry, and the later spellings of the same path
    // add none.
    EXPECT_EQ(doc.cachedObjectCount(), before + 1);
    EXPECT_EQ(doc.childObject(*x, "nothing"), nullptr);
    EXPECT_EQ(doc.cachedObjectCount(), before + 1);
    // One storage is one object, however its path is spelled.
    EXPECT_EQ(doc.object("X"), x);
    EXPECT_EQ(doc.object("//X"), x);
    EXPECT_EQ(doc.cachedObjectCount(), before + 1);
    ASSERT_NE(x->storageDirEntry(), nullptr);
    // The entry pointer must lead into the compound file's own directory array, at the index given
    // by its dirID, and not to a copy.
    EXPECT_EQ(x->storageDirEntry(), &doc.compoundFile().dirEntries()[x->storageDirEntry()->dirID()]);
}

// Each list takes mobs of one exact class, in the order they were added here: the second
// composition was added last and follows the first, even though other mobs lie between them.
TEST(AAFDocumentTest, MobListsByExactClass) {
    AAFTestFile f;
    f.addMob(cls::compositionMob, testMobID(1), {mp::string(0x4402, "Comp")});
    f.addMob(cls::masterMob, testMobID(2), {mp::string(0x4402, "Master")});
    f.addMob(cls::sourceMob, testMobID(3), {mp::string(0x4402, "Source")});
    f.addMob(cls::mob, testMobID(4), {});              // abstract Mob: in no list
    f.addMob(cls::filler, testMobID(5), {});           // not a mob at all
    f.addMob(cls::compositionMob, testMobID(6), {mp::string(0x4402, "Comp2")});
    OpenedDocument opened = f.open();
    AAFDocument& doc = opened.doc();

    std::vector<std::string> compositions;
    for (CompositionMob* m : doc.compositionMobs()) compositions.push_back(m->name().value_or("?"));
    EXPECT_EQ(compositions, (std::vector<std::string>{"Comp", "Comp2"}));
    // The size is asserted first because the next line indexes the list without a check.
    ASSERT_EQ(doc.masterMobs().size(), 1u);
    EXPECT_EQ(doc.masterMobs()[0]->name(), "Master");
    ASSERT_EQ(doc.sourceMobs().size(), 1u);
    EXPECT_EQ(doc.sourceMobs()[0]->name(), "Source");
}

// Three files each break one link on the way from the root storage to the mobs: the kind of the
// Mobs collection, the class of the root, and the Header. The result is an empty list in each
// case, not an exception.
TEST(AAFDocumentTest, MobListsNeedTheWholeChain) {
    {
        // Mobs stored as a vector are not read
        AAFTestFile f;
        f.mobsAsVector = true;
        f.addMob(cls::compositionMob, testMobID(1), {});
        OpenedDocument opened = f.open();
        EXPECT_TRUE(opened.doc().compositionMobs().empty());
        // Lookup by MobID fails along with the lists, although the mob's storage is present in the
        // file.
        EXPECT_EQ(opened.doc().mob(testMobID(1)), nullptr);
    }
    {
        // the root storage carries a Header class id, not the root's
        ModelFileBuilder b;
        // Overwrites the 16 class id bytes in the builder's node before build(), since the opened
        // document offers no such change here. With another class on the root, the search for mobs
        // stops at its first step.
        std::copy_n(aafClassAUID(cls::header).bytes().begin(), 16, b.cfb().node(0).clsid.begin());
        b.setRootProperties({});
        OpenedDocument opened = openBytes(b.build());
        EXPECT_TRUE(opened.doc().masterMobs().empty());
    }
    {
        // no Header
        ModelFileBuilder b;
        b.setRootProperties({});
        OpenedDocument opened = openBytes(b.build());
        EXPECT_TRUE(opened.doc().sourceMobs().empty());
    }
}

// Lookup goes by the MobID property of the mob, not by the key under which the Mobs set stores it.
// Two mobs share the first id, and the one added later wins although its class differs.
TEST(AAFDocumentTest, MobByMobID) {
    AAFTestFile f;
    f.addMob(cls::masterMob, testMobID(1), {mp::string(0x4402, "first")});
    f.addMob(cls::masterMob, testMobID(2), {mp::string(0x4402, "other")});
    f.addMob(cls::sourceMob, testMobID(1), {mp::string(0x4402, "later duplicate")});
    f.addMob(cls::masterMob, testMobID(9), {mp::string(0x4402, "no id")}, /*withID=*/false);
    OpenedDocument opened = f.open();
    AAFDocument& doc = opened.doc();
    struct Row {
        MobID id;
        std::optional<std::string> name;
    };
    const std::vector<Row> rows = {
        {testMobID(1), "later duplicate"},
        {testMobID(2), "other"},
        {testMobID(9), std::nullopt}, // its set key is not its MobID
        {testMobID(3), std::nullopt},
    };
    for (const Row& row : rows) {
        Mob* m = doc.mob(row.id);
        // Every mob in this file has a name, so an empty result can only mean that no mob was
        // found.
        EXPECT_EQ(m ? m->name() : std::nullopt, row.name) << row.id.description();
    }
}

// A weak reference holds an index into the table of pid paths and a key. The path is followed from
// the root, its last pid names the collection to search, and the key must equal the key of a
// member there. One file holds a good and a bad case for each of these steps.
TEST(AAFDocumentTest, WeakReferenceResolution) {
    AAFTestFile f;
    const AUID sound = testAUID(0x10);
    const AUID dissolve = testAUID(0x11);
    f.addDefinition(DefinitionSet::dataDefinitions, cls::dataDef, sound, "DataDef_Sound");
    f.addDefinition(DefinitionSet::operationDefinitions, cls::operationDef, dissolve, "Dissolve");
    // a vector under the root keyed by local keys: never a weak-reference target
    f.b.addObject(ModelFileBuilder::root, "Things{0}", aafClassAUID(cls::dataDef), {mp::string(0x1B02, "InVector")});
    f.b.addVectorIndex(ModelFileBuilder::root, "Things", {0});
    // a set under the root keyed by MobID, reached by a one-pid path
    const MobID setKey = testMobID(7);
    // The storage name carries local key 0, while the index written next pairs that local key with
    // the MobID. Only the MobID is compared with a reference's key.
    f.b.addObject(ModelFileBuilder::root, "ById{0}", aafClassAUID(cls::dataDef), {mp::string(0x1B02, "ByMobID")});
    f.b.addSetIndex(ModelFileBuilder::root, "ById",
                    {{0, std::vector<std::uint8_t>(setKey.bytesLE().begin(), setKey.bytesLE().end())}});
    f.rootProperties = {mp::strongRefVector(0x7001, "Things"), mp::strongRefSet(0x7002, "ById")};
    // The rows below refer to these paths by position: 0 data definitions, 1 operation
    // definitions, 2 empty, 3 the vector, 4 the set keyed by MobID, 5 an absent middle property, 6
    // a middle object that lacks the wanted set. Inserting a path in the middle would silently
    // change what the rows test.
    f.referencedPaths = {{0x0002, 0x3B04, 0x2605}, {0x0002, 0x3B04, 0x2603}, {}, {0x7001},
                         {0x7002}, {0x0002, 0x9999, 0x2605}, {0x0002, 0x3B03, 0x2605}};
    OpenedDocument opened = f.open();
    AAFDocument& doc = opened.doc();

    // The last field, an already resolved path, stays empty so that the lookup has to go through
    // the table.
    const auto auidRef = [](std::uint16_t index, const AUID& key) {
        return WeakRefKey{index, 0x1B01, WeakRefKey::Key::auid(key), std::nullopt};
    };
    const auto mobRef = [](std::uint16_t index, const MobID& key) {
        return WeakRefKey{index, 0x4401, WeakRefKey::Key::mobID(key), std::nullopt};
    };
    struct Row {
        const char* what;
        WeakRefKey reference;
        std::optional<std::string> targetName;
    };
    // Order matters, because one document serves all rows. The two "found before" rows need the
    // first row to have resolved the same key already, and the second of them shows that an
    // earlier hit must not answer for a different table entry.
    const std::vector<Row> rows = {
        {"data definition by AUID", auidRef(0, sound), "DataDef_Sound"},
        {"operation definition by AUID", auidRef(1, dissolve), "Dissolve"},
        {"key not in the set", auidRef(0, dissolve), std::nullopt},
        {"a key found before, asked again", auidRef(0, sound), "DataDef_Sound"},
        {"a key found before, under another table entry", auidRef(1, sound), std::nullopt},
        {"index beyond the table", auidRef(40, sound), std::nullopt},
        {"empty path", auidRef(2, sound), std::nullopt},
        {"one-pid path searches the root; local keys never match", auidRef(3, sound), std::nullopt},
        {"one-pid path, MobID key", mobRef(4, setKey), "ByMobID"},
        {"MobID key never matches an AUID member", mobRef(0, setKey), std::nullopt},
        {"AUID key never matches a MobID member", auidRef(4, sound), std::nullopt},
        {"missing intermediate property", auidRef(5, sound), std::nullopt},
        {"intermediate object without the set", auidRef(6, sound), std::nullopt},
        {"a resolved path is followed directly",
         WeakRefKey{99, 0, WeakRefKey::Key::auid(sound), std::string("/Things{0}")}, "InVector"},
    };
    for (const Row& row : rows) {
        AAFObject* target = doc.resolveWeakReference(row.reference);
        // All the possible targets have a name under this pid, so an empty name means that the
        // reference did not resolve.
        const std::optional<std::string> name = target ? target->stringProperty(0x1B02) : std::nullopt;
        EXPECT_EQ(name, row.targetName) << row.what;
    }
    AAFObject* root = doc.object("/");
    ASSERT_NE(root, nullptr);
    // Without a pid to say which collection to search, the member is not found on the root. With
    // the set's pid, on the next line, the same key succeeds.
    EXPECT_EQ(doc.findReferencedMember(WeakRefKey::Key::mobID(setKey), *root, std::nullopt), nullptr);
    EXPECT_NE(doc.findReferencedMember(WeakRefKey::Key::mobID(setKey), *root, std::uint16_t{0x7002}), nullptr);
}

// A name is returned only if the key is in the parameter definitions and the member found there is
// a parameter definition.
TEST(AAFDocumentTest, ParameterDefinitionNames) {
    AAFTestFile f;
    const AUID level = testAUID(0x20);
    const AUID notAParameter = testAUID(0x21);
    f.addDefinition(DefinitionSet::parameterDefinitions, cls::parameterDef, level, "Level");
    // Puts a data definition into the parameter set on purpose: its key matches, its class does
    // not, and so its name must not come back.
    f.addDefinition(DefinitionSet::parameterDefinitions, cls::dataDef, notAParameter, "Sound");
    OpenedDocument opened = f.open();
    EXPECT_EQ(opened.doc().parameterDefinitionName(level), "Level");
    EXPECT_EQ(opened.doc().parameterDefinitionName(notAParameter), std::nullopt);
    EXPECT_EQ(opened.doc().parameterDefinitionName(testAUID(0x22)), std::nullopt);
}

// Whether a slot is selected depends on the composition selected at the time of the call. Both
// compositions have one slot with the same storage name and local key, so a check by name or
// position alone would confuse them.
TEST(AAFDocumentTest, SelectedSlotsFollowTheSelectedComposition) {
    AAFTestFile f;
    const int compA = f.addMob(cls::compositionMob, testMobID(1), {mp::strongRefVector(0x4403, "Slots")});
    f.b.addObject(compA, "Slots{0}", aafClassAUID(cls::timelineMobSlot), {});
    // The index lists local key 0, which has to agree with the number in the storage name
    // "Slots{0}" for the slot to be found.
    f.b.addVectorIndex(compA, "Slots", {0});
    const int compB = f.addMob(cls::compositionMob, testMobID(2), {mp::strongRefVector(0x4403, "Slots")});
    f.b.addObject(compB, "Slots{0}", aafClassAUID(cls::timelineMobSlot), {});
    f.b.addVectorIndex(compB, "Slots", {0});
    OpenedDocument opened = f.open();
    AAFDocument& doc = opened.doc();
    const auto comps = doc.compositionMobs();
    ASSERT_EQ(comps.size(), 2u);
    MobSlot* slotA = comps[0]->slots().at(0);
    MobSlot* slotB = comps[1]->slots().at(0);
    // Before a composition is selected, no slot counts as selected.
    EXPECT_FALSE(doc.isSelectedSlot(*slotA));
    doc.setSelectedComposition(comps[0]);
    EXPECT_TRUE(doc.isSelectedSlot(*slotA));
    EXPECT_FALSE(doc.isSelectedSlot(*slotB));
    // The new selection replaces the old one, so slot A stops being selected without any call that
    // clears it.
    doc.setSelectedComposition(comps[1]);
    EXPECT_FALSE(doc.isSelectedSlot(*slotA));
    EXPECT_TRUE(doc.isSelectedSlot(*slotB));
}

// The document answers the index reader's questions about the owner of an
// unreadable collection index (class, owner kind, the Slots flag).
TEST(AAFDocumentTest, UnreadableIndexOwners) {
    // The walk column is the state of the sequence walk while the collection is read. The two
    // expectation columns stand for separate records: a flag on the composition itself and a note
    // in the sink's ledger.
    struct Row {
        const char* what;
        std::uint8_t ownerClass;
        std::uint16_t pid;
        bool walk;
        bool expectSlotsFlag;
        bool expectNotedComponent;
        const char* expectedClass;
    };
    // Each record needs the right owner and the walk to be off. Slots of a composition set the
    // flag but those of a master mob do not, and Components of a sequence are noted only outside
    // the walk.
    const std::vector<Row> rows = {
        {"composition Slots outside the walk", cls::compositionMob, 0x4403, false, true, false, "CompositionMob"},
        {"composition Slots during the walk", cls::compositionMob, 0x4403, true, false, false, "CompositionMob"},
        {"master mob Slots", cls::masterMob, 0x4403, false, false, false, "MasterMob"},
        {"sequence Components outside the walk", cls::sequence, 0x1001, false, false, true, "Sequence"},
        {"sequence Components during the walk", cls::sequence, 0x1001, true, false, false, "Sequence"},
    };
    for (const Row& row : rows) {
        ModelFileBuilder b;
        b.setRootProperties({});
        // a collection whose index stream is missing
        b.addObject(ModelFileBuilder::root, "Owner", aafClassAUID(row.ownerClass),
                    {mp::strongRefVector(row.pid, "Things")});
        OpenedDocument opened = openBytes(b.build());
        AAFDocument& doc = opened.doc();
        AAFObject* owner = doc.object("/Owner");
        ASSERT_NE(owner, nullptr) << row.what;
        // The walk is on only around the read, so neither making the owner nor the checks
        // afterwards run under it.
        doc.setSequenceWalkActive(row.walk);
        EXPECT_TRUE(owner->strongReferences(row.pid).empty()) << row.what;
        doc.setSequenceWalkActive(false);
        // Only compositions have this flag, so for the other owners the column in the table is not
        // compared.
        if (auto* comp = aafCast<CompositionMob>(owner)) {
            EXPECT_EQ(comp->slotsIndexUnreadable, row.expectSlotsFlag) << row.what;
        }
        const auto& noted = opened.sink->ledger().componentIndexOwnersOutsideWalk;
        EXPECT_EQ(!noted.empty(), row.expectNotedComponent) << row.what;
        // The diagnostic is written once whether the walk is on or off. The walk changes the flag
        // and the ledger, not the report.
        ASSERT_EQ(opened.sink->entries().size(), 1u) << row.what;
        const AAFParsedDiagnostic& d = opened.sink->entries()[0];
        EXPECT_EQ(d.code, "property.index_unreadable") << row.what;
        EXPECT_EQ(d.at, "/Owner") << row.what;
        EXPECT_EQ(d.detail.at("class"), row.expectedClass) << row.what;
    }
}

// An owner reached through its parent has no path of its own until the
// report asks for one; the report still names the whole path.
TEST(AAFDocumentTest, UnreadableIndexOfAChildNamesItsFullPath) {
    ModelFileBuilder b;
    b.setRootProperties({});
    const int parent = b.addObject(ModelFileBuilder::root, "Parent", aafClassAUID(cls::sequence),
                                   {mp::strongRef(0x0201, "Owner")});
    b.addObject(parent, "Owner", aafClassAUID(cls::sequence), {mp::strongRefVector(0x1001, "Things")});
    OpenedDocument opened = openBytes(b.build());
    // Goes through the parent's reference instead of asking for the full path, which would hand
    // the object its path from the start and miss the case.
    AAFObject* owner = opened.doc().object("/Parent")->strongReference(0x0201);
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(owner->strongReferences(0x1001).empty());
    ASSERT_EQ(opened.sink->entries().size(), 1u);
    EXPECT_EQ(opened.sink->entries()[0].code, "property.index_unreadable");
    EXPECT_EQ(opened.sink->entries()[0].at, "/Parent/Owner");
    // Asking the object itself must give the same path as the one in the report.
    EXPECT_EQ(owner->storagePath(), "/Parent/Owner");
}

// Opening goes on when the meta dictionary cannot be read. The document then has no dictionary,
// and the failure shows up as a single diagnostic.
TEST(AAFDocumentTest, UnreadableMetaDictionaryIsADiagnostic) {
    // a meta-dictionary storage without its properties stream
    ModelFileBuilder b;
    b.setRootProperties({});
    b.addBareStorage(ModelFileBuilder::root, "MetaDictionary-1", testAUID(3));
    OpenedDocument opened = openBytes(b.build());
    EXPECT_FALSE(opened.doc().metaDictionary().has_value());
    ASSERT_EQ(opened.sink->entries().size(), 1u);
    const AAFParsedDiagnostic& d = opened.sink->entries()[0];
    EXPECT_EQ(d.code, "dictionary.definition_unreadable");
    EXPECT_EQ(d.at, "/MetaDictionary-1");
    // The text after the colon is the storage error's own message, so a change of wording there
    // also changes this string.
    EXPECT_EQ(d.message, "MetaDictionary bootstrap failed: Path not found: /MetaDictionary-1/properties");
    EXPECT_EQ(d.detail, (std::map<std::string, std::string>{{"path", "/MetaDictionary-1"}}));
}

TEST(AAFDocumentTest, OpenThrowsContainerErrors) {
    // Compound files start with a 512-byte header, so 600 bytes are long enough to hold one and
    // the content is what makes the open fail.
    const std::vector<std::uint8_t> notCFB(600, 0x41);
    testsupport::TempFile file(notCFB, ".aaf");
    DiagnosticsSink sink;
    // An unreadable container leaves no document to return, so this failure is thrown, unlike the
    // damaged parts above that become diagnostics.
    EXPECT_THROW(AAFDocument::open(file.path(), sink), CFBError);
}

} // namespace
} // namespace keelson
