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

} // namespace
} // namespace turnvale
