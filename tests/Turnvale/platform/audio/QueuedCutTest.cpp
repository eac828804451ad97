#include "Turnvale/platform/audio/QueuedCut.h"

#include "Turnvale/platform/audio/AudioRenderChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

using namespace turnvale;

namespace {

// A tone that fades out over 20 ms once stopped, as the engine's render does, and
// counts its own clock as the engine does: each frame it renders until the fade ends.
// The render in which the fade ends tells silence.
struct StoppingTone {
    static constexpr std::uint64_t kFadeFrames = 960;
    std::uint64_t next = 0;
    bool stopped = false;
    std::uint64_t faded = 0;
    // Played again from a silent stretch.
    bool silentNow = false;
    std::uint32_t counted = 0;
    static bool render(void* context, float* left, float* right, std::uint32_t frames)
    {
        auto& self = *static_cast<StoppingTone*>(context);
        const bool fadedBefore = self.faded >= kFadeFrames;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double phase = 2.0 * std::numbers::pi * 440.0 * static_cast<double>(self.next + i) / 48000.0;
            double gain = 1.0;
            if (self.stopped) {
                gain = self.faded >= kFadeFrames ? 0.0 : 1.0 - static_cast<double>(self.faded) / kFadeFrames;
                self.faded = std::min(self.faded + 1, kFadeFrames);
            }
            left[i] = self.silentNow ? 0.0f : static_cast<float>(0.5 * gain * std::sin(phase));
            right[i] = left[i];
        }
        self.next += frames;
        self.counted = fadedBefore && !self.silentNow ? 0 : frames;
        return self.silentNow || (self.stopped && self.faded >= kFadeFrames);
    }
};

} // namespace

// A play ends in one fade: a cut that dropped sound as the transport stopped or went
// elsewhere fades it, and the render's own fade-out after it is dropped; a cut that
// dropped nothing (or one that renders again) leaves the render's fade-out to be heard.
TEST(QueuedCut, APlayEndsInExactlyOneFade)
{
    struct Row {
        QueuedSoundCut kind;
        std::uint64_t dropped;
        bool dropsFadeOut;
    };
    for (const Row& row : std::vector<Row>{
             {QueuedSoundCut::stop, 6000, true},
             {QueuedSoundCut::stop, 0, false},
             {QueuedSoundCut::elsewhere, 6000, true},
             {QueuedSoundCut::elsewhere, 0, false},
             {QueuedSoundCut::rerender, 6000, false},
         })
        EXPECT_EQ(dropsRenderFadeOut(row.kind, row.dropped), row.dropsFadeOut)
            << static_cast<int>(row.kind) << " dropping " << row.dropped;
    // Where the stream holds no more than the short length and the fade, nothing is cut.
    EXPECT_EQ(planQueuedCut(1000, 1000 + 2048 + 960, 2048, 960), std::nullopt);
    EXPECT_EQ(planQueuedCut(1000, 1000 + 2048 + 961, 2048, 960), (CutPlan{3048, 960, 1}));
}

// The serial, kind and phase of a cut, and what came after it, are one word, so a cancel and the render thread's
// take cannot each see the other's half.
TEST(QueuedCut, ACutsSerialKindAndPhaseTravelAsOneWord)
{
    for (const CutWord word : {CutWord{1, QueuedSoundCut::stop, CutWord::Phase::wanted},
                               CutWord{(std::uint64_t{1} << 57) + 3, QueuedSoundCut::rerender, CutWord::Phase::taken, true},
                               CutWord{5, QueuedSoundCut::stop, CutWord::Phase::wanted, false, true},
                               CutWord{7, QueuedSoundCut::elsewhere, CutWord::Phase::withdrawn}})
        EXPECT_EQ(CutWord::unpack(word.pack()), word);
    EXPECT_EQ(CutWord::unpack(0).phase, CutWord::Phase::none);
}

