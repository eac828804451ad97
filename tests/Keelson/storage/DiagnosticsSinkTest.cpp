/*
 * Checks how DiagnosticsSink turns observations into a bounded list of entries and a ledger, and
 * the ledger into summary entries. record() files one observation under its code and place, while
 * recordPropertyFailure() first maps a property error to a code and also feeds the ledger.
 * updateLedger() changes the ledger without adding entries, so the summary tests can prepare state
 * without noise. emitRequiredObjectSummary() then reads that ledger, so failures have to be noted
 * before it is called. Each test builds its own sink, because the caps and the duplicate check
 * depend on what a sink has already seen.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Keelson/storage/DiagnosticsSink.h"

namespace {

using namespace keelson;
using Kind = PropertyFailureOwnerKind;

// Gives every index its own place, so repeated records of one code are not rejected as duplicates
// and the caps can be reached.
std::string place(int i) { return "/Place-" + std::to_string(i); }

TEST(DiagnosticsSink, DuplicatesAreDroppedWithoutCounting) {
    DiagnosticsSink sink;
    EXPECT_TRUE(sink.record("container.chain_cycle", "directory", "first", {{"chain", "directory"}}));
    // Identity is code plus place: message and detail both differ here, yet the call returns false
    // and leaves the stored entry as it was.
    EXPECT_FALSE(sink.record("container.chain_cycle", "directory", "second", {}));
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_EQ(sink.entries()[0].message, "first"); // the first observation wins
    EXPECT_EQ(sink.droppedCount(), 0);
    EXPECT_EQ(sink.countByCode().at("container.chain_cycle"), 1);
    // Same code, another place: a new entry.
    EXPECT_TRUE(sink.record("container.chain_cycle", "mini-stream", "third", {}));
}

TEST(DiagnosticsSink, PerCodeCapAddsOneOverflowNotice) {
    DiagnosticsSink sink;
    // The first 64 places are stored. The 65th (i = 64) is dropped and the notice is appended in
    // its stead, which gives 65 entries and a dropped count of 1.
    for (int i = 0; i < 65; ++i) sink.record("property.stream_truncated", place(i), "m", {});
    ASSERT_EQ(sink.entries().size(), 65u);
    EXPECT_EQ(sink.droppedCount(), 1);
    const AAFParsedDiagnostic overflow{
        "diagnostics.overflow", "file", "property.stream_truncated",
        "more than 64 'property.stream_truncated' observations; further ones were not recorded",
        {{"code", "property.stream_truncated"}, {"recorded", "64"}}};
    EXPECT_EQ(sink.entries().back(), overflow);

    // The notice for this code already exists, so a further observation raises the dropped count
    // and leaves the list alone.
    EXPECT_FALSE(sink.record("property.stream_truncated", place(65), "m", {}));
    EXPECT_EQ(sink.entries().size(), 65u);
    EXPECT_EQ(sink.droppedCount(), 2);
}

TEST(DiagnosticsSink, TotalCapAndForcedEntries) {
    DiagnosticsSink sink;
    // Fills the total cap without touching the per-code one: 8 codes with 64 places each make 512
    // entries, no code goes past 64, and so no notice has been added yet.
    for (int code = 0; code < 8; ++code) {
        for (int i = 0; i < 64; ++i) sink.record("c" + std::to_string(code) + ".x", place(i), "m", {});
    }
    ASSERT_EQ(sink.entries().size(), 512u);
    // The sink is full, so even the first observation of a new code is refused. Its notice is
    // still appended as entry 513, and it reports 0 because none of this code was stored.
    EXPECT_FALSE(sink.record("fresh.code", "", "m", {}));
    EXPECT_EQ(sink.entries().back().message,
              "more than 0 'fresh.code' observations; further ones were not recorded");
    EXPECT_EQ(sink.entries().back().detail.at("recorded"), "0");
    // Seven more new codes each lose their observation and add a notice, taking the list from 513
    // to 520 entries and the dropped count to 8.
    for (int i = 0; i < 7; ++i) sink.record("other" + std::to_string(i) + ".x", "", "m", {});
    ASSERT_EQ(sink.entries().size(), 520u);
    // Notices have a bound of their own: after eight of them beyond the 512 entries, this ninth
    // refusal shows up in the dropped count alone.
    EXPECT_FALSE(sink.record("late.code", "", "m", {}));
    EXPECT_EQ(sink.entries().size(), 520u); // no overflow notice any more
    EXPECT_EQ(sink.droppedCount(), 9);
    // The last argument forces the entry in although both the observations and the notices have
    // reached their limits.
    EXPECT_TRUE(sink.record("property.index_unreadable", "/forced", "m", {}, true));
    EXPECT_EQ(sink.entries().size(), 521u);
}

TEST(DiagnosticsSink, LayerDerivedFromCode) {
    // The layer is the text before the first dot, so file.too.short gives file, and a code without
    // a dot is its own layer. The prefix property is the exception and becomes object; it has to
    // match as a whole, since propertyx stays unchanged.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"container.chain_cycle", "container"},
        {"property.stream_truncated", "object"},
        {"nodot", "nodot"},
        {"file.too.short", "file"},
        {"propertyx.y", "propertyx"},
    };
    for (const auto& [code, layer] : rows) {
        DiagnosticsSink sink;
        sink.record(code, "", "m", {});
        EXPECT_EQ(sink.entries().at(0).layer, layer) << code;
    }
}

TEST(DiagnosticsSink, PropertyFailuresMapToCodes) {
    struct Row {
        AAFPropertyError error;
        AAFParsedDiagnostic expected;
    };
    const std::string at = "/Header-2";
    // Two error kinds share format_unsupported and two share stream_unreadable. The unreadable
    // ones repeat the message under the error key, whereas a truncated stream carries its two
    // sizes as decimal strings. Format bytes are printed in hex without padding, so 0x0A reads
    // 0xa.
    const std::vector<Row> rows{
        {AAFPropertyError::truncatedStream(12, 4),
         {"property.stream_truncated", "object", at, "property stream truncated: needed 12 bytes, have 4",
          {{"needed", "12"}, {"available", "4"}, {"class", "Header"}}}},
        {AAFPropertyError::badPropertyHeader(0x4D),
         {"property.format_unsupported", "object", at,
          "property stream has unexpected byte_order=0x4d; only little-endian (0x4c) is supported",
          {{"class", "Header"}}}},
        {AAFPropertyError::unknownFormat(0x0A),
         {"property.format_unsupported", "object", at, "unknown property storage format byte 0xa",
          {{"class", "Header"}}}},
        {AAFPropertyError::badLength(16, 3, "AUID"),
         {"property.stream_unreadable", "object", at, "AUID: expected 16 bytes, got 3",
          {{"class", "Header"}, {"error", "AUID: expected 16 bytes, got 3"}}}},
        {AAFPropertyError::unsupportedStreamPath("/MetaDictionary-1"),
         {"property.stream_unreadable", "object", at, "stream not found or not readable: /MetaDictionary-1",
          {{"class", "Header"}, {"error", "stream not found or not readable: /MetaDictionary-1"}}}},
    };
    for (const auto& row : rows) {
        DiagnosticsSink sink;
        // The walk flag is off here, and the header's code still reaches headerCodes: that list
        // depends on the owner kind and the path, not on the walk.
        sink.recordPropertyFailure(row.error, at, "Header", Kind::header, false);
        ASSERT_EQ(sink.entries().size(), 1u);
        EXPECT_EQ(sink.entries()[0], row.expected);
        EXPECT_EQ(sink.ledger().headerCodes, std::vector<std::string>{row.expected.code});
    }
}

TEST(DiagnosticsSink, LedgerRules) {
    DiagnosticsSink sink;
    // Header at another path: recorded, not in headerCodes.
    sink.recordPropertyFailure(AAFPropertyError::truncatedStream(1, 0), "/Header-2/x", "Header", Kind::header, true);
    EXPECT_EQ(sink.entries().size(), 1u);
    EXPECT_TRUE(sink.ledger().headerCodes.empty());

    // Slot failure with the walk off: recorded, ledger unchanged.
    const auto before = sink.ledger();
    // The ledger was copied into a value beforehand, so the comparison below is with the old state
    // and not with the live ledger itself.
    sink.recordPropertyFailure(AAFPropertyError::truncatedStream(1, 0), "/slot", "MobSlot", Kind::selectedSlot, false);
    EXPECT_EQ(sink.ledger(), before);

    // Three failures of one component in a row count once; alternating count every time.
    for (int i = 0; i < 3; ++i) sink.updateLedger("property.stream_truncated", "/c1", Kind::component, true);
    EXPECT_EQ(sink.ledger().walkComponentCount, 1);
    sink.updateLedger("property.stream_unreadable", "/c2", Kind::component, true);
    sink.updateLedger("property.stream_truncated", "/c1", Kind::component, true);
    // The run on /c1 counted 1, /c2 makes 2, and the return to /c1 makes 3. Just the immediately
    // preceding path is compared, so paths may repeat, while the code list holds distinct codes.
    EXPECT_EQ(sink.ledger().walkComponentCount, 3);
    EXPECT_EQ(sink.ledger().walkComponentPaths, (std::vector<std::string>{"/c1", "/c2", "/c1"}));
    EXPECT_EQ(sink.ledger().walkComponentCodes,
              (std::vector<std::string>{"property.stream_truncated", "property.stream_unreadable"}));

    // Ninth distinct slot path: counted, not listed.
    for (int i = 0; i < 9; ++i) sink.updateLedger("property.stream_truncated", place(i), Kind::selectedSlot, true);
    EXPECT_EQ(sink.ledger().selectedSlotCount, 9);
    EXPECT_EQ(sink.ledger().selectedSlotPaths.size(), 8u);

    // The selected composition keeps its first code; other kinds change nothing.
    sink.updateLedger("a.first", "/comp", Kind::selectedComposition, true);
    sink.updateLedger("b.second", "/comp", Kind::selectedComposition, true);
    EXPECT_EQ(sink.ledger().selectedCompositionCode, "a.first");
    const auto snapshot = sink.ledger();
    sink.updateLedger("x.y", "/m", Kind::mobOrSlot, true);
    sink.updateLedger("x.y", "/o", Kind::other, true);
    EXPECT_EQ(sink.ledger(), snapshot);
}

TEST(DiagnosticsSink, IndexOwnersOutsideWalkAreBoundedAndRemovedWhenCounted) {
    DiagnosticsSink sink;
    // i % 9 yields nine distinct places, with place(0) offered twice; the list stops at eight.
    // place(3) is among the first eight, so the update below concerns an owner within the bound.
    for (int i = 0; i < 10; ++i) sink.noteIndexOwnerOutsideWalk(place(i % 9));
    EXPECT_EQ(sink.ledger().componentIndexOwnersOutsideWalk.size(), 8u);
    sink.updateLedger("property.index_unreadable", place(3), Kind::component, true);
    const auto& owners = sink.ledger().componentIndexOwnersOutsideWalk;
    EXPECT_EQ(std::count(owners.begin(), owners.end(), place(3)), 0);
}

TEST(DiagnosticsSink, HeaderSummary) {
    DiagnosticsSink sink;
    sink.updateLedger("property.stream_truncated", "/Header-2", Kind::header, false);
    sink.updateLedger("property.format_unsupported", "/Header-2", Kind::header, false);
    // Without a selected composition the header summary alone is produced. Its codes keep the
    // order in which they were noted, joined with a comma and a space in the message but a bare
    // comma in the detail.
    sink.emitRequiredObjectSummary(std::nullopt, false, {});
    ASSERT_EQ(sink.entries().size(), 1u);
    const AAFParsedDiagnostic expected{
        "header.required_object_unreadable", "header", "/Header-2",
        "the Header's property stream could not be read (property.stream_truncated, property.format_unsupported)",
        {{"codes", "property.stream_truncated,property.format_unsupported"}}};
    EXPECT_EQ(sink.entries()[0], expected);
    sink.emitRequiredObjectSummary(std::nullopt, false, {}); // a second call adds nothing
    EXPECT_EQ(sink.entries().size(), 1u);
}

TEST(DiagnosticsSink, SequenceSummaries) {
    const std::string message =
        "a property stream of the selected composition, one of its slots, or a component visited by the sequence "
        "walk could not be read (";
    {   // Only the slots index is unreadable.
        DiagnosticsSink sink;
        // With an empty ledger, the flag by itself makes the composition count as one object with
        // an unreadable index.
        sink.emitRequiredObjectSummary("/Comp", true, {});
        ASSERT_EQ(sink.entries().size(), 1u);
        const AAFParsedDiagnostic expected{"sequence.required_object_unreadable", "sequence", "/Comp",
                                           message + "1 object(s))",
                                           {{"codes", "property.index_unreadable"}, {"paths", "/Comp"}}};
        EXPECT_EQ(sink.entries()[0], expected);
    }
    {   // Every group contributes; owner paths already counted in the walk are skipped.
        DiagnosticsSink sink;
        sink.updateLedger("property.stream_truncated", "/Comp", Kind::selectedComposition, true);
        sink.updateLedger("property.stream_unreadable", "/Comp/slot1", Kind::selectedSlot, true);
        sink.updateLedger("property.stream_truncated", "/Comp/seg", Kind::component, true);
        // The ledger supplies three objects. The flag points at /Comp and the first owner is
        // /Comp/seg, both already counted, so /Comp/other is the single addition: 3 + 1 = 4. Codes
        // are likewise listed once, in order of first appearance.
        sink.emitRequiredObjectSummary("/Comp", true, {"/Comp/seg", "/Comp/other"});
        ASSERT_EQ(sink.entries().size(), 1u);
        EXPECT_EQ(sink.entries()[0].message, message + "4 object(s))");
        EXPECT_EQ(sink.entries()[0].detail.at("codes"),
                  "property.stream_truncated,property.stream_unreadable,property.index_unreadable");
        EXPECT_EQ(sink.entries()[0].detail.at("paths"), "/Comp,/Comp/slot1,/Comp/seg,/Comp/other");
    }
    {   // Nothing counted: no summary.
        DiagnosticsSink sink;
        sink.emitRequiredObjectSummary("/Comp", false, {});
        EXPECT_TRUE(sink.entries().empty());
    }
}

TEST(DiagnosticsSink, ExportAndJsonRoundTrip) {
    DiagnosticsSink sink;
    // An empty sink exports an empty array, not null, so a reader can iterate over it without a
    // special case.
    EXPECT_EQ(sink.exportDictionaries(), nlohmann::json::array());
    sink.record("container.stream_size_clamped", "x", "msg", {{"declared", "10"}, {"capacity", "0"}});
    const auto exported = sink.exportDictionaries();
    ASSERT_EQ(exported.size(), 1u);
    const auto& object = exported[0];
    EXPECT_EQ(object.size(), 5u);
    EXPECT_EQ(object.at("layer"), "container");
    EXPECT_EQ(object.at("detail").at("declared"), "10");
    EXPECT_EQ(object.get<AAFParsedDiagnostic>(), sink.entries()[0]);
    nlohmann::json missing = object;
    // All of detail is removed, not just emptied: reading back must throw when the key is absent
    // instead of filling in a default.
    missing.erase("detail");
    EXPECT_THROW(missing.get<AAFParsedDiagnostic>(), nlohmann::json::exception);
}

} // namespace
