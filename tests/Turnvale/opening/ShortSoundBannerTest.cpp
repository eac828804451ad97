#include "Turnvale/opening/ShortSoundBanner.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace turnvale {
namespace {

// A clip named `name` on track `number` playing `essences`, one channel each.
TimelineTrack trackOf(std::uint32_t number, const std::string& name, const std::vector<std::int64_t>& essences)
{
    TimelineTrack track;
    track.id = number;
    track.trackNumber = number;
    TimelineClip clip;
    clip.id = number;
    clip.index = 1;
    clip.name = name;
    for (const std::int64_t essence : essences) {
        TimelineSourceReference reference;
        reference.essenceIndex = essence;
        clip.sourceReferences.push_back(reference);
    }
    track.clips = {clip};
    return track;
}

// The banner names each clip whose media holds other channels or another
// sample size than the AAF says, each of its essences' disagreements once;
// the rate is the mixed-rates banner's, and media that agrees, or did not
// stage, is not named.
TEST(MediaFormatBanner, NamesTheClipsWhoseMediaDisagreesWithTheAAF)
{
    TimelineDocument document;
    document.essences.resize(5);
    for (std::size_t i = 0; i < document.essences.size(); ++i) {
        document.essences[i].index = static_cast<std::int64_t>(i);
        document.essences[i].sampleRateHz = 48000;
        document.essences[i].channelCount = 1;
        document.essences[i].sampleSizeBits = 16;
    }
    document.essences[1].sampleSizeBits = 7;
    document.essences[3].sampleRateHz = 44100; // told by the mixed-rates banner
    // Essence 0 holds two channels, 1 sixteen-bit samples, 2 agrees, 3 is at
    // 48 kHz, 4 did not stage.
    const HeldSoundFormatLookup held = [](std::int64_t index) -> std::optional<HeldSoundFormat> {
        if (index == 0)
            return HeldSoundFormat{48000, 2, 16};
        if (index == 4)
            return std::nullopt;
        return HeldSoundFormat{48000, 1, 16};
    };
    document.tracks = {trackOf(1, "dialog", {0, 1, 0}), trackOf(2, "music", {2}), trackOf(3, "fx", {3, 4})};
    const auto banner = mediaFormatBanner(document, held);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->detail,
        "\u201Cdialog\u201D on track 1: its media has 2 channels, but the AAF says 1; its media has 16-bit samples, "
        "but the AAF says 7-bit.");

    document.tracks.push_back(trackOf(4, "room", {1}));
    const auto two = mediaFormatBanner(document, held);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->title, "Media differs from the AAF");
    EXPECT_EQ(two->detail, "2 clips\u2019 media hold other channels or samples than the AAF says.");
    EXPECT_EQ(two->recoveryHint,
        "Each plays the channels the AAF names, with the samples its media holds. If that isn\u2019t the media the "
        "AAF means, re-export the sequence from your editing system.\n"
        "\u201Cdialog\u201D on track 1: its media has 2 channels, but the AAF says 1; its media has 16-bit samples, "
        "but the AAF says 7-bit\n"
        "\u201Croom\u201D on track 4: its media has 16-bit samples, but the AAF says 7-bit");

    // Ten lines at most, and how many more.
    for (std::uint32_t number = 5; number < 15; ++number)
        document.tracks.push_back(trackOf(number, fmt::format("take {}", number), {1}));
    const auto many = mediaFormatBanner(document, held);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->detail, "12 clips\u2019 media hold other channels or samples than the AAF says.");
    EXPECT_TRUE(many->recoveryHint.ends_with("\n\u2026and 2 more.")) << many->recoveryHint;

    document.essences[0].channelCount = 2;
    document.essences[1].sampleSizeBits = 16;
    EXPECT_FALSE(mediaFormatBanner(document, held));
    EXPECT_FALSE(mediaFormatBanner(document, nullptr));
}

