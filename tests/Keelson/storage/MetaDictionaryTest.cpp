/*
 * Builds small compound files in memory, loads their meta-dictionary and checks the definitions,
 * the property catalog and the diagnostics that result. propertyDef() makes the stream of one
 * property definition, addClass() wraps such streams in a class storage with its index, and
 * metaDictionaryFile() joins three classes and two types into one file. Each test case loads into
 * a fresh TestDecodeContext, so catalog rows added by one load do not reach the next.
 */
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/MetaDictionary.h"
#include "tests/Keelson/storage/TestDecodeContext.h"
#include "tests/support/CFBBuilder.h"
#include "tests/support/PropertyStreamBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace keelson;
using testsupport::CFBBuilder;
using testsupport::PropertyStreamBuilder;
using testsupport::TestDecodeContext;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kData = 0x82;
constexpr std::uint16_t kWeakRef = 0x02;
// The two strong reference forms need different index streams: addClass() writes identifiers
// beside the keys for a set, and the keys alone for a vector.
constexpr std::uint16_t kStrongRefSet = 0x3A;
constexpr std::uint16_t kStrongRefVector = 0x32;

// Class identifiers chosen so that reading order (C1 first) differs from
// the order of their texts (C2 first).
const char* kC1 = "0f000000-0000-0000-060e-2b3402060101";
const char* kC2 = "0a000000-0000-0000-060e-2b3402060101";
const char* kC3 = "0c000000-0000-0000-060e-2b3402060101";
const char* kT1 = "77000001-0000-0000-060e-2b3401040101";
const char* kT2 = "77000002-0000-0000-060e-2b3401040101";
// Every property definition here shares this identifier, so the two members kept for C1 show that
// equal identifiers are not merged.
const char* kP = "0d000000-0000-0000-060e-2b3401010101";
// Claimed by both C1 (with type kT1) and C2 (with type kT2), which sets up the conflict the
// catalog has to settle.
constexpr std::uint16_t kExtensionPid = 0xFFF0;

Bytes auid(const char* text) { return PropertyStreamBuilder::auidBytes(text); }
Bytes name(const std::string& text) { return PropertyStreamBuilder::utf16Name(text); }
// Low byte first: 0xFFF0 becomes F0 FF.
Bytes u16(std::uint16_t v) { return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)}; }

// Builds a complete definition; leaving out 0x000D, the pid, gives the incomplete member that C2
// carries.
Bytes propertyDef(const std::string& defName, const char* type, std::uint16_t pid) {
    return PropertyStreamBuilder()
        .add(0x0005, kData, auid(kP))
        .add(0x0006, kData, name(defName))
        .add(0x000B, kWeakRef, PropertyStreamBuilder::weakRef(0, 0x0005, auid(type)))
        .add(0x000C, kData, {1})
        .add(0x000D, kData, u16(pid))
        .build();
}

// Adds a class definition storage with property definitions stored as
// members "Properties{key}" (the set index lists them too).
void addClass(CFBBuilder& builder, int parent, const std::string& storage, const char* id, Bytes parentRef,
              std::uint16_t propertiesForm, const std::vector<std::pair<std::uint32_t, Bytes>>& members) {
    // The storage name also serves as the class's Name property below.
    const int node = builder.addStorage(parent, storage);
    PropertyStreamBuilder props;
    props.add(0x0005, kData, auid(id)).add(0x0006, kData, name(storage)).add(0x0008, kWeakRef, std::move(parentRef));
    // The name stored here is the base for both the member storages, "Properties{key}", and the
    // "Properties index" stream, so the three must agree.
    props.add(0x0009, propertiesForm, name("Properties")).add(0x000A, kData, {1});
    builder.addStream(node, "properties", props.build());
    std::vector<std::pair<std::uint32_t, Bytes>> setEntries;
    for (const auto& [key, stream] : members) {
        // The key is written in hexadecimal, so 16 gives "Properties{10}".
        const int member = builder.addStorage(node, "Properties{" + fmt::format("{:x}", key) + "}");
        builder.addStream(member, "properties", stream);
        setEntries.push_back({key, auid(kP)});
    }
    // The index has to match the form declared in property 0x0009. Either way the member storages
    // have already been written, so a vector class still has members on disk.
    if (propertiesForm == kStrongRefSet) {
        builder.addStream(node, "Properties index", PropertyStreamBuilder::setIndex(16, setEntries));
    } else {
        std::vector<std::uint32_t> keys;
        for (const auto& [key, stream] : members) keys.push_back(key);
        builder.addStream(node, "Properties index", PropertyStreamBuilder::vectorIndex(keys));
    }
}

