/*
 * Checks how a notice about the audio output gets its icon and text from its kind, how kinds and
 * notices compare, and how long the window model keeps a notice up. The first two tests work on
 * plain values. The last one goes through a ModelRig whose timers move only when the test advances
 * them, so the seconds pass without any waiting.
 */
#include "Turnvale/main-window/AudioOutputNotice.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"

#include <gtest/gtest.h>

using namespace turnvale;
using namespace turnvale::testing_window;

TEST(AudioOutputNoticeTest, IconsAndTexts)
{
    struct Row {
        AudioOutputNotice::Kind kind;
        std::string icon;
        std::string message;
    };
    using Kind = AudioOutputNotice::Kind;
    // The icon follows the device name: AirPods, Beats and a name with HEADPHONES in capitals get
    // the headphones, while Studio Monitors and a device without a name get the speaker. The flag
    // selects between the paused and the continuing text; the two nameless rows show that it
    // leaves the icon alone.
    const std::vector<Row> rows{
        {Kind::noOutput(), "speaker.slash.fill",
            "No audio output. Connect or choose an output device, then press Space."},
        {Kind::comingUp(), "hifispeaker.fill",
            "Audio output coming up. The sound server has not answered yet — press Space again in a moment."},
        {Kind::changed("Studio Monitors", false), "hifispeaker.fill",
            "Output: Studio Monitors. Playback will continue on this device."},
        {Kind::changed("My AirPods Pro", true), "headphones",
            "Output: My AirPods Pro. Playback paused — press Space to continue."},
        {Kind::changed("HEADPHONES jack", false), "headphones",
            "Output: HEADPHONES jack. Playback will continue on this device."},
        {Kind::changed("Beats Flex", false), "headphones",
            "Output: Beats Flex. Playback will continue on this device."},
        {Kind::changed(std::nullopt, false), "hifispeaker.fill",
            "Audio output changed. Playback will continue on this device."},
        {Kind::changed(std::nullopt, true), "hifispeaker.fill",
            "Audio output changed. Playback paused — press Space to continue."},
    };
    for (const auto& row : rows) {
        const auto notice = AudioOutputNotice::make(row.kind);
        EXPECT_EQ(notice.iconName(), row.icon) << row.message;
        EXPECT_EQ(notice.message(), row.message);
    }
}

TEST(AudioOutputNoticeTest, EqualityIsByIdAndKind)
{
    using Kind = AudioOutputNotice::Kind;
    EXPECT_EQ(Kind::changed("a", true), Kind::changed("a", true));
    EXPECT_NE(Kind::changed("a", true), Kind::changed("a", false));
    EXPECT_NE(Kind::changed(std::nullopt, false), Kind::noOutput());
    EXPECT_NE(Kind::comingUp(), Kind::noOutput());
    // notStarted adds no kind of its own: its flag picks between the coming-up and the no-output
    // kind.
    EXPECT_EQ(Kind::notStarted(true), Kind::comingUp());
    EXPECT_EQ(Kind::notStarted(false), Kind::noOutput());
    const auto one = AudioOutputNotice::make(Kind::noOutput());
    EXPECT_NE(one, AudioOutputNotice::make(Kind::noOutput())); // a fresh id each
    EXPECT_EQ(one, one);
}

TEST(AudioOutputNoticeTest, AChangeGoesAfterSixSecondsOnTheBootClock)
{
    ModelRig rig;
    auto& model = *rig.model;
    model.presentAudioOutputNotice(AudioOutputNotice::make(AudioOutputNotice::Kind::changed("A", false)));
    rig.timers.advance(5.9);
    EXPECT_TRUE(model.audioOutputNotice);
    // A second change within 6 s gets a full 6 s of its own.
    model.presentAudioOutputNotice(AudioOutputNotice::make(AudioOutputNotice::Kind::changed("B", false)));
    // The first notice would now be 5.9 + 0.2 = 6.1 s old, past its limit, but the second is only
    // 0.2 s old. If the first timer were still live, it would take the second notice down here.
    rig.timers.advance(0.2);
    ASSERT_TRUE(model.audioOutputNotice);
    EXPECT_EQ(model.audioOutputNotice->kind.deviceName, "B");
    // The second notice is now 0.2 + 5.9 = 6.1 s old, so its own timer has run out.
    rig.timers.advance(5.9);
    EXPECT_FALSE(model.audioOutputNotice);

    // No output, or one coming up, stays until dismissed.
    for (const auto& kind : {AudioOutputNotice::Kind::noOutput(), AudioOutputNotice::Kind::comingUp()}) {
        model.presentAudioOutputNotice(AudioOutputNotice::make(kind));
        rig.timers.advance(60);
        EXPECT_TRUE(model.audioOutputNotice);
        model.dismissAudioOutputNotice();
        EXPECT_FALSE(model.audioOutputNotice);
    }

    // Dismissed at once: the pending timer does nothing later, even to a newer notice.
    model.presentAudioOutputNotice(AudioOutputNotice::make(AudioOutputNotice::Kind::changed("C", false)));
    model.dismissAudioOutputNotice();
    // With no timer left active, the dismissal itself has cancelled the pending one, rather than
    // leaving it to fire and find nothing to do.
    EXPECT_EQ(rig.timers.activeCount(), 0u);
}
