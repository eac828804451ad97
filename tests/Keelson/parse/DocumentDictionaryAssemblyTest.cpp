/*
 * Checks the building of the document dictionary and the index that links its essence entries to
 * the file's EssenceData objects. Small files are built in a temporary place, opened and read
 * through the real model, so both the dictionary and the streams come from actual storage. Index
 * entries point to data objects, and their bytes are read only when openEssenceDataStream is
 * called.
 */
#include "Keelson/parse/DocumentDictionaryAssembly.h"

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/AAFHeader.h"
#include "Keelson/storage/MobID.h"
#include "tests/Keelson/model/AAFTestFile.h"

#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"

#include <string>
#include <vector>

namespace keelson {
namespace {

using testsupport::Json;

using modeltest::AAFTestFile;
using testsupport::ModelFileBuilder;
namespace mp = testsupport::modelprop;

// The root and an empty path both give a single leading slash, so the joined path never starts
// with two.
TEST(DocumentDictionaryAssembly, JoinsStoragePaths) {
    struct Row {
        const char* storage;
        const char* expected;
    };
    const std::vector<Row> rows{{"/", "/S"}, {"", "/S"}, {"/A/B", "/A/B/S"}, {"/A", "/A/S"}};
    for (const auto& row : rows) EXPECT_EQ(joinStoragePath(row.storage, "S"), row.expected) << row.storage;
}

// Seconds go in and milliseconds come out with three decimals: 0.0012345675 s is 1.2345675 ms and
// rounds to 1.235.
TEST(DocumentDictionaryAssembly, DurationKeepsMicrosecondResolution) {
    EXPECT_DOUBLE_EQ(roundedDurationMilliseconds(0.0012345675), 1.235);
    EXPECT_DOUBLE_EQ(roundedDurationMilliseconds(0.0000004), 0.0);
    EXPECT_DOUBLE_EQ(roundedDurationMilliseconds(0.0000005), 0.001); // halves away from zero
    EXPECT_DOUBLE_EQ(roundedDurationMilliseconds(2.5), 2500.0);
}

// Without a composition the build still returns a dictionary with an error status. Its main keys
// stay present as null or as arrays, while the three optional keys checked below are left out.
TEST(DocumentDictionaryAssembly, FileWithoutCompositionKeepsInitialKeys) {
    auto opened = AAFTestFile().open();
    const Json dictionary = buildDocumentDictionary(opened.doc());
    EXPECT_EQ(dictionary["schema_version"], 1);
    EXPECT_EQ(dictionary["parser"], "keelson_native");
    EXPECT_EQ(dictionary["parser_version"], "0.3");
    EXPECT_EQ(dictionary["source_file"], opened.file->path().string());
    EXPECT_EQ(dictionary["source_size_bytes"].get<std::int64_t>(),
              static_cast<std::int64_t>(std::filesystem::file_size(opened.file->path())));
    EXPECT_EQ(dictionary["parse_status"], "error");
    EXPECT_EQ(dictionary["parse_error_message"], "no CompositionMob found");
    EXPECT_TRUE(dictionary["parse_duration_ms"].is_number_float());
    EXPECT_TRUE(dictionary["composition"].is_null());
    EXPECT_EQ(dictionary["tracks"], Json::array());
    EXPECT_EQ(dictionary["markers"], Json::array());
    EXPECT_TRUE(dictionary["essences"].is_array());
    EXPECT_TRUE(dictionary["identifications"].is_array());
    EXPECT_TRUE(dictionary["compositions"].is_array());
    EXPECT_TRUE(dictionary.contains("header"));
    EXPECT_FALSE(dictionary.contains("linked_sources"));
    EXPECT_FALSE(dictionary.contains("video_tracks"));
    EXPECT_FALSE(dictionary.contains("document_token"));
    // The missing composition is itself a diagnostic, so the list is attached.
    ASSERT_TRUE(dictionary.contains("_diagnostics"));
    // The list may hold other diagnostics as well, so the code is searched for and no position is
    // assumed.
    bool found = false;
    for (const auto& entry : dictionary["_diagnostics"]) found = found || entry["code"] == "sequence.none_found";
    EXPECT_TRUE(found);
    // The early end for a missing composition must not leave the document marked as being walked.
    EXPECT_FALSE(opened.doc().sequenceWalkActive());
}

// A size that can't be read becomes -1 and does not stop the build.
TEST(DocumentDictionaryAssembly, FileSizeIsMinusOneWhenTheFileIsGone) {
    auto opened = AAFTestFile().open();
    std::filesystem::remove(opened.file->path()); // the mapping stays readable
    const Json dictionary = buildDocumentDictionary(opened.doc());
    EXPECT_EQ(dictionary["source_size_bytes"].get<std::int64_t>(), -1);
    EXPECT_EQ(dictionary["parse_status"], "error");
}

// A DataStream property value: byte-order byte, then the UTF-16 stream name.
testsupport::ModelProperty dataStream(std::uint16_t pid, const std::string& name) {
    std::vector<std::uint8_t> bytes{0x4C};
    const auto text = mp::utf16z(name);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return testsupport::ModelProperty{pid, 0x42, bytes};
}

// Keeps the opened document together with the canonical hex of both mobs, since the entries are
// matched by that text.
struct EssenceFile {
    std::string hexA;
    std::string hexB;
    modeltest::OpenedDocument opened;
};

// Three EssenceData objects: two for MobID A (the later holds "later"), one for
// MobID B whose data-stream property names a stream that does not exist.
EssenceFile essenceFile() {
    AAFTestFile file;
    const MobID a = testsupport::testMobID(1);
    const MobID b = testsupport::testMobID(2);
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> keys;
    // Adds one data object and its set key. Without bytes the property still names a stream, but
    // none is created under the object.
    const auto add = [&](std::uint32_t local, const MobID& id, const std::string& streamName,
                         std::optional<std::vector<std::uint8_t>> bytes) {
        const int node = file.b.addObject(file.content, ModelFileBuilder::elementName("EssenceData", local),
                                          testsupport::aafClassAUID(modeltest::cls::essenceData),
                                          {mp::mobID(0x2701, id), dataStream(0x2702, streamName)});
        if (bytes) file.b.addStream(node, streamName, *bytes);
        keys.emplace_back(local, std::vector<std::uint8_t>(id.bytesLE().begin(), id.bytesLE().end()));
    };
    add(0, a, "Data-2702", std::vector<std::uint8_t>{'e', 'a', 'r', 'l', 'y'});
    add(1, a, "Data-2702", std::vector<std::uint8_t>{'l', 'a', 't', 'e', 'r'});
    add(2, b, "Data-2702", std::nullopt);
    // The reference set and its index are written after the three objects, once all keys are
    // collected, and before the file is opened.
    file.contentProperties.push_back(mp::strongRefSet(0x1902, "EssenceData"));
    file.b.addSetIndex(file.content, "EssenceData", keys);
    return EssenceFile{*canonicalMobIDHex(a.description()), *canonicalMobIDHex(b.description()), file.open()};
}

TEST(DocumentDictionaryAssembly, IndexesEmbeddedEssencesByCanonicalMobHex) {
    EssenceFile file = essenceFile();
    // Index and flag are taken as Json so that rows can hold wrong types. A null mob leaves the
    // key out altogether, unlike the row whose mob is present with a null hex.
    const auto essence = [](Json index, Json embedded, Json mobID) {
        Json e = Json::object();
        e["index"] = std::move(index);
        e["is_embedded"] = std::move(embedded);
        if (!mobID.is_null()) e["source_mob_id"] = std::move(mobID);
        return e;
    };
    const auto mob = [](const std::string& hex) { return Json{{"raw", "x"}, {"hex", hex}}; };
    Json dictionary = Json::object();
    dictionary["essences"] = Json::array({
        essence(0, true, mob(file.hexA)),
        essence(1, false, mob(file.hexA)),                  // linked, not embedded
        essence(2, true, nullptr),                          // no source mob
        essence(3, true, mob(file.hexB)),                   // data object without its stream
        essence(4, "true", mob(file.hexA)),                 // not a boolean
        essence(5, true, mob("00" + file.hexA.substr(2))),  // no data with that MobID
        essence(6, true, Json{{"raw", "x"}, {"hex", nullptr}}),
        essence("7", true, mob(file.hexA)),                 // index not an integer
    });

    // The dictionary is a temporary that ends with this statement, so the index used below must
    // not depend on it. Of the eight entries only 0 and 3 qualify: both are embedded, have an
    // integer index and name a mob with a data object.
    const EssenceDataIndex index = buildEssenceDataIndex(testsupport::toDictionary(dictionary), file.opened.doc());
    ASSERT_EQ(index.size(), 2u);
    ASSERT_TRUE(index.contains(0));
    ASSERT_TRUE(index.contains(3));

    // The later object with the same MobID won.
    auto stream = openEssenceDataStream(*index.at(0), file.opened.doc());
    ASSERT_TRUE(stream.has_value());
    const auto bytes = stream->readAll();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "later");
    // Entry 3 is indexed although its stream is absent, so the lack shows only on opening, as an
    // empty optional.
    EXPECT_FALSE(openEssenceDataStream(*index.at(3), file.opened.doc()).has_value());

    // A map without essences, and a list whose entries are numbers and not maps, both give an
    // empty index without an error.
    EXPECT_TRUE(buildEssenceDataIndex(DictValue::map(), file.opened.doc()).empty());
    EXPECT_TRUE(buildEssenceDataIndex(testsupport::toDictionary(Json{{"essences", {1, 2}}}), file.opened.doc()).empty());
}

} // namespace
} // namespace keelson
