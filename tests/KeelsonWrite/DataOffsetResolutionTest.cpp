/*
 * Tests how a descriptor's properties are prepared for embedded essence, based on a model of the
 * file's MetaDictionary. Three layers build on each other: descriptorClassChain follows parent
 * links up to InterchangeObject, resolveDataOffset looks for the one DataOffset definition owned
 * by a class in that chain, and reconcileEmbeddedDescriptor drops the Locator vector and the
 * proven DataOffset or refuses the descriptor. Most tests start from baseModel and change one
 * thing, so that a failure has a single cause. Messages are compared word for word, which makes
 * their wording part of what is tested.
 */
#include "KeelsonWrite/DataOffsetResolution.h"
#include "KeelsonWrite/EmbedPlanFailure.h"
#include "KeelsonWrite/SourceStructureFailure.h"

#include "tests/KeelsonWrite/CFBWriteTestSupport.h"
#include "tests/KeelsonWrite/SubsetSourceBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using keelsonwrite::DataOffsetResolution;
using keelsonwrite::EmbedPlanFailure;
using keelsonwrite::MetaDictModel;
using keelsonwrite::MetaDictPropertyDef;
using keelsonwrite::RawProperty;
using keelsonwrite::SourceStructureFailure;
using keelsonwrite::StoredAUID;
using keelsonwrite::dataOffsetAUID;
using keelsonwrite::interchangeObjectAUID;
using namespace subsetsourcetest;

