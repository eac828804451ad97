/*
 * Checks the sentences made from an open's damage: the list of conditions, the header banner, the
 * partial failure and the export notice. They are built from the recorded diagnostics and the
 * sequence choice, and for sources also from a predicate that says which have staged audio. Where
 * ready-made pieces are merged, their order decides the title and the joined text.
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

TEST(OpenDamageText, NothingToSayGivesNoBannerOrFailure)
{
    OpenDamage damage;
    damage.diagnostics = {diag("source.description_unreadable", "", {{"source_mob_id", "AA"}})};
    // An unreadable format record is worth telling only when the audio was staged, because the
    // sentence says the format was read from that audio.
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
    // The predicate knows lower-case ids only, so the AA above must be lowered before it is asked,
    // or its source would vanish from the sentence.
    const auto staged = [](const std::string& id) { return id == "aa" || id == "bb" || id == "cc"; };
    // An empty sequence name gives the wording without a name. The conditions come in a fixed
    // order: ambiguous top level, guessed choice, format records. The "two" in the first is the
    // count of names, the 3 in the second the count held by the choice.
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
    // Takes the last line of the diagnostic; without a line break rfind gives npos, and npos + 1
    // is 0, so the whole text would be compared.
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
    // A remedy alone is no damage, so nothing is returned.
    EXPECT_FALSE(OpenDamage::damageFailure(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "remedy"));
    const auto countOnly = OpenDamage::damageFailure(std::nullopt, std::nullopt, std::nullopt, "2 clips skipped", "Do it.");
    EXPECT_EQ(countOnly->title, "Part of this file is damaged");
    EXPECT_EQ(countOnly->message, "2 clips skipped");
    EXPECT_EQ(countOnly->suggestion, "Do it.");
    EXPECT_EQ(countOnly->diagnostic, std::nullopt);

    UserFacingFailure first {Uuid::random(), "First", "one", "Same.", "d1"};
    UserFacingFailure second {Uuid::random(), "Second", "two", "Same.", std::nullopt};
    // The first failure gives the title, the messages follow in argument order with a blank line
    // between, and the shared suggestion appears once. The count text and the remedy drop out when
    // failures are given.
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
    // False means the export doesn't copy the opened file's records, so the damaged ones listed
    // don't travel and need no warning.
    EXPECT_TRUE(OpenDamage::exportNotice(false, std::nullopt, {"aa", "bb"}, damage).empty());
    const auto lines = OpenDamage::exportNotice(true, std::nullopt, {"aa", "bb"}, damage);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], "This AAF copies the opened file\u2019s own records, so the damaged format records for \u201CA\u201D "
                        "and an audio source travel with it; other applications may refuse the result. A re-export from "
                        "your editing system is the clean fix.");
    // The guess is told even when no records are copied, since it concerns which sequence is
    // exported.
    damage.sequenceChoice = Choice::guessed(2);
    EXPECT_EQ(OpenDamage::exportNotice(false, "Reel", {}, damage).at(0),
              "The AAF you opened doesn\u2019t name its delivered sequence, so this export comes from the one Turnvale "
              "guessed \u2014 \u201CReel\u201D, of two possible \u2014 and the guess may be wrong.");

    const HeaderBannerText a {"A", "da", "ha"};
    const HeaderBannerText c {"C", "dc", "hc"};
    EXPECT_FALSE(OpenDamage::condition(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(OpenDamage::condition(std::nullopt, c, std::nullopt), (OpenDamage::Condition {"C", "dc", "hc"}));
    // The title comes from the first part present, details are joined by spaces and hints by line
    // breaks; a lone part passes through unchanged.
    EXPECT_EQ(OpenDamage::condition(a, HeaderBannerText {"B", "db", "hb"}, c), (OpenDamage::Condition {"A", "da db dc", "ha\nhb\nhc"}));
}

} // namespace
} // namespace turnvale
