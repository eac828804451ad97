/*
 * Pins the exact wording of AAFSubsetExportError and the way its values are compared. A table
 * pairs errors made by the factory functions with their full text, and a loop checks that
 * description() and what() both return it. A second test covers kinds that carry the same type of
 * payload, where only the kind can tell two errors apart.
 */
#include "KeelsonWrite/AAFSubsetExportError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using keelsonwrite::AAFSubsetExportError;

namespace {

// One row of the table; the name only labels a failing row and is not compared.
struct DescriptionCase {
    const char* name;
    AAFSubsetExportError error;
    std::string text;
};

TEST(AAFSubsetExportError, EveryCaseReadsItsFixedTextAndValues)
{
    const std::vector<DescriptionCase> cases = {
        {"sourceUnreadable", AAFSubsetExportError::sourceUnreadable("bad magic"), "source unreadable: bad magic"},
        {"compositionNotFound", AAFSubsetExportError::compositionNotFound("abc"), "composition not found: abc"},
        {"slotsNotFound", AAFSubsetExportError::slotsNotFound({9}), "slots not found: [9]"},
        {"destinationExists", AAFSubsetExportError::destinationExists("/a/b.aaf"), "destination already exists: /a/b.aaf"},
        {"destinationUnwritable", AAFSubsetExportError::destinationUnwritable("/a"), "destination unwritable: /a"},
        {"internalInvariant", AAFSubsetExportError::internalInvariant("x"), "internal invariant: x"},
        {"clipsNotFound", AAFSubsetExportError::clipsNotFound({{3, {{0, 2}, {1}}}, {12, {{}}}}),
         "clips not found: [3: [[0, 2], [1]], 12: [[]]]"},
        {"clipNotSubsettable", AAFSubsetExportError::clipNotSubsettable(4, {0, -1}, "why"),
         "clip not subsettable: slot 4 path [0, -1]: why"},
        {"compositionNotClipAddressable", AAFSubsetExportError::compositionNotClipAddressable("ab"),
         "composition not addressable by the parsed view (not the walked topmost mob): ab"},
        {"embeddedMediaMissing", AAFSubsetExportError::embeddedMediaMissing({"a", "b"}),
         "embedded media missing for external essences: a, b"},
        {"embeddedMediaMissing empty", AAFSubsetExportError::embeddedMediaMissing({}),
         "embedded media missing for external essences: "},
        {"embeddedMediaUnexpected", AAFSubsetExportError::embeddedMediaUnexpected({"a", "b"}),
         "unexpected embedded-media entries: a; b"},
        {"embeddedMediaUnexpected empty", AAFSubsetExportError::embeddedMediaUnexpected({}),
         "unexpected embedded-media entries: "},
        {"embeddedMediaUnreadable", AAFSubsetExportError::embeddedMediaUnreadable("m1", "/w.wav", "cannot open /w.wav"),
         "embedded media unreadable for m1 at /w.wav: cannot open /w.wav"},
        {"embeddedMediaFormatMismatch", AAFSubsetExportError::embeddedMediaFormatMismatch("m1", "sampleRate", "48000", "44100"),
         "embedded media format mismatch for m1: sampleRate declared 48000, supplied 44100"},
        {"embeddedMediaLengthMismatch", AAFSubsetExportError::embeddedMediaLengthMismatch("m1", 48000, -1),
         "embedded media length mismatch for m1: descriptor declares 48000 samples, supplied WAV has -1 frames"},
        {"essenceNotEmbeddable", AAFSubsetExportError::essenceNotEmbeddable("m1", "no descriptor"),
         "essence not embeddable: m1: no descriptor"},
        {"sourceMalformed", AAFSubsetExportError::sourceMalformed("t"),
         "source malformed \u2014 export refused, nothing written: t"},
        {"sourceLimitExceeded", AAFSubsetExportError::sourceLimitExceeded("t"),
         "source limit exceeded \u2014 export refused, nothing written: t"},
        {"slotOrderInvalid", AAFSubsetExportError::slotOrderInvalid({1, 2}, {4294967295u}, {3}, {}),
         "slot order invalid: missing [1, 2], extra [4294967295], duplicated [3], not reorderable []"},
        {"slotOrderInvalid notReorderable", AAFSubsetExportError::slotOrderInvalid({}, {}, {}, {5}),
         "slot order invalid: missing [], extra [], duplicated [], not reorderable [5]"},
        {"trackNumberingAmbiguous", AAFSubsetExportError::trackNumberingAmbiguous({2, 3}),
         "track numbering ambiguous \u2014 reordered tracks [2, 3] lack or share a PhysicalTrackNumber; export refused, "
         "nothing written"},
        {"trackOrderNotWritable",
         AAFSubsetExportError::trackOrderNotWritable({7}, "a record only the new order reads is damaged (x)"),
         "track order not writable \u2014 tracks [7]: a record only the new order reads is damaged (x); export refused, "
         "nothing written"},
        {"cancelled", AAFSubsetExportError::cancelled(), "export cancelled"},
    };
    // The checks do not abort the loop, so one run reports every row whose text differs.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.text) << c.name;
        // Callers that catch a std::exception see only what(), so it has to carry the same text;
        // STREQ compares the characters, not the pointers.
        EXPECT_STREQ(c.error.what(), c.text.c_str()) << c.name;
    }
}

TEST(AAFSubsetExportError, KindsSharingAPayloadShapeStayApart)
{
    // Both hold the list {"a"}, so an equality that looked at the payload alone would call them
    // equal.
    EXPECT_NE(AAFSubsetExportError::embeddedMediaMissing({"a"}), AAFSubsetExportError::embeddedMediaUnexpected({"a"}));
    // The same holds for kinds that carry slot numbers.
    EXPECT_NE(AAFSubsetExportError::slotsNotFound({1}), AAFSubsetExportError::trackNumberingAmbiguous({1}));
    // Reading the kind directly shows that the factory sets the matching one, which inequality
    // alone would not prove.
    EXPECT_EQ(AAFSubsetExportError::slotsNotFound({1}).kind(), AAFSubsetExportError::Kind::slotsNotFound);
}

} // namespace
