/*
 * Checks the records the walker makes about a document as a whole: the programs that wrote it, its
 * header, and the media files it links to. The tests build a document in memory, open it, run one
 * of the walker's methods and compare the JSON that comes back. Linked sources depend on a set of
 * mob ids already used by essences, which walkLinkedSources takes as an argument; the last test
 * covers how that set is gathered from essence records. Several rows leave properties out or empty
 * to fix when a field is null and when a record is dropped.
 */
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"

#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerIdentification.h"
#include "tests/support/WalkerSourcesFixture.h"

namespace keelson {
namespace {

using testsupport::Json;

using namespace walkertest;
using testsupport::testAUID;
using testsupport::testMobID;
using K = AAFClassKind;

// Year 2021, June 1, 12:00:00, fraction 0.
std::vector<std::uint8_t> timestamp() { return {0xE5, 0x07, 6, 1, 12, 0, 0, 0}; }

// The two rows differ in whether the header has version bytes. The identifications are the same in
// both, so their results must not depend on the header.
TEST(WalkerIdentificationTest, IdentificationsAndHeader) {
    struct Row {
        const char* what;
        std::vector<ModelProperty> header;
        Json version;
    };
    // The first version byte is the major number and the second the minor one. Without the
    // property the whole version is null, not 0.0.
    const std::vector<Row> rows = {
        {"version bytes 01 02", {mp::data(0x3B05, {1, 2}), mp::data(0x3B02, timestamp())},
         Json{{"major", 1}, {"minor", 2}}},
        {"no version", {mp::data(0x3B02, timestamp())}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SourcesFile f;
        AAFTestFile& file = f.file;
        file.headerProperties = row.header;
        // The name given here must match the one used for the objects and the index below, since
        // that is how the header's list is tied to its elements.
        file.headerProperties.push_back(mp::strongRefVector(0x3B06, "IdentificationList"));
        file.headerProperties.push_back(mp::u32(0x3B07, 1));
        // This entry has an empty product name and no product id, so the checks below see both an
        // empty and an absent property.
        file.b.addObject(file.header, "IdentificationList{0}", classID(K::identification),
                         {mp::string(0x3C01, "Acme"), mp::string(0x3C02, ""), mp::data(0x3C06, timestamp()),
                          mp::auid(0x3C09, testAUID(0x31))});
        // The second entry has neither a company name nor a date, but does have the product id the
        // first one lacks.
        file.b.addObject(file.header, "IdentificationList{1}", classID(K::identification),
                         {mp::string(0x3C02, "Cutter"), mp::auid(0x3C05, testAUID(0x32))});
        // Lists the keys of the two elements in order; the checks below count on entry 0 coming
        // before entry 1.
        file.b.addVectorIndex(file.header, "IdentificationList", {0, 1});
        auto opened = f.open();
        Walker walker(opened.doc());

        const Json identifications = walker.walkIdentifications();
        ASSERT_EQ(identifications.size(), 2u);
        EXPECT_EQ(identifications[0]["company_name"], "Acme");
        // Empty text is reported as null, just like a missing property.
        EXPECT_TRUE(identifications[0]["product_name"].is_null()) << "empty text";
        EXPECT_EQ(identifications[0]["date"], "2021-06-01T12:00:00Z");
        EXPECT_TRUE(identifications[0]["product_id"].is_null());
        EXPECT_EQ(identifications[0]["generation_auid"], testAUID(0x31).description());
        EXPECT_EQ(identifications[1]["product_name"], "Cutter");
        EXPECT_EQ(identifications[1]["product_id"], testAUID(0x32).description());
        EXPECT_TRUE(identifications[1]["date"].is_null());

        const std::optional<Json> header = walker.walkHeader();
        ASSERT_TRUE(header);
        // Fields without a value stay in the record as null, so the count is 4 in both rows, even
        // where the version is missing.
        EXPECT_EQ(header->size(), 4u);
        EXPECT_EQ((*header)["version"], row.version);
        EXPECT_EQ((*header)["last_modified"], "2021-06-01T12:00:00Z");
        EXPECT_EQ((*header)["object_model_version"], 1);
        EXPECT_TRUE((*header)["operational_pattern"].is_null());
    }
}

Obj locator(const std::string& url) { return obj(K::networkLocator, {mp::string(0x4001, url)}); }

// Returns the descriptor so that a table row can build it, locators included, in a single
// expression.
Obj withLocators(Obj descriptor, std::vector<Obj> locators) {
    descriptor.list(0x2F01, std::move(locators));
    return descriptor;
}

// A source mob is listed when its descriptor leads to a usable locator and no essence already uses
// the mob. Each row puts one descriptor in a source mob of its own document.
TEST(WalkerIdentificationTest, LinkedSources) {
    const Json null = nullptr;
    struct Row {
        const char* what;
        Obj descriptor;
        bool usedByEssence;
        // When this is false the expected values after it are not looked at, which is why such
        // rows leave them empty.
        bool listed;
        std::string kind;
        std::string container;
        std::string path;
        Json rate;
        Json bits;
        Json channels;
        bool hasVideo;
    };
    // The outer descriptor and both inner ones have locators with different paths, so the path in
    // the result shows which one was chosen.
    Obj multiple = withLocators(obj(K::multipleDescriptor), {locator("file:///multi.mxf")});
    multiple.list(0x3F01, {withLocators(obj(K::cdciDescriptor), {locator("file:///pic.mxf")}),
                           withLocators(obj(K::waveDescriptor), {locator("file:///snd.wav")})});
    // Empty or missing locator texts are skipped: with "" before c.wav the path is c.wav, and with
    // nothing else the source is not listed. A tape is left out even though it has a locator. The
    // picture row has a rate of 24/1 but expects a null sample rate, while PCM turns 48000/1 into
    // 48000 and 0/0 into null.
    const std::vector<Row> rows = {
        {"picture file", withLocators(obj(K::cdciDescriptor, {mp::u32(0x3203, 1920), mp::rational(0x3001, 24, 1)}),
                                      {locator("file:///a.mxf")}),
         false, true, "video", "CDCI", "file:///a.mxf", null, null, null, true},
        {"multiple descriptor: its own locator first", multiple, false, true, "video", "MultipleDescriptor",
         "file:///multi.mxf", null, null, null, true},
        {"WAVE named by an essence", withLocators(obj(K::waveDescriptor), {locator("file:///b.wav")}), true, false, "",
         "", "", null, null, null, false},
        {"WAVE nobody uses", withLocators(obj(K::waveDescriptor), {locator("file:///b.wav")}), false, true, "audio",
         "WAVE", "file:///b.wav", null, null, null, false},
        {"empty locators only", withLocators(obj(K::waveDescriptor), {locator(""), obj(K::networkLocator)}), false,
         false, "", "", "", null, null, null, false},
        {"first locator empty", withLocators(obj(K::waveDescriptor), {locator(""), locator("file:///c.wav")}), false,
         true, "audio", "WAVE", "file:///c.wav", null, null, null, false},
        {"tape", withLocators(obj(K::tapeDescriptor), {locator("file:///tape")}), false, false, "", "", "", null, null,
         null, false},
        {"PCM values", withLocators(obj(K::pcmDescriptor, {mp::rational(0x3001, 48000, 1), mp::u32(0x3D01, 24), mp::u32(0x3D07, 2)}),
                                    {locator("file:///d.wav")}),
         false, true, "audio", "PCM", "file:///d.wav", 48000, 24, 2, false},
        {"PCM rate 0/0", withLocators(obj(K::pcmDescriptor, {mp::rational(0x3001, 0, 0)}), {locator("file:///e.wav")}),
         false, true, "audio", "PCM", "file:///e.wav", null, null, null, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SourcesFile f;
        Obj source = obj(K::sourceMob, {mp::string(0x4402, "src")});
        source.ref(0x4701, row.descriptor);
        f.addMob(K::sourceMob, testMobID(7), source);
        auto opened = f.open();
        Walker walker(opened.doc());
        std::set<std::string> used;
        // The set holds ids in canonical hex form, so the mob's printed id is converted before it
        // goes in; the plain printed form is not what the walker is given.
        if (row.usedByEssence) used.insert(*canonicalMobIDHex(testMobID(7).description()));
        const Json list = walker.walkLinkedSources(used);
        // Must stop on a wrong count, because the first record is read next.
        ASSERT_EQ(list.size(), row.listed ? 1u : 0u);
        if (!row.listed) continue;
        const Json& record = list[0];
        // Eight of the nine fields are compared below. The count also notices a field that is
        // added or lost.
        EXPECT_EQ(record.size(), 9u);
        EXPECT_EQ(record["name"], "src");
        EXPECT_EQ(record["kind"], row.kind);
        EXPECT_EQ(record["container"], row.container);
        EXPECT_EQ(record["path"], row.path);
        EXPECT_EQ(record["sample_rate_hz"], row.rate);
        EXPECT_EQ(record["sample_size_bits"], row.bits);
        EXPECT_EQ(record["channel_count"], row.channels);
        EXPECT_EQ(record["video"].is_object(), row.hasVideo);
    }
}

// Follows a picture descriptor into the nested video record. The aspect ratio is written as 32/18
// to show that it is reduced to 16/9, while 24000/1001 is already in lowest terms. No frame layout
// is written, so that key is present with null.
TEST(WalkerIdentificationTest, LinkedVideoDictionary) {
    SourcesFile f;
    Obj source = obj(K::sourceMob);
    source.ref(0x4701, withLocators(obj(K::rgbaDescriptor, {mp::u32(0x3203, 1920), mp::u32(0x3202, 1080),
                                                            mp::rational(0x320E, 32, 18), mp::rational(0x3001, 24000, 1001),
                                                            mp::auid(0x3201, testAUID(0x33))}),
                                    {locator("file:///v.mov")}));
    f.addMob(K::sourceMob, testMobID(8), source);
    auto opened = f.open();
    Walker walker(opened.doc());
    // With an empty set of used ids, no source is held back as belonging to an essence.
    const Json list = walker.walkLinkedSources({});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["container"], "RGBA");
    const Json expected = {{"stored_width", 1920},
                                         {"stored_height", 1080},
                                         {"image_aspect_ratio", {{"num", 16}, {"den", 9}}},
                                         {"frame_layout", nullptr},
                                         {"compression", testAUID(0x33).description()},
                                         {"frame_rate", {{"num", 24000}, {"den", 1001}}}};
    EXPECT_EQ(list[0]["video"], expected);
    // In alphabetical order "compression" would come first, so this shows that the keys keep the
    // order they were added in.
    EXPECT_EQ(list[0]["video"].begin().key(), "stored_width");
}

// An essence whose mob id is null, or whose id has a null hex, adds nothing to the set. The raw
// text "r" does not stand in for the missing hex, which leaves "aa" alone.
TEST(WalkerIdentificationTest, UsedSourceMobHexes) {
    Json essences = Json::array();
    essences.push_back({{"source_mob_id", {{"raw", "r"}, {"hex", "aa"}}}});
    essences.push_back({{"source_mob_id", nullptr}});
    essences.push_back({{"source_mob_id", {{"raw", "r"}, {"hex", nullptr}}}});
    EXPECT_EQ(Walker::usedSourceMobHexes(testsupport::toDictValue(essences)), (std::set<std::string>{"aa"}));
}

} // namespace
} // namespace keelson
