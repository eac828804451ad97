/*
 * Builds one synthetic AAF file and checks that the typed model accessors read it correctly. SetUp
 * writes the objects, their properties and the collection indexes, then opens the result; the
 * fixture tests fetch objects by storage path and follow references from there. The file
 * deliberately mixes in wrong classes, missing storages and absent properties, so the expected
 * counts and null results test filtering as well as plain reading. Expected values in the tests
 * are tied to literals in SetUp, and mob paths depend on the order of the addMob calls. A separate
 * test checks bare definition names on tiny files of its own.
 */
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Keelson/model/AAFClassKind.h"
#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/EssenceDescriptor.h"
#include "Keelson/model/Locator.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Parameter.h"
#include "tests/Keelson/model/AAFTestFile.h"
#include "tests/Keelson/model/ModelTestValues.h"

namespace keelson {
namespace {

using namespace modeltest;
using testsupport::aafClassAUID;
using testsupport::testAUID;
using testsupport::testMobID;

// Type tag placed on indirect values. It decides how the payload is decoded: this tag with le32(9)
// is expected to read back as AAFValue::UInt32{9}.
const AUID uint32Type = AUID::parse("01010300-0000-0000-060e-2b3401040101");
using keelson::test::rationalType;
const AUID stringTypeAUID = AUID::parse("01100200-0000-0000-060e-2b3401040101");
// A usage code with a known name: usageCode() is expected to turn it into Usage_TopLevel, unlike
// the made-up code on the last composition.
const AUID topLevelUsage = AUID::parse("0d010102-0101-0700-060e-2b3404010101");

using keelson::test::le32;

// Gives an id as the raw key bytes that addSetIndex takes for each member of a strong reference
// set.
std::vector<std::uint8_t> keyBytes(const AUID& id) {
    const auto b = id.bytes();
    return {b.begin(), b.end()};
}

std::vector<std::uint8_t> keyBytes(const MobID& id) { return {id.bytesLE().begin(), id.bytesLE().end()}; }

// A timestamp: year, month, day, hour, minute, second, fraction.
std::vector<std::uint8_t> timestamp(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                                    std::uint8_t minute, std::uint8_t second) {
    // The year is stored low byte first: 2024 is 0x07E8, so it becomes E8 07. The trailing zero is
    // the fraction, which makes eight bytes in total.
    return {static_cast<std::uint8_t>(year), static_cast<std::uint8_t>(year >> 8), month, day, hour, minute, second, 0};
}

AAFTimePoint utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    using namespace std::chrono;
    // sys_days counts whole days, so the date is cast to microseconds before the time of day is
    // added, giving the sum microsecond resolution.
    return time_point_cast<microseconds>(sys_days{year{y} / month{m} / day{d}}) + hours{hh} + minutes{mm} + seconds{ss};
}

// One file holding an instance of every class that has accessors, each with
// the properties those accessors read.
class AAFClassesTest : public ::testing::Test {
protected:
    // These ids are members because SetUp writes them and the tests may compare against them. Each
    // needs its own number, or a definition lookup could find the wrong entry.
    const AUID soundID = testAUID(0x10);
    const AUID dissolveID = testAUID(0x11);
    const AUID levelID = testAUID(0x12);
    const AUID linearID = testAUID(0x13);
    // No parameter definition is added for this id, so a parameter that uses it has no name to
    // report.
    const AUID unnamedParamID = testAUID(0x14);
    // Property id for the control point's extra properties. The same constant is used on the
    // control point and in the meta-dictionary entry that names it; the two must agree for
    // pointProperties() to find the set.
    static constexpr std::uint16_t pointPropertiesPid = 0xFFF0;