// C1 names C3 as its parent and C3 names C1, so loading also has to finish when parents form a
// cycle.
Bytes metaDictionaryFile() {
    CFBBuilder builder;
    // Parent 0 is the root, which is why the diagnostic's path starts at /MetaDictionary-1.
    const int meta = builder.addStorage(0, "MetaDictionary-1");
    builder.addStream(meta, "properties",
                      PropertyStreamBuilder()
                          .add(0x0004, kStrongRefSet, name("TypeDefinitions"))
                          .add(0x0003, kStrongRefSet, name("ClassDefinitions"))
                          .build());
    // The keys 0, 1 and 2 are the numbers in braces of the class storages added below; an entry
    // and its storage must keep the same key.
    builder.addStream(meta, "ClassDefinitions index",
                      PropertyStreamBuilder::setIndex(16, {{0, auid(kC1)}, {1, auid(kC2)}, {2, auid(kC3)}}));
    builder.addStream(meta, "TypeDefinitions index",
                      PropertyStreamBuilder::setIndex(16, {{0, auid(kT1)}, {1, auid(kT2)}}));

    // C1: parent keyed by AUID; members 16 ("{10}") and 2, read in text order;
    // it also redefines the built-in pid 0x3B03, and defines the extension pid.
    addClass(builder, meta, "ClassDefinitions{0}", kC1, PropertyStreamBuilder::weakRef(0, 5, auid(kC3)), kStrongRefSet,
             {{2, propertyDef("Second", kT1, kExtensionPid)}, {16, propertyDef("First", kT1, 0x3B03)}});
    // C2: parent keyed by a MobID; a member missing its pid is skipped quietly.
    Bytes incomplete = PropertyStreamBuilder().add(0x0005, kData, auid(kP)).add(0x0006, kData, name("NoPid")).build();
    // The 32-byte key cannot be a 16-byte AUID, so this class ends up with no parent instead of
    // failing to load.
    addClass(builder, meta, "ClassDefinitions{1}", kC2, PropertyStreamBuilder::weakRef(0, 5, Bytes(32, 1)), kStrongRefSet,
             {{0, propertyDef("Ext", kT2, kExtensionPid)}, {1, incomplete}});
    // C3: its Properties is a vector, so its member storage is not read.
    addClass(builder, meta, "ClassDefinitions{2}", kC3, PropertyStreamBuilder::weakRef(0, 5, auid(kC1)),
             kStrongRefVector, {{0, propertyDef("Ignored", kT1, 0xFFF1)}});

    const int t1 = builder.addStorage(meta, "TypeDefinitions{0}");
    builder.addStream(t1, "properties",
                      PropertyStreamBuilder().add(0x0005, kData, auid(kT1)).add(0x0006, kData, name("MyType")).build());
    // A type definition without a Name.
    const int t2 = builder.addStorage(meta, "TypeDefinitions{1}");
    // The stream is present and holds the identifier; only the Name is lacking, and that is enough
    // to drop the type and report it.
    builder.addStream(t2, "properties", PropertyStreamBuilder().add(0x0005, kData, auid(kT2)).build());
    return builder.build().bytes;
}

} // namespace