// A cut and its cancel: whichever comes first has it, and the other knows. A cut being
// made (taken, not yet told as made) is not cancelled; one cancelled is not made.
TEST(QueuedCut, ACutAndItsCancelAreOneStateThatOneSideWins)
{
    CutSlot slot;
    EXPECT_EQ(slot.take().cut, std::nullopt) << "a cut taken that was never asked";
    slot.ask(1, QueuedSoundCut::stop);
    EXPECT_EQ(slot.take().cut, (CutWord{1, QueuedSoundCut::stop, CutWord::Phase::wanted}));
    EXPECT_FALSE(slot.withdraw(1)) << "a cut the render thread had taken was told cancelled";
    EXPECT_EQ(slot.take().cut, std::nullopt) << "a cut taken twice";

    slot.ask(2, QueuedSoundCut::stop);
    EXPECT_TRUE(slot.withdraw(2));
    EXPECT_TRUE(slot.withdraw(2));
    EXPECT_EQ(slot.take().cut, std::nullopt) << "a cancelled cut was taken";

    // A later ask replaces one not yet taken; the earlier one's fate is the output's to tell.
    slot.ask(3, QueuedSoundCut::stop);
    slot.ask(4, QueuedSoundCut::elsewhere);
    EXPECT_FALSE(slot.withdraw(3));
    EXPECT_EQ(slot.take().cut, (CutWord{4, QueuedSoundCut::elsewhere, CutWord::Phase::wanted}));
}

// However many changes of the transport come between two runs of the writer, it learns
// them in the order they were made: the cut to make, then a play after it. A play since
// stopped is no fresh play (its flag would end the drop of the new stop's fade-out, and
// the render's fade-out would be heard after the cut's); a play after a stop, whether its
// cut was taken before or withdrawn, is. Each step as the transport makes it: a Stop asks
// a cut, a Play withdraws the cut it stopped with (if it can) and turns the transport on.
TEST(QueuedCut, EveryChangeOfTheTransportReachesTheWriterInTheOrderItWasMade)
{
    enum class Step { stop, play, seek, mute, writerRuns };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        // What the writer learns at its last run.
        std::optional<std::uint64_t> cut;
        bool freshPlay;
        std::optional<QueuedSoundCut> kind = std::nullopt; // of the cut learnt, where it matters
    };
    using enum Step;
    for (const Row& row : std::vector<Row>{
             {"Stop, Play, Stop", {stop, play, stop, writerRuns}, 2, false},
             {"five changes", {stop, play, stop, play, stop, writerRuns}, 3, false},
             {"six changes", {stop, play, stop, play, stop, play, writerRuns}, std::nullopt, true},
             {"Play, Stop", {play, stop, writerRuns}, 1, false},
             {"Stop, Play", {stop, play, writerRuns}, std::nullopt, true},
             {"Stop taken, Play, Stop", {stop, writerRuns, play, stop, writerRuns}, 2, false},
             {"Stop taken, Play", {stop, writerRuns, play, writerRuns}, std::nullopt, true},
             {"a seek while playing", {play, seek, play, writerRuns}, 1, true},
             {"a mute after Play", {play, mute, writerRuns}, 1, true},
             {"a mute, then Stop", {play, mute, stop, writerRuns}, 2, false},
             {"a seek, then a mute before the writer runs", {play, seek, play, mute, writerRuns}, 1, true,
                 QueuedSoundCut::elsewhere},
             {"Stop, then a mute before the writer runs", {play, stop, mute, writerRuns}, 1, false,
                 QueuedSoundCut::stop},
             {"Stop, a mute, Play", {play, stop, mute, play, writerRuns}, 1, true, QueuedSoundCut::rerender},
         }) {
        CutSlot slot;
        std::uint64_t asked = 0;
        std::uint64_t stoppedWith = 0;
        TransportNews news;
        for (const Step step : row.steps) {
            switch (step) {
            case stop:
                slot.ask(stoppedWith = ++asked, QueuedSoundCut::stop);
                break;
            case play:
                if (stoppedWith != 0)
                    slot.withdraw(std::exchange(stoppedWith, 0));
                slot.play();
                break;
            case seek:
                slot.ask(++asked, QueuedSoundCut::elsewhere);
                break;
            case mute:
                slot.ask(++asked, QueuedSoundCut::rerender);
                break;
            case writerRuns:
                news = slot.take();
                break;
            }
        }
        EXPECT_EQ(news.cut ? std::optional(news.cut->serial) : std::nullopt, row.cut) << row.name;
        EXPECT_EQ(news.freshPlay, row.freshPlay) << row.name;
        if (row.kind && news.cut) {
            EXPECT_EQ(news.cut->kind, *row.kind) << row.name;
        }
        EXPECT_EQ(slot.take(), TransportNews{}) << row.name << ": a change learnt twice";
    }
}

