/*
 * Checks how the class and property definitions of an AAF file are read into a MetaDictModel, and
 * which damage is refused. Dict holds a small well-formed dictionary as separate byte strings and
 * property lists; a test changes one piece, and read() writes the file, opens it and runs
 * readMetaDictionary on the root entry. The reader goes from the dictionary's properties to the
 * class set index, then to each class storage and its own property set index. Parent classes are
 * weak references whose tag is a position in the referenced-properties table, so that stream and
 * the class records have to agree.
 */
#include "KeelsonWrite/SourceMetaDictionary.h"
#include "KeelsonWrite/SourceStructureFailure.h"

#include "tests/KeelsonWrite/CFBWriteTestSupport.h"
#include "tests/KeelsonWrite/SubsetSourceBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using keelsonwrite::MetaDictModel;
using keelsonwrite::readMetaDictionary;
using keelsonwrite::SourceStructureFailure;
using keelsonwrite::StoredAUID;
using keelsonwrite::StrongRefSetIndex;
using keelsonwrite::SubsetSource;
using namespace subsetsourcetest;

namespace {

constexpr std::uint16_t strongSet = 0x3A;

// All 16 bytes are equal, so an id is easy to spot in an expected text: auid(0xBB) prints as bb
// sixteen times, whatever the byte order.
StoredAUID auid(std::uint8_t n)
{
    StoredAUID id{};
    id.fill(n);
    return id;
}

Bytes bytesOf(const StoredAUID& id) { return Bytes(id.begin(), id.end()); }

// A weak reference to a class through referenced-property tag `tag`.
Bytes weakRef(std::uint16_t tag, const StoredAUID& target, std::uint16_t keyPID = 5, std::uint8_t keySize = 16)
{
    // Layout: tag in bytes 0-1, key pid in 2-3, key size in 4 and the id in 5-20, which makes 21
    // bytes. All 16 id bytes are written whatever keySize says, so a test can make the declared
    // size disagree with the data.
    Bytes v(21);
    v[0] = static_cast<std::uint8_t>(tag);
    v[1] = static_cast<std::uint8_t>(tag >> 8);
    v[2] = static_cast<std::uint8_t>(keyPID);
    v[3] = static_cast<std::uint8_t>(keyPID >> 8);
    v[4] = keySize;
    for (std::size_t i = 0; i < 16; ++i)
        v[5 + i] = target[i];
    return v;
}

Bytes idSetIndex(const std::vector<std::pair<std::uint32_t, StoredAUID>>& members, std::uint16_t keyPID = 5)
{
    // Members are passed on in the order given and without any check, so that duplicate keys and
    // identities can be written too. The first number of a member is its insertion key, which
    // appears in hexadecimal in the storage name: 0x1a belongs to Classes{1a}.
    std::vector<StrongRefSetIndex::Entry> entries;
    for (const auto& [key, id] : members)
        entries.push_back({key, 1, bytesOf(id)});
    return StrongRefSetIndex::serializeSet(100, 0xFFFFFFFFu, keyPID, 16, entries);
}

// Pids 7, 0, 1, 3, 0: path 0 is [7], path 1 is Root::MetaDictionary -> ClassDefinitions.
Bytes referencedProperties(const std::vector<std::uint16_t>& pids, std::uint16_t pathCount)
{
    // A byte-order mark, a 16-bit path count and a 32-bit pid count make a seven-byte header,
    // followed by the pids, each path closed by a zero pid. For {7, 0, 1, 3, 0} that is 7 + 5 * 2
    // = 17 bytes. The path count is a separate argument so that it can contradict the pids.
    Bytes b{0x4C, static_cast<std::uint8_t>(pathCount), static_cast<std::uint8_t>(pathCount >> 8)};
    const auto count = static_cast<std::uint32_t>(pids.size());
    for (int s = 0; s < 32; s += 8)
        b.push_back(static_cast<std::uint8_t>(count >> s));
    for (std::uint16_t pid : pids) {
        b.push_back(static_cast<std::uint8_t>(pid));
        b.push_back(static_cast<std::uint8_t>(pid >> 8));
    }
    return b;
}

// The well-formed dictionary: class A (0xAA, named, parent 0x01) with two property
// definitions, class B (0xBB, no name, parent A) with none. Each test mutates one piece.
struct Dict {
    Bytes referenced = referencedProperties({7, 0, 1, 3, 0}, 2);
    // The name stored in the reference leads to everything below it: "Classes" means the stream
    // "Classes index" and the storages "Classes{key}". Renaming it here without renaming them in
    // write() breaks the lookup.
    std::vector<keelsonwrite::RawProperty> metaProperties{refProperty(0x0003, strongSet, "Classes")};
    // Key 0x1a stands before 2, and 3 before 1 in propIndex, so a reader that sorted by key would
    // fail the order check.
    Bytes classIndex = idSetIndex({{0x1a, auid(0xAA)}, {2, auid(0xBB)}});
    // The mutations in the refusal test address these records by position: 0 is the
    // identification, 2 the parent and 3 the property set. The first two entries of prop1 are used
    // the same way, so reordering them would damage the wrong record.
    std::vector<keelsonwrite::RawProperty> classA{{0x0005, 0x82, bytesOf(auid(0xAA))},
                                                  {0x0006, 0x82, keelsonwrite::encodeUTF16String("Alpha")},
                                                  {0x0008, 0x02, weakRef(1, auid(0x01))},
                                                  refProperty(0x0009, strongSet, "Props")};
    // Without 0x0006 and 0x0009 the class is still well formed: a name and a property set are
    // optional, a parent is not.
    std::vector<keelsonwrite::RawProperty> classB{{0x0005, 0x82, bytesOf(auid(0xBB))},
                                                  {0x0008, 0x02, weakRef(1, auid(0xAA))}};
    Bytes propIndex = idSetIndex({{3, auid(0xC3)}, {1, auid(0xC1)}});
    // The two bytes of 0x000D are little-endian, so {0x01, 0x80} is read as the local id 0x8001.
    std::vector<keelsonwrite::RawProperty> prop3{{0x0005, 0x82, bytesOf(auid(0xC3))},
                                                 {0x0006, 0x82, keelsonwrite::encodeUTF16String("Three")},
                                                 {0x000D, 0x82, {0x01, 0x80}}};
    std::vector<keelsonwrite::RawProperty> prop1{{0x0005, 0x82, bytesOf(auid(0xC1))}, {0x000D, 0x82, {0x02, 0x00}}};
    bool withReferenced = true;

