/*
 * Checks the sheet that places a video on the timeline from a typed start position. The sheet
 * turns the entry into an offset from the sequence start, and the offset's validity decides
 * whether spotting is possible. Its texts describe the probed file and where the suggested start
 * came from. Spotting and cancelling leave the sheet only through two callbacks, which the test
 * records.
 */
#include "Turnvale/main-window/VideoSpotSheetModel.h"

#include "tests/Turnvale/main-window/HandlerTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using testing_handlers::secs;

// Zero for a size, rate or duration leaves that part out of the source summary.
VideoProbe probe(double width, double height, double fps, double duration, std::optional<double> startTC = {})
{
    VideoProbe p;
    p.naturalSize = {width, height};
    p.nominalFrameRate = fps;
    p.durationSeconds = duration;
    p.startTimecodeSeconds = startTC;
    return p;
}

TimelineTimecode tc25()
{
    TimelineTimecode tc;
    tc.fps = 25;
    tc.editRate = TimelineRational{25, 1};
    return tc;
}

// The callbacks capture this, so a Spotter must outlive the sheets it makes and stay at the same
// address.
struct Spotter {
    std::vector<double> spots;
    int cancels = 0;
    VideoSpotSheetModel make(std::optional<VideoProbe> p, std::optional<TimelineTimecode> tc, RationalTime start,
        std::optional<double> timelineSeconds, std::string text, bool timedOut = false)
    {
        return VideoSpotSheetModel({"/v/picture.mov", p, timedOut}, tc, start, timelineSeconds, std::move(text),
            [this] { ++cancels; }, [this](double offset) { spots.push_back(offset); });
    }
};

TEST(VideoSpotSheetTest, OffsetsFromTheEntry)
{
    testing_handlers::withGermanLocale([] {
        Spotter s;
        // The sequence starts at 36000 s, which is 10:00:00:00. The offset is the start minus the
        // entry, so an entry two seconds later gives -2.
        auto sheet = s.make(probe(1920, 1080, 25, 30), tc25(), secs(36000), 60.0, "10:00:02:00");
        EXPECT_EQ(sheet.offsetText(), "-2.000 s");
        sheet.spotAction();
        EXPECT_EQ(s.spots, std::vector<double>{-2});

        // Without a timecode the entry is read as plain seconds, with a decimal point even under a
        // German locale.
        auto seconds = s.make(probe(0, 0, 0, 10), std::nullopt, secs(0), 60.0, "12.5");
        EXPECT_EQ(seconds.offsetText(), "-12.500 s");

        auto early = s.make(probe(0, 0, 0, 10), tc25(), secs(36000), 60.0, "09:59:58:00");
        EXPECT_EQ(early.offsetText(), "+2.000 s");

        // With a timecode, "-3" is not a readable entry. The offset shows as a dash and spotting
        // is blocked.
        auto bad = s.make(probe(0, 0, 0, 10), tc25(), secs(36000), 60.0, "-3");
        EXPECT_EQ(bad.offsetText(), "\u2014");
        EXPECT_TRUE(bad.offsetIsInvalid());
        EXPECT_FALSE(bad.canSpot());
        bad.spotAction(); // Return on an unreadable entry does nothing
        EXPECT_EQ(s.spots.size(), 1u);

        // Rewriting the entry with the start timecode makes it valid again, with an offset of
        // zero.
        bad.useSequenceStart();
        EXPECT_EQ(bad.tcText(), "10:00:00:00");
        EXPECT_EQ(bad.offsetText(), "+0.000 s");
        bad.cancelAction();
        EXPECT_EQ(s.cancels, 1);
    });
}

TEST(VideoSpotSheetTest, OutsideTheTimelineWarning)
{
    Spotter s;
    // A 30 s video on a 35 s timeline: at 40 s it is past the end, at 0 it is inside.
    EXPECT_TRUE(s.make(probe(0, 0, 0, 30), std::nullopt, secs(0), 35.0, "40").isOutsideTimeline());
    EXPECT_FALSE(s.make(probe(0, 0, 0, 30), std::nullopt, secs(0), 35.0, "0").isOutsideTimeline());
    EXPECT_TRUE(s.make(probe(0, 0, 0, 30), std::nullopt, secs(0), 35.0, "-30").isOutsideTimeline()); // ends at 0
    // Without a timeline length or a probe there is nothing to compare, so no warning is given.
    EXPECT_FALSE(s.make(probe(0, 0, 0, 30), std::nullopt, secs(0), std::nullopt, "40").isOutsideTimeline());
    EXPECT_FALSE(s.make(std::nullopt, std::nullopt, secs(0), 35.0, "40").isOutsideTimeline());
}

TEST(VideoSpotSheetTest, SummaryAndNotes)
{
    Spotter s;
    testing_handlers::withGermanLocale([&] {
        // 23.976 is shown with two decimals, and 3725 s is 3600 + 120 + 5.
        EXPECT_EQ(s.make(probe(1920, 1080, 23.976, 3725), std::nullopt, secs(0), 1.0, "0").sourceSummary(),
            "1920\u00d71080  \u2022  23.98 fps  \u2022  1:02:05");
    });
    // Rounding comes before the split into minutes: 59.6 becomes 60 and reads 1:00, not 0:60.
    EXPECT_EQ(s.make(probe(0, 0, 0, 59.6), std::nullopt, secs(0), 1.0, "0").sourceSummary(), "1:00");
    // When no part has a value the summary is absent rather than an empty string.
    EXPECT_EQ(s.make(probe(0, 0, 0, 0), std::nullopt, secs(0), 1.0, "0").sourceSummary(), std::nullopt);
    EXPECT_EQ(s.make(std::nullopt, std::nullopt, secs(0), 1.0, "0").sourceSummary(), std::nullopt);

    // The last argument marks a timeout, which gets its own advice instead of the unsupported
    // format text.
    EXPECT_EQ(s.make(std::nullopt, std::nullopt, secs(0), 1.0, "0", true).sourceNote(),
        "Reading this file took too long \u2014 its volume may be slow or unresponsive. Try again, or copy the file "
        "to a local drive.");
    EXPECT_EQ(s.make(std::nullopt, std::nullopt, secs(0), 1.0, "0").sourceNote(),
        "This file can't be read \u2014 its format isn't supported. See Help \u2192 Supported Formats & Limitations.");
    EXPECT_EQ(s.make(probe(1, 1, 1, 1), std::nullopt, secs(0), 1.0, "0").sourceNote(),
        "File has no embedded timecode \u2014 defaulting to the sequence start.");
    EXPECT_EQ(s.make(probe(1, 1, 1, 1, 3600.0), std::nullopt, secs(0), 1.0, "0").sourceNote(),
        "From the file's embedded start timecode.");

    // Without a probe the sheet can only be cancelled.
    auto unreadable = s.make(std::nullopt, std::nullopt, secs(0), 1.0, "0");
    EXPECT_FALSE(unreadable.canSpot());
    unreadable.spotAction();
    EXPECT_TRUE(s.spots.empty());

    // The same rounding carries into the hours here. Below one hour the hour field is dropped.
    EXPECT_EQ(videoDurationText(3599.6), "1:00:00");
    EXPECT_EQ(videoDurationText(65), "1:05");
}

} // namespace
} // namespace turnvale