namespace {

// Fills all bytes with one value so that the identifier is easy to spot in messages:
// offsetAuid(0x77) prints as 32 sevens.
StoredAUID offsetAuid(std::uint8_t n)
{
    StoredAUID id{};
    id.fill(n);
    return id;
}

const StoredAUID io = interchangeObjectAUID;
const StoredAUID descriptorClass = offsetAuid(0xD1); // WAVEDescriptor-like leaf
const StoredAUID fileDescriptor = offsetAuid(0xF1);
const StoredAUID unrelatedClass = offsetAuid(0x0C);

// IO <- File <- D1, and an unrelated class hanging off IO.
MetaDictModel baseModel()
{
    MetaDictModel m;
    // InterchangeObject is its own parent, which marks it as the root. A chain from
    // descriptorClass therefore runs through fileDescriptor to io, while unrelatedClass reaches io
    // without passing either.
    m.parentByClass = {{io, io}, {fileDescriptor, io}, {descriptorClass, fileDescriptor}, {unrelatedClass, io}};
    // unrelatedClass is left without a name on purpose of the messages below: a class with no name
    // is printed as its hexadecimal identifier.
    m.nameByClass = {{io, "InterchangeObject"}, {fileDescriptor, "FileDescriptor"}, {descriptorClass, "WAVEDescriptor"}};
    m.pathByClass = {{io, "/M/C{0}"}, {fileDescriptor, "/M/C{1}"}, {descriptorClass, "/M/C{2}"}, {unrelatedClass, "/M/C{3}"}};
    return m;
}

MetaDictPropertyDef dataOffset(std::uint16_t pid, const StoredAUID& owner, const std::string& path)
{
    return {pid, dataOffsetAUID, owner, "DataOffset", path};
}

// Returns the message of a malformed-source failure, or "(accepted)" when nothing was thrown, so a
// wrongly accepted input shows up as a plain text mismatch. Exceptions of other types pass through
// and fail the test.
std::string malformedText(const std::function<void()>& run)
{
    try {
        run();
    } catch (const SourceStructureFailure& e) {
        EXPECT_EQ(e.kind(), SourceStructureFailure::Kind::malformed);
        return e.text();
    }
    return "(accepted)";
}

TEST(DataOffsetResolution, ClassChainsEndOnlyAtInterchangeObject)
{
    MetaDictModel m = baseModel();
    // The chain includes both ends, starting class first. Starting at the root gives a chain of
    // one.
    EXPECT_EQ(keelsonwrite::descriptorClassChain(descriptorClass, m.parentByClass, m.nameByClass),
              (std::vector<StoredAUID>{descriptorClass, fileDescriptor, io}));
    EXPECT_EQ(keelsonwrite::descriptorClassChain(io, m.parentByClass, m.nameByClass), std::vector<StoredAUID>{io});

    const std::string ioHex = keelsonwrite::identifierHex(io);
    struct Case {
        const char* name;
        std::function<void(MetaDictModel&)> mutate;
        StoredAUID start;
        std::string text;
    };
    // Four ways for a chain to go wrong: a start class that is not in the map, a self-parented
    // class other than the root, a loop (D1 to F1 and back to D1), and a parent that has no entry
    // of its own.
    const std::vector<Case> cases = {
        {"undefined", [](MetaDictModel&) {}, offsetAuid(0x77),
         "class 77777777777777777777777777777777 is not defined in the MetaDictionary (no member ClassDefinition); its "
         "ancestry cannot be established"},
        {"self-parented leaf", [](MetaDictModel& m) { m.parentByClass[descriptorClass] = descriptorClass; },
         descriptorClass,
         "class chain of WAVEDescriptor ends at self-parented WAVEDescriptor (d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1), which is "
         "not InterchangeObject (" + ioHex + "); only the InterchangeObject root may terminate a descriptor class chain "
         "(MS-01 \u00a76.1, \u00a727.2)"},
        {"cycle", [](MetaDictModel& m) { m.parentByClass[fileDescriptor] = descriptorClass; }, descriptorClass,
         "class chain of WAVEDescriptor contains a non-root cycle at WAVEDescriptor"},
        {"missing parent", [](MetaDictModel& m) { m.parentByClass[fileDescriptor] = offsetAuid(0x99); }, descriptorClass,
         "ParentClass of FileDescriptor refers to 99999999999999999999999999999999, which is not defined in the "
         "MetaDictionary (missing parent)"},
    };
    for (const Case& c : cases) {
        // A fresh model for each case keeps one mutation from leaking into the next.
        MetaDictModel model = baseModel();
        c.mutate(model);
        EXPECT_EQ(malformedText([&] { keelsonwrite::descriptorClassChain(c.start, model.parentByClass, model.nameByClass); }),
                  c.text)
            << c.name;
    }
}

TEST(DataOffsetResolution, ChainDepthLimitIsSixtyFourClasses)
{
    // Classes 1..n, each the parent of the one before; class n's parent is IO.
    const auto ladder = [](int n) {
        std::map<StoredAUID, StoredAUID> parents{{io, io}};
        for (int i = 1; i <= n; ++i) {
            StoredAUID id{};
            id[0] = static_cast<std::uint8_t>(i);
            StoredAUID parent{};
            parent[0] = static_cast<std::uint8_t>(i + 1);
            // The last class gets io as its parent in place of the number after it, so the ladder
            // ends at a valid root.
            parents[id] = i == n ? io : parent;
        }
        return parents;
    };
    StoredAUID first{};
    first[0] = 1;
    // The root counts toward the limit: 63 classes plus io make 64 and pass, 64 plus io make 65
    // and fail. The name map is empty, so the message falls back to the hexadecimal identifier.
    EXPECT_EQ(keelsonwrite::descriptorClassChain(first, ladder(63), {}).size(), 64u);
    EXPECT_EQ(malformedText([&] { keelsonwrite::descriptorClassChain(first, ladder(64), {}); }),
              "class chain of " + keelsonwrite::identifierHex(first) + " exceeds depth 64 without reaching a root");
}

TEST(DataOffsetResolution, ResolvesTheOneApplicableDefinition)
{
    MetaDictModel m = baseModel();
    const auto resolve = [&](const std::vector<MetaDictPropertyDef>& defs, const StoredAUID& cls = descriptorClass) {
        return keelsonwrite::resolveDataOffset(defs, cls, m.parentByClass, m.nameByClass);
    };
    // No definition: absent, without building the chain of an undefined class.
    EXPECT_EQ(resolve({}, offsetAuid(0x77)), DataOffsetResolution::absent());
    // Owned outside the chain: absent.
    EXPECT_EQ(resolve({dataOffset(0x8001, unrelatedClass, "/M/C{3}/P{1}")}), DataOffsetResolution::absent());
    // 0x8000 is the lowest pid of the extension range and is accepted; 0x7FFF, used further down,
    // is one below it and is refused.
    const auto def = dataOffset(0x8000, fileDescriptor, "/M/C{1}/P{1}");
    EXPECT_EQ(resolve({def}), DataOffsetResolution::proven(def));

    // Both owners are in the chain of descriptorClass. The definition nearer to the leaf does not
    // override the other; two applicable definitions are an error.
    EXPECT_EQ(malformedText([&] { resolve({def, dataOffset(0x8002, io, "/M/C{0}/P{4}")}); }),
              "DataOffset is defined 2 times in the class chain of WAVEDescriptor: /M/C{1}/P{1} (class FileDescriptor, "
              "pid 0x8000), /M/C{0}/P{4} (class InterchangeObject, pid 0x8002)");
    // Gain belongs to a class outside the chain and still collides, because pids have to be unique
    // in the whole file and not just among the classes of one descriptor.
    EXPECT_EQ(malformedText([&] { resolve({def, {0x8000, offsetAuid(0x55), unrelatedClass, "Gain", "/M/C{3}/P{2}"}}); }),
              "DataOffset definition /M/C{1}/P{1} (class FileDescriptor) pid 0x8000 collides with /M/C{3}/P{2} (class "
              "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c, property 'Gain'); MS-02 \u00a71.2.1.3.4: property ids are locally unique "
              "within the file");
    try {
        // This refusal has its own exception type, which carries the definition so that a caller
        // can report it.
        resolve({dataOffset(0x7FFF, fileDescriptor, "/M/C{1}/P{1}")});
        ADD_FAILURE() << "predefined-range pid accepted";
    } catch (const keelsonwrite::DataOffsetPolicyFailure& e) {
        EXPECT_EQ(e.definition().pid, 0x7FFF);
    }
}

// Runs the reconciliation against a minimal source file that holds just a /Header storage. The
// definitions come from the model each test passes in, not from that file.
class ReconcileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = dir_.file("source.aaf");
        SourceBuilder().storage("/Header").write(file_);
        source_.emplace(file_);
    }

    keelsonwrite::ReconciledDescriptor reconcile(const std::vector<RawProperty>& properties, MetaDictModel model)
    {
        // A filled cache stands for a MetaDictionary that was already read, so the given model is
        // used as it is. The last test passes an empty cache to cover the reading itself.
        std::optional<MetaDictModel> cache = std::move(model);
        return keelsonwrite::reconcileEmbeddedDescriptor(properties, descriptorClass, "mob1", "/H/C/Mobs{1}/D", cache,
                                                         *source_, *source_->cf.entry("/"));
    }

    // Members are destroyed in reverse order, so source_ goes away before dir_ removes the folder
    // that contains its file.
    cfbwritetest::TempDir dir_;
    std::filesystem::path file_;
    std::optional<keelsonwrite::SubsetSource> source_;
};

