/*
 * Pins the exact wording an export failure shows the user, and the way the AAF writer library's
 * errors are turned into it. One table sets errors against literal texts, a short test covers how
 * a path is cut down to a display name, and the last test runs library errors through
 * fromSubsetError. That last test compares descriptions, so it leans on the first table for the
 * wording itself. The paths are plain values; nothing is read from or written to disk.
 */
#include "Turnvale/export/AAFExportError.h"

#include "KeelsonWrite/AAFSubsetExportError.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using E = AAFExportError;

TEST(AAFExportError, EveryCaseHasItsText)
{
    struct Row {
        E error;
        std::string text;
    };
    // Paths shown as a name lose their folders, as in /home/u/out/Cut.aaf giving Cut.aaf, while
    // replacementInterrupted keeps its second path whole because the user has to find the file
    // there. The clipsNotFound row counts clip paths over both slots: two under slot 1 and three
    // under slot 2 give 5, with {0, 1} counting as one path. Lists of one and of two files both
    // appear because the noun changes with the count.
    const std::vector<Row> rows = {
        {E::sourceUnreadable("gone"), "The source AAF could not be read: gone"},
        {E::compositionNotFound("Reel 1"), "The timeline Reel 1 is no longer present in the source file."},
        {E::slotsNotFound({3, 5, 7}), "These tracks are not in the source file: 3, 5, 7"},
        {E::destinationExists("/home/u/out/Cut.aaf"), "Cut.aaf already exists."},
        {E::destinationUnwritable("the folder"), "Cannot write to the folder."},
        {E::writerFault("bad"), "The AAF writer reported a problem: bad"},
        {E::trackOrderNotWritable({1, 2}),
         "These tracks can't be written in the order shown: the source AAF numbers or identifies them in a way the "
         "new order would contradict. Nothing was written. Use View → Reset Track Order and export again to keep the "
         "editor's order."},
        {E::sourceMalformed("loop"),
         "The source AAF is damaged in a way that cannot be exported safely (loop). Nothing was written."},
        {E::sourceLimitExceeded("too deep"),
         "The source AAF exceeds a limit the exporter enforces (too deep). Nothing was written."},
        {E::clipsNotFound({{1, {{0}, {1}}}, {2, {{0, 1}, {2}, {3}}}}),
         "5 selected clip(s) are no longer in the source file. Reopen the AAF and reselect."},
        {E::clipNotSubsettable(4, {1, 2}, "inside a nest"),
         "A selected clip on track slot 4 cannot be exported on its own (inside a nest). Deselect it, or export "
         "without it."},
        {E::compositionNotClipAddressable("x"), "This AAF's clips cannot be addressed individually for export."},
        {E::destinationIsSource("/m/Src.aaf"),
         "“Src.aaf” is the AAF you are exporting from. Choose a different name or folder — an export never writes "
         "over its source."},
        {E::destinationUnsafe("/m/x.aaf", "it is hidden"),
         "“x.aaf” can’t be used as the export destination — it is hidden. Choose a different name or folder."},
        {E::replacementInterrupted("/m/x.aaf", "/m/.tmp/x.aaf"),
         "Replacing “x.aaf” failed partway. Your original file was preserved at “/m/.tmp/x.aaf”. The destination may "
         "now be in an uncertain state — do not move, delete, or overwrite either location until you have inspected "
         "both. Turnvale did not clean up whatever temporary items remain."},
        {E::embeddedMediaMissing({"A"}),
         "1 media file this export needs could not be staged, so the AAF cannot be made self-contained: A"},
        {E::embeddedMediaMissing({"A", "B"}),
         "2 media files this export needs could not be staged, so the AAF cannot be made self-contained: A, B"},
        {E::embeddedMediaUnexpected({"a", "b"}), "Media was offered for essences that do not take it: a; b"},
        {E::embeddedMediaUnreadable("Dx", "/p", "short read"), "The staged media for “Dx” could not be read: short read"},
        {E::embeddedMediaFormatMismatch("Dx", "rate", "48000", "44100"),
         "The staged media for “Dx” does not match what the AAF declares: rate is 48000 in the AAF but 44100 in the "
         "file."},
        {E::embeddedMediaLengthMismatch("Dx", 100, -2),
         "The staged media for “Dx” is -2 frames, but the AAF declares 100 samples."},
        {E::essenceNotEmbeddable("Dx", "MXF"), "“Dx” cannot be embedded (MXF)."},
        {E::bundleMediaUnpinned({"a.wav"}),
         "1 media file this export needs could not be traced back to the file it was read from, so the bundle was "
         "not created: a.wav. Reopen the AAF and try again."},
        {E::bundleMediaUnpinned({"a.wav", "b.wav"}),
         "2 media files this export needs could not be traced back to the file it was read from, so the bundle was "
         "not created: a.wav, b.wav. Reopen the AAF and try again."},
        {E::bundleMediaSubstituted("/m/a.wav", "inode changed"),
         "“a.wav” is no longer the media this AAF was opened with (inode changed), so the export stopped rather than "
         "deliver a file it cannot vouch for. Nothing was created."},
        {E::noDocumentOpen(), "No AAF is open."},
        {E::noCompositionIdentity(), "This AAF's timeline has no identifier, so a subset cannot be written."},
        {E::nothingSelected(), "Select at least one clip to choose the tracks to export."},
        {E::cancelled(), "Export cancelled."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.description(), row.text);
        // what() hands out a C string, so EXPECT_STREQ compares the characters; EXPECT_EQ on two
        // pointers would compare addresses. Both accessors have to agree, so a handler that uses
        // what() shows the same sentence.
        EXPECT_STREQ(row.error.what(), row.text.c_str());
    }
}

