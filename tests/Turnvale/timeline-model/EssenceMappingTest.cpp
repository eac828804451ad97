/*
 * Checks how parsed essences become timeline essences, and how the values refused on the way are
 * told to the user. mapEssences turns a list of parsed essences into mapped ones, leaves a value
 * it cannot use absent, and appends a rejection to the caller's list when a format value is out of
 * range. The remaining tests build such rejections by hand and check the message of each one and
 * the one-sentence summary of them all.
 */
#include "Turnvale/timeline-model/EssenceMapping.h"
#include "Turnvale/timeline-model/RejectionSummary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using Field = TimelineDescriptorRejection::Field;

// Built field by field: GCC 12 misreads brace-initialised optional texts in
// tables as uninitialised.
TimelineDescriptorRejection rejection(Field field, std::int64_t value, std::optional<std::int64_t> essenceIndex,
                                      std::optional<std::string> essenceName)
{
    // The written text is left unset here, so a message made from this rejection has to fall back
    // on the number in value.
    TimelineDescriptorRejection out;
    out.field = field;
    out.value = value;
    out.essenceIndex = essenceIndex;
    out.essenceName = std::move(essenceName);
    return out;
}

keelson::AAFParsedEssence essence(std::int64_t rate, std::int64_t bits, std::int64_t channels,
                                  std::optional<std::string> name = "Kick")
{
    // The defaults describe an embedded PCM essence called Kick; passing no name gives an essence
    // that can only be told by its index.
    keelson::AAFParsedEssence out;
    out.index = 99; // not used: the list position is
    out.name = std::move(name);
    out.type = "PCM";
    out.isEmbedded = true;
    out.sampleRateHz = rate;
    // The ratio stays at 48000/1 whatever rate is passed, so a row can have its whole-hertz rate
    // refused while the ratio is still usable.
    out.sampleRateRational = {48000, 1};
    out.sampleSizeBits = bits;
    out.channelCount = channels;
    return out;
}