TEST(MetaDictionary, LoadsDefinitionsAndExtendsTheCatalog) {
    TestDecodeContext context(metaDictionaryFile());
    // Taken before the load, so that the later comparison can show that C1's 0x3B03 definition
    // left the row alone.
    const AUID builtinRow = *context.propertyCatalog().lookup(0x3B03);
    MetaDictionary::load(context);

    // Must stop the test when the load set nothing, as the next line dereferences the optional.
    ASSERT_TRUE(context.metaDictionary.has_value());
    const MetaDictionaryData& data = *context.metaDictionary;
    EXPECT_EQ(data.classDefs.size(), 3u);
    EXPECT_EQ(data.classDefs.at(AUID::parse(kC1)).parentAUID, AUID::parse(kC3));
    EXPECT_FALSE(data.classDefs.at(AUID::parse(kC2)).parentAUID.has_value());
    EXPECT_TRUE(data.classDefs.at(AUID::parse(kC1)).isConcrete);

    const auto& c1 = data.propertyDefsByClass.at(AUID::parse(kC1));
    ASSERT_EQ(c1.size(), 2u);
    EXPECT_EQ(c1[0].name, "First"); // "Properties{10}" sorts before "Properties{2}"
    EXPECT_EQ(c1[1].name, "Second");
    EXPECT_EQ(c1[1], (MetaDictionaryData::PropertyDef{AUID::parse(kP), "Second", kExtensionPid, AUID::parse(kT1), true, false}));
    // Only "Ext" remains of C2's two members, because the one without a pid is left out.
    EXPECT_EQ(data.propertyDefsByClass.at(AUID::parse(kC2)).size(), 1u);
    // C3 still has an entry, though an empty one; at() would throw if the class were absent from
    // the map.
    EXPECT_TRUE(data.propertyDefsByClass.at(AUID::parse(kC3)).empty());

    // T1 alone: T2 is indexed but has no Name.
    ASSERT_EQ(data.typeDefs.size(), 1u);
    EXPECT_EQ(data.typeDefs.at(AUID::parse(kT1)).name, "MyType");

    // The class whose identifier text sorts first (C2) wins the extension pid;
    // built-in rows are never replaced; C3's unread member adds nothing.
    EXPECT_EQ(context.propertyCatalog().lookup(kExtensionPid), AUID::parse(kT2));
    EXPECT_EQ(context.propertyCatalog().lookup(0x3B03), builtinRow);
    EXPECT_FALSE(context.propertyCatalog().lookup(0xFFF1).has_value());
    // The 312 rows of an unextended catalog plus one for kExtensionPid. The second claim on that
    // pid, the redefined 0x3B03 and the unread 0xFFF1 add no rows.
    EXPECT_EQ(context.propertyCatalog().table.size(), 313u);

    // The single entry belongs to T2, so neither C2's incomplete member nor its unusable parent
    // key was reported.
    ASSERT_EQ(context.sink.entries().size(), 1u);
    const auto& diagnostic = context.sink.entries()[0];
    EXPECT_EQ(diagnostic.code, "dictionary.definition_unreadable");
    EXPECT_EQ(diagnostic.at, "/MetaDictionary-1/TypeDefinitions{1}");
    EXPECT_EQ(diagnostic.message,
              "TypeDefinition unreadable: stream not found or not readable: /MetaDictionary-1/TypeDefinitions{1}");
    EXPECT_EQ(diagnostic.detail, (std::map<std::string, std::string>{{"path", "/MetaDictionary-1/TypeDefinitions{1}"}}));
}

// Separates three outcomes: no dictionary leaves the optional unset, an empty one sets it to empty
// data, and an unreadable one throws.
TEST(MetaDictionary, AbsentEmptyAndUnreadableDictionaries) {
    {
        // No meta-dictionary: nothing is set or reported.
        CFBBuilder builder;
        builder.addStorage(0, "Header-2");
        TestDecodeContext context(builder.build().bytes);
        MetaDictionary::load(context);
        EXPECT_FALSE(context.metaDictionary.has_value());
        EXPECT_TRUE(context.sink.entries().empty());
    }
    {
        // A readable dictionary without definitions gives empty maps.
        CFBBuilder builder;
        const int meta = builder.addStorage(0, "MetaDictionary-1");
        // The stream needs some valid content to be readable; 0x0002 is neither of the two
        // definition sets (0x0003 and 0x0004).
        builder.addStream(meta, "properties", PropertyStreamBuilder().add(0x0002, kData, {1}).build());
        TestDecodeContext context(builder.build().bytes);
        MetaDictionary::load(context);
        ASSERT_TRUE(context.metaDictionary.has_value());
        // Compares with default-constructed data, so each compared part must be empty, not just
        // the class map.
        EXPECT_EQ(*context.metaDictionary, MetaDictionaryData{});
        EXPECT_EQ(context.propertyCatalog().table.size(), 312u);
    }
    {
        // A dictionary whose own stream is missing: the load throws and changes nothing.
        CFBBuilder builder;
        builder.addStorage(0, "MetaDictionary-1");
        TestDecodeContext context(builder.build().bytes);
        // The storage exists but has no "properties" stream, so the failure is a container error,
        // unlike the AAFPropertyError for bad stream content below.
        EXPECT_THROW(MetaDictionary::load(context), CFBError);
        EXPECT_FALSE(context.metaDictionary.has_value());
    }
    {
        // A dictionary stream with the wrong byte order throws the stream error.
        CFBBuilder builder;
        const int meta = builder.addStorage(0, "MetaDictionary-1");
        builder.addStream(meta, "properties", Bytes{0x42, 1, 0, 0});
        TestDecodeContext context(builder.build().bytes);
        EXPECT_THROW(MetaDictionary::load(context), AAFPropertyError);
    }
}