// The vector form 0x32 is what makes this property droppable, and its value is the UTF-16 name
// that is later reported in droppedCollectionNames.
const RawProperty locator{0x2F01, 0x32, keelsonwrite::encodeUTF16String("Locator-1")};
const RawProperty sampleRate{0x3D03, 0x82, {0x80, 0xBB, 0, 0, 1, 0, 0, 0}};

TEST_F(ReconcileTest, DropsLocatorVectorAndProvenDataOffset)
{
    MetaDictModel m = baseModel();
    m.propertyDefs = {dataOffset(0x8003, fileDescriptor, "/M/C{1}/P{1}")};
    // The pid matches the definition in the model, and that link is what proves the property to be
    // a DataOffset; 0x8003 has no fixed meaning of its own.
    const RawProperty offset{0x8003, 0x82, {0, 0, 0, 0, 0, 0, 0, 0}};
    const auto result = reconcile({sampleRate, locator, offset}, m);
    EXPECT_EQ(result.properties, std::vector<RawProperty>{sampleRate});
    EXPECT_EQ(result.droppedCollectionNames, std::vector<std::string>{"Locator-1"});
    EXPECT_TRUE(result.dataOffsetDropped);
    // The count is taken before anything is dropped: sampleRate, locator and offset make 3,
    // although one property remains.
    EXPECT_EQ(result.priorPropertyCount, 3);

    // Locator in another form passes through; nothing to drop gives back every property.
    const RawProperty locatorObject{0x2F01, 0x22, keelsonwrite::encodeUTF16String("L")};
    const auto kept = reconcile({sampleRate, locatorObject}, m);
    EXPECT_EQ(kept.properties, (std::vector<RawProperty>{sampleRate, locatorObject}));
    EXPECT_FALSE(kept.dataOffsetDropped);
    EXPECT_EQ(kept.priorPropertyCount, 2);
}

