/*
 * Checks how makeRecoveredFacts turns a loosely typed dictionary and a list of diagnostics into
 * facts about a file that could not be read as a sequence. One test covers the choice of the
 * single diagnostic given as the reason, the other the decoding of the dictionary, where a bad
 * part is dropped without failing the rest. Both feed in hand-written data, so no AAF file is
 * needed.
 */
#include "Keelson/parse/AAFInspectionOutcome.h"

#include <gtest/gtest.h>

#include "tests/Keelson/parse/DiagnosticRows.h"
#include "tests/support/DictionaryJson.h"

#include <cstdint>
#include <string>
#include <vector>

namespace keelson {
namespace {

using keelson::test::diag;

TEST(RecoveredFacts, ReasonIsTheBestExplainingDiagnostic) {
    struct Row {
        const char* name;
        std::vector<AAFParsedDiagnostic> diagnostics;
        std::string expectedCode;
        std::size_t expectedIndex; // into diagnostics; npos for the made-up one
    };
    // A position no diagnostic can have, marking rows whose reason is not taken from the list.
    constexpr auto none = std::string::npos;
    // Kind outranks position: the first row picks index 2 over a sequence diagnostic at 0 and pid
    // 0x1902 at 1, while pid 0x1901 does count in the second. Position decides only between
    // diagnostics that both qualify, as in the fourth row.
    const std::vector<Row> rows{
        {"container beats sequence and other pids",
         {diag("sequence.none_found"), diag("property.index_unreadable", {{"pid", "0x1902"}}),
          diag("container.fat_truncated")},
         "container.fat_truncated", 2},
        {"mob-list index counts", {diag("sequence.none_found"), diag("property.index_unreadable", {{"pid", "0x1901"}})},
         "property.index_unreadable", 1},
        {"index without pid does not count", {diag("property.index_unreadable")}, "sequence.none_found", none},
        {"first reason in recording order", {diag("property.decode_failed"), diag("file.too_short")},
         "property.decode_failed", 0},
        {"sequence fallback", {diag("object.class_id_unreadable"), diag("sequence.none_found")},
         "sequence.none_found", 1},
        {"made up when nothing fits", {}, "sequence.none_found", none},
    };
    for (const auto& row : rows) {
        const AAFRecoveredFacts facts = makeRecoveredFacts(DictValue::map(), row.diagnostics);
        if (row.expectedIndex == none) {
            // Compares the whole made-up record, text included, so changing its wording in
            // makeRecoveredFacts breaks this test.
            EXPECT_EQ(facts.reason, (AAFParsedDiagnostic{"sequence.none_found", "sequence", "",
                                                         "no CompositionMob found", {}}))
                << row.name;
        } else {
            EXPECT_EQ(facts.reason, row.diagnostics[row.expectedIndex]) << row.name;
        }
        EXPECT_EQ(facts.reason.code, row.expectedCode) << row.name;
        // The list comes back as it was given; a made-up reason is not added to it.
        EXPECT_EQ(facts.diagnostics, row.diagnostics) << row.name;
    }
}

TEST(RecoveredFacts, DecodesWhatItCanAndDropsBadLists) {
    // The nulls are deliberate input: the header and the composition must still decode with those
    // fields null.
    const DocumentDictionary good = testsupport::toDictionary(testsupport::Json::parse(R"({
        "source_size_bytes": 4096,
        "header": {"last_modified": "2021-06-01T12:00:00Z", "version": {"major": 1, "minor": 2},
                   "object_model_version": 1, "operational_pattern": null},
        "identifications": [{"company_name": "Acme", "product_name": "Cut"}],
        "compositions": [{"name": "Reel", "mob_id": null, "usage_code": null, "slot_count": 3, "is_topmost": false}],
        "essences": [{"index": 0}]
    })"));
    const AAFRecoveredFacts facts = makeRecoveredFacts(good.root(), {});
    EXPECT_EQ(facts.sourceSizeBytes, 4096);
    ASSERT_TRUE(facts.header.has_value());
    EXPECT_EQ(facts.header->lastModified, "2021-06-01T12:00:00Z");
    // Asserted because the next line indexes the first element.
    ASSERT_EQ(facts.identifications.size(), 1u);
    EXPECT_EQ(facts.identifications[0].companyName, "Acme");
    ASSERT_EQ(facts.compositions.size(), 1u);
    EXPECT_EQ(facts.compositions[0].slotCount, 3);
    // One essence that does not decode empties the whole list, nothing else.
    EXPECT_TRUE(facts.essences.empty());

    struct Row {
        const char* name;
        const char* json;
        std::int64_t size;
        bool hasHeader;
    };
    // A size that is not an integer within int64 range becomes -1, so text, 12.0 and
    // 18446744073709551615 (the int64 maximum is 9223372036854775807) all read as unknown. A
    // header that is null or fails to decode is absent, and a root that is not a map acts like an
    // empty one.
    const std::vector<Row> rows{
        {"empty map", "{}", -1, false},
        {"null header", R"({"header": null})", -1, false},
        {"undecodable header", R"({"header": {"version": {"major": "one"}}})", -1, false},
        {"size as text", R"({"source_size_bytes": "12"})", -1, false},
        {"size as float", R"({"source_size_bytes": 12.0})", -1, false},
        {"size past int64", R"({"source_size_bytes": 18446744073709551615})", -1, false},
        {"not a map", "[1, 2]", -1, false},
    };
    for (const auto& row : rows) {
        // The temporary dictionary lives until the end of this statement, so its root stays valid
        // throughout the call.
        const AAFRecoveredFacts f = makeRecoveredFacts(testsupport::toDictionary(testsupport::Json::parse(row.json)).root(), {});
        EXPECT_EQ(f.sourceSizeBytes, row.size) << row.name;
        EXPECT_EQ(f.header.has_value(), row.hasHeader) << row.name;
        EXPECT_TRUE(f.identifications.empty() && f.compositions.empty() && f.essences.empty()) << row.name;
    }
}

} // namespace
} // namespace keelson