    // Runs before each test, so every test gets a freshly built document. Parents are added before
    // their children because addObject needs the parent's handle, and a collection needs three
    // things: the reference property, the element storages and an index listing them.
    void SetUp() override {
        AAFTestFile f;
        f.addDefinition(DefinitionSet::dataDefinitions, cls::dataDef, soundID, "DataDef_Sound");
        f.addDefinition(DefinitionSet::operationDefinitions, cls::operationDef, dissolveID, "Audio Dissolve");
        f.addDefinition(DefinitionSet::parameterDefinitions, cls::parameterDef, levelID, "Level");
        f.addDefinition(DefinitionSet::interpolationDefinitions, cls::interpolationDef, linearID, "LinearInterp");
        ModelFileBuilder& b = f.b;
        // Shared by the sequence and its filler, so both should resolve to the same definition
        // object.
        const auto soundRef = AAFTestFile::definitionRef(0x0201, DefinitionSet::dataDefinitions, soundID);

        // Header and identification
        f.headerProperties = {mp::strongRefVector(0x3B06, "IdentificationList"),
                              mp::data(0x3B02, timestamp(2024, 3, 5, 10, 20, 30)), mp::u32(0x3B07, 1),
                              mp::auid(0x3B09, testAUID(0x30))};
        b.addObject(f.header, "IdentificationList{0}", aafClassAUID(cls::identification),
                    {mp::string(0x3C01, "Acme"), mp::string(0x3C02, "Cutter"), mp::string(0x3C04, "1.2"),
                     mp::auid(0x3C05, testAUID(0x31)), mp::data(0x3C06, timestamp(2023, 12, 31, 23, 59, 58)),
                     mp::string(0x3C08, "Linux"), mp::auid(0x3C09, testAUID(0x32))});
        b.addObject(f.header, "IdentificationList{1}", aafClassAUID(cls::filler), {}); // not an Identification
        // The index names both elements, so leaving out the Filler is up to identificationList()
        // and its class check.
        b.addVectorIndex(f.header, "IdentificationList", {0, 1});

        // Essence data in the content storage
        b.addObject(f.content, "EssenceData{0}", aafClassAUID(cls::essenceData), {mp::mobID(0x2701, testMobID(3))});
        // The set key repeats the mob id stored in the element's own property, and that id is also
        // the one of the first source mob.
        b.addSetIndex(f.content, "EssenceData", {{0, keyBytes(testMobID(3))}});
        f.contentProperties = {mp::strongRefSet(0x1902, "EssenceData")};

        // Composition
        const int comp = f.addMob(cls::compositionMob, testMobID(1),
                                  {mp::string(0x4402, "Sequence 1"), mp::auid(0x4408, topLevelUsage),
                                   mp::strongRefVector(0x4403, "Slots"), mp::strongRefVector(0x4406, "Comments")});
        b.addObject(comp, "Comments{0}", aafClassAUID(cls::taggedValue),
                    {mp::string(0x5001, "Note"), mp::indirect(0x5003, stringTypeAUID, mp::utf16z("hello"))});
        b.addObject(comp, "Comments{1}", aafClassAUID(cls::filler), {});
        // Lists the Filler too, so userComments() returns one entry only if it filters by class.
        b.addVectorIndex(comp, "Comments", {0, 1});
        const int slot1 = b.addObject(comp, "Slots{0}", aafClassAUID(cls::timelineMobSlot),
                                      {mp::u32(0x4801, 1), mp::string(0x4802, "A1"), mp::u32(0x4804, 7),
                                       mp::rational(0x4B01, 25, 1), mp::i64(0x4B02, 3), mp::strongRef(0x4803, "Seq")});
        // Has neither a name nor a track number, for the checks that these accessors return
        // nullopt instead of an empty string or zero.
        const int slot2 = b.addObject(comp, "Slots{1}", aafClassAUID(cls::timelineMobSlot),
                                      {mp::u32(0x4801, 2), mp::strongRef(0x4803, "TC")});
        // An event slot without a slot id, which is expected to read as 0. Its segment reference
        // leads to an object that exists but has the wrong class, so segment() must give null.
        const int slot3 = b.addObject(comp, "Slots{2}", aafClassAUID(0x39),
                                      {mp::strongRef(0x4803, "NotASegment")});
        b.addVectorIndex(comp, "Slots", {0, 1, 2});
        b.addObject(slot2, "TC", aafClassAUID(cls::timecode),
                    {mp::i64(0x1501, 90000), mp::u16(0x1502, 25), mp::boolean(0x1503, true), mp::i64(0x0202, 100)});
        b.addObject(slot3, "NotASegment", aafClassAUID(0x31), {});

        // Sequence: Filler, a component without storage, SourceClip, Transition,
        // two OperationGroups, NestedScope, EdgeCode
        const int seq = b.addObject(slot1, "Seq", aafClassAUID(cls::sequence),
                                    {mp::strongRefVector(0x1001, "Components"), soundRef, mp::i64(0x0202, 300)});
        b.addObject(seq, "Components{0}", aafClassAUID(cls::filler), {mp::i64(0x0202, 10), soundRef});
        // Components{1} is never created although the index below lists it. This clip's data
        // definition reference points at an operation definition on purpose, so the lookup finds
        // an object of the wrong class and dataDefinition() returns null. The mob id is that of
        // the master mob, which is added later; the reference is by id, so the order does not
        // matter.
        b.addObject(seq, "Components{2}", aafClassAUID(cls::sourceClip),
                    {mp::i64(0x0202, 50), mp::i64(0x1201, 7), mp::u32(0x1102, 1), mp::mobID(0x1101, testMobID(2)),
                     AAFTestFile::definitionRef(0x0201, DefinitionSet::operationDefinitions, dissolveID)});
        const int transition = b.addObject(seq, "Components{3}", aafClassAUID(cls::transition),
                    {mp::i64(0x0202, 5), mp::strongRef(0x1801, "OG")});
        // The main operation group: it carries an operation, a vector of inputs, a set of
        // parameters and a rendering, so each accessor has something to return.
        const int og = b.addObject(seq, "Components{4}", aafClassAUID(cls::operationGroup),
                                   {AAFTestFile::definitionRef(0x0B01, DefinitionSet::operationDefinitions, dissolveID),
                                    mp::strongRefVector(0x0B02, "Inputs"), mp::strongRefSet(0x0B03, "Params"),
                                    mp::strongRef(0x0B05, "Render")});
        // Inputs are declared here as a set, while the group above declares them as a vector under
        // the same property id.
        b.addObject(seq, "Components{5}", aafClassAUID(cls::operationGroup), {mp::strongRefSet(0x0B02, "Inputs")});
        const int ns = b.addObject(seq, "Components{6}", aafClassAUID(cls::nestedScope),
                                   {mp::strongRefVector(0x0C01, "Slots")});
        b.addObject(seq, "Components{7}", aafClassAUID(cls::edgeCode), {mp::data(0x0404, {1, 2, 3, 4, 5, 6, 7, 8})});
        // Eight positions are listed but only seven storages exist. components() is expected to
        // return seven entries, while indexedComponents() keeps the stored positions 0, 2, 3 and
        // so on.
        b.addVectorIndex(seq, "Components", {0, 1, 2, 3, 4, 5, 6, 7});
        b.addObject(transition, "OG", aafClassAUID(cls::operationGroup), {});

        b.addObject(og, "Inputs{0}", aafClassAUID(cls::filler), {});
        b.addObject(og, "Inputs{1}", aafClassAUID(cls::controlPoint), {}); // not a Segment
        b.addObject(og, "Inputs{2}", aafClassAUID(cls::sourceClip), {});
        b.addVectorIndex(og, "Inputs", {0, 1, 2});
        // The payload is two little-endian 32-bit numbers, 1 and 2, read with the rational type
        // tag.
        b.addObject(og, "Params{0}", aafClassAUID(cls::constantValue),
                    {mp::auid(0x4C01, levelID), mp::indirect(0x4D01, rationalType, {1, 0, 0, 0, 2, 0, 0, 0})});
        const int vv = b.addObject(og, "Params{1}", aafClassAUID(cls::varyingValue),
                                   {AAFTestFile::definitionRef(0x4E01, DefinitionSet::interpolationDefinitions, linearID),
                                    mp::strongRefVector(0x4E02, "Points")});
        // Parameters form a set, so each member needs a unique key. The tests expect the constant
        // value first and the varying value second, in the order given here.
        b.addSetIndex(og, "Params", {{0, keyBytes(testAUID(0x40))}, {1, keyBytes(testAUID(0x41))}});
        b.addObject(og, "Render", aafClassAUID(cls::sourceClip), {});
        // The control point holds its value directly, plus a set under the property id that has no
        // fixed name and is explained by the meta-dictionary below.
        const int cp = b.addObject(vv, "Points{0}", aafClassAUID(cls::controlPoint),
                                   {mp::indirect(0x1A02, uint32Type, le32(9)),
                                    mp::strongRefSet(pointPropertiesPid, "PointProps")});
        b.addObject(vv, "Points{1}", aafClassAUID(cls::filler), {});
        b.addVectorIndex(vv, "Points", {0, 1});
        // A tagged value brings its own name, whereas the constant value after it is named through
        // the definition of levelID. Both forms must end up in the same list of name and value
        // pairs.
        b.addObject(cp, "PointProps{0}", aafClassAUID(cls::taggedValue),
                    {mp::string(0x5001, "PP_IN_TANGENT_POS_U"), mp::indirect(0x5003, uint32Type, le32(4))});
        b.addObject(cp, "PointProps{1}", aafClassAUID(cls::constantValue),
                    {mp::auid(0x4C01, levelID), mp::indirect(0x4D01, uint32Type, le32(5))});
        b.addObject(cp, "PointProps{2}", aafClassAUID(cls::constantValue),    // unnamed parameter: skipped
                    {mp::auid(0x4C01, unnamedParamID), mp::indirect(0x4D01, uint32Type, le32(6))});
        b.addObject(cp, "PointProps{3}", aafClassAUID(cls::taggedValue), {}); // no name: skipped
        b.addObject(cp, "PointProps{4}", aafClassAUID(cls::filler), {});      // other class: skipped
        // All five members are indexed, including the three that must be skipped, so the expected
        // size of two comes from the accessor's rules and not from a short index.
        b.addSetIndex(cp, "PointProps", {{0, keyBytes(testAUID(0x50))}, {1, keyBytes(testAUID(0x51))},
                                         {2, keyBytes(testAUID(0x52))}, {3, keyBytes(testAUID(0x53))},
                                         {4, keyBytes(testAUID(0x54))}});
        b.addObject(ns, "Slots{0}", aafClassAUID(cls::filler), {});
        b.addVectorIndex(ns, "Slots", {0});

        // Master and source mobs, descriptors and locators
        f.addMob(cls::masterMob, testMobID(2), {mp::string(0x4402, "dialog")});
        const int src = f.addMob(cls::sourceMob, testMobID(3), {mp::strongRef(0x4701, "Desc")});
        // A fully filled descriptor: 96000 samples at 48000 per second is two seconds of
        // two-channel, 24-bit sound.
        const int desc = b.addObject(src, "Desc", aafClassAUID(cls::pcmDescriptor),
                                     {mp::u32(0x3D07, 2), mp::u32(0x3D01, 24), mp::rational(0x3001, 48000, 1),
                                      mp::i64(0x3002, 96000), mp::strongRefVector(0x2F01, "Locator")});
        b.addObject(desc, "Locator{0}", aafClassAUID(cls::networkLocator), {mp::string(0x4001, "file:///a.wav")});
        b.addVectorIndex(desc, "Locator", {0});
        const int src2 = f.addMob(cls::sourceMob, testMobID(4), {mp::strongRef(0x4701, "Desc")});
        // Holds a picture descriptor, a sound descriptor and a locator. Only the first two count
        // as descriptors, so fileDescriptors() should return two entries.
        const int multi = b.addObject(src2, "Desc", aafClassAUID(cls::multipleDescriptor),
                                      {mp::strongRefVector(0x3F01, "Descs")});
        b.addObject(multi, "Descs{0}", aafClassAUID(cls::cdciDescriptor),
                    {mp::auid(0x3201, testAUID(0x60)), mp::u32(0x3202, 1080), mp::u32(0x3203, 1920),
                     mp::rational(0x320E, 16, 9)});
        // Left without properties to show what the accessors return when nothing is stored:
        // nullopt for the channels and 0 for the length.
        b.addObject(multi, "Descs{1}", aafClassAUID(cls::soundDescriptor), {});
        b.addObject(multi, "Descs{2}", aafClassAUID(cls::networkLocator), {}); // not a descriptor
        b.addVectorIndex(multi, "Descs", {0, 1, 2});
        // a source mob whose description is a locator
        const int src3 = f.addMob(cls::sourceMob, testMobID(5), {mp::strongRef(0x4701, "Desc")});
        b.addObject(src3, "Desc", aafClassAUID(cls::networkLocator), {});
        // a composition whose usage code is an unknown extensible-enumeration value
        f.addMob(cls::compositionMob, testMobID(6), {mp::auid(0x4408, testAUID(0x70))});

        // Meta-dictionary naming the control points' extra property
        const int meta = b.addBareStorage(ModelFileBuilder::root, "MetaDictionary-1", testAUID(0x01));
        b.setProperties(meta, {mp::strongRefSet(0x0003, "ClassDefinitions")});
        const int classDef = b.addObject(meta, "ClassDefinitions{0}", testAUID(0x02),
                                         {mp::auid(0x0005, testAUID(0x80)), mp::string(0x0006, "ControlPoint"),
                                          mp::strongRefSet(0x0009, "Properties")});
        b.addSetIndex(meta, "ClassDefinitions", {{0, keyBytes(testAUID(0x80))}});
        // Ties the name ControlPointPointProperties to pointPropertiesPid through the property id
        // stored at 0x000D. Without this entry the file would hold the set under a bare number
        // with no name attached.
        b.addObject(classDef, "Properties{0}", testAUID(0x03),
                    {mp::auid(0x0005, testAUID(0x81)), mp::string(0x0006, "ControlPointPointProperties"),
                     mp::weakRef(0x000B, 0, 0x0005, testAUID(0x82)), mp::u16(0x000D, pointPropertiesPid)});
        b.addSetIndex(classDef, "Properties", {{0, keyBytes(testAUID(0x81))}});

        // Must come last: whatever is added to the builder afterwards would not be in the opened
        // document.
        opened_ = f.open();
    }

