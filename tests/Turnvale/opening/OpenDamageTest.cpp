#include "Turnvale/opening/HeaderBannerText.h"
#include "Turnvale/opening/OpenDamage.h"
#include "Turnvale/opening/UserFacingFailure.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using Choice = OpenDamage::SequenceChoice;

OpenDiagnostic diag(std::string code, std::string at = {}, std::map<std::string, std::string> detail = {})
{
    return {std::move(code), std::move(at), "msg", std::move(detail)};
}

TEST(OpenDamage, ChoiceFromUsages)
{
    using U = std::vector<std::optional<std::string>>;
    EXPECT_EQ(OpenDamage::choiceFromUsages({}), Choice::declared());
    EXPECT_EQ(OpenDamage::choiceFromUsages(U {std::nullopt}), Choice::declared());
    EXPECT_EQ(OpenDamage::choiceFromUsages(U {"Usage_TopLevel", std::nullopt}), Choice::declared());
    EXPECT_EQ(OpenDamage::choiceFromUsages(U {std::nullopt, std::nullopt}), Choice::guessed(2));
    EXPECT_EQ(OpenDamage::choiceFromUsages(U {"Usage_SubClip", std::nullopt, ""}), Choice::guessed(2));
    EXPECT_EQ(OpenDamage::choiceFromUsages(U {"A", "B", "C"}), Choice::guessed(3));
}

TEST(OpenDamage, DiagnosticLineAndSources)
{
    EXPECT_EQ(diag("a.b").line(), "a.b \u00B7 \u2014 \u00B7 msg");
    EXPECT_EQ(diag("a.b", "/x", {{"z", "1"}, {"m", "2"}}).line(), "a.b \u00B7 /x \u00B7 msg \u00B7 m=2, z=1");
    OpenDamage damage;
    damage.diagnostics = {diag("source.description_missing", "", {{"master_name", "Dialog"}}),
                          diag("source.description_missing", "", {{"source_mob_id", "ABCD"}})};
    EXPECT_EQ(OpenDamage::damagedSources("source.description_missing", damage),
              (std::vector<DamagedSource> {{"", "Dialog"}, {"abcd", ""}}));
}

TEST(OpenDamage, AmbiguousTopLevelCount)
{
    const auto names = std::map<std::string, std::string> {{"names", " A ,  B, "}};
    auto withCount = names;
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

TEST(OpenDamageText, NothingToSayGivesNoBannerOrFailure)
{
    OpenDamage damage;
    damage.diagnostics = {diag("source.description_unreadable", "", {{"source_mob_id", "AA"}})};
    const auto notStaged = [](const std::string&) { return false; };
    EXPECT_TRUE(OpenDamage::timelineDamageText("Reel", notStaged, damage).empty());
    EXPECT_FALSE(OpenDamage::headerBanner("Reel", notStaged, damage));
    EXPECT_FALSE(OpenDamage::partialFailure("f.aaf", "Reel", notStaged, damage));
}

TEST(OpenDamageText, ConditionsBannerAndPartialFailure)
{
    OpenDamage damage;
    damage.diagnostics = {
        diag("sequence.ambiguous_top_level", "", {{"names", "A, B"}}),
        diag("source.description_unreadable", "", {{"source_mob_id", "AA"}, {"master_name", "A"}}),
        diag("source.description_unreadable", "", {{"source_mob_id", "bb"}, {"master_name", "B"}}),
        diag("source.description_unreadable", "", {{"source_mob_id", "cc"}}),
    };
    damage.sequenceChoice = Choice::guessed(3);
    const auto staged = [](const std::string& id) { return id == "aa" || id == "bb" || id == "cc"; };
    const auto conditions = OpenDamage::timelineDamageText(std::string(), staged, damage);
    ASSERT_EQ(conditions.size(), 3U);
    EXPECT_EQ(conditions[0].banner, "This file has two top-level sequences; Turnvale opened the one with the most tracks.");
    EXPECT_EQ(conditions[1].notice, "This file doesn\u2019t name its delivered sequence, so Turnvale guessed: it opened the "
                                    "one with the most tracks among 3 possible sequences. The guess may be wrong.");
    EXPECT_EQ(conditions[2].banner, "The format records for \u201CA\u201D, \u201CB\u201D and an audio source are unreadable; "
                                    "the formats were read from the audio itself.");

    const auto banner = OpenDamage::headerBanner("Reel 1", staged, damage);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, "Damaged file");
    EXPECT_EQ(banner->recoveryHint, "If that\u2019s the wrong one, re-export just the sequence you need.");
    EXPECT_TRUE(banner->detail.starts_with("This file has two top-level sequences; Turnvale opened \u201CReel 1\u201D. This file"));

    const auto failure = OpenDamage::partialFailure("cut.aaf", "Reel 1", staged, damage);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->title, "Part of \u201Ccut.aaf\u201D is damaged");
    EXPECT_EQ(failure->diagnostic->substr(failure->diagnostic->rfind('\n') + 1),
              "Sequence chosen by Turnvale: none of 3 candidate sequences declares Usage_TopLevel; picked by slot count");

    OpenDamage timeline;
    timeline.diagnostics = {diag("sequence.required_object_unreadable", "/r", {{"paths", ""}})};
    const auto only = OpenDamage::timelineDamageText(std::nullopt, staged, timeline);
    ASSERT_EQ(only.size(), 1U);
    EXPECT_EQ(only[0].banner, "Part of this file\u2019s timeline couldn\u2019t be read: 1 timeline record is damaged, so what they held is missing.");
    EXPECT_EQ(only[0].notice, "1 timeline record is damaged, so what they held is missing.");
    EXPECT_EQ(OpenDamage::unreadableFormatRecordsText({{"a", "A"}}),
              "The format record for \u201CA\u201D is unreadable; the format was read from the audio itself.");
}

