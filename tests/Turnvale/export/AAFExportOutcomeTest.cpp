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
}

} // namespace
} // namespace turnvale
