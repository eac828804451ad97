// The audio clock as the playhead (currentPosition) and the video feed
// (heardPositionNow) read it, against a device model: the device plays
// the engine's frames at the engine rate and keeps its queue topped up by
// asking for deliveries, in bursts of quick callbacks or in single large or
// small ones, a little early or late. The frame it plays at a given time is
// the one heard, which both readers must show, moving on at every display
// frame and never stepping back.
#include "tests/Turnvale/playback/HelperPicture.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

using namespace turnvale;
using namespace playbacktest;
using turnvale::picturetest::HelperPicture;

namespace engineclock {

constexpr std::int64_t rate = 48000;
constexpr double videoFps = 25;
constexpr double displayTick = 0.016;

TimelineDocument oneClipDocument()
{
    TimelineDocument document;
    document.tracks = {trackOf(0, {clipAt(0, 20 * rate, rate, 1)}, "Ramp")};
    document.essences = {essenceAt(0, rate), essenceAt(1, rate)};
    return document;
}

void setTestClock(double seconds) { testClockNanos().store(static_cast<std::int64_t>(std::llround(seconds * 1e9))); }

// One delivery the device asks for: `callbacks` callbacks of `frames` each, 0.1 ms apart.
struct Delivery {
    double at = 0;
    std::uint32_t frames = 0;
    int callbacks = 1;
};

// How a device asks for audio: the frames of each callback, how many
// callbacks come at once, the queue it keeps, and how early or late it asks
// (a share of the delivery's length, at most).
struct DeviceShape {
    std::string name;
    std::uint32_t minFrames = 512;
    std::uint32_t maxFrames = 512;
    int callbacksPerDelivery = 1;
    double queueSeconds = 0.04;
    double jitter = 0;
};

// The device starts playing at `start` with its queue filled at once; from
// then on it asks for each delivery when its queue has room for it.
std::vector<Delivery> scheduleFor(const DeviceShape& shape, double start, double seconds)
{
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0;
    };
    const double queue = std::round(shape.queueSeconds * rate);
    std::vector<Delivery> schedule;
    double delivered = 0;
    while (delivered < queue) { // the first fill
        const auto frames = static_cast<std::uint32_t>(std::min(4096.0, queue - delivered));
        schedule.push_back({start + 0.0001 * static_cast<double>(schedule.size()), frames, 1});
        delivered += frames;
    }
    double lastAt = schedule.back().at;
    while (delivered < seconds * rate) {
        const auto frames =
            static_cast<std::uint32_t>(shape.minFrames + std::floor(next() * (shape.maxFrames - shape.minFrames + 1)));
        const double size = static_cast<double>(frames) * shape.callbacksPerDelivery;
        const double due = start + (delivered + size - queue) / rate;
        const double at = std::max(lastAt + 0.0002, due + (2 * next() - 1) * shape.jitter * size / rate);
        schedule.push_back({at, frames, shape.callbacksPerDelivery});
        delivered += size;
        lastAt = at;
    }
    return schedule;
}

// Runs the schedule on the harness's graph, and the display ticks between its
// deliveries: each tick reads the playhead and the feed and hands both, as
// frames since the play, to `check` with the frames delivered so far and the
// frame the device plays then (it plays on at its pace until it has played
// all it was given).
void run(EngineHarness& h, const std::vector<Delivery>& schedule, double start, double until, std::int64_t armFrame,
    const std::function<void(double at, double playhead, double feed, double delivered, double heard)>& check)
{
    std::vector<float> left(16384), right(16384);
    std::size_t next = 0;
    double delivered = 0;
    for (double tick = start; tick < until; tick += displayTick) {
        for (; next < schedule.size() && schedule[next].at <= tick; ++next) {
            for (int c = 0; c < schedule[next].callbacks; ++c) {
                setTestClock(schedule[next].at + 0.0001 * c);
                h.graph->pull(left.data(), right.data(), schedule[next].frames);
                delivered += schedule[next].frames;
            }
        }
        setTestClock(tick);
        const double playhead = h->advanceHeardClock().seconds() * rate - static_cast<double>(armFrame);
        const double feed = h->heardPositionNow()->seconds * rate - static_cast<double>(armFrame);
        check(tick, playhead, feed, delivered, std::min((tick - start) * rate, delivered));
    }
}

