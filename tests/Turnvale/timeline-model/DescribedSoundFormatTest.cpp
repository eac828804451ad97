#include "Turnvale/timeline-model/DescribedSoundFormat.h"

#include "Keelson/model/WalkerEssences.h"
#include "Turnvale/timeline-model/EssenceMapping.h"
#include "Turnvale/timeline-model/RejectionSummary.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using Field = TimelineDescriptorRejection::Field;

// An essence described with these values (none: the mapping left it absent).
TimelineEssence describedAs(
    std::optional<std::uint32_t> rate, std::optional<std::uint16_t> channels, std::optional<std::uint16_t> bits)
{
    TimelineEssence essence;
    essence.sampleRateHz = rate;
    essence.channelCount = channels;
    essence.sampleSizeBits = bits;
    return essence;
}

// Where the staged media holds its own, a described value that cannot be used
// is the media's, and only then is the description damaged; where nothing
// staged, what plays is what the description gives (nothing for a value it
// cannot give).
TEST(DescribedSoundFormat, AValueTheDescriptionCannotGiveIsTheMedias)
{
    const HeldSoundFormat held{44100, 2, 24};
    struct Row {
        const char* name;
        std::optional<std::uint32_t> rate;
        std::optional<std::uint16_t> channels, bits;
        std::optional<HeldSoundFormat> held;
        std::vector<Field> unusable;
        std::string damage;
        HeldSoundFormat played; // rate, channels, bits
    };
    const Row rows[] = {
        {"whole, staged", 48000, 1, 16, held, {}, "", {44100, 2, 24}},
        {"whole, not staged", 48000, 1, 16, std::nullopt, {}, "", {48000, 1, 16}},
        {"no rate, staged", std::nullopt, 1, 16, held, {Field::sampleRate},
            "the AAF gives no usable sample rate: sample rate missing; the media plays as it holds it: 44100 Hz",
            {44100, 2, 24}},
        {"no channels, staged", 48000, std::nullopt, 16, held, {Field::channelCount},
            "the AAF gives no usable channel count: channel count missing; the media plays as it holds it: 2 channels",
            {44100, 2, 24}},
        {"a zero sample size, staged", 48000, 1, 0, held, {Field::sampleSize},
            "the AAF gives no usable sample size: sample size missing; the media plays as it holds it: 24-bit samples",
            {44100, 2, 24}},
        {"nothing usable, staged", std::nullopt, std::nullopt, std::nullopt, held,
            {Field::sampleRate, Field::channelCount, Field::sampleSize},
            "the AAF gives no usable sample rate, channel count and sample size: sample rate missing, channel count "
            "missing, sample size missing; the media plays as it holds it: 44100 Hz, 2 channels, 24-bit samples",
            {44100, 2, 24}},
        {"no rate, not staged", std::nullopt, 1, 16, std::nullopt, {Field::sampleRate}, "", {0, 1, 16}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DescribedSoundFormat format =
            describedSoundFormat(describedAs(row.rate, row.channels, row.bits), row.held);
        EXPECT_EQ(format.unusable(), row.unusable);
        EXPECT_EQ(format.isDamaged(), !row.damage.empty());
        EXPECT_EQ(format.damageText(), row.damage);
        EXPECT_EQ((HeldSoundFormat{format.sampleRateHz(), format.channelCount(), format.bitsPerSample()}), row.played);
    }
}

// A usable described value the staged media holds otherwise: told with what
// each holds, in the words the embedding refusal uses; a value that cannot be
// used is no disagreement (it is damage), and without media there is none.
TEST(DescribedSoundFormat, WhatTheMediaHoldsBesideWhatTheAAFSays)
{
    struct Row {
        const char* name;
        std::optional<std::uint16_t> channels, bits;
        std::optional<HeldSoundFormat> held;
        std::vector<std::string> told; // disagreementText of each disagreeing field
    };
    const Row rows[] = {
        {"agrees", 1, 16, HeldSoundFormat{48000, 1, 16}, {}},
        {"1 channel over stereo", 1, 16, HeldSoundFormat{48000, 2, 16},
            {"its media has 2 channels, but the AAF says 1"}},
        {"2 channels over mono", 2, 16, HeldSoundFormat{48000, 1, 16}, {"its media has 1 channel, but the AAF says 2"}},
        {"7 bits over 16", 1, 7, HeldSoundFormat{48000, 1, 16},
            {"its media has 16-bit samples, but the AAF says 7-bit"}},
        {"44.1 kHz, 2 channels and 24 bits under 48 kHz, 1 and 16", 1, 16, HeldSoundFormat{44100, 2, 24},
            {"its media is at 44100 Hz, but the AAF says 48000 Hz", "its media has 2 channels, but the AAF says 1",
                "its media has 24-bit samples, but the AAF says 16-bit"}},
        {"no channel count: damage, not disagreement", std::nullopt, 16, HeldSoundFormat{48000, 2, 16}, {}},
        {"not staged", 1, 7, std::nullopt, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DescribedSoundFormat format = describedSoundFormat(describedAs(48000, row.channels, row.bits), row.held);
        std::vector<std::string> told;
        for (const Field field : format.disagreeing()) {
            EXPECT_TRUE(format.disagrees(field));
            told.push_back(format.disagreementText(field));
        }
        EXPECT_EQ(told, row.told);
    }
}

// A parsed essence as the reader gives it: a rate written as a ratio, each
// value none where the file does not carry the property.
keelson::AAFParsedEssence parsedAs(std::optional<std::pair<std::int32_t, std::int32_t>> rate,
    std::optional<std::int64_t> channels, std::optional<std::int64_t> bits)
{
    namespace missing = keelson::missingformat;
    keelson::AAFParsedEssence parsed;
    parsed.name = "Kick";
    parsed.type = "PCM";
    parsed.isEmbedded = true;
    parsed.lengthSamplesPerChannel = 4800;
    if (rate) {
        parsed.sampleRateRational = {rate->first, rate->second};
        parsed.sampleRateHz = rate->second == 0 ? 0 : rate->first / rate->second;
    } else {
        parsed.missingFormat.emplace_back(missing::sampleRate);
    }
    parsed.channelCount = channels.value_or(0);
    if (!channels)
        parsed.missingFormat.emplace_back(missing::channelCount);
    parsed.sampleSizeBits = bits.value_or(0);
    if (!bits)
        parsed.missingFormat.emplace_back(missing::sampleSize);
    return parsed;
}

// From the reader to the words: each described value the rule cannot use is
// told as the file writes it, and "missing" only where the file does not
// carry it; for embedded sound (the only record) and over staged media alike.
// A rate below the lowest playable one is held to the same rule as one above
// the highest.
TEST(DescribedSoundFormat, EachValueThatCannotBeUsedIsToldAsTheFileWritesIt)
{
    using Rate = std::pair<std::int32_t, std::int32_t>;
    struct Row {
        std::optional<Rate> rate;
        std::optional<std::int64_t> channels, bits;
        std::string told; // the values after "the AAF gives no usable …: "; empty: all usable
    };
    const Row rows[] = {
        {Rate{48000, 1}, 1, 16, ""},
        {Rate{8000, 1}, 1, 16, ""},
        {Rate{768000, 1}, 64, 64, ""},
        {Rate{-1, 1}, 1, 16, "sample rate -1/1"},
        {Rate{-48000, 1}, 1, 16, "sample rate -48000/1"},
        {Rate{0, 1}, 1, 16, "sample rate 0/1"},
        {Rate{1, 0}, 1, 16, "sample rate 1/0"},
        {Rate{48000, 0}, 1, 16, "sample rate 48000/0"},
        {Rate{768001, 1}, 1, 16, "sample rate 768001/1"},
        {Rate{99, 1}, 1, 16, "sample rate 99/1"},
        {Rate{7999, 1}, 1, 16, "sample rate 7999/1"},
        {std::nullopt, 1, 16, "sample rate missing"},
        {Rate{48000, 1}, 0, 16, "channel count 0"},
        {Rate{48000, 1}, 4294967295, 16, "channel count 4294967295"},
        {Rate{48000, 1}, std::nullopt, 16, "channel count missing"},
        {Rate{48000, 1}, 1, 99, "sample size 99"},
        {Rate{48000, 1}, 1, 0, "sample size 0"},
        {Rate{48000, 1}, 1, std::nullopt, "sample size missing"},
        {std::nullopt, 0, std::nullopt, "sample rate missing, channel count 0, sample size missing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.told.empty() ? "usable" : row.told);
        std::vector<TimelineDescriptorRejection> rejections;
        const std::vector<TimelineEssence> mapped = mapEssences({parsedAs(row.rate, row.channels, row.bits)}, rejections);
        ASSERT_EQ(mapped.size(), 1u);
        const std::vector<TimelineDescriptorRejection> values = unusableValues(mapped[0], rejections);
        const DescribedSoundFormat overMedia = describedSoundFormat(mapped[0], HeldSoundFormat{48000, 1, 16});
        if (row.told.empty()) {
            EXPECT_TRUE(values.empty());
            EXPECT_EQ(overMedia.damageText(), "");
            continue;
        }
        std::vector<std::string> names;
        for (const TimelineDescriptorRejection& value : values)
            names.emplace_back(TimelineDescriptorRejection::rawValue(value.field));
        const std::string named = joinNaturalList(names);
        EXPECT_EQ(unusableValuesText(values), "the AAF gives no usable " + named + " for the sound it embeds: " + row.told);
        EXPECT_EQ(overMedia.damageText().substr(0, overMedia.damageText().find(';')),
            "the AAF gives no usable " + named + ": " + row.told);
        // The open's notice names each the same way.
        for (const TimelineDescriptorRejection& value : values) {
            const std::string field(TimelineDescriptorRejection::rawValue(value.field));
            ASSERT_TRUE(value.written);
            EXPECT_NE(row.told.find(field + " " + *value.written), std::string::npos);
            EXPECT_EQ(value.message(),
                *value.written == kMissingValueText
                    ? "\u201CKick\u201D: a missing " + field + " is outside what this app can play"
                    : "\u201CKick\u201D: " + field + " " + *value.written + " is outside what this app can play");
        }
    }
    EXPECT_EQ(unusableLengthText(std::nullopt), "the AAF gives no usable length for the sound it embeds: length missing");
    EXPECT_EQ(unusableLengthText(0), "the AAF gives no usable length for the sound it embeds: length 0");
    EXPECT_EQ(unusableLengthText(-5), "the AAF gives no usable length for the sound it embeds: length -5");
}

// A value taken from the mapping's rejection keeps the essence's index and
// name; another essence's rejection is not this one's.
TEST(DescribedSoundFormat, EachValueEmbeddedSoundCannotDoWithoutIsNamed)
{
    TimelineEssence essence = describedAs(std::nullopt, std::nullopt, 16);
    essence.index = 3;
    essence.name = "Kick";
    essence.written.sampleRate = TimelineWrittenRate{-1, 1};
    essence.written.channelCount = 0;
    const TimelineDescriptorRejection rate{Field::sampleRate, -1, 3, "Kick"};
    const TimelineDescriptorRejection otherEssences{Field::channelCount, 99, 4, "Snare"};
    const std::vector<TimelineDescriptorRejection> values = unusableValues(essence, {otherEssences, rate});
    TimelineDescriptorRejection toldRate = rate;
    toldRate.written = "-1/1";
    EXPECT_EQ(values,
        (std::vector<TimelineDescriptorRejection>{toldRate, {Field::channelCount, 0, 3, std::string("Kick"), "0"}}));
    EXPECT_EQ(unusableValuesText(values),
        "the AAF gives no usable sample rate and channel count for the sound it embeds: sample rate -1/1, channel "
        "count 0");
    essence.sampleRateHz = 48000;
    essence.channelCount = 2;
    EXPECT_TRUE(unusableValues(essence, {rate}).empty());
}

// The values that silence a clip are those that kept its sound from staging,
// each as staging named it; a rejected value of media that staged, or that
// did not stage for another reason (a file not there), silences nothing. The
// composition timecode's rejections always stand.
TEST(DescribedSoundFormat, OnlyTheValuesThatKeptSoundFromStagingSilence)
{
    const auto rejection = [](Field field, std::optional<std::int64_t> essence, std::int64_t value) {
        return TimelineDescriptorRejection{field, value, essence, std::nullopt};
    };
    // Essence 0 staged, 1's file is not there, 2 is embedded sound its
    // description gives no usable rate nor channel count.
    const std::vector<TimelineDescriptorRejection> rejections = {rejection(Field::sampleRate, 0, -1),
        rejection(Field::channelCount, 1, 99), rejection(Field::sampleRate, 2, -1),
        rejection(Field::frameRate, std::nullopt, 70000)};
    const std::vector<TimelineDescriptorRejection> silencing = {
        rejection(Field::sampleRate, 2, -1), rejection(Field::channelCount, 2, 0)};
    const SilencingValuesLookup staging = [&silencing](std::int64_t index) {
        return index == 2 ? silencing : std::vector<TimelineDescriptorRejection>{};
    };
    EXPECT_EQ(silencingRejections(rejections, 3, staging),
        (std::vector<TimelineDescriptorRejection>{rejections[3], silencing[0], silencing[1]}));
    EXPECT_EQ(silencingRejections(rejections, 3, nullptr), std::vector<TimelineDescriptorRejection>{rejections[3]});
}

} // namespace
} // namespace turnvale