TEST(OpenDamageText, DamageFailureMerging)
{
    EXPECT_FALSE(OpenDamage::damageFailure(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "remedy"));
    const auto countOnly = OpenDamage::damageFailure(std::nullopt, std::nullopt, std::nullopt, "2 clips skipped", "Do it.");
    EXPECT_EQ(countOnly->title, "Part of this file is damaged");
    EXPECT_EQ(countOnly->message, "2 clips skipped");
    EXPECT_EQ(countOnly->suggestion, "Do it.");
    EXPECT_EQ(countOnly->diagnostic, std::nullopt);

    UserFacingFailure first {Uuid::random(), "First", "one", "Same.", "d1"};
    UserFacingFailure second {Uuid::random(), "Second", "two", "Same.", std::nullopt};
    const auto merged = OpenDamage::damageFailure(first, second, std::pair<std::string, std::string> {"No audio", "none"},
                                                  "ignored", "ignored");
    EXPECT_EQ(merged->title, "First");
    EXPECT_EQ(merged->message, "one\n\ntwo\n\nnone");
    EXPECT_EQ(merged->suggestion, "Same.");
    EXPECT_EQ(merged->diagnostic, "d1");
}

TEST(OpenDamageText, ExportNoticeAndCondition)
{
    OpenDamage damage;
    damage.diagnostics = {diag("source.description_missing", "", {{"source_mob_id", "aa"}, {"master_name", "A"}}),
                          diag("source.description_unreadable", "", {{"source_mob_id", "bb"}})};
    EXPECT_TRUE(OpenDamage::exportNotice(false, std::nullopt, {"aa", "bb"}, damage).empty());
    const auto lines = OpenDamage::exportNotice(true, std::nullopt, {"aa", "bb"}, damage);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], "This AAF copies the opened file\u2019s own records, so the damaged format records for \u201CA\u201D "
                        "and an audio source travel with it; other applications may refuse the result. A re-export from "
                        "your editing system is the clean fix.");
    damage.sequenceChoice = Choice::guessed(2);
    EXPECT_EQ(OpenDamage::exportNotice(false, "Reel", {}, damage).at(0),
              "The AAF you opened doesn\u2019t name its delivered sequence, so this export comes from the one Turnvale "
              "guessed \u2014 \u201CReel\u201D, of two possible \u2014 and the guess may be wrong.");

    const HeaderBannerText a {"A", "da", "ha"};
    const HeaderBannerText c {"C", "dc", "hc"};
    EXPECT_FALSE(OpenDamage::condition(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(OpenDamage::condition(std::nullopt, c, std::nullopt), (OpenDamage::Condition {"C", "dc", "hc"}));
    EXPECT_EQ(OpenDamage::condition(a, HeaderBannerText {"B", "db", "hb"}, c), (OpenDamage::Condition {"A", "da db dc", "ha\nhb\nhc"}));
}

} // namespace
} // namespace turnvale