    AAFDocument& doc() { return opened_.doc(); }
    // Fetches an object by path and casts it to the wanted class. EXPECT_NE records a failure with
    // the path but does not stop the test, so a null still reaches the caller; an ASSERT_NE there
    // ends the test before the pointer is used.
    template <class T>
    T* at(const std::string& path) {
        T* object = aafCast<T>(doc().object(path));
        EXPECT_NE(object, nullptr) << path;
        return object;
    }

    static std::string compPath() { return mobPath(0); }

    // Keeps the document open for the whole test. The pointers the accessors hand out refer to
    // objects of this document and must not be used after it is gone.
    OpenedDocument opened_;
};

TEST_F(AAFClassesTest, HeaderContentAndIdentification) {
    AAFRootObject* root = at<AAFRootObject>("/");
    ASSERT_NE(root, nullptr);
    AAFHeader* header = root->header();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->lastModified(), utc(2024, 3, 5, 10, 20, 30));
    EXPECT_EQ(header->objectModelVersion(), 1);
    EXPECT_EQ(header->operationalPattern(), testAUID(0x30));
    ASSERT_NE(header->dictionary(), nullptr);
    ContentStorage* content = header->content();
    ASSERT_NE(content, nullptr);
    // One for each addMob call in SetUp: two compositions, one master and three source mobs.
    EXPECT_EQ(content->mobs().size(), 6u);
    EXPECT_EQ(&content->mobs(), &content->mobs()); // built once, kept
    ASSERT_EQ(content->essenceData().size(), 1u);
    EXPECT_EQ(content->essenceData()[0]->storagePath(), "/Header-2/Content/EssenceData{0}");