// What the open tells of sound that plays otherwise than its record says:
// a rate off whole hertz, where what plays is the rule's rate, and embedded
// samples read as floating point that staged as integers.
TEST(SoundReadingBanner, TellsSoundThatPlaysOtherwiseThanItsRecordSays)
{
    struct Row {
        const char* name;
        std::optional<TimelineWrittenRate> written;
        std::optional<std::uint32_t> hz;
        bool embedded;
        std::optional<bool> isFloat;
        std::optional<HeldSoundFormat> held;
        std::vector<std::string> told;
    };
    const std::string offWhole = "its rate 88201/2 is not a whole number of hertz; it plays at 44100 Hz";
    const std::string integers =
        "its 32-bit samples are no floating-point sound; they play as the 32-bit integers they hold";
    const std::vector<Row> rows = {
        {"88201/2, not staged", TimelineWrittenRate{88201, 2}, 44100, true, false, std::nullopt, {offWhole}},
        {"88201/2, staged at 44100", TimelineWrittenRate{88201, 2}, 44100, false, false, HeldSoundFormat{44100, 1, 16},
            {offWhole}},
        {"88201/2, its media at another rate", TimelineWrittenRate{88201, 2}, 44100, false, false,
            HeldSoundFormat{48000, 1, 16}, {}},
        {"88200/2", TimelineWrittenRate{88200, 2}, 44100, true, false, HeldSoundFormat{44100, 1, 16}, {}},
        {"-44100/-1", TimelineWrittenRate{-44100, -1}, 44100, true, false, HeldSoundFormat{44100, 1, 16}, {}},
        {"-1/1, no usable rate", TimelineWrittenRate{-1, 1}, std::nullopt, true, false, std::nullopt, {}},
        {"no rate written", std::nullopt, std::nullopt, true, false, HeldSoundFormat{48000, 1, 16}, {}},
        {"float record staged as integers", TimelineWrittenRate{48000, 1}, 48000, true, true,
            HeldSoundFormat{48000, 1, 32, false}, {integers}},
        {"float record staged as float", TimelineWrittenRate{48000, 1}, 48000, true, true,
            HeldSoundFormat{48000, 1, 32, true}, {}},
        {"linked float record over an integer file", TimelineWrittenRate{48000, 1}, 48000, false, true,
            HeldSoundFormat{48000, 1, 32, false}, {}},
        {"both", TimelineWrittenRate{88201, 2}, 44100, true, true, HeldSoundFormat{44100, 1, 32, false},
            {offWhole, integers}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TimelineEssence essence;
        essence.written.sampleRate = row.written;
        essence.sampleRateHz = row.hz;
        essence.isEmbedded = row.embedded;
        essence.isFloat = row.isFloat;
        EXPECT_EQ(soundReadingTexts(essence, row.held), row.told);
    }

    TimelineDocument document;
    document.essences.resize(2);
    document.essences[0].written.sampleRate = TimelineWrittenRate{88201, 2};
    document.essences[0].sampleRateHz = 44100;
    document.essences[1].sampleRateHz = 44100;
    document.tracks = {trackOf(1, "dialog", {0, 1})};
    const auto banner = soundReadingBanner(document, nullptr);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, "Sound read otherwise than the AAF says");
    EXPECT_EQ(banner->detail, "\u201Cdialog\u201D on track 1: " + offWhole + ".");
    document.tracks.push_back(trackOf(2, "room", {0}));
    const auto two = soundReadingBanner(document, nullptr);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->detail, "2 clips\u2019 sound plays otherwise than the AAF says.");
    EXPECT_EQ(two->recoveryHint,
        "If that isn\u2019t the sound the AAF means, re-export the sequence from your editing system.\n"
        "\u201Cdialog\u201D on track 1: "
            + offWhole + "\n\u201Croom\u201D on track 2: " + offWhole);
    document.essences[0].written.sampleRate = TimelineWrittenRate{44100, 1};
    EXPECT_FALSE(soundReadingBanner(document, nullptr));
}

} // namespace
} // namespace turnvale
