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
    const ExportOutcome notVerified =
        buildAAFExportOutcome(result, "/out/Cut (subset).aaf", false, {"Damage."}, {"", "Distinct."}, 0,
                              {{1, 2, "Take", ClipSubsetExclusion::Reason::noOriginSlot}});
    EXPECT_EQ(notVerified.headline, "The export could not be verified.");
    EXPECT_EQ(notVerified.details, (std::vector<std::string>{"1 track, 3 clips.", "2.5 MB AAF."}));
    EXPECT_EQ(notVerified.failures,
              std::vector<std::string>{"\u201CCut (subset).aaf\u201D could not be verified in place after it was "
                                       "published \u2014 what is there now is not the item this export wrote."});
    EXPECT_EQ(notVerified.warnings,
              (std::vector<std::string>{"Damage.", "Distinct.",
                                        "\u201CTake\u201D was skipped \u2014 clip has no source slot (reopen the AAF)."}));
    EXPECT_EQ(notVerified.publishedDeliverables, 0);
    EXPECT_EQ(notVerified.plannedDeliverables, 1);
    EXPECT_TRUE(notVerified.writtenFiles.empty());

    // Sources still linked: named after the bundle's notes and before the
    // skipped clips, a location only where the source records one; a verified
    // export says it links outside itself, an unverified one keeps its headline.
    result.sourcesLeftLinked = {{"Picture", "file:///media/Picture.mxf"}, {"Room tone", std::nullopt}};
    const auto linked = [&](bool verified) {
        return buildAAFExportOutcome(result, "/out/Cut (subset)", verified, {}, {"Missing."}, 0,
            {{1, 2, "Take", ClipSubsetExclusion::Reason::noOriginSlot}});
    };
    EXPECT_EQ(linked(true).headline, "Exported Cut (subset), which still links to media outside it.");
    EXPECT_EQ(linked(false).headline, "The export could not be verified.");
    // A bundle that could not copy media found missing still links it: its
    // note names the media, the headline says so.
    AAFExportResult missing = result;
    missing.sourcesLeftLinked.clear();
    missing.bundleMediaNotCopied = 1;
    const ExportOutcome missingOutcome =
        buildAAFExportOutcome(missing, "/out/Cut (subset)", true, {}, {"Missing."}, 0, {});
    EXPECT_EQ(missingOutcome.headline, "Exported Cut (subset), which still links to media outside it.");
    EXPECT_EQ(missingOutcome.warnings, std::vector<std::string>{"Missing."});
    EXPECT_EQ(linked(true).warnings,
        (std::vector<std::string>{"Missing.",
            "\u201CPicture\u201D stays linked to file:///media/Picture.mxf \u2014 its media is not in the export.",
            "\u201CRoom tone\u201D stays linked \u2014 its media is not in the export.",
            "\u201CTake\u201D was skipped \u2014 clip has no source slot (reopen the AAF)."}));
}

} // namespace
} // namespace turnvale