    const auto ids = header->identificationList();
    // Two entries are stored, and the Filler among them is dropped.
    ASSERT_EQ(ids.size(), 1u);
    Identification* id = ids[0];
    EXPECT_EQ(id->companyName(), "Acme");
    EXPECT_EQ(id->productName(), "Cutter");
    EXPECT_EQ(id->productVersionString(), "1.2");
    EXPECT_EQ(id->productID(), testAUID(0x31));
    EXPECT_EQ(id->date(), utc(2023, 12, 31, 23, 59, 58));
    EXPECT_EQ(id->platform(), "Linux");
    EXPECT_EQ(id->generationAUID(), testAUID(0x32));
}

TEST_F(AAFClassesTest, MobsAndSlots) {
    auto* comp = at<CompositionMob>(compPath());
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->mobID(), testMobID(1));
    EXPECT_EQ(comp->name(), "Sequence 1");
    // Three outcomes of usageCode() are covered here: a known code gives its name, an unknown one
    // falls back to the text of its AUID, and a mob without the property gives nullopt.
    EXPECT_EQ(comp->usageCode(), "Usage_TopLevel");
    EXPECT_FALSE(comp->slotsIndexUnreadable);
    const auto comments = comp->userComments();
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0]->name(), "Note");
    EXPECT_EQ(comments[0]->value(), AAFValue(AAFValue::Utf16String{"hello"}));
    EXPECT_EQ(at<CompositionMob>(mobPath(5))->usageCode(), testAUID(0x70).description());
    EXPECT_EQ(at<Mob>(mobPath(1))->usageCode(), std::nullopt);

    const auto slots = comp->slots();
    ASSERT_EQ(slots.size(), 3u);
    auto* tl = aafCast<TimelineMobSlot>(slots[0]);
    ASSERT_NE(tl, nullptr);
    EXPECT_EQ(tl->slotID(), 1u);
    EXPECT_EQ(tl->slotName(), "A1");
    EXPECT_EQ(tl->physicalTrackNumber(), 7u);
    EXPECT_EQ(tl->editRate(), (AAFRational{25, 1}));
    EXPECT_EQ(tl->origin(), 3);
    ASSERT_NE(tl->segment(), nullptr);
    EXPECT_EQ(tl->segment()->classKind(), AAFClassKind::sequence);
    EXPECT_EQ(slots[1]->physicalTrackNumber(), std::nullopt);
    EXPECT_EQ(slots[1]->slotName(), std::nullopt);
    EXPECT_EQ(slots[2]->classKind(), AAFClassKind::eventMobSlot);
    // A missing slot id reads as 0, while a missing name or track number on the slot before reads
    // as nullopt. Callers therefore cannot tell an absent id from a stored 0.
    EXPECT_EQ(slots[2]->slotID(), 0u);
    EXPECT_EQ(slots[2]->segment(), nullptr); // a Locator is no Segment

    auto* tc = aafCast<Timecode>(slots[1]->segment());
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->start(), 90000);
    EXPECT_EQ(tc->fps(), 25);
    EXPECT_TRUE(tc->drop());
    EXPECT_EQ(tc->length(), 100);

    auto* master = at<MasterMob>(mobPath(1));
    EXPECT_EQ(master->name(), "dialog");
    EXPECT_TRUE(master->slots().empty());
    auto* source = at<SourceMob>(mobPath(2));
    ASSERT_NE(source->essenceDescription(), nullptr);
    EXPECT_EQ(source->essenceDescription()->classKind(), AAFClassKind::pcmDescriptor);
    // This mob's description reference resolves to a locator, so the accessor's class check has to
    // reject it.
    EXPECT_EQ(at<SourceMob>(mobPath(4))->essenceDescription(), nullptr);
}