TEST(EngineClock, ReadAtEveryDisplayFrameTheClockShowsWhatIsHeardMovingOnAndNeverBack)
{
    const std::vector<DeviceShape> shapes = {
        // A PulseAudio stream left to the server's defaults: a dozen quick
        // callbacks every 100 ms or so, 200 ms queued.
        {"bursts", 512, 512, 10, 0.2, 0.15},
        // Large callbacks of uneven length.
        {"large uneven callbacks", 1024, 8192, 1, 0.2, 0.15},
        // The output the graph asks for: about 10 ms at a time, four of them
        // queued, a few milliseconds early or late.
        {"small callbacks", 512, 512, 1, 0.043, 0.3},
    };
    for (const DeviceShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        StagedEssences staged;
        staged.stageRamp(1, rate, 20 * rate);
        EngineHarness h;
        ASSERT_TRUE(h->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        h.graph->latency = shape.queueSeconds;
        h->seek(RationalTime(1, 1));
        ASSERT_TRUE(h.fillAhead(4 * rate));
        const double start = 50.0;
        setTestClock(start - 0.01);
        ASSERT_TRUE(h->play());
        // Three seconds of deliveries; then the device stalls.
        const auto schedule = scheduleFor(shape, start, 3);

        double lastPlayhead = 0;
        double lastFeed = 0;
        double lastHeard = 0;
        int movingTicks = 0;
        run(h, schedule, start, start + 3.5, rate,
            [&](double at, double playhead, double feed, double delivered, double heard) {
                SCOPED_TRACE(at - start);
                // Nothing moves before the first frame is heard; nothing runs
                // back; nothing passes what the device was given.
                if (heard <= 0) {
                    EXPECT_EQ(playhead, 0);
                    EXPECT_NEAR(feed, 0, 1e-6);
                }
                EXPECT_GE(playhead, lastPlayhead);
                EXPECT_GE(feed, lastFeed - 1e-6);
                EXPECT_LE(playhead, delivered + 1e-6);
                // Both stay within a video frame of the sound, and while it
                // plays on they move on at every tick, by no more than a video
                // frame per tick.
                if (heard > displayTick * rate) {
                    EXPECT_NEAR(playhead, heard, rate / videoFps);
                    EXPECT_NEAR(feed, heard, rate / videoFps);
                }
                if (lastHeard > 0 && heard >= lastHeard + displayTick * rate / 2) {
                    ++movingTicks;
                    EXPECT_GT(playhead, lastPlayhead);
                    EXPECT_GT(feed, lastFeed);
                    EXPECT_LE(std::floor(feed * videoFps / rate) - std::floor(lastFeed * videoFps / rate), 1);
                }
                lastPlayhead = playhead;
                lastFeed = feed;
                lastHeard = heard;
            });
        EXPECT_GT(movingTicks, 150);
        EXPECT_NEAR(lastPlayhead, lastHeard, 1) << "stalled: the clock stands at what the device was given";
    }
}

// Only the frame's advance moves the heard position: every query after it
// (the playhead, the clamped position, whether it sounds, a log line) reports
// what it read, however much later it asks. The feed, on a beat of its own,
// gets the heard position of its moment as it is (not with the latency added
// back), and looking moves nothing either.
TEST(EngineClock, QueriesReportTheFramesReadingAndMoveNothing)
{
    StagedEssences staged;
    staged.stageRamp(1, rate, 20 * rate);
    EngineHarness h;
    ASSERT_TRUE(h->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    h.graph->latency = 0.04;
    h->seek(RationalTime(1, 1));
    ASSERT_TRUE(h.fillAhead(rate));
    setTestClock(20.0);
    ASSERT_TRUE(h->play());
    std::vector<float> left(512), right(512);
    double delivered = 0;
    for (int block = 0; block < 8; ++block) {
        setTestClock(20.0 + 0.01 * block);
        h.graph->pull(left.data(), right.data(), 512);
        delivered += 512;
    }
    setTestClock(20.1);
    const RationalTime read = h->advanceHeardClock();
    ASSERT_GT(read, RationalTime(1, 1));

    for (int later = 1; later <= 3; ++later) {
        SCOPED_TRACE(later);
        // The device keeps its queue full, so the position moves on at its pace.
        const double now = 20.1 + 0.03 * later;
        for (; delivered < (now - 20.0 + 0.04) * rate; delivered += 512) {
            setTestClock(20.0 + (delivered + 512) / rate - 0.04);
            h.graph->pull(left.data(), right.data(), 512);
        }
        setTestClock(now);
        EXPECT_EQ(h->countersSummary("log").substr(h->countersSummary("log").find("timelinePos=")),
            "timelinePos=" + read.secondsText(3) + "s");
        EXPECT_EQ(h->currentPosition(), read);
        EXPECT_EQ(h->clampedPosition(), read);
        EXPECT_TRUE(h->isSounding());
        const auto snapshot = h->heardPositionNow();
        ASSERT_TRUE(snapshot);
        EXPECT_GT(snapshot->seconds, read.seconds());
        EXPECT_EQ(snapshot->rate, 1.0);
        EXPECT_EQ(h->currentPosition(), read) << "the feed's look moved the clock";
    }
    const auto snapshot = h->heardPositionNow();
    const RationalTime advanced = h->advanceHeardClock();
    EXPECT_GT(advanced, read);
    EXPECT_NEAR(snapshot->seconds, advanced.seconds(), 1e-9) << "the feed and the next frame disagree";
}

// The device plays what it was given and what follows a stop: the last play's
// audio already queued, and the render's fade-out.
struct StopCase {
    std::string name;
    // Stops the transport at `at`: the pause, or the output going away (the
    // device then plays nothing more of what was queued).
    bool outputLost = false;
};

TEST(EngineClock, AStopParksWhereTheSoundEndsAndTheNextPlayGoesOnFromThere)
{
    constexpr double queue = 0.04;
    constexpr std::uint32_t block = 512;
    for (const StopCase& stop : {StopCase{"pause", false}, StopCase{"output lost", true}}) {
        SCOPED_TRACE(stop.name);
        StagedEssences staged;
        staged.stageRamp(1, rate, 20 * rate);
        EngineHarness h;
        ASSERT_TRUE(h->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        h.graph->latency = queue;
        h->seek(RationalTime(1, 1));
        ASSERT_TRUE(h.fillAhead(2 * rate));
        const double start = 100.0;
        setTestClock(start - 0.01);
        ASSERT_TRUE(h->play());

        // Regular callbacks at the device's pace, the queue filled first; the
        // display reads every 16 ms.
        std::vector<float> left(block), right(block);
        std::vector<float> heardAudio;
        double now = start;
        std::int64_t delivered = 0;
        const auto deliverUntil = [&](double until) {
            for (;;) {
                const double at = start + (static_cast<double>(delivered + block) - queue * rate) / rate;
                if (at > until)
                    return;
                setTestClock(std::max(at, start));
                h.graph->pull(left.data(), right.data(), block);
                heardAudio.insert(heardAudio.end(), left.begin(), left.end());
                delivered += block;
            }
        };
        std::vector<std::pair<double, double>> readings; // (time, position)
        const auto readUntil = [&](double until) {
            for (; now < until; now += displayTick) {
                deliverUntil(now);
                setTestClock(now);
                readings.emplace_back(now, h->advanceHeardClock().seconds());
            }
        };
        readUntil(start + 1.0);
        // While playing, the playhead is what is heard: the frame played now,
        // not the render, which runs a queue ahead.
        EXPECT_NEAR(readings.back().second - 1.0, readings.back().first - start, 1.0 / rate);

        const double heardAtStop = h->currentPosition().seconds();
        if (stop.outputLost) {
            h.graph->onChange();
            EXPECT_EQ(h->currentPosition().seconds(), heardAtStop) << "what was queued went with the output";
            EXPECT_FALSE(h->isSounding());
        } else {
            h->pause();
        }
        // Callbacks go on (silence once faded out) while the stopped audio is
        // heard; the position follows it without a step, then stays.
        readUntil(now + 0.2);
        for (std::size_t i = 1; i < readings.size(); ++i) {
            EXPECT_GE(readings[i].second, readings[i - 1].second);
            EXPECT_LE(readings[i].second - readings[i - 1].second, 1.5 * displayTick + 1.0 / rate);
        }
        EXPECT_FALSE(h->isSounding());
        const RationalTime parked = h->currentPosition();
        if (!stop.outputLost) {
            // The last frame that sounded is where the clock parked.
            std::size_t lastSound = heardAudio.size();
            while (lastSound > 0 && heardAudio[lastSound - 1] == 0.0f) --lastSound;
            EXPECT_NEAR(
                parked.seconds(), 1.0 + static_cast<double>(lastSound) / rate, static_cast<double>(block) / rate);
            EXPECT_GT(parked.seconds(), heardAtStop);
        } else {
            EXPECT_EQ(parked.seconds(), heardAtStop);
        }
        EXPECT_EQ(h->heardPositionNow(), (HeardPosition{parked.seconds(), 0.0, {}}));

        // A second later, playing again: once faded in, the audio is the
        // timeline's from the parked position on, as an unbroken play from
        // before it sounds there (nothing skipped, nothing repeated), and the
        // clock holds there until that audio is heard.
        EngineHarness fresh;
        ASSERT_TRUE(fresh->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        fresh->seek(parked - RationalTime(4 * block, rate));
        ASSERT_TRUE(fresh.fillAhead(rate));
        ASSERT_TRUE(fresh->play());
        std::vector<float> unbroken, unbrokenRight;
        fresh.pull(8 * block, block, unbroken, unbrokenRight);

        readUntil(now + 1.0);
        ASSERT_TRUE(h.fillAhead(rate));
        const std::size_t resumedAt = heardAudio.size();
        const double firstCallback = start + (static_cast<double>(delivered + block) - queue * rate) / rate;
        // Play between a display frame and the device's next callback, and
        // read at once: nothing of the new play is rendered yet.
        const double playAt = readings.back().first + (firstCallback - readings.back().first) / 2;
        readings.clear();
        setTestClock(playAt);
        ASSERT_TRUE(h->play());
        readings.emplace_back(playAt, h->advanceHeardClock().seconds());
        readUntil(now + 0.2);
        ASSERT_GE(heardAudio.size(), resumedAt + 4 * block);
        for (std::size_t k = 2 * block; k < 4 * block; ++k)
            ASSERT_EQ(heardAudio[resumedAt + k], unbroken[4 * block + k]) << k;
        const double firstHeard = firstCallback + queue - static_cast<double>(block) / rate;
        for (const auto& [at, position] : readings) {
            if (at < firstHeard) {
                EXPECT_EQ(position, parked.seconds()) << at - firstHeard;
            } else if (at > firstHeard + 0.002) {
                EXPECT_GT(position, parked.seconds()) << at - firstHeard;
            }
        }
    }
}

// A stop whose output dropped what it queued past a short length: the position runs on
// through what was kept, parks on the last frame kept when the output said it is heard,
// and the next play goes on from that frame, so nothing rendered and never heard is
// skipped. A play before the cut is made cancels it: all that was queued is heard, and
// the play goes on from the render's end. A seek while playing asks for a cut that
// keeps the new render; a loop's return asks none.
TEST(EngineClock, AStopWhoseOutputCutItsQueueParksOnTheLastFrameKeptAndTheNextPlayGoesOnFromThere)
{
    constexpr double queue = 0.17;
    constexpr std::uint32_t block = 512;
    constexpr std::int64_t kept = 4 * block + 960; // the short length and the fade
    for (const bool cutMade : {true, false}) {
        SCOPED_TRACE(cutMade ? "the cut made" : "played again before the cut was made");
        StagedEssences staged;
        staged.stageRamp(1, rate, 20 * rate);
        EngineHarness h;
        ASSERT_TRUE(h->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        h.graph->latency = queue;
        h->seek(RationalTime(1, 1));
        ASSERT_TRUE(h.fillAhead(2 * rate));
        const double start = 100.0;
        setTestClock(start - 0.01);
        ASSERT_TRUE(h->play());
        std::vector<float> left(block), right(block);
        std::int64_t delivered = 0;
        double now = start;
        const auto dueAt = [&] { return start + (static_cast<double>(delivered + block) - queue * rate) / rate; };
        const auto deliverUntil = [&](double until) {
            while (dueAt() <= until) {
                setTestClock(std::max(dueAt(), start));
                h.graph->pull(left.data(), right.data(), block);
                delivered += block;
            }
        };
        std::vector<std::pair<double, double>> readings;
        const auto readUntil = [&](double until) {
            for (; now < until; now += displayTick) {
                deliverUntil(now);
                setTestClock(now);
                readings.emplace_back(now, h->advanceHeardClock().seconds());
            }
        };
        readUntil(start + 1.0);
        setTestClock(now);
        h->pause();
        ASSERT_EQ(h.graph->cutsAsked, std::vector<QueuedSoundCut>{QueuedSoundCut::stop}) << "the stop asked no cut";
        // The render fades out over the next callbacks: counted as far as it sounds, and
        // never heard.
        const std::int64_t deliveredAtStop = delivered;
        const std::int64_t playedAtStop = deliveredAtStop - static_cast<std::int64_t>(queue * rate);
        for (bool silent = false; !silent;) {
            setTestClock(dueAt());
            silent = h.graph->pull(left.data(), right.data(), block);
            delivered += block;
        }
        const std::int64_t lastKept = playedAtStop + kept;
        if (!cutMade) {
            setTestClock(now);
            ASSERT_TRUE(h->play());
            EXPECT_EQ(h.graph->cancelled, std::vector<std::uint64_t>{1});
            EXPECT_EQ(h->currentPosition().seconds(), readings.back().second) << "a play that cancelled the cut moved";
            continue;
        }
        // Made as the stop's first callback came: all given past the last frame kept is
        // dropped, and the fade rendered after; the last frame kept is heard `kept` on.
        const double heardEnd = now + static_cast<double>(kept) / rate;
        const auto counted = static_cast<std::int64_t>(h->globalFrames->storage.load());
        h.graph->cut = OutputCut{
            1, static_cast<std::uint64_t>(counted - lastKept), static_cast<std::int64_t>(std::llround(heardEnd * 1e9))};
        readUntil(now + 0.3);
        const RationalTime parked = h->currentPosition();
        EXPECT_EQ(parked, RationalTime(rate + lastKept, rate)) << "not parked on the last frame kept";
        EXPECT_FALSE(h->isSounding());
        for (std::size_t i = 1; i < readings.size(); ++i) {
            EXPECT_GE(readings[i].second, readings[i - 1].second);
            if (readings[i].first < heardEnd - 1e-9) {
                EXPECT_LT(readings[i].second, parked.seconds()) << "parked before the last frame kept was heard";
            }
        }
        EXPECT_EQ(h->heardPositionNow(), (HeardPosition{parked.seconds(), 0.0, {}}));

        // Played again: the render goes on from the last frame kept.
        EngineHarness fresh;
        ASSERT_TRUE(fresh->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        fresh->seek(parked - RationalTime(4 * block, rate));
        ASSERT_TRUE(fresh.fillAhead(rate));
        ASSERT_TRUE(fresh->play());
        std::vector<float> unbroken, unbrokenRight;
        fresh.pull(8 * block, block, unbroken, unbrokenRight);
        ASSERT_TRUE(h->play());
        EXPECT_EQ(h->currentPosition(), parked);
        ASSERT_TRUE(h.fillAhead(rate));
        std::vector<float> resumed, resumedRight;
        h.pull(4 * block, block, resumed, resumedRight);
        for (std::size_t k = 2 * block; k < 4 * block; ++k)
            ASSERT_EQ(resumed[k], unbroken[4 * block + k]) << k;

        // A seek while playing asks a cut that keeps the new render; a loop's return,
        // its render at the end, asks none.
        h->seek(RationalTime(5, 1));
        EXPECT_EQ(h.graph->cutsAsked, (std::vector<QueuedSoundCut>{QueuedSoundCut::stop, QueuedSoundCut::elsewhere}));
        ASSERT_TRUE(h->play());
        ASSERT_TRUE(h.fillAhead(rate));
        h->setPlaybackEnd(RationalTime(5 * rate + block, rate));
        h.pull(2 * block, block, resumed, resumedRight);
        ASSERT_EQ(h->playbackEndReach(), RingBufferPlaybackEngine::EndReach::rendered);
        h->seek(RationalTime(5, 1));
        EXPECT_EQ(h.graph->cutsAsked, (std::vector<QueuedSoundCut>{QueuedSoundCut::stop, QueuedSoundCut::elsewhere}))
            << "a loop's return cut its pass";
    }
}

// A stop whose cut reaches back past a loop's return: the last frame kept lies in the
// pass before, which the position runs out to and parks in, and the next play goes on
// from the frame after it, not from the new pass. A cut within the new pass parks there.
TEST(EngineClock, AStopWhoseCutReachesBackPastALoopsReturnParksInThePassItEndsIn)
{
    constexpr std::uint32_t block = 512;
    constexpr std::int64_t in = rate;                // the loop's In point, 1 s
    constexpr std::int64_t out = in + 16 * block;    // its Out point
    struct Row {
        const char* name;
        std::int64_t pastTheCount; // unheard frames beyond what the new pass counted
        std::int64_t expected;     // where it parks and goes on from
        int newPassBlocks = 3;     // rendered of the new pass before the stop
    };
    StagedEssences staged;
    staged.stageRamp(1, rate, 20 * rate);
    for (const Row& row : std::vector<Row>{
             {"back into the pass before", 3000, out - 3000},
             {"back to the pass before's end", 0, in},
             {"within the new pass", -300, in + 300},
             {"back into the pass before, the new one never rendered", 3000, out - 3000, 0},
         }) {
        SCOPED_TRACE(row.name);
        EngineHarness h;
        ASSERT_TRUE(h->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        h->seek(RationalTime(in, rate));
        h->setPlaybackEnd(RationalTime(out, rate));
        ASSERT_TRUE(h.fillAhead(rate));
        setTestClock(100.0);
        ASSERT_TRUE(h->play());
        std::vector<float> left, right;
        h.pull(18 * block, block, left, right);
        ASSERT_EQ(h->playbackEndReach(), RingBufferPlaybackEngine::EndReach::rendered);
        // The loop goes back while its end is still on its way.
        h->seek(RationalTime(in, rate));
        ASSERT_TRUE(h->play());
        if (row.newPassBlocks > 0) {
            ASSERT_TRUE(h.fillAhead(rate));
            h.pull(row.newPassBlocks * static_cast<std::int64_t>(block), block, left, right);
        }
        h->pause();
        ASSERT_EQ(h.graph->cutsAsked, std::vector<QueuedSoundCut>{QueuedSoundCut::stop});
        for (int pulls = 0; pulls < 8; ++pulls) h.graph->pull(left.data(), right.data(), block);
        // The new pass's frames and the render's fade-out after them: all counted.
        const auto frames = static_cast<std::int64_t>(h->clockAnchor->load().frames);
        ASSERT_EQ(frames > row.newPassBlocks * static_cast<std::int64_t>(block), row.newPassBlocks > 0);
        h.graph->cut = OutputCut{1, static_cast<std::uint64_t>(frames + row.pastTheCount), 100'000'000'000};
        setTestClock(101.0);
        h->advanceHeardClock();
        EXPECT_EQ(h->currentPosition(), RationalTime(row.expected, rate)) << "not parked on the last frame kept";
        ASSERT_TRUE(h->play());
        EXPECT_EQ(h->currentPosition(), RationalTime(row.expected, rate)) << "the next play goes on elsewhere";
        ASSERT_TRUE(h.fillAhead(rate));
        h.pull(4 * block, block, left, right);
        // The play fades in over its first callbacks and out before the Out point (20 ms
        // each): compared between them with a play that ran through the same frames.
        EngineHarness fresh;
        ASSERT_TRUE(fresh->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        fresh->seek(RationalTime(row.expected - 4 * block, rate));
        ASSERT_TRUE(fresh.fillAhead(rate));
        ASSERT_TRUE(fresh->play());
        std::vector<float> unbroken, unbrokenRight;
        fresh.pull(8 * block, block, unbroken, unbrokenRight);
        const auto until = static_cast<std::size_t>(std::min<std::int64_t>(4 * block, out - row.expected - 960));
        for (std::size_t k = 2 * block; k < until; ++k)
            ASSERT_EQ(left[k], unbroken[4 * block + k]) << "the play went on from elsewhere, frame " << k;
    }
}

// Where the heard position holds (a start, until its audio is heard; a loop's
// restart; an output that stops asking for audio) the feed gives it with no
// rate, so the helper holds the picture with it instead of running ahead and
// stepping back once the position moves on.
TEST(EngineClock, TheFeedHoldsThePictureWhereTheHeardPositionHoldsSoItNeverStepsBack)
{
    constexpr double queue = 0.06;
    constexpr std::uint32_t block = 512;
    constexpr double feedBeat = 0.5 / videoFps;
    StagedEssences staged;
    staged.stageRamp(1, rate, 20 * rate);
    EngineHarness h;
    ASSERT_TRUE(h->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    h.graph->latency = queue;
    h->seek(RationalTime(1, 1));
    ASSERT_TRUE(h.fillAhead(2 * rate));
    constexpr double start = 200.0;
    setTestClock(start);
    ASSERT_TRUE(h->play());

    // The device fills its queue at once, then asks block by block at its
    // pace; from `stallFrom` it asks for nothing for `stallFor` seconds.
    constexpr double stallFrom = start + 1.0;
    constexpr double stallFor = 0.25;
    std::vector<float> left(block), right(block);
    std::int64_t delivered = 0;
    const auto deliverUntil = [&](double until) {
        for (;;) {
            double at = start + (static_cast<double>(delivered + block) - queue * rate) / rate;
            if (at >= stallFrom)
                at += stallFor;
            if (at > until)
                return;
            setTestClock(std::max(at, start));
            h.graph->pull(left.data(), right.data(), block);
            delivered += block;
        }
    };

    HelperPicture picture(
        videoFps, [&h] { return h->heardPositionNow(); }, start);
    std::optional<std::int64_t> lastShown;
    int steppedBack = 0;
    double nextFrame = start;
    double nextFeed = start;
    const auto runUntil = [&](double until) {
        for (double now = nextFrame; now < until; now += 0.002) {
            deliverUntil(now);
            setTestClock(now);
            if (now >= nextFrame) {
                h->advanceHeardClock();
                nextFrame += displayTick;
            }
            if (now >= nextFeed) {
                picture.feed(now);
                nextFeed += feedBeat;
            }
            const std::optional<std::int64_t> shown = picture.shown(now);
            if (lastShown && shown < *lastShown) {
                ++steppedBack;
                ADD_FAILURE() << "the picture stepped back from frame " << *lastShown << " to " << *shown << " at "
                              << now - start << " s";
            }
            lastShown = shown;
        }
    };
    runUntil(start + 0.5);
    // The window's loop: back to the start, playing on. The picture jumps
    // back with it once; from there on it must not step back again.
    setTestClock(start + 0.5);
    h->seek(RationalTime(1, 1));
    ASSERT_TRUE(h->play());
    ASSERT_TRUE(h.fillAhead(rate));
    picture.feed(start + 0.5);
    picture.shown(start + 0.5 + 2 * displayTick); // the jump back, shown once
    lastShown.reset();
    runUntil(start + 1.8); // through the stall and on
    EXPECT_EQ(steppedBack, 0);
    // And it still follows what is heard.
    setTestClock(start + 1.8);
    EXPECT_NEAR(
        static_cast<double>(picture.shown(start + 1.8).value_or(-1)), h->advanceHeardClock().seconds() * videoFps, 1.5);
}

// A device at its pace: it fills its queue at `start`, then asks block by
// block as the queue has room; it plays what it was given in order, frame n
// of its output at start + n / rate, and stands when it has played all of it.
struct PacedDevice {
    EngineHarness& h;
    double start = 0;
    double queue = 0;
    std::uint32_t block = 512;
    double delivered = 0;
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);
    double askedAt = 0;

    void deliverUntil(double until)
    {
        for (;;) {
            const double at = start + (delivered + block - queue * rate) / rate;
            if (at > until)
                return;
            // A queue that had room before the last ask is filled then, never earlier.
            askedAt = std::max({at, start, askedAt});
            setTestClock(askedAt);
            h.graph->pull(left.data(), right.data(), block);
            delivered += block;
        }
    }
    // The sink took `seconds` at once (catching up on time it stood): the sound is
    // that much further on than the pace put it, and the queue's room is asked for
    // from `askedFrom` on.
    void runAhead(double seconds, double askedFrom)
    {
        start -= seconds;
        askedAt = askedFrom;
    }
    // The output frame heard at `t`.
    double heardAt(double t) const { return std::min((t - start) * rate, delivered); }
};

// Loads the ramp, loops from `in` to `out` on an output that keeps `queue`
// seconds and plays from `start` on the test clock; false where the engine
// would not.
bool playLoop(EngineHarness& h, StagedEssences& staged, RationalTime in, RationalTime out, double queue, double start)
{
    staged.stageRamp(1, rate, 20 * rate);
    if (!h->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready())
        return false;
    h.graph->latency = queue;
    h->setPlaybackEnd(out);
    h->seek(in);
    if (!h.fillAhead(rate))
        return false;
    setTestClock(start);
    return h->play();
}

// A sink that ran ahead (it took at once what it would have played over a stand, as
// PipeWire's graph does in turns after its daemon stood), the graph telling the pace
// break at the reading that finds it: the playhead goes to the sound there, never more
// than a video frame behind it, rather than chasing it at one and a half times the
// pace. The sound is found ahead by the render (the writer refilled the sink's queue at
// once) or by the latency reading (the queue drained; the writer refills it 5 ms later).
TEST(EngineClock, ASinkThatRanAheadIsGoneToAtTheReadingThatTellsIt)
{
    constexpr double queue = 0.341;
    constexpr double turn = 0.3;
    constexpr double refillAfter = 0.005;
    for (const bool drained : {false, true}) {
        SCOPED_TRACE(drained ? "the latency reading drops" : "the queue refilled at once");
        StagedEssences staged;
        staged.stageRamp(1, rate, 20 * rate);
        EngineHarness h;
        ASSERT_TRUE(h->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        h.graph->latency = queue;
        h->seek(RationalTime(1, 1));
        ASSERT_TRUE(h.fillAhead(4 * rate));
        const double start = 500.0;
        setTestClock(start);
        ASSERT_TRUE(h->play());
        PacedDevice device{h, start, queue};

        const double turnAt = start + 0.8;
        std::optional<double> refillAt;
        double nextFrame = start;
        double worstBehindMs = 0;
        double worstAt = 0;
        for (double now = start; now < start + 1.5; now += 0.001) {
            if (!refillAt && now >= turnAt) {
                refillAt = now + (drained ? refillAfter : 0);
                device.runAhead(turn, *refillAt);
                ++h.graph->ranAhead;
                if (drained)
                    h.graph->latency = queue - turn;
            }
            if (!refillAt || now >= *refillAt) {
                h.graph->latency = queue;
                device.deliverUntil(now);
            }
            setTestClock(now);
            if (now >= nextFrame) {
                nextFrame += displayTick;
                const double playhead = (h->advanceHeardClock().seconds() - 1) * rate;
                const double behindMs = (device.heardAt(now) - playhead) * 1000 / rate;
                if (behindMs > worstBehindMs) {
                    worstBehindMs = behindMs;
                    worstAt = now - start;
                }
            }
        }
        ASSERT_TRUE(refillAt) << "the sink never ran ahead";
        EXPECT_LE(worstBehindMs, 1000 / videoFps)
            << "the heard position was " << std::lround(worstBehindMs) << " ms behind the sound, "
            << std::lround(worstAt * 1000) << " ms in, the sink having run " << std::lround(turn * 1000) << " ms ahead "
            << std::lround((turnAt - start) * 1000) << " ms in";
    }
}

// A loop's restart comes once the render has reached the Out point, while the
// pass's end is still in the output's queue (a short one, a grown one, the
// ceiling). The playhead and the picture run on to the Out point as it is
// heard, stand there through the silence before the restart, and go back to
// the In point when the restart's first frame is heard: once, never before.
TEST(EngineClock, ALoopsPassRunsOnToTheOutPointAsHeardAndGoesBackWhenTheRestartIsHeard)
{
    constexpr double feedBeat = 0.5 / videoFps;
    const RationalTime in(1, 1);
    const RationalTime out(3, 2);
    const double passFrames = (out - in).seconds() * rate;
    for (const double queue : {0.03, 0.175, 0.341}) {
        SCOPED_TRACE(queue);
        StagedEssences staged;
        EngineHarness h;
        const double start = 300.0;
        ASSERT_TRUE(playLoop(h, staged, in, out, queue, start));
        PacedDevice device{h, start, queue};

        // The window's frame: the clock moved on, then the end checked and
        // the loop restarted where the render has reached it.
        std::optional<double> restartOutput; // the output frame the restart begins at
        std::optional<double> lastPosition;
        std::optional<std::int64_t> lastShown;
        HelperPicture picture(
            videoFps, [&h] { return h->heardPositionNow(); }, start);
        int positionBacks = 0;
        int pictureBacks = 0;
        double nextFrame = start;
        double nextFeed = start;
        const double until = start + 0.5 + queue + 0.3;
        for (double now = start; now < until; now += 0.001) {
            device.deliverUntil(now);
            setTestClock(now);
            if (now >= nextFrame) {
                nextFrame += displayTick;
                const double position = h->advanceHeardClock().seconds();
                const double heard = device.heardAt(now);
                SCOPED_TRACE(now - start);
                if (!restartOutput || heard < *restartOutput) {
                    // The pass: what is heard, up to the Out point.
                    const double expected = in.seconds() + std::min(heard, passFrames) / rate;
                    EXPECT_NEAR(position, expected, 1.0 / videoFps) << "left the pass before its end was heard";
                    if (heard >= passFrames + displayTick * rate) {
                        EXPECT_EQ(position, out.seconds()) << "stood short of the Out point";
                    }
                } else if (heard >= *restartOutput + displayTick * rate) {
                    // The new pass, which ends at the Out point in its turn.
                    const double expected = in.seconds() + std::min(heard - *restartOutput, passFrames) / rate;
                    EXPECT_NEAR(position, expected, 1.0 / videoFps) << "not back with the restart heard";
                }
                if (lastPosition && position < *lastPosition)
                    ++positionBacks;
                lastPosition = position;
                if (!restartOutput && h->reachedPlaybackEnd()) {
                    h->seek(in);
                    ASSERT_TRUE(h->play());
                    ASSERT_TRUE(h.fillAhead(rate));
                    restartOutput = device.delivered;
                }
            }
            if (now >= nextFeed) {
                nextFeed += feedBeat;
                picture.feed(now);
            }
            const std::optional<std::int64_t> shown = picture.shown(now);
            if (lastShown && shown < *lastShown)
                ++pictureBacks;
            lastShown = shown;
        }
        ASSERT_TRUE(restartOutput);
        EXPECT_EQ(positionBacks, 1);
        EXPECT_EQ(pictureBacks, 1);
    }
}

// Short loops, their In point on a video frame, between two and half-way:
// the picture runs on to the frame of the pass's last sample and never shows
// one past it (the helper moving its seeks on by itself, one refresh ahead,
// for up to half a second), and it goes back only at a restart.
TEST(EngineClock, TheLoopedPictureNeverShowsAFramePastTheOutPoint)
{
    constexpr double feedBeat = 0.5 / videoFps;
    constexpr std::int64_t frameSamples = rate / static_cast<std::int64_t>(videoFps);
    for (const std::int64_t frames : {3, 10, 15}) {
        for (const std::int64_t inSample : {rate, rate + 624, rate + frameSamples / 2}) {
            // Queues shorter and longer than the loop: the reading carries
            // every pass still on its way.
            for (const double queue : {0.03, 0.1, 0.175, 0.341}) {
                SCOPED_TRACE(
                    ::testing::Message() << frames << " frames from sample " << inSample << ", queue " << queue);
                const RationalTime in(inSample, rate);
                const RationalTime out(inSample + frames * frameSamples, rate);
                const std::int64_t lastFrame = VideoSyncController::frameAt(
                    videoFps, static_cast<double>(inSample + frames * frameSamples - 1) / rate);
                StagedEssences staged;
                EngineHarness h;
                const double start = 500.0;
                ASSERT_TRUE(playLoop(h, staged, in, out, queue, start));
                PacedDevice device{h, start, queue};
                HelperPicture picture(
                    videoFps, [&h] { return h->heardPositionNow(); }, start + 0.005);
                // The feed's timer fires a few milliseconds late now and then,
                // and its lines reach the helper a few milliseconds later.
                std::uint32_t seed = 99;
                const auto late = [&seed] {
                    seed = seed * 1664525u + 1013904223u;
                    return 0.008 * static_cast<double>(seed >> 8) / 16777216.0;
                };
                int restarts = 0;
                int backs = 0;
                int atTheEnd = 0;
                std::optional<std::int64_t> lastShown;
                double nextFrame = start;
                double nextFeed = start;
                for (double now = start; now < start + 2.0; now += 0.001) {
                    device.deliverUntil(now);
                    setTestClock(now);
                    if (now >= nextFrame) {
                        nextFrame += displayTick;
                        h->advanceHeardClock();
                        if (h->reachedPlaybackEnd()) {
                            h->seek(in);
                            ASSERT_TRUE(h->play());
                            ASSERT_TRUE(h.fillAhead(rate));
                            ++restarts;
                        }
                    }
                    if (now >= nextFeed) {
                        nextFeed += feedBeat + late();
                        picture.feed(now, late());
                    }
                    const std::optional<std::int64_t> shown = picture.shown(now);
                    if (!shown)
                        continue;
                    EXPECT_LE(*shown, lastFrame) << "past the Out point at " << now - start << " s";
                    if (lastShown && *shown < *lastShown)
                        ++backs;
                    if (*shown == lastFrame && lastShown != shown)
                        ++atTheEnd;
                    lastShown = shown;
                }
                EXPECT_GE(restarts, 2);
                EXPECT_LE(backs, restarts) << "went back within a pass";
                // The last frame is due for half a frame, which a late beat can miss.
                EXPECT_GE(4 * atTheEnd, 3 * backs) << "passes went back without showing their last frame";
            }
        }
    }
}

// While the reading catches up at its slow pace (the output's latency figure
// grew: the first play after an open, a stall), the feed gives the helper
// that pace instead of the nominal one, so the picture moves on with the
// position and never runs ahead of it and steps back.
TEST(EngineClock, WhileTheReadingCatchesUpAtItsSlowPaceThePictureMovesOnWithItAndNeverStepsBack)
{
    constexpr double feedBeat = 0.5 / videoFps;
    StagedEssences staged;
    staged.stageRamp(1, rate, 20 * rate);
    EngineHarness h;
    ASSERT_TRUE(h->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    h.graph->latency = 0.03;
    h->seek(RationalTime(1, 1));
    ASSERT_TRUE(h.fillAhead(4 * rate));
    const double start = 400.0;
    setTestClock(start);
    ASSERT_TRUE(h->play());
    PacedDevice device{h, start, 0.03};

    HelperPicture picture(
        videoFps, [&h] { return h->heardPositionNow(); }, start);
    std::optional<std::int64_t> lastShown;
    int steppedBack = 0;
    int slowBeats = 0;
    double nextFrame = start;
    double nextFeed = start;
    // The feed's timer fires a few milliseconds late now and then.
    std::uint32_t seed = 777;
    const auto lateness = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return 0.006 * static_cast<double>(seed >> 8) / 16777216.0;
    };
    for (double now = start; now < start + 2.0; now += 0.001) {
        // The output's figure grows by 150 ms, twice: the reading stands that
        // far ahead of the estimate and goes on at half pace until it meets it.
        if (now >= start + 0.4 && now < start + 0.401)
            h.graph->latency = 0.18;
        if (now >= start + 1.2 && now < start + 1.201)
            h.graph->latency = 0.33;
        device.deliverUntil(now);
        setTestClock(now);
        if (now >= nextFrame) {
            nextFrame += displayTick;
            h->advanceHeardClock();
        }
        if (now >= nextFeed) {
            nextFeed = std::ceil((now - start) / feedBeat) * feedBeat + start + lateness();
            const HeardPosition fed = *h->heardPositionNow();
            if (fed.rate > 0 && fed.rate < 1)
                ++slowBeats;
            picture.feed(now);
        }
        const std::optional<std::int64_t> shown = picture.shown(now);
        if (lastShown && shown < *lastShown) {
            ++steppedBack;
            ADD_FAILURE() << "the picture stepped back from frame " << *lastShown << " to " << *shown << " at "
                          << now - start << " s";
        }
        lastShown = shown;
    }
    EXPECT_EQ(steppedBack, 0);
    EXPECT_GT(slowBeats, 0) << "the slow pace was never given";
    setTestClock(start + 2.0);
    EXPECT_NEAR(
        static_cast<double>(picture.shown(start + 2.0).value_or(-1)), h->advanceHeardClock().seconds() * videoFps, 1.5);
}

} // namespace engineclock
