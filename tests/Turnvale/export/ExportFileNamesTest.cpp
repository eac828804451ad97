#include "Turnvale/export/ExportFileNames.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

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
        {"   ", "   ", "   "},
        {"   .aaf", "   .aaf", "   .aaf"},
        {" \t.AAF.aaf", " \t.AAF.aaf", " \t.AAF.aaf"},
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

// Names that meet another's numbered name, that differ only in case or in
// folding (ß and "ss", the Kelvin sign), that end in ".wav", and names taken
// before (a hole among them is filled first).
TEST(ExportFileNames, UniqueNamesWhereStemsMeetNumberedNames)
{
    struct Row {
        std::vector<std::string> taken; // folded, before the first plan
        std::vector<std::string> clipNames;
        std::vector<std::string> given;
    };
    const std::vector<Row> rows = {
        {{}, {"A", "A", "A-01"}, {"A.wav", "A-01.wav", "A-01-01.wav"}},
        {{}, {"A-01", "A", "A", "A"}, {"A-01.wav", "A.wav", "A-02.wav", "A-03.wav"}},
        {{}, {"A-02", "A", "A", "A", "A"}, {"A-02.wav", "A.wav", "A-01.wav", "A-03.wav", "A-04.wav"}},
        {{}, {"A", "a", "A-01", "A", "a-02"}, {"A.wav", "a-01.wav", "A-01-01.wav", "A-02.wav", "a-02-01.wav"}},
        {{}, {"A", "A", "A", "A-02", "A-02-01", "A"},
            {"A.wav", "A-01.wav", "A-02.wav", "A-02-01.wav", "A-02-01-01.wav", "A-03.wav"}},
        {{}, {"A", "B", "A", "B", "B-01", "A"}, {"A.wav", "B.wav", "A-01.wav", "B-01.wav", "B-01-01.wav", "A-02.wav"}},
        {{}, {"Stra\u00DFe", "STRASSE", "strasse"}, {"Stra\u00DFe.wav", "STRASSE-01.wav", "strasse-02.wav"}},
        {{}, {"\u212Aelvin", "kelvin", "KELVIN-01"}, {"\u212Aelvin.wav", "kelvin-01.wav", "KELVIN-01-01.wav"}},
        {{}, {"Caf\u00E9", "CAFE\u0301", "caf\u00E9-01"},
            {"Caf\u00E9.wav", "CAFE\u0301-01.wav", "caf\u00E9-01-01.wav"}},
        {{}, {"A.wav", "A", "a.WAV", "A-01.wav"}, {"A.wav", "A-01.wav", "a-02.wav", "A-01-01.wav"}},
        {{"a.wav", "a-02.wav"}, {"A", "A", "A"}, {"A-01.wav", "A-03.wav", "A-04.wav"}},
        {{"a-01.wav"}, {"A", "A-01", "A"}, {"A.wav", "A-01-01.wav", "A-02.wav"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.clipNames));
        UsedFileNames used(std::set<std::string>(row.taken.begin(), row.taken.end()));
        std::vector<std::string> given;
        for (const auto& name : row.clipNames) given.push_back(assignUniqueFileName(plan(name), used).fileName);
        EXPECT_EQ(given, row.given);
    }
}

// Long runs of a few colliding names get the names the rule gives, taken one
// candidate at a time from 1: the stem's name, else the first free counter.
TEST(ExportFileNames, UniqueNamesFollowTheRuleOverLongRuns)
{
    const std::vector<std::string> alphabet = {"A", "a", "A-01", "a-02", "A-01-01", "A-10", "A-100", "Stra\u00DFe",
        "STRASSE", "ss", "SS-01", "B", "Caf\u00E9", "CAFE\u0301", "caf\u00E9-01"};
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::set<std::string> ruleUsed;
        UsedFileNames used;
        for (int i = 0; i < 600; ++i) {
            const std::string name = alphabet[random() % alphabet.size()];
            const std::string stem = fileNameStem(name, 1);
            std::string expected = stem + ".wav";
            for (int counter = 1; ruleUsed.contains(foldFileName(expected)); ++counter)
                expected = stem + (counter < 10 ? "-0" : "-") + std::to_string(counter) + ".wav";
            ruleUsed.insert(foldFileName(expected));
            ASSERT_EQ(assignUniqueFileName(plan(name), used).fileName, expected) << "clip " << i << ": " << name;
        }
    }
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