TEST_F(AAFClassesTest, SequenceAndComponents) {
    auto* seq = at<Sequence>(compPath() + "/Slots{0}/Seq");
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->length(), 300);
    ASSERT_NE(seq->dataDefinition(), nullptr);
    EXPECT_EQ(seq->dataDefinition()->bareName(), "Sound");

    // The result has no gaps, so its indexes run behind the stored positions after the missing
    // element: components[2] is Components{3} and components[3] is Components{4}.
    const auto components = seq->components();
    std::vector<AAFClassKind> kinds;
    for (Component* c : components) kinds.push_back(c->classKind());
    EXPECT_EQ(kinds, (std::vector<AAFClassKind>{AAFClassKind::filler, AAFClassKind::sourceClip,
                                                AAFClassKind::transition, AAFClassKind::operationGroup,
                                                AAFClassKind::operationGroup, AAFClassKind::nestedScope,
                                                AAFClassKind::edgeCode}));
    const auto indexed = seq->indexedComponents();
    ASSERT_GE(indexed.size(), 2u);
    EXPECT_EQ(indexed[0].first, 0u);
    EXPECT_EQ(indexed[1].first, 2u); // position 1 has no storage

    auto* clip = aafCast<SourceClip>(components[1]);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->length(), 50);
    EXPECT_EQ(clip->startTime(), 7);
    EXPECT_EQ(clip->sourceMobSlotID(), 1u);
    ASSERT_NE(clip->sourceMob(), nullptr);
    // The clip stores only a mob id, so reaching the name proves that the id was resolved to the
    // mob in the content storage.
    EXPECT_EQ(clip->sourceMob()->name(), "dialog");
    EXPECT_EQ(clip->dataDefinition(), nullptr); // resolves to an OperationDef
    EXPECT_EQ(aafCast<Filler>(components[0])->length(), 10);
    // Compares pointers, not contents: two references to one definition must lead to the same
    // object.
    EXPECT_EQ(components[0]->dataDefinition(), seq->dataDefinition());

    auto* transition = aafCast<Transition>(components[2]);
    ASSERT_NE(transition, nullptr);
    EXPECT_EQ(transition->length(), 5);
    ASSERT_NE(transition->operationGroup(), nullptr);
    EXPECT_EQ(transition->operationGroup()->storagePath(), compPath() + "/Slots{0}/Seq/Components{3}/OG");

    auto* og = aafCast<OperationGroup>(components[3]);
    ASSERT_NE(og, nullptr);
    ASSERT_NE(og->operation(), nullptr);
    EXPECT_EQ(og->operation()->name(), "Audio Dissolve");
    const auto inputs = og->indexedInputSegments();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].first, 0u);
    EXPECT_EQ(inputs[1].first, 2u); // the ControlPoint is filtered out, positions keep counting
    EXPECT_EQ(og->inputSegments().size(), 2u);
    // The order of the set index decides which parameter comes first, and the check on params[0]
    // depends on it.
    const auto params = og->parameters(); // stored as a set
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0]->classKind(), AAFClassKind::constantValue);
    ASSERT_NE(og->rendering(), nullptr);
    EXPECT_EQ(og->rendering()->classKind(), AAFClassKind::sourceClip);
    // input segments stored as a set are not read
    EXPECT_TRUE(aafCast<OperationGroup>(components[4])->inputSegments().empty());

    auto* ns = aafCast<NestedScope>(components[5]);
    ASSERT_NE(ns, nullptr);
    EXPECT_EQ(ns->slots().size(), 1u);
    EXPECT_EQ(ns->indexedSlots().at(0).first, 0u);
    auto* edge = aafCast<EdgeCode>(components[6]);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->header(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(AAFClassesTest, ParametersAndControlPoints) {
    auto* og = at<OperationGroup>(compPath() + "/Slots{0}/Seq/Components{4}");
    ASSERT_NE(og, nullptr);
    const auto params = og->parameters();
    ASSERT_EQ(params.size(), 2u);
    auto* varying = aafCast<VaryingValue>(params[1]);
    ASSERT_NE(varying, nullptr);
    ASSERT_NE(varying->interpolation(), nullptr);
    EXPECT_EQ(varying->interpolation()->name(), "LinearInterp");
    const auto points = varying->pointList();
    ASSERT_EQ(points.size(), 1u);
    // The bytes 9, 0, 0, 0 decode as an unsigned 32-bit value because of the type tag stored with
    // them.
    EXPECT_EQ(points[0]->value(), AAFValue(AAFValue::UInt32{9}));
    const auto props = points[0]->pointProperties();
    // Of the five stored members, the unnamed parameter, the tagged value without a name and the
    // Filler are left out. The remaining two keep their index order.
    ASSERT_EQ(props.size(), 2u);
    EXPECT_EQ(props[0].first, "PP_IN_TANGENT_POS_U");
    EXPECT_EQ(props[0].second, AAFValue(AAFValue::UInt32{4}));
    EXPECT_EQ(props[1].first, "Level");
    EXPECT_EQ(props[1].second, AAFValue(AAFValue::UInt32{5}));
    // The same name that the second point property received, this time asked for directly by id.
    EXPECT_EQ(doc().parameterDefinitionName(levelID), "Level");
}

TEST_F(AAFClassesTest, DescriptorsAndLocators) {
    auto* pcm = at<PCMDescriptor>(mobPath(2) + "/Desc");
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->channels(), 2u);
    EXPECT_EQ(pcm->quantizationBits(), 24u);
    EXPECT_EQ(pcm->sampleRate(), (AAFRational{48000, 1}));
    EXPECT_EQ(pcm->length(), 96000);
    const auto locators = pcm->locators();
    ASSERT_EQ(locators.size(), 1u);
    EXPECT_EQ(locators[0]->urlString(), "file:///a.wav");

    auto* multi = at<MultipleDescriptor>(mobPath(3) + "/Desc");
    ASSERT_NE(multi, nullptr);
    const auto subs = multi->fileDescriptors();
    ASSERT_EQ(subs.size(), 2u);
    // Stored as a CDCI descriptor but cast to its ancestor, which works because aafCast accepts
    // derived classes and the picture accessors belong to the base.
    auto* picture = aafCast<DigitalImageDescriptor>(subs[0]);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->compression(), testAUID(0x60));
    EXPECT_EQ(picture->storedHeight(), 1080);
    EXPECT_EQ(picture->storedWidth(), 1920);
    EXPECT_EQ(picture->imageAspectRatio(), (AAFRational{16, 9}));
    auto* sound = aafCast<SoundDescriptor>(subs[1]);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->channels(), std::nullopt);
    // An absent length is reported as 0, unlike the absent channel count, which stays nullopt.
    EXPECT_EQ(sound->length(), 0);
    EXPECT_TRUE(sound->locators().empty());
}

