/*
 * Checks how the diagnostics recorded while opening a file become facts about its damage: how the
 * delivered sequence was chosen, which sources have unusable format records, and which timeline
 * records are lost. The tests build the diagnostics by hand, so no file is parsed. Codes, paths
 * and detail keys select the case, and source ids are compared without regard to case.
 */
#include "Turnvale/opening/HeaderBannerText.h"
#include "Turnvale/opening/OpenDamage.h"
#include "Turnvale/opening/UserFacingFailure.h"
#include "tests/Turnvale/opening/OpeningTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using Choice = OpenDamage::SequenceChoice;

using openingtest::diag;

TEST(OpenDamage, ChoiceFromUsages)
{
    using U = std::vector<std::optional<std::string>>;
    EXPECT_EQ(OpenDamage::choiceFromUsages({}), Choice::declared());
    EXPECT_EQ(OpenDamage::choiceFromUsages(U {std::nullopt}), Choice::declared());
    EXPECT_EQ(OpenDamage::choiceFromUsages(U {"Usage_TopLevel", std::nullopt}), Choice::declared());
    EXPECT_EQ(OpenDamage::choiceFromUsages(U {std::nullopt, std::nullopt}), Choice::guessed(2));
    // The count is of candidates, not of list entries: the sub-clip is left out, while the missing
    // and the empty usage stay in, so three entries give 2.
    EXPECT_EQ(OpenDamage::choiceFromUsages(U {"Usage_SubClip", std::nullopt, ""}), Choice::guessed(2));
    EXPECT_EQ(OpenDamage::choiceFromUsages(U {"A", "B", "C"}), Choice::guessed(3));
}

TEST(OpenDamage, DiagnosticLineAndSources)
{
    // An empty path prints as a dash, and empty details drop their part together with its
    // separator; given details print in key order, m before z.
    EXPECT_EQ(diag("a.b").line(), "a.b \u00B7 \u2014 \u00B7 msg");
    EXPECT_EQ(diag("a.b", "/x", {{"z", "1"}, {"m", "2"}}).line(), "a.b \u00B7 /x \u00B7 msg \u00B7 m=2, z=1");
    OpenDamage damage;
    damage.diagnostics = {diag("source.description_missing", "", {{"master_name", "Dialog"}}),
                          diag("source.description_missing", "", {{"source_mob_id", "ABCD"}})};
    // The id comes back in lower case and the name untouched; either may be empty, as one of them
    // is enough to report a source.
    EXPECT_EQ(OpenDamage::damagedSources("source.description_missing", damage),
              (std::vector<DamagedSource> {{"", "Dialog"}, {"abcd", ""}}));
}

// A source whose description gives no usable format value while its media
// staged is told as damaged once, with what its media holds; not where
// nothing staged, not where the source has no id to name it by, and not again
// where the reader already told its record as unreadable.
TEST(OpenDamage, DamagedDescriptionsNameEachStagedSourceOnce)
{
    TimelineDocument document;
    const auto essence = [&document](const std::optional<std::string>& mob, std::optional<std::uint32_t> rate,
                             std::optional<std::uint16_t> channels) {
        TimelineEssence made;
        made.index = static_cast<std::int64_t>(document.essences.size());
        made.sourceMobID = mob;
        made.name = mob.value_or("unnamed");
        made.sampleRateHz = rate;
        made.channelCount = channels;
        made.sampleSizeBits = 16;
        document.essences.push_back(made);
    };
    essence("AA", std::nullopt, 1);     // told
    essence("BB", 48000, 1);            // whole
    essence("CC", std::nullopt, 1);     // not staged
    essence("DD", 48000, std::nullopt); // told by the reader already
    essence("aa", 48000, std::nullopt); // the same source as the first
    essence(std::nullopt, std::nullopt, 1);
    const HeldSoundFormatLookup held = [](std::int64_t index) {
        // Index 2 is the essence CC: without a held format it has nothing to report, although its
        // sample rate is missing too.
        return index == 2 ? std::nullopt : std::optional(HeldSoundFormat{48000, 1, 16});
    };
    OpenDamage told;
    // Lower case here against DD in the document: the two must match, or the source would be told
    // twice.
    told.diagnostics = {diag("source.description_unreadable", "", {{"source_mob_id", "dd"}})};

    const std::vector<OpenDiagnostic> damaged = OpenDamage::damagedDescriptions(document, held, told);
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].code, "source.description_unreadable");
    EXPECT_EQ(damaged[0].message,
        "the AAF gives no usable sample rate: sample rate missing; the media plays as it holds it: 48000 Hz");
    OpenDamage all;
    all.diagnostics = damaged;
    EXPECT_EQ(
        OpenDamage::damagedSources("source.description_unreadable", all), (std::vector<DamagedSource>{{"aa", "AA"}}));
    EXPECT_TRUE(OpenDamage::damagedDescriptions(document, nullptr, told).empty());
}