TEST_F(ReconcileTest, RefusesExtensionPropertiesItCannotAccountFor)
{
    const RawProperty ext{0x8005, 0x82, {1}};
    // No DataOffset definitions at all: the class chain is never built, yet the Locator
    // is dropped and extension pids are still refused.
    MetaDictModel undefinedClass;
    // parentByClass stays empty, so building the chain would fail with a malformed-source error.
    // Getting notEmbeddable below shows that it was not attempted.
    undefinedClass.propertyDefs = {{0x8005, offsetAuid(0xE5), io, "Colour", "/M/C{0}/P{5}"}};
    try {
        reconcile({locator, ext}, undefinedClass);
        ADD_FAILURE() << "accepted";
    } catch (const EmbedPlanFailure& e) {
        EXPECT_EQ(e.kind(), EmbedPlanFailure::Kind::notEmbeddable);
        EXPECT_EQ(e.mobIDHex(), "mob1");
        EXPECT_EQ(e.reason(), "descriptor carries extension property 'Colour' e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5 (pid 0x8005) "
                              "that the writer cannot reconcile for embedded essence");
    }

    MetaDictModel m = baseModel();
    // The base model has no property definitions, so nothing explains pid 0x8005. An extension
    // property without a definition is a fault of the source, reported as malformed and not as
    // notEmbeddable.
    EXPECT_EQ(malformedText([&] { reconcile({ext}, m); }),
              "descriptor /H/C/Mobs{1}/D carries extension pid 0x8005 with no PropertyDefinition in the MetaDictionary");
    // Two definitions for one pid are refused even though one of them belongs to a class outside
    // the descriptor's chain; the lookup does not choose between them.
    m.propertyDefs = {{0x8005, offsetAuid(0xE5), io, "A", "/M/C{0}/P{5}"}, {0x8005, offsetAuid(0xE6), unrelatedClass, "B", "/M/C{3}/P{5}"}};
    EXPECT_EQ(malformedText([&] { reconcile({ext}, m); }),
              "extension pid 0x8005 on /H/C/Mobs{1}/D has 2 PropertyDefinitions: /M/C{0}/P{5} (class InterchangeObject), "
              "/M/C{3}/P{5} (class 0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c)");

    // A DataOffset that belongs to another class, carried by this descriptor.
    m.propertyDefs = {dataOffset(0x8007, unrelatedClass, "/M/C{3}/P{7}")};
    // For this descriptor class the DataOffset resolves to absent, so there is no ground to drop
    // the property. As the descriptor does carry the pid, it is refused and not copied.
    EXPECT_EQ(malformedText([&] { reconcile({RawProperty{0x8007, 0x82, {0}}}, m); }),
              "DataOffset definition /M/C{3}/P{7} (class 0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c) claims pid 0x8007 carried by "
              "/H/C/Mobs{1}/D but does not apply to descriptor class WAVEDescriptor");

    // A proven DataOffset in the predefined range.
    m.propertyDefs = {dataOffset(0x7FFF, fileDescriptor, "/M/C{1}/P{1}")};
    try {
        // The descriptor holds no property with pid 0x7FFF; the definition alone is enough to
        // refuse. What resolveDataOffset reports as DataOffsetPolicyFailure reaches the caller as
        // EmbedPlanFailure here.
        reconcile({sampleRate}, m);
        ADD_FAILURE() << "accepted";
    } catch (const EmbedPlanFailure& e) {
        EXPECT_EQ(e.reason(), "DataOffset definition /M/C{1}/P{1} assigns pid 0x7fff below the extension range (0x8000); "
                              "reconciling a predefined-range DataOffset is unsupported, so the export refuses rather "
                              "than publish or delete on unproven authority");
    }
}

TEST_F(ReconcileTest, ReadsTheMetaDictionaryOnceIntoTheCache)
{
    // The source has no MetaDictionary: the cache fills with the empty model.
    std::optional<MetaDictModel> cache;
    const auto result = keelsonwrite::reconcileEmbeddedDescriptor({sampleRate, locator}, descriptorClass, "m", "/D", cache,
                                                                   *source_, *source_->cf.entry("/"));
    // The cache must be filled even when there was nothing to find, since an empty optional means
    // "not read yet" and an empty model means "read, no definitions".
    ASSERT_TRUE(cache);
    EXPECT_EQ(*cache, MetaDictModel{});
    // The Locator vector is dropped without help from the model, as it is recognised by its fixed
    // pid and form.
    EXPECT_EQ(result.properties, std::vector<RawProperty>{sampleRate});
}

} // namespace
