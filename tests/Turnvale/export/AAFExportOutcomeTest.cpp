/*
 * Pins the exact texts that buildAAFExportOutcome makes from an export result, the output path,
 * the verified flag and the lists of notes and skipped clips. A first test follows one result
 * through a failed and a passed verification. A second runs a table of left-over links to fix
 * which one decides the headline. The expected strings are compared whole, so a change of wording,
 * order or punctuation in the builder has to be made here as well.
 */
#include "Turnvale/export/AAFExportOutcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace turnvale {
namespace {

TEST(AAFExportOutcome, TextsOfPublishedAndRefusedExports)
{
    AAFExportResult result;
    result.keptTrackCount = 1;
    result.keptClipCount = 3;
    result.outputFileBytes = 2'500'000;
    // The empty string among the notes must vanish rather than become a blank warning. What
    // remains keeps argument order: the first list, then the second, then a line for the skipped
    // clip.
    const ExportOutcome notVerified =
        buildAAFExportOutcome(result, "/out/Cut (subset).aaf", false, {"Damage."}, {"", "Distinct."}, 0,
                              {{1, 2, "Take", ClipSubsetExclusion::Reason::noOriginSlot}});
    EXPECT_EQ(notVerified.headline, "The export could not be verified.");
    // Sizes are in decimal units: 2'500'000 bytes reads as 2.5 MB. The singular "1 track" beside
    // "3 clips" shows that each noun follows its own count.
    EXPECT_EQ(notVerified.details, (std::vector<std::string>{"1 track, 3 clips.", "2.5 MB AAF."}));
    EXPECT_EQ(notVerified.failures,
              std::vector<std::string>{"\u201CCut (subset).aaf\u201D could not be verified in place after it was "
                                       "published \u2014 what is there now is not the item this export wrote."});
    EXPECT_EQ(notVerified.warnings,
              (std::vector<std::string>{"Damage.", "Distinct.",
                                        "\u201CTake\u201D was skipped \u2014 clip has no source slot (reopen the AAF)."}));
    // An export that fails verification counts as planned but not published, and its path is kept
    // out of writtenFiles, so a caller cannot offer it as a finished file.
    EXPECT_EQ(notVerified.publishedDeliverables, 0);
    EXPECT_EQ(notVerified.plannedDeliverables, 1);
    EXPECT_TRUE(notVerified.writtenFiles.empty());

    // Sources still linked: named after the bundle's notes and before the
    // skipped clips, a location only where the source records one; a verified
    // export says it links outside itself, an unverified one keeps its headline.
    result.sourcesLeftLinked = {{"Picture", "file:///media/Picture.mxf"}, {"Room tone", std::nullopt}};
    // Captures result by reference, so both calls see the links set just above, and only the
    // verified flag differs between them.
    const auto linked = [&](bool verified) {
        return buildAAFExportOutcome(result, "/out/Cut (subset)", verified, {}, {"Missing."}, 0,
            {{1, 2, "Take", ClipSubsetExclusion::Reason::noOriginSlot}});
    };
    EXPECT_EQ(linked(true).headline, "Exported Cut (subset), which still links to media outside it.");
    EXPECT_EQ(linked(false).headline, "The export could not be verified.");
    // A bundle that could not copy media found missing still links it: its
    // note names the media, the headline says so.
    AAFExportResult missing = result;
    // With the list emptied, the count of media not copied is the only thing left that can bring
    // the "still links" headline.
    missing.sourcesLeftLinked.clear();
    missing.bundleMediaNotCopied = 1;
    const ExportOutcome missingOutcome =
        buildAAFExportOutcome(missing, "/out/Cut (subset)", true, {}, {"Missing."}, 0, {});
    EXPECT_EQ(missingOutcome.headline, "Exported Cut (subset), which still links to media outside it.");
    // The count adds no warning of its own; the one shown is the note passed in, so the same media
    // is not reported twice.
    EXPECT_EQ(missingOutcome.warnings, std::vector<std::string>{"Missing."});
    EXPECT_EQ(linked(true).warnings,
        (std::vector<std::string>{"Missing.",
            "\u201CPicture\u201D stays linked to file:///media/Picture.mxf \u2014 its media is not in the export.",
            "\u201CRoom tone\u201D stays linked \u2014 its media is not in the export.",
            "\u201CTake\u201D was skipped \u2014 clip has no source slot (reopen the AAF)."}));
}

// The headline says what the export still links, and no more: a link that is
// certain, one that could not be checked, and a picture the export does not
// carry beside sound it holds.
TEST(AAFExportOutcome, TheHeadlineSaysWhatTheExportStillLinks)
{
    const AAFSourceLeftLinked sound{"Room tone", "tone.wav"};
    // The two trailing flags are positional: the first marks a link that could not be checked, the
    // second a picture source. Swapping them would still compile and give the other headline.
    const AAFSourceLeftLinked picture{"dialog.mxf", "dialog.mxf", false, true};
    const AAFSourceLeftLinked unchecked{"source 0a", std::nullopt, true};
    struct Row {
        const char* name;
        std::vector<AAFSourceLeftLinked> left;
        std::int64_t bundleMediaNotCopied;
        std::string headline;
    };
    const std::string still = "Exported Cut.aaf, which still links to media outside it.";
    const std::string may = "Exported Cut.aaf, which may still link to media outside it.";
    // The rows fix a precedence. A certain sound link or media not copied gives "still", an
    // unchecked link gives "may", and the wording about pictures appears only when pictures are
    // all that is left. So picture plus unchecked reads "may", while unchecked plus one file not
    // copied reads "still".
    const std::vector<Row> rows = {
        {"nothing", {}, 0, "Exported Cut.aaf."},
        {"sound", {sound}, 0, still},
        {"picture", {picture}, 0, "Exported Cut.aaf, which holds its sound; a picture source stays linked outside it."},
        {"two pictures", {picture, picture}, 0,
            "Exported Cut.aaf, which holds its sound; its picture sources stay linked outside it."},
        {"picture and sound", {picture, sound}, 0, still},
        {"unchecked", {unchecked}, 0, may},
        {"unchecked and picture", {picture, unchecked}, 0, may},
        {"unchecked and sound", {unchecked, sound}, 0, still},
        {"unchecked, media not copied", {unchecked}, 1, still},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AAFExportResult result;
        result.sourcesLeftLinked = row.left;
        result.bundleMediaNotCopied = row.bundleMediaNotCopied;
        EXPECT_EQ(buildAAFExportOutcome(result, "/out/Cut.aaf", true, {}, {}, 0, {}).headline, row.headline);
    }

    AAFExportResult result;
    result.sourcesLeftLinked = {picture, unchecked};
    // Warnings follow the order of sourcesLeftLinked. The picture entry says "its picture" where a
    // sound source says "its media", and the unchecked one has no location to name.
    EXPECT_EQ(buildAAFExportOutcome(result, "/out/Cut.aaf", true, {}, {}, 0, {}).warnings,
        (std::vector<std::string>{
            "\u201Cdialog.mxf\u201D stays linked to dialog.mxf \u2014 its picture is not in the export.",
            "\u201Csource 0a\u201D could not be checked for a link \u2014 part of its description does not read, so "
            "the export may still link to its media."}));
}

} // namespace
} // namespace turnvale