TEST(EssenceMappingTest, AcceptedAndRejectedValues)
{
    // An empty expected value means that the mapping left the field absent; whether it was also
    // rejected is told by the list at the end.
    struct Row {
        const char* name;
        keelson::AAFParsedEssence parsed;
        std::optional<std::uint32_t> rate;
        std::optional<std::uint16_t> bits;
        std::optional<std::uint16_t> channels;
        std::vector<TimelineDescriptorRejection> rejections;
    };
    // The rows pin both ends of each range: rates from 8000 to 768000, and sample sizes and
    // channel counts from 1 to 64. A value of 0 counts as not given and leaves no rejection, while
    // a negative one is rejected with its number. Each rejection carries index 1, the place of the
    // row's essence in the list, and the order is rate, sample size, channel count.
    const std::vector<Row> rows = {
        {"limits kept", essence(768'000, 64, 64), 768'000, 64, 64, {}},
        {"the lowest playable rate and the smallest values kept", essence(8'000, 1, 1), 8'000, 1, 1, {}},
        {"just under the lowest playable rate", essence(7'999, 16, 1), std::nullopt, 16, 1,
         {rejection(Field::sampleRate, 7'999, 1, "Kick")}},
        {"a rate no output plays usefully", essence(99, 16, 1), std::nullopt, 16, 1,
         {rejection(Field::sampleRate, 99, 1, "Kick")}},
        {"1 Hz", essence(1, 16, 1), std::nullopt, 16, 1, {rejection(Field::sampleRate, 1, 1, "Kick")}},
        {"zeros are absent without rejection", essence(0, 0, 0), std::nullopt, std::nullopt, std::nullopt, {}},
        {"just over the rate limit", essence(768'001, 24, 2), std::nullopt, 24, 2,
         {rejection(Field::sampleRate, 768'001, 1, "Kick")}},
        {"negatives are rejected with their value", essence(-1, -8, -2), std::nullopt, std::nullopt, std::nullopt,
         {rejection(Field::sampleRate, -1, 1, "Kick"), rejection(Field::sampleSize, -8, 1, "Kick"), rejection(Field::channelCount, -2, 1, "Kick")}},
        {"three rejections in rate, size, channel order", essence(1'000'000, 65, 128, std::nullopt), std::nullopt,
         std::nullopt, std::nullopt,
         {rejection(Field::sampleRate, 1'000'000, 1, std::nullopt),
          rejection(Field::sampleSize, 65, 1, std::nullopt),
          rejection(Field::channelCount, 128, 1, std::nullopt)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The list starts with an unrelated entry, which would be lost if the mapping cleared or
        // replaced the list instead of adding to it.
        std::vector<TimelineDescriptorRejection> rejections = {rejection(Field::frameRate, 0, std::nullopt, std::nullopt)};
        // A usable essence comes first, so the one under test lands at position 1. An index taken
        // from the parsed value would be 99, and one that never advanced would be 0.
        const auto mapped = mapEssences({essence(48000, 24, 1), row.parsed}, rejections);
        ASSERT_EQ(mapped.size(), 2u);
        const TimelineEssence& e = mapped[1];
        EXPECT_EQ(e.index, 1);
        EXPECT_EQ(e.id, 1);
        EXPECT_EQ(e.sampleRateHz, row.rate);
        EXPECT_EQ(e.sampleSizeBits, row.bits);
        EXPECT_EQ(e.channelCount, row.channels);
        EXPECT_EQ(e.sampleRate, (TimelineRational{48000, 1})); // filled even when the whole-hertz rate is not
        std::vector<TimelineDescriptorRejection> expected = {rejection(Field::frameRate, 0, std::nullopt, std::nullopt)};
        expected.insert(expected.end(), row.rejections.begin(), row.rejections.end());
        EXPECT_EQ(rejections, expected); // appended, earlier entries kept
    }
}

TEST(EssenceMappingTest, CarriedFields)
{
    // This essence gathers the edge values that the mapping drops or changes; the second one below
    // carries ordinary values through the same fields for contrast.
    keelson::AAFParsedEssence parsed = essence(48000, 24, 1, "");
    parsed.type = "Pcm Descriptor";
    parsed.uniqueName = "u";
    // The identifier comes in two forms, and the mapped essence takes the second, the 64-character
    // text, and not the raw one.
    parsed.sourceMobID = keelson::AAFParsedMobID{"raw", std::string(64, 'a')};
    parsed.lengthSamplesPerChannel = 0;
    // A ratio with a denominator of 0 has no value, so the mapped rate has to be absent.
    parsed.sampleRateRational = {96000, 0};
    // This is 2 to the power of 32, one more than the mapped 32-bit slot number can hold. It must
    // come out absent, since a plain narrowing would turn it into slot 0.
    parsed.sourceMobSlotID = 4'294'967'296;
    parsed.sourceMobSlotEditRate = keelson::AAFParsedRational{96000, 2};
    parsed.sourceMobSlotOriginEditUnits = 0;
    parsed.isFloat = std::nullopt;
    keelson::AAFParsedEssence wave = essence(44100, 16, 2);
    // The type name alone changes the likelihood: this one gives unknown, whereas "Pcm Descriptor"
    // above is recognised despite its mixed case.
    wave.type = "WAVE";
    wave.isEmbedded = false;
    wave.lengthSamplesPerChannel = 441;
    wave.sourceMobSlotID = 3;
    // A negative origin is kept as it is, while the origin of 0 in the first essence becomes
    // absent.
    wave.sourceMobSlotOriginEditUnits = -5;
    wave.isFloat = false;

    std::vector<TimelineDescriptorRejection> rejections;
    const auto mapped = mapEssences({parsed, wave}, rejections);
    ASSERT_EQ(mapped.size(), 2u);
    const TimelineEssence& a = mapped[0];
    EXPECT_EQ(a.name, std::optional<std::string>("")); // empty stays empty
    EXPECT_EQ(a.uniqueName, std::optional<std::string>("u"));
    EXPECT_EQ(a.sourceMobID, std::string(64, 'a'));
    EXPECT_FALSE(a.masterMobID);
    EXPECT_EQ(a.typeName, std::optional<std::string>("Pcm Descriptor"));
    EXPECT_EQ(a.pcmLikelihood, TimelinePCMLikelihood::likelyFromDescriptorName);
    EXPECT_EQ(a.isEmbedded, std::optional<bool>(true));
    EXPECT_FALSE(a.lengthSamplesPerChannel);
    EXPECT_FALSE(a.sampleRate);
    EXPECT_FALSE(a.sourceMobSlotID);
    // The edit rate given as 96000/2 comes out equal to 48000/1.
    EXPECT_EQ(a.sourceMobSlotEditRate, (TimelineRational{48000, 1}));
    EXPECT_FALSE(a.sourceMobSlotOriginEditUnits);
    EXPECT_FALSE(a.isFloat);
    const TimelineEssence& b = mapped[1];
    EXPECT_EQ(b.pcmLikelihood, TimelinePCMLikelihood::unknown);
    EXPECT_EQ(b.isEmbedded, std::optional<bool>(false));
    EXPECT_EQ(b.lengthSamplesPerChannel, std::optional<std::int64_t>(441));
    EXPECT_EQ(b.sourceMobSlotID, std::optional<std::uint32_t>(3));
    EXPECT_EQ(b.sourceMobSlotOriginEditUnits, std::optional<std::int64_t>(-5));
    EXPECT_EQ(b.isFloat, std::optional<bool>(false));
    // Dropping a length, ratio, slot number or origin is silent; none of the values lost above
    // leaves a rejection.
    EXPECT_TRUE(rejections.empty());
}

TEST(RejectionTextTest, Messages)
{
    struct Row { TimelineDescriptorRejection rejection; std::string expected; };
    // The subject of a message is the quoted name if there is one, even an empty one, then the
    // essence's index, and with neither the composition timecode.
    const std::vector<Row> rows = {
        {rejection(Field::sampleRate, 1'000'000, 0, "Kick"),
         "\u201CKick\u201D: sample rate 1000000 is outside what this app can play"},
        {rejection(Field::sampleSize, 65, 2, ""), "\u201C\u201D: sample size 65 is outside what this app can play"},
        {rejection(Field::channelCount, 100, 3, std::nullopt), "essence 3: channel count 100 is outside what this app can play"},
        {rejection(Field::frameRate, 70'000, std::nullopt, std::nullopt),
         "the composition timecode: frame rate 70000 is outside what this app can play"},
        {rejection(Field::startTimecode, -1, std::nullopt, std::nullopt),
         "the composition timecode: start timecode -1 is outside what this app can play"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.rejection.message(), row.expected);
}

TEST(RejectionTextTest, JoinNaturalList)
{
    EXPECT_EQ(joinNaturalList({}), "");
    EXPECT_EQ(joinNaturalList({"a"}), "a");
    EXPECT_EQ(joinNaturalList({"a", "b"}), "a and b");
    // The last two items are joined by "and" with no comma before it.
    EXPECT_EQ(joinNaturalList({"a", "b", "c", "d"}), "a, b, c and d");
}

TEST(RejectionTextTest, Summaries)
{
    // The digit in a name is the essence index: rate0 and size0 belong to the same essence,
    // channels1 to another. The frame rate and start timecode have no index, since they belong to
    // the composition.
    const TimelineDescriptorRejection rate0 = rejection(Field::sampleRate, 1'000'000, 0, std::nullopt);
    const TimelineDescriptorRejection size0 = rejection(Field::sampleSize, 65, 0, std::nullopt);
    const TimelineDescriptorRejection channels1 = rejection(Field::channelCount, 100, 1, std::nullopt);
    const TimelineDescriptorRejection frameRate = rejection(Field::frameRate, 70'000, std::nullopt, std::nullopt);
    const TimelineDescriptorRejection start = rejection(Field::startTimecode, 2'160'000, std::nullopt, std::nullopt);
    struct Row {
        const char* name;
        std::vector<TimelineDescriptorRejection> rejections;
        std::int64_t silentClips;
        std::optional<std::string> expected;
    };
    // A positive count of silent clips is what the sentence reports; at 0 it counts the essences
    // involved instead, so two rejections of essence 0 make one audio file. Fields are named in
    // alphabetical order and not in list order. Timecode fields add the part about the counter,
    // and a start timecode alone also changes the wording to what a timecode can hold. With no
    // rejections there is no sentence, even with 5 silent clips.
    const std::vector<Row> rows = {
        {"none", {}, 5, std::nullopt},
        {"one rate rejection", {rate0}, 0,
         "The sample rate is outside what this app can play, so 1 audio file in it can't be played."},
        {"two fields of one essence count one file", {rate0, size0}, 0,
         "The sample rate and the sample size are outside what this app can play, so 1 audio file in it can't be "
         "played."},
        {"two essences", {rate0, channels1}, 0,
         "The channel count and the sample rate are outside what this app can play, so 2 audio files in it can't be "
         "played."},
        {"one silent clip", {rate0}, 1, "The sample rate is outside what this app can play, so 1 clip will be silent."},
        {"start timecode only", {start}, 0,
         "The start timecode is outside what a timecode can hold, so the counter will show elapsed time instead of "
         "timecode."},
        {"frame rate", {frameRate}, 0,
         "The frame rate is outside what this app can play, so the counter will show elapsed time instead of "
         "timecode."},
        {"both kinds", {frameRate, rate0, channels1}, 3,
         "The channel count, the frame rate and the sample rate are outside what this app can play, so 3 clips will "
         "be silent and the counter will show elapsed time instead of timecode."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rejectionSummary(row.rejections, row.silentClips), row.expected);
    }
}

} // namespace
} // namespace turnvale
