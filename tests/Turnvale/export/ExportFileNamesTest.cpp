#include "Turnvale/export/ExportFileNames.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

ClipExportPlan plan(std::string name, std::int64_t clipID = 1, std::string fileName = {})
{
    ClipExportPlan p;
    p.clipName = std::move(name);
    p.clipID = clipID;
    p.fileName = std::move(fileName);
    return p;
}

std::vector<std::string> namesOf(const std::vector<ClipExportPlan>& plans)
{
    std::vector<std::string> names;
    for (const auto& p : plans)
        names.push_back(p.fileName);
    return names;
}

// The name typed in the AAF dialog keeps one ".aaf", however it was typed; a
// bundle folder has none, and its AAF is the folder's name with it.
TEST(ExportFileNames, AnAAFExportKeepsOneExtension)
{
    struct Row {
        std::string typed;
        std::string file;   // a self-contained export
        std::string folder; // a bundle
    };
    const std::vector<Row> rows = {
        {"X", "X.aaf", "X"},
        {"X.aaf", "X.aaf", "X"},
        {"X.AAF", "X.AAF", "X"},
        {"X.aaf.aaf", "X.aaf", "X"},
        {"X.Aaf.aAF", "X.aAF", "X"},
        {"Scene 12.v2", "Scene 12.v2.aaf", "Scene 12.v2"},
        {"Reel 1.aaf.wav", "Reel 1.aaf.wav.aaf", "Reel 1.aaf.wav"},
        {"Cut (subset)", "Cut (subset).aaf", "Cut (subset)"},
        // Nothing is left to name once the extension is gone: kept as typed,
        // for the destination checks to refuse.
        {".aaf", ".aaf", ".aaf"},
        {"..aaf", "..aaf", "..aaf"},
        {"...aaf", "...aaf", "...aaf"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(aafExportItemName(row.typed, false), row.file) << row.typed;
        EXPECT_EQ(aafExportItemName(row.typed, true), row.folder) << row.typed;
    }
    EXPECT_EQ(bundleAAFFileName("X"), "X.aaf");
    EXPECT_EQ(bundleAAFFileName("Scene 12.v2"), "Scene 12.v2.aaf");
    // A folder that an export before these names could have made.
    EXPECT_EQ(bundleAAFFileName("Old.aaf"), "Old.aaf");
}

TEST(ExportFileNames, StemsAreSafe)
{
    struct Row {
        std::string name;
        std::string stem;
    };
    const std::vector<Row> rows = {
        {"Take 1/2", "Take 1_2"},
        {"Scene: 12 *alt*", "Scene_ 12 _alt_"},
        {"  ..hidden. ", "hidden"},
        {"....", "Clip 42"},
        {"   ", "Clip 42"},
        {"", "Clip 42"},
        {"a\tb\rc\nd", "a_b_c_d"},
        {"a\u202Eb", "a_b"},
        {"a\u2028b", "a_b"},
        {"a\u200Db", "a\u200Db"},   // a zero-width joiner is not formatting to strip
        {"Dialog.L", "Dialog.L"},   // inner dots stay
        {"x\\y|z?\"<>", "x_y_z____"},
        // The export adds ".wav": a clip named after its file keeps one.
        {"Door slam.wav", "Door slam"},
        {"Door slam.WAV.wav ", "Door slam"},
        {"Door slam. .wav", "Door slam"},
        {"Take.wave", "Take.wave"},
        {".wav", "wav"},
        {"mix.aiff", "mix.aiff"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(fileNameStem(row.name, 42), row.stem) << row.name;
}

TEST(ExportFileNames, LongNamesAreCutByDecomposedLength)
{
    EXPECT_EQ(fileNameStem(std::string(250, 'a'), 1), std::string(200, 'a'));
    std::string accents;
    for (int i = 0; i < 150; ++i)
        accents += "\u00E9";
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += "\u00E9";
    EXPECT_EQ(fileNameStem(accents, 1), hundred);
    // The cut leaves "... ." at the end, which goes too.
    EXPECT_EQ(fileNameStem(std::string(198, 'a') + " ." + std::string(10, 'b'), 1), std::string(198, 'a'));
    EXPECT_EQ(sanitizeFileNameScalars("\u00E9\t").size(), 2u);
}

TEST(ExportFileNames, UniqueNamesIgnoreCaseAndNormalisation)
{
    UsedFileNames used;
    std::vector<std::string> given;
    for (const char* name : {"Dialog", "Dialog", "Dialog", "dialog", "Caf\u00E9", "Cafe\u0301", "Dialog-01"})
        given.push_back(assignUniqueFileName(plan(name), used).fileName);
    EXPECT_EQ(given, (std::vector<std::string>{"Dialog.wav", "Dialog-01.wav", "Dialog-02.wav", "dialog-03.wav",
                                               "Caf\u00E9.wav", "Cafe\u0301-01.wav", "Dialog-01-01.wav"}));

    UsedFileNames many;
    for (int i = 0; i < 100; ++i)
        assignUniqueFileName(plan("X"), many);
    EXPECT_EQ(assignUniqueFileName(plan("X"), many).fileName, "X-100.wav");
}

TEST(ExportFileNames, KeepBothAndClashes)
{
    const UsedFileNames taken = {foldFileName("dialog.wav")};
    const std::vector<ClipExportPlan> plans = {plan("Dialog", 1, "Dialog.wav"), plan("Dialog", 2, "Dialog-01.wav"),
                                               plan("Music", 3, "Music.wav")};
    EXPECT_EQ(conflictingFileNames(plans, taken), std::vector<std::string>{"Dialog.wav"});
    EXPECT_EQ(namesOf(renameForKeepBoth(plans, taken)),
              (std::vector<std::string>{"Dialog-01.wav", "Dialog-02.wav", "Music.wav"}));
}

} // namespace
} // namespace turnvale