TEST(AAFClassesNamesTest, BareName) {
    struct Row {
        const char* name;
        const char* bare;
    };
    // At most one leading prefix is removed, whichever of the two it is. DataDef_ContainerDef_X
    // therefore becomes ContainerDef_X and not X, and a name without a prefix, or an empty one,
    // comes back unchanged.
    const std::vector<Row> rows = {
        {"DataDef_Sound", "Sound"},
        {"Sound", "Sound"},
        {"ContainerDef_AAF", "AAF"},
        {"DataDef_ContainerDef_X", "ContainerDef_X"}, // one prefix only
        {"ContainerDef_DataDef_X", "DataDef_X"},
        {"", ""},
    };
    for (const Row& row : rows) {
        // A new builder for each row keeps the files independent. The single object hangs directly
        // below the root, so its path is /D and no header or dictionary is needed.
        ModelFileBuilder b;
        b.setRootProperties({});
        b.addObject(ModelFileBuilder::root, "D", aafClassAUID(cls::dataDef), {mp::string(0x1B02, row.name)});
        OpenedDocument opened = openBytes(b.build());
        // The cast goes to the base class, since bareName() is called through DefinitionObject and
        // not through the stored data definition class.
        auto* def = aafCast<DefinitionObject>(opened.doc().object("/D"));
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->bareName(), row.bare) << row.name;
    }
}

} // namespace
} // namespace keelson