// Where a stop parks, given what was counted of the pass now, what the cut left unheard,
// and the loop's pass before: in the pass the last frame kept lies in.
TEST(QueuedCut, AStopParksInThePassItsLastFrameKeptLiesIn)
{
    struct Row {
        const char* name;
        std::uint64_t counted;
        std::uint64_t unheard;
        std::optional<std::uint64_t> lastPass;
        std::optional<CutPark> park;
    };
    for (const Row& row : std::vector<Row>{
             {"nothing unheard", 5000, 0, std::nullopt, std::nullopt},
             {"within the pass now", 5000, 1200, std::nullopt, CutPark{0, 3800}},
             {"all of the pass now", 5000, 5000, 48000, CutPark{0, 0}},
             {"into the pass before", 5000, 6200, 48000, CutPark{1, 1200}},
             {"to the pass before's start", 5000, 53000, 48000, CutPark{1, 48000}},
             {"two passes of a short loop back", 500, 4000, 2400, CutPark{2, 1100}},
             {"past a count with no pass before", 500, 4000, std::nullopt, CutPark{0, 0}},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parkAfterCut(row.counted, row.unheard, row.lastPass), row.park);
    }
}

// Once a stop drops the source's sound, none of it reaches the output after, whatever
// the varispeed still holds: at the device's own rate and at another, whether the drop
// ends as the source and every stage after it fall quiet, or at once (a fresh play,
// here from a silent stretch, so that anything heard after is the old sound).
TEST(QueuedCut, NothingOfTheSoundDroppedFollowsThroughTheVarispeed)
{
    constexpr std::uint32_t block = 512;
    for (const double deviceRate : {48000.0, 44100.0}) {
        for (const bool endsAtOnce : {false, true}) {
            SCOPED_TRACE(testing::Message() << deviceRate << (endsAtOnce ? " Hz, ended at once" : " Hz, ended once quiet"));
            StoppingTone tone;
            AudioRenderChain chain(deviceRate);
            chain.setSource(&StoppingTone::render, &tone, 48000, block, &tone.counted);
            std::vector<float> left(block), right(block);
            for (int i = 0; i < 20; ++i) chain.render(left.data(), right.data(), block);
            ASSERT_GT(std::fabs(left[100]), 0.01f) << "the tone did not play";
            // The stop: from now on the source is silent, and what it gave is dropped.
            tone.stopped = true;
            chain.dropSourceSound();
            float after = 0.0f;
            bool ended = false;
            for (int i = 0; i < 200; ++i) {
                chain.render(left.data(), right.data(), block);
                if (ended) {
                    for (std::uint32_t k = 0; k < block; ++k) after = std::max(after, std::fabs(left[k]));
                } else {
                    for (std::uint32_t k = 0; k < block; ++k) ASSERT_EQ(left[k], 0.0f) << "sound heard while dropped";
                }
                if (!ended && (endsAtOnce || chain.sourceQuiet())) {
                    chain.endSourceSoundDrop();
                    tone.silentNow = endsAtOnce;
                    ended = true;
                }
            }
            EXPECT_TRUE(ended);
            EXPECT_EQ(after, 0.0f) << "the dropped sound's tail followed the drop";
        }
    }
}

namespace {

// A ramp whose every frame tells which it is, each counted by its clock.
struct CountingRamp {
    static constexpr double kPerFrame = 1.0 / 400000.0;
    std::uint64_t next = 0;
    std::uint32_t counted = 0;
    static bool render(void* context, float* left, float* right, std::uint32_t frames)
    {
        auto& self = *static_cast<CountingRamp*>(context);
        for (std::uint32_t i = 0; i < frames; ++i) {
            left[i] = static_cast<float>(static_cast<double>(self.next + i) * kPerFrame);
            right[i] = left[i];
        }
        self.next += frames;
        self.counted = frames;
        return false;
    }
};

} // namespace

