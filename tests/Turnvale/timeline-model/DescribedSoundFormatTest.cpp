#include "Turnvale/timeline-model/DescribedSoundFormat.h"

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
            "the AAF gives no usable sample rate; the media plays as it holds it: 44100 Hz", {44100, 2, 24}},
        {"no channels, staged", 48000, std::nullopt, 16, held, {Field::channelCount},
            "the AAF gives no usable channel count; the media plays as it holds it: 2 channels", {44100, 2, 24}},
        {"a zero sample size, staged", 48000, 1, 0, held, {Field::sampleSize},
            "the AAF gives no usable sample size; the media plays as it holds it: 24-bit samples", {44100, 2, 24}},
        {"nothing usable, staged", std::nullopt, std::nullopt, std::nullopt, held,
            {Field::sampleRate, Field::channelCount, Field::sampleSize},
            "the AAF gives no usable sample rate, channel count and sample size; the media plays as it holds it: "
            "44100 Hz, 2 channels, 24-bit samples",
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

// Sound whose description is its only record: each value that cannot be used
// is named with the value the file reports, a rejected one's as rejected, a
// missing or zero one's as 0.
TEST(DescribedSoundFormat, EachValueEmbeddedSoundCannotDoWithoutIsNamed)
{
    TimelineEssence essence = describedAs(std::nullopt, std::nullopt, 16);
    essence.index = 3;
    essence.name = "Kick";
    const TimelineDescriptorRejection rate{Field::sampleRate, -1, 3, "Kick"};
    const TimelineDescriptorRejection otherEssences{Field::channelCount, 99, 4, "Snare"};
    const std::vector<TimelineDescriptorRejection> values = unusableValues(essence, {otherEssences, rate});
    EXPECT_EQ(
        values, (std::vector<TimelineDescriptorRejection>{rate, {Field::channelCount, 0, 3, std::string("Kick")}}));
    EXPECT_EQ(unusableValuesText(values),
        "the AAF gives no usable sample rate and channel count for the sound it embeds: it reports -1 and 0");
    EXPECT_EQ(unusableValuesText({{Field::sampleSize, 4294967295, 3, std::nullopt}}),
        "the AAF gives no usable sample size for the sound it embeds: it reports 4294967295");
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