TEST(OpenDamage, AmbiguousTopLevelCount)
{
    const auto names = std::map<std::string, std::string> {{"names", " A ,  B, "}};
    auto withCount = names;
    // A signed number is accepted; text that is no number falls back to the names, where trimming
    // and dropping the empty last entry leaves two.
    withCount["count"] = "+3";
    EXPECT_EQ(OpenDamage::ambiguousTopLevel({diag("sequence.ambiguous_top_level", "", withCount)})->count, 3);
    withCount["count"] = "three";
    EXPECT_EQ(OpenDamage::ambiguousTopLevel({diag("sequence.ambiguous_top_level", "", withCount)})->count, 2);
    EXPECT_EQ(OpenDamage::ambiguousTopLevel({diag("sequence.ambiguous_top_level", "", names)})->names,
              (std::vector<std::string> {"A", "B"}));
    EXPECT_FALSE(OpenDamage::ambiguousTopLevel({diag("x")}));
}

TEST(OpenDamage, TimelineDamagePhrases)
{
    // The paths detail names the lost records, and the class given by another line at the same
    // path tells their kind; with no path listed, one timeline record is assumed.
    const auto unreadable = [](std::string paths) {
        return diag("sequence.required_object_unreadable", "/root", {{"paths", std::move(paths)}});
    };
    const auto prop = [](std::string at, std::string cls, std::string code = "property.value_unreadable") {
        return diag(std::move(code), std::move(at), {{"class", std::move(cls)}, {"pid", "0x0b03"}});
    };
    struct Row {
        std::vector<OpenDiagnostic> diagnostics;
        std::string phrase;
    };
    // In the second row, /a and /b have track classes and /c a clip class, giving 2 and 1. A path
    // equal to the diagnostic's own, /root, means the whole timeline is lost and outweighs the
    // track record beside it. The last row has two class lines for one path and still counts one
    // record, a track.
    const std::vector<Row> rows {
        {{unreadable("")}, "1 timeline record is damaged, so what they held is missing"},
        {{unreadable("/a, /b,/c"), prop("/a", "TimelineMobSlot"), prop("/b", "Sequence"), prop("/c", "SourceClip")},
         "2 track records and 1 clip record are damaged, so what they held is missing"},
        {{unreadable("/c"), prop("/c", "SourceClip")}, "1 clip record is damaged, so that clip is missing"},
        {{unreadable("/c,/d"), prop("/c", "Filler"), prop("/d", "Transition")}, "2 clip records are damaged, so those clips are missing"},
        {{unreadable("/e"), prop("/e", "OperationGroup", "property.index_unreadable")},
         "1 effect record is damaged, so its gain or fade isn\u2019t applied"},
        {{unreadable("/a,/root"), prop("/a", "Sequence")}, "its timeline record is damaged, so nothing loaded"},
        {{unreadable("/t"), prop("/t", "EventMobSlot"), prop("/t", "SourceClip")}, "1 track record is damaged, so its clips are missing"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(OpenDamage::damagedRecordPhrase(*OpenDamage::timelineDamage(row.diagnostics)), row.phrase);
    EXPECT_EQ(joinedAsList({"a", "b", "c"}), "a, b and c");
    EXPECT_EQ(joinedAsList({}), "");
}

} // namespace
} // namespace turnvale