// What a cut leaves unheard is counted in what the varispeed put out, not in what it
// pulled: after every render, the count put out reaches exactly the frame after the last
// one given, and the rest of the count is what it still holds, at the device's own rate,
// at others and at another speed.
TEST(QueuedCut, TheCountPutOutIsTheFrameAfterTheLastGiven)
{
    struct Row {
        double deviceRate;
        float speed;
        std::uint32_t block;
    };
    for (const Row& row : std::vector<Row>{
             {48000, 1.0f, 512}, {44100, 1.0f, 512}, {44100, 1.0f, 441}, {96000, 1.0f, 1024}, {48000, 1.5f, 512}}) {
        SCOPED_TRACE(testing::Message() << row.deviceRate << " Hz at " << row.speed << "x, blocks of " << row.block);
        CountingRamp ramp;
        AudioRenderChain chain(row.deviceRate);
        chain.setSource(&CountingRamp::render, &ramp, 48000, row.block, &ramp.counted);
        chain.setVarispeedRate(row.speed);
        const double step = 48000.0 * static_cast<double>(row.speed) / row.deviceRate;
        std::vector<float> left(row.block), right(row.block);
        double worst = 0;
        for (int i = 0; i < 60; ++i) {
            chain.render(left.data(), right.data(), row.block);
            ASSERT_EQ(chain.heardSourceFrames() + chain.heldSourceFrames(), chain.soundingSourceFrames());
            if (i < 4)
                continue; // the converter's start, from before the ramp
            const double lastGiven = static_cast<double>(left[row.block - 1]) / CountingRamp::kPerFrame;
            worst = std::max(worst, std::fabs(static_cast<double>(chain.heardSourceFrames()) - (lastGiven + step)));
        }
        EXPECT_LE(worst, 1.0) << "the count put out stands that far from the frame after the last given";
        if (row.deviceRate != 48000 || row.speed != 1.0f) {
            EXPECT_GT(chain.heldSourceFrames(), 0u) << "the varispeed holds nothing of the count";
        }
    }
}

namespace {

// A ramp that ends at `end`: each render counts its frames up to there, and gives
// silence after it, as a render that reaches the play's end does.
struct EndingRamp {
    std::uint64_t next = 0;
    std::uint64_t end = 0;
    std::uint32_t counted = 0;
    static bool render(void* context, float* left, float* right, std::uint32_t frames)
    {
        auto& self = *static_cast<EndingRamp*>(context);
        const std::uint64_t sounding = self.end > self.next ? std::min<std::uint64_t>(frames, self.end - self.next) : 0;
        for (std::uint32_t i = 0; i < frames; ++i) {
            left[i] = i < sounding ? 0.5f : 0.0f;
            right[i] = left[i];
        }
        self.next += sounding;
        self.counted = static_cast<std::uint32_t>(sounding);
        return sounding == 0;
    }
};

} // namespace

// At the source's own rate its count leads each block given, which a cut dropping part of
// a block that reaches the play's end goes by (its silence first): the span the count
// lies in ends where the sound does, however the source's blocks fall within the output's.
// Through the varispeed the count is spread over the whole block.
TEST(QueuedCut, TheCountOfABlockLiesInTheSpanItsSoundTakes)
{
    struct Row {
        double deviceRate;
        std::uint32_t sourceBlock;
        std::uint64_t end; // within the output's fourth block of 1024
    };
    for (const Row& row :
        std::vector<Row>{{48000, 1024, 3372}, {48000, 256, 3372}, {48000, 256, 3584}, {44100, 256, 3372}}) {
        SCOPED_TRACE(testing::Message() << row.deviceRate << " Hz, source blocks of " << row.sourceBlock
                                        << ", ending at " << row.end);
        constexpr std::uint32_t block = 1024;
        EndingRamp ramp;
        ramp.end = row.end;
        AudioRenderChain chain(row.deviceRate);
        chain.setSource(&EndingRamp::render, &ramp, 48000, row.sourceBlock, &ramp.counted);
        std::vector<float> left(block), right(block);
        for (int i = 0; i < 3; ++i) {
            chain.render(left.data(), right.data(), block);
            EXPECT_EQ(chain.soundingSpan(), block) << "a block all sound, render " << i;
        }
        chain.render(left.data(), right.data(), block);
        if (row.deviceRate == 48000) {
            EXPECT_EQ(chain.soundingSpan(), row.end - 3 * block);
            for (std::uint32_t k = chain.soundingSpan(); k < block; ++k)
                ASSERT_EQ(left[k], 0.0f) << "sound past the span at " << k;
        } else {
            EXPECT_EQ(chain.soundingSpan(), block);
        }
    }
}