TEST(AAFExportError, ItemNameIsTheLastComponent)
{
    // The trailing slash is the edge case: std::filesystem gives /a/b/ an empty filename(), yet
    // the name wanted here is b. The bare root has no component to fall back on and gives an empty
    // string.
    EXPECT_EQ(exportItemName("/a/b/"), "b");
    EXPECT_EQ(exportItemName("/a/b.aaf"), "b.aaf");
    EXPECT_EQ(exportItemName("/"), "");
}

TEST(AAFExportError, TranslatesTheLibrarysErrors)
{
    using L = keelsonwrite::AAFSubsetExportError;
    // Keys are lowercase hex. The rows below also look up ABCDEF0123456789 and expect Dialog A, so
    // the lookup has to ignore case. An id with no entry becomes the word essence and its first
    // eight characters: 0011223344556677 gives essence 00112233, and the shorter abc is used
    // whole.
    const std::map<std::string, std::string> names = {{"abcdef0123456789", "Dialog A"}};
    const std::filesystem::path destination = "/home/u/out/Reel 1.aaf";
    struct Row {
        L library;
        E expected;
    };
    // Slots passed as 7, 3, 5 come out in ascending order. destinationExists drops the library's
    // own text and names the caller's destination instead, and both trackNumberingAmbiguous and
    // trackOrderNotWritable end in the single track order message.
    const std::vector<Row> rows = {
        {L::sourceUnreadable("gone"), E::sourceUnreadable("gone")},
        {L::slotsNotFound({7, 3, 5}), E::slotsNotFound({3, 5, 7})},
        {L::destinationExists("whatever the library said"), E::destinationExists(destination)},
        {L::internalInvariant("x"), E::writerFault("x")},
        {L::clipsNotFound({{1, {{0}, {1}}}, {2, {{0}, {1}, {2}}}}), E::clipsNotFound({{1, {{0}, {1}}}, {2, {{0}, {1}, {2}}}})},
        {L::clipNotSubsettable(4, {1, 2}, "nested"), E::clipNotSubsettable(4, {1, 2}, "nested")},
        {L::embeddedMediaMissing({"ABCDEF0123456789", "0011223344556677"}),
         E::embeddedMediaMissing({"Dialog A", "essence 00112233"})},
        {L::embeddedMediaMissing({"abc"}), E::embeddedMediaMissing({"essence abc"})},
        {L::embeddedMediaUnreadable("abcdef0123456789", "/p", "short"), E::embeddedMediaUnreadable("Dialog A", "/p", "short")},
        {L::embeddedMediaLengthMismatch("abcdef0123456789", 10, 9), E::embeddedMediaLengthMismatch("Dialog A", 10, 9)},
        {L::essenceNotEmbeddable("ffffffff00", "MXF"), E::essenceNotEmbeddable("essence ffffffff", "MXF")},
        {L::trackNumberingAmbiguous({2, 1}), E::trackOrderNotWritable({2, 1})},
        {L::trackOrderNotWritable({3}, "dropped"), E::trackOrderNotWritable({3})},
        {L::cancelled(), E::cancelled()},
    };
    // No file map is passed here, so media errors take their names from the names map or the
    // shortened id.
    for (const auto& row : rows)
        EXPECT_EQ(E::fromSubsetError(row.library, destination, names).description(), row.expected.description());
    EXPECT_EQ(E::fromSubsetError(L::destinationExists("x"), destination, names).description(), "Reel 1.aaf already exists.");
    // This library error has no counterpart of its own here; it ends as a writer fault that keeps
    // the library's description after the prefix.
    const L order = L::slotOrderInvalid({1}, {}, {}, {});
    EXPECT_EQ(E::fromSubsetError(order, destination, names).description(),
              "The AAF writer reported a problem: " + order.description());

    // Media that could not be staged is named by its file where the essence
    // records one, not by the master clip the essence takes its name from.
    const std::map<std::string, std::string> files = {{"abcdef0123456789", "Dialog A_2.wav"}};
    // With a file map given, the first id resolves to Dialog A_2.wav although the names map also
    // knows it. The second id is in neither map and still gets its shortened form.
    EXPECT_EQ(
        E::fromSubsetError(L::embeddedMediaMissing({"ABCDEF0123456789", "0011223344556677"}), destination, names, files)
            .description(),
        E::embeddedMediaMissing({"Dialog A_2.wav", "essence 00112233"}).description());
    // The same file map is passed, but an unreadable staged file is still reported under the
    // essence's name, so the file map must not be applied to this error.
    EXPECT_EQ(
        E::fromSubsetError(L::embeddedMediaUnreadable("abcdef0123456789", "/p", "short"), destination, names, files)
            .description(),
        E::embeddedMediaUnreadable("Dialog A", "/p", "short").description());
}

} // namespace
} // namespace turnvale
