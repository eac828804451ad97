#include "Turnvale/timeline-model/DescribedSoundFormat.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using Field = TimelineDescriptorRejection::Field;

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
        TimelineEssence essence;
        essence.sampleRateHz = row.rate;
        essence.channelCount = row.channels;
        essence.sampleSizeBits = row.bits;
        const DescribedSoundFormat format = describedSoundFormat(essence, row.held);
        EXPECT_EQ(format.unusable(), row.unusable);
        EXPECT_EQ(format.isDamaged(), !row.damage.empty());
        EXPECT_EQ(format.damageText(), row.damage);
        EXPECT_EQ((HeldSoundFormat{format.sampleRateHz(), format.channelCount(), format.bitsPerSample()}), row.played);
    }
}

// A rejected value silences its essence's clips only where its media did not
// stage; the composition timecode's rejections always stand.
TEST(DescribedSoundFormat, OnlyARejectionNoMediaReplacesSilences)
{
    const auto rejection = [](Field field, std::optional<std::int64_t> essence) {
        return TimelineDescriptorRejection{field, -1, essence, std::nullopt};
    };
    const std::vector<TimelineDescriptorRejection> rejections = {rejection(Field::sampleRate, 0),
        rejection(Field::channelCount, 1), rejection(Field::sampleSize, 1), rejection(Field::frameRate, std::nullopt)};
    const HeldSoundFormatLookup stagedZero = [](std::int64_t index) {
        return index == 0 ? std::optional(HeldSoundFormat{48000, 1, 16}) : std::nullopt;
    };
    EXPECT_EQ(silencingRejections(rejections, stagedZero),
        (std::vector<TimelineDescriptorRejection>{rejections[1], rejections[2], rejections[3]}));
    EXPECT_EQ(silencingRejections(rejections, nullptr), rejections);
}

} // namespace
} // namespace turnvale