    void write(const std::filesystem::path& file) const
    {
        const std::string m = "/MetaDictionary-1";
        SourceBuilder b;
        // Leaving the stream out differs from writing it empty: an absent one counts as zero paths
        // and fails once a parent tag is looked up, while an empty one is malformed in itself.
        if (withReferenced)
            b.stream("/referenced properties", referenced);
        b.storage(m).properties(m, metaProperties);
        b.stream(m + "/Classes index", classIndex);
        b.storage(m + "/Classes{1a}").properties(m + "/Classes{1a}", classA);
        b.stream(m + "/Classes{1a}/Props index", propIndex);
        b.storage(m + "/Classes{1a}/Props{3}").properties(m + "/Classes{1a}/Props{3}", prop3);
        b.storage(m + "/Classes{1a}/Props{1}").properties(m + "/Classes{1a}/Props{1}", prop1);
        b.storage(m + "/Classes{2}").properties(m + "/Classes{2}", classB);
        // Named like a member but in no index entry: never read.
        b.storage(m + "/Classes{99}");
        b.write(file);
    }
};

MetaDictModel read(const Dict& dict)
{
    // Locals are destroyed in reverse order, so the source goes before the directory that holds
    // its file. The model is returned by value and does not depend on either.
    cfbwritetest::TempDir dir;
    const auto file = dir.file("meta.aaf");
    dict.write(file);
    SubsetSource source(file);
    return readMetaDictionary(source, *source.cf.entry("/"));
}

TEST(SourceMetaDictionary, ReadsClassesAndPropertyDefinitionsInIndexOrder)
{
    const MetaDictModel model = read(Dict{});
    // The parent of the first class, auid(0x01), is not defined in this dictionary; the reader
    // records it without requiring that it is.
    const std::map<StoredAUID, StoredAUID> parents{{auid(0xAA), auid(0x01)}, {auid(0xBB), auid(0xAA)}};
    EXPECT_EQ(model.parentByClass, parents);
    // An unnamed class has no entry here at all, whereas an unnamed property definition below
    // carries an empty name.
    EXPECT_EQ(model.nameByClass, (std::map<StoredAUID, std::string>{{auid(0xAA), "Alpha"}}));
    EXPECT_EQ(model.pathByClass.at(auid(0xBB)), "/MetaDictionary-1/Classes{2}");
    const std::vector<keelsonwrite::MetaDictPropertyDef> defs{
        {0x8001, auid(0xC3), auid(0xAA), "Three", "/MetaDictionary-1/Classes{1a}/Props{3}"},
        {0x0002, auid(0xC1), auid(0xAA), "", "/MetaDictionary-1/Classes{1a}/Props{1}"},
    };
    EXPECT_EQ(model.propertyDefs, defs);
}

TEST(SourceMetaDictionary, AbsentDictionaryOrClassDefinitionsGiveTheEmptyModel)
{
    cfbwritetest::TempDir dir;
    const auto file = dir.file("none.aaf");
    SourceBuilder().storage("/Header").write(file);
    SubsetSource source(file);
    EXPECT_EQ(readMetaDictionary(source, *source.cf.entry("/")), MetaDictModel{});

    Dict noClasses;
    // With 0x0003 gone the class storages are still in the file, but nothing refers to them, so
    // the result is empty rather than a failure. An index without members gives the same result.
    noClasses.metaProperties = {{0x0004, 0x82, {1}}};
    EXPECT_EQ(read(noClasses), MetaDictModel{});
    Dict emptyIndex;
    emptyIndex.classIndex = idSetIndex({});
    EXPECT_EQ(read(emptyIndex), MetaDictModel{});
}

TEST(SourceMetaDictionary, RefusesEveryBrokenRuleWithItsText)
{
    const std::string a = "/MetaDictionary-1/Classes{1a}";
    // The whole message is compared, so a case also shows which check runs first when a mutation
    // breaks more than one rule.
    struct Case {
        const char* name;
        std::function<void(Dict&)> mutate;
        std::string text;
    };
    // Some texts follow from the sizes. Two members take 15 + 2 * 24 = 63 index bytes, so one more
    // gives 64. Key 0x1a prints as decimal 26. A three-byte parent ends before the key size at
    // offset 4, shown as -1. Dropping one byte of five pids leaves 9 of 10. For {7, 0, 1, 3} the
    // declared and encoded counts are both 1, yet it is refused because the last path has no
    // closing zero.
    const std::vector<Case> cases = {
        {"class set form", [](Dict& d) { d.metaProperties = {refProperty(0x0003, 0x32, "Classes")}; },
         "MetaDictionary::ClassDefinitions has stored form 0x32, expected a strong-ref set"},
        {"index keyed by name", [](Dict& d) { d.classIndex = idSetIndex({{0x1a, auid(0xAA)}}, 6); },
         "ClassDefinitions set index at /MetaDictionary-1/Classes index is keyed by pid 0x6 / 16 bytes; expected "
         "MetaDefinition::Identification (0x5) / 16"},
        {"index unreadable", [](Dict& d) { d.classIndex.push_back(0); },
         "ClassDefinitions set index unreadable at /MetaDictionary-1/Classes index: CFB write invalid argument: set "
         "index size 64 != 15 + 2*24"},
        {"duplicate insertion key", [](Dict& d) { d.classIndex = idSetIndex({{0x1a, auid(0xAA)}, {0x1a, auid(0xBB)}}); },
         "ClassDefinitions set index has a duplicate insertion key 26 (Classes{1a})"},
        {"duplicate identity named", [](Dict& d) { d.classIndex = idSetIndex({{0x1a, auid(0xAA)}, {2, auid(0xAA)}}); },
         "ClassDefinitions set index has a duplicate member key (class identity Alpha) at Classes{2} and " + a},
        {"duplicate identity unnamed",
         [](Dict& d) {
             // The second member met is reported against the first. The storage of key 0x1a really
             // holds the identity 0xAA, so the duplicate is found before that record is compared
             // with its index key. The text shows the hex id because the class read first,
             // Classes{2}, has no name, even though Classes{1a} has one.
             d.classIndex = idSetIndex({{2, auid(0xBB)}, {0x1a, auid(0xBB)}});
         },
         "ClassDefinitions set index has a duplicate member key (class identity bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb) at "
         "Classes{1a} and /MetaDictionary-1/Classes{2}"},
        {"missing member", [](Dict& d) { d.classIndex = idSetIndex({{5, auid(0xAA)}}); },
         "ClassDefinitions set index names a missing member storage /MetaDictionary-1/Classes{5}"},
        {"no identification", [](Dict& d) { d.classA[0].data.pop_back(); },
         "ClassDefinition " + a + " lacks a 16-byte Identification"},
        {"identity mismatch", [](Dict& d) { d.classA[0].data = bytesOf(auid(0xAB)); },
         "ClassDefinition " + a + " Identification abababababababababababababababab differs from its set index key "
             "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa (storage/key mismatch)"},
        {"no parent", [](Dict& d) { d.classA.erase(d.classA.begin() + 2); },
         "ClassDefinition " + a + " lacks ParentClass (MS-01 \u00a727.2: required)"},
        {"parent form", [](Dict& d) { d.classA[2].format = 0x22; },
         "ClassDefinition " + a + " ParentClass has stored form 0x22, expected a weak object reference"},
        {"parent short", [](Dict& d) { d.classA[2].data = {1, 0, 5}; },
         "ClassDefinition " + a + " ParentClass is not a 16-byte weak reference (3 bytes, key size -1)"},
        {"parent key size", [](Dict& d) { d.classA[2].data = weakRef(1, auid(1), 5, 8); },
         "ClassDefinition " + a + " ParentClass is not a 16-byte weak reference (21 bytes, key size 8)"},
        {"parent key pid", [](Dict& d) { d.classA[2].data = weakRef(1, auid(1), 6); },
         "ClassDefinition " + a + " ParentClass is keyed by pid 0x6, expected Identification (0x5)"},
        {"tag names another path", [](Dict& d) { d.classA[2].data = weakRef(0, auid(1)); },
         "ClassDefinition " + a + " ParentClass referenced-property tag 0 does not name Root::MetaDictionary \u2192 "
             "ClassDefinitions (path [7])"},
        {"no referenced properties", [](Dict& d) { d.withReferenced = false; },
         "ClassDefinition " + a + " ParentClass referenced-property tag 1 does not name Root::MetaDictionary \u2192 "
             "ClassDefinitions (out of range, 0 paths)"},
        {"referenced too short", [](Dict& d) { d.referenced = {0x4C, 1, 0, 0, 0, 0}; },
         "/referenced properties is malformed (6 bytes, byte order 0x4c)"},
        {"referenced empty", [](Dict& d) { d.referenced = {}; },
         "/referenced properties is malformed (0 bytes, byte order 0x-)"},
        {"referenced pid count", [](Dict& d) { d.referenced.pop_back(); },
         "/referenced properties declares 5 pids but holds 9 bytes"},
        {"referenced path count", [](Dict& d) { d.referenced = referencedProperties({7, 0, 1, 3, 0}, 3); },
         "/referenced properties declares 3 paths but encodes 2"},
        {"referenced open path", [](Dict& d) { d.referenced = referencedProperties({7, 0, 1, 3}, 1); },
         "/referenced properties declares 1 paths but encodes 1"},
        {"properties form", [](Dict& d) { d.classA[3].format = 0x32; },
         "ClassDefinition " + a + " Properties has stored form 0x32, expected a strong-ref set"},
        {"properties index missing", [](Dict& d) { d.classA[3] = refProperty(0x0009, strongSet, "Other"); },
         "Properties set index stream missing at " + a + "/Other index"},
        {"property duplicate key", [](Dict& d) { d.propIndex = idSetIndex({{3, auid(0xC3)}, {3, auid(0xC1)}}); },
         "Properties set index of " + a + " has a duplicate insertion key 3"},
        {"property duplicate identity", [](Dict& d) { d.propIndex = idSetIndex({{3, auid(0xC3)}, {1, auid(0xC3)}}); },
         "Properties set index of " + a + " has a duplicate member key c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3"},
        {"property missing member", [](Dict& d) { d.propIndex = idSetIndex({{4, auid(0xC3)}}); },
         "Properties set index of " + a + " names a missing member storage " + a + "/Props{4}"},
        {"property identity mismatch", [](Dict& d) { d.prop1[0].data = bytesOf(auid(0xC3)); },
         "PropertyDefinition " + a + "/Props{1} Identification c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3 differs from its set "
             "index key c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1 (storage/key mismatch)"},
        {"property no identification", [](Dict& d) { d.prop1.erase(d.prop1.begin()); },
         "PropertyDefinition " + a + "/Props{1} lacks a 16-byte Identification"},
        {"property local id", [](Dict& d) { d.prop1[1].data = {2}; },
         "PropertyDefinition " + a + "/Props{1} lacks a 2-byte LocalIdentification"},
    };
    for (const Case& c : cases) {
        // A fresh dictionary per case keeps one mutation from leaking into the next.
        Dict dict;
        c.mutate(dict);
        try {
            read(dict);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SourceStructureFailure& e) {
            EXPECT_EQ(e.kind(), SourceStructureFailure::Kind::malformed) << c.name;
            EXPECT_EQ(e.text(), c.text) << c.name;
        }
    }
}

TEST(SourceMetaDictionary, UnparsablePropertiesStreamIsRefusedWithItsPath)
{
    cfbwritetest::TempDir dir;
    const auto file = dir.file("bad.aaf");
    // A byte order of 0x42 makes the property parser throw CFBWriteError. The reader must turn
    // that into a SourceStructureFailure that adds the stream's path and keeps the parser's text
    // at the end.
    SourceBuilder().storage("/MetaDictionary-1").stream("/MetaDictionary-1/properties", {0x42, 0x20, 0, 0}).write(file);
    SubsetSource source(file);
    try {
        readMetaDictionary(source, *source.cf.entry("/"));
        ADD_FAILURE() << "accepted";
    } catch (const SourceStructureFailure& e) {
        EXPECT_EQ(e.text(), "MetaDictionary unreadable at /MetaDictionary-1/properties: CFB write invalid argument: "
                            "property stream byte order 0x42");
    }
}

TEST(SourceMetaDictionary, ReferencedPropertiesKeepEmptyPaths)
{
    cfbwritetest::TempDir dir;
    const auto file = dir.file("ref.aaf");
    // The first zero closes {1, 3} and the second closes a path with no pids, giving two paths.
    // The empty one must be kept, since a weak reference's tag is a position in this list and
    // dropping a path would shift those after it.
    SourceBuilder().stream("/referenced properties", referencedProperties({1, 3, 0, 0}, 2)).write(file);
    SubsetSource source(file);
    const auto paths = keelsonwrite::readReferencedProperties(source, *source.cf.entry("/"));
    EXPECT_EQ(paths, (std::vector<std::vector<std::uint16_t>>{{1, 3}, {}}));
    // Bytes are printed in stored order, in lower case and with two digits each, so 0x0A keeps its
    // leading zero.
    EXPECT_EQ(keelsonwrite::identifierHex(Bytes{0x0A, 0xFF, 0x00}), "0aff00");
}

TEST(SourceMetaDictionary, FixtureDictionariesReadOrRefuseCleanly)
{
    const std::filesystem::path root = std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf";
    // The fixture files are optional: without their directory the test is skipped, not failed.
    if (!std::filesystem::exists(root))
        GTEST_SKIP() << "fixtures absent: " << root;
    // Hides the read() helper inside this test, which calls readMetaDictionary directly on
    // existing files.
    int read = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".aaf")
            continue;
        // The source is opened outside the try, so an exception from opening ends the test, while
        // a refused dictionary is recorded as a failure with its path and the loop goes on.
        SubsetSource source(entry.path());
        try {
            const MetaDictModel model = readMetaDictionary(source, *source.cf.entry("/"));
            // Every defined property belongs to a class the model knows.
            for (const auto& def : model.propertyDefs)
                EXPECT_TRUE(model.pathByClass.contains(def.ownerClassLE)) << entry.path() << " " << def.path;
            // A file without a dictionary counts as well, because it yields the empty model
            // instead of a failure.
            ++read;
        } catch (const SourceStructureFailure& e) {
            ADD_FAILURE() << entry.path() << ": " << e.text();
        }
    }
    // Without this check a directory that holds no .aaf file would pass with nothing read.
    EXPECT_GT(read, 0);
}

} // namespace
