// The device suites' proof, on streams made up from a known play: what the output gave
// read against the play, the server's account, and the one rule for what the sink heard.
#include "tests/Turnvale/platform/audio/HandOverProof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace turnvale;
using namespace turnvale::test;

namespace {

using Frames = std::vector<float>; // stereo, interleaved

// 3000 frames of sound no two alike but for `period` (0: none), then 500 of the play's
// own silence, then 1000 more.
Frames play(std::size_t period = 0)
{
    Frames frames;
    for (std::size_t k = 0; k < 4500; ++k) {
        const std::size_t n = period > 0 ? k % period : k;
        const float value = k >= 3000 && k < 3500 ? 0.0f : 0.25f + static_cast<float>(n) / 16384.0f;
        frames.push_back(value);
        frames.push_back(-value);
    }
    return frames;
}

Frames silence(std::size_t frames) { return Frames(2 * frames, 0.0f); }

// Frames [from, to) of `frames`.
Frames part(const Frames& frames, std::size_t from, std::size_t to)
{
    return Frames(frames.begin() + static_cast<std::ptrdiff_t>(2 * from),
        frames.begin() + static_cast<std::ptrdiff_t>(2 * to));
}

Frames joined(std::initializer_list<Frames> parts)
{
    Frames all;
    for (const Frames& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Frames [from, to) of `frames`, their left channel silent.
Frames channelLost(const Frames& frames, std::size_t from, std::size_t to)
{
    Frames lost = part(frames, from, to);
    for (std::size_t k = 0; k < lost.size(); k += 2) lost[k] = 0.0f;
    return lost;
}

// Frames [from, to) of `frames` with their left channel taken from `behind` frames
// earlier (later where negative): a channel stepped from the other.
Frames leftStepped(const Frames& frames, std::size_t from, std::size_t to, std::ptrdiff_t behind)
{
    Frames stepped = part(frames, from, to);
    for (std::size_t k = 0; k < to - from; ++k)
        stepped[2 * k] = frames[2 * static_cast<std::size_t>(static_cast<std::ptrdiff_t>(from + k) - behind)];
    return stepped;
}

// Frames [from, to) of `frames` at half their level: faded, as an engine fades a track
// out before its ring runs dry and back in after.
Frames faded(const Frames& frames, std::size_t from, std::size_t to)
{
    Frames quieter = part(frames, from, to);
    for (float& sample : quieter) sample *= 0.5f;
    return quieter;
}

Frames changedAt(Frames frames, std::size_t at, float left, float right)
{
    frames[2 * at] = left;
    frames[2 * at + 1] = right;
    return frames;
}

} // namespace

// What the output gave against the play: the play whole, from its first sound, each frame
// once and in order; a block dropped, given twice, zeroed or changed is told as such, and
// silence within it is a fault only where the test does not silence its source. Where the
// engine counted its rings dry, the breaks within the frames it did not make whole are
// told as its play starved, and never excuse a break elsewhere.
TEST(HandOverProof, WhatWasGivenIsReadAgainstThePlayAndEachBreakIsNamed)
{
    const Frames p = play();
    // The engine's rings dry after frame 1000 until 1500: faded out over 64 frames before,
    // silence, then faded back in.
    const Frames ranDry =
        joined({part(p, 0, 936), faded(p, 936, 1000), silence(500), faded(p, 1500, 1600), part(p, 1600, 4500)});
    const std::vector<DrySpan> counted = {{936, 1600}};
    struct Case {
        const char* name;
        Frames given;
        bool silenceIsAFault;
        std::string says; // a part of the fault's words; empty: whole
        std::vector<DrySpan> dry = {};
        std::string starved = {}; // a part of the starved play's words; empty: not starved
    };
    const std::vector<Case> cases = {
        {"whole, after a lead-in of silence", joined({silence(300), p}), true, ""},
        {"whole, the play's own silence included", p, true, ""},
        {"a block dropped", joined({part(p, 0, 1000), part(p, 1512, 4500)}), true, "512 frames dropped"},
        {"2048 dropped", joined({part(p, 0, 500), part(p, 2548, 4500)}), true, "2048 frames dropped"},
        {"a block given twice", joined({part(p, 0, 1512), part(p, 1000, 4500)}), true, "512 frames given again"},
        {"a block zeroed", joined({part(p, 0, 1000), silence(512), part(p, 1512, 4500)}), true,
            "512 frames of silence where 512 frames of the play should be"},
        {"a frame changed", changedAt(p, 2000, 0.75f, 0.75f), true,
            "1 frames none of the play's, the first (0.75, 0.75)"},
        {"a block of one channel given again",
            joined({part(p, 0, 1000), leftStepped(p, 1000, 1512, 512), part(p, 1512, 4500)}), true,
            "at frame 1000, after frame 999 of the play: 512 frames with the left channel "
            "512 frames behind the right, each channel exactly the play's"},
        {"one channel a block behind from then on", joined({part(p, 0, 1000), leftStepped(p, 1000, 2900, 512)}), true,
            "1900 frames with the left channel 512 frames behind the right"},
        {"a frame with a channel silent", changedAt(p, 2000, p[4000], 0.0f), true,
            "1 frames with a channel silent, the first at frame 2000 with its right channel silent"},
        {"the start missing", part(p, 100, 4500), true, "the first frame of the play given was its frame 100"},
        {"silence given within the play", joined({part(p, 0, 1000), silence(512), part(p, 1000, 4500)}), true,
            "silence within the play in 1 runs: at frame 1512, after frame 999 of the play: 512 frames of silence"},
        {"silence given within the play, the source silenced",
            joined({part(p, 0, 1000), silence(512), part(p, 1000, 4500)}), false, ""},
        {"nothing of the play", silence(100), true, "gave none of the play's frames"},
        {"the rings dry where the engine counted them", ranDry, true, "", counted,
            "the engine's rings ran dry 1 times by its own count (its producer starved), and it gave there what was "
            "not the play: at frame 936, the play's frames 936 to 1600: 664 frames not the play's;"},
        {"the rings dry, nothing counted", ranDry, true, "64 frames none of the play's"},
        {"the rings dry, counted elsewhere", ranDry, true, "64 frames none of the play's", {{3600, 4000}}},
        {"a block dropped beside a dry run counted",
            joined({part(ranDry, 0, 2000), part(ranDry, 2512, ranDry.size() / 2)}), true, "512 frames dropped",
            counted, "664 frames not the play's"},
        {"a block dropped within a dry run counted, the stream out of step after it",
            joined({part(ranDry, 0, 1200), part(ranDry, 1712, ranDry.size() / 2)}), true, "512 frames dropped",
            counted, "ran dry 1 times"},
        {"a dry run counted to the play's end", joined({part(p, 0, 936), faded(p, 936, 1000), silence(3500)}), true,
            "", {{936, std::numeric_limits<std::uint64_t>::max()}}, "the play's frames 936 to 4500: 3064 frames"},
        {"one track's ring dry, its channel silent, counted",
            joined({part(p, 0, 1000), channelLost(p, 1000, 1500), part(p, 1500, 4500)}), true, "", {{1000, 1500}},
            "500 frames not the play's"},
        {"one track's ring dry, a channel silent past the count",
            joined({part(p, 0, 1000), channelLost(p, 1000, 1500), part(p, 1500, 4500)}), true,
            "100 frames with a channel silent, the first at frame 1400", {{1000, 1400}}, "400 frames not the play's"},
        {"a count where all was given whole", p, true, "", counted},
    };
    const FramesPlay thePlay(p);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const GivenVerdict verdict =
            givenOtherThanThePlay(row.given, thePlay, 0, row.given.size() / 2, row.silenceIsAFault, row.dry);
        if (row.says.empty())
            EXPECT_EQ(verdict.faults, "");
        else
            EXPECT_NE(verdict.faults.find(row.says), std::string::npos) << verdict.faults;
        if (row.starved.empty())
            EXPECT_EQ(verdict.starved, "");
        else
            EXPECT_NE(verdict.starved.find(row.starved), std::string::npos) << verdict.starved;
    }
}

// A play that repeats its frames (a ramp, a loop's passes) is read where the stream goes
// on as the play does, nearest the frame due: a loss shorter than half the period is a
// loss, not frames heard again.
TEST(HandOverProof, APlayThatRepeatsItselfIsReadWhereTheStreamGoesOn)
{
    const Frames p = play(1024);
    const FramesPlay thePlay(p);
    const ReadStream lost = readAgainst(joined({part(p, 0, 1100), part(p, 1400, 3000)}), thePlay);
    ASSERT_EQ(lost.breaks.size(), 1u);
    EXPECT_EQ(lost.breaks[0].kind, PlayBreak::Kind::lost);
    EXPECT_EQ(lost.breaks[0].frames, 300u);
    const ReadStream again = readAgainst(joined({part(p, 0, 1400), part(p, 1100, 3000)}), thePlay);
    ASSERT_EQ(again.breaks.size(), 1u);
    EXPECT_EQ(again.breaks[0].kind, PlayBreak::Kind::again);
    EXPECT_EQ(again.breaks[0].frames, 300u);
}

// The sink's recording against what was given, by one rule: a sample never given always
// fails; frames heard again, and frames whose channels each are exact but a step apart,
// pass as the server's only while our side is whole; frames lost, holes and a channel
// lost are told.
TEST(HandOverProof, WhatTheSinkHeardIsJudgedByOneRule)
{
    const Frames given = play();
    struct Case {
        const char* name;
        Frames heard;
        bool ourSideWhole;
        std::string fault; // a part of the fault's words; empty: none
        std::string told;  // a part of what is told
    };
    const std::vector<Case> cases = {
        {"heard whole", joined({silence(50), given, silence(50)}), true, "", ""},
        {"a hole", joined({part(given, 0, 1000), silence(300), part(given, 1000, 4500)}), true, "",
            "1 holes of silence, 300 frames in all"},
        {"frames lost", joined({part(given, 0, 1000), part(given, 1512, 4500)}), true, "", "512 frames lost"},
        {"a quantum silent and as many lost", joined({part(given, 0, 1000), silence(512), part(given, 1512, 4500)}),
            true, "", "512 frames of silence where 512 frames of the play should be"},
        {"a block heard again, our side whole", joined({part(given, 0, 1512), part(given, 1000, 4500)}), true, "",
            "512 frames heard again"},
        {"a block heard again, our side broken", joined({part(given, 0, 1512), part(given, 1000, 4500)}), false,
            "heard again while our side is not whole", ""},
        {"a frame changed, our side whole", changedAt(given, 2000, 0.75f, 0.75f), true, "never given, in 1 runs", ""},
        {"a frame heard with a channel lost", changedAt(given, 2000, 0.0f, given[4001]), true, "",
            "1 frames heard with a channel lost"},
        {"a block heard with a channel lost, then lost",
            joined({part(given, 0, 1000), channelLost(given, 1512, 2024), part(given, 2024, 4500)}), true, "",
            "512 frames heard with a channel lost"},
        {"a frame heard with a channel changed", changedAt(given, 2000, 0.0f, 0.75f), true, "never given, in 1 runs",
            ""},
        // pipewire-pulse's shapes: one channel a quantum (512 or 2048) behind the other.
        {"the left channel a quantum behind, our side whole",
            joined({part(given, 0, 1000), leftStepped(given, 1000, 1512, 512), part(given, 1512, 4500)}), true, "",
            "at frame 1000, after frame 999 of the play: 512 frames with the left channel 512 frames behind the right"},
        {"the left channel 2048 behind, our side whole",
            joined({part(given, 0, 2500), leftStepped(given, 2500, 3000, 2048), part(given, 3000, 4500)}), true, "",
            "500 frames with the left channel 2048 frames behind the right"},
        {"the right channel a quantum behind, our side whole",
            joined({part(given, 0, 1000), leftStepped(given, 1000, 1512, -512), part(given, 1512, 4500)}), true, "",
            "512 frames with the right channel 512 frames behind the left"},
        {"frames lost, then both channels ahead a quantum apart",
            joined({part(given, 0, 500), leftStepped(given, 1524, 2036, 512), part(given, 2036, 4500)}), true, "",
            "after frame 499 of the play: 512 frames with the left channel 512 frames behind the right"},
        {"a channel stepped, our side broken",
            joined({part(given, 0, 1000), leftStepped(given, 1000, 1512, 512), part(given, 1512, 4500)}), false,
            "stepped from the other while our side is not whole", ""},
        {"a channel stepped, a sample in it never given",
            changedAt(joined({part(given, 0, 1000), leftStepped(given, 1000, 1512, 512), part(given, 1512, 4500)}),
                1200, given[2 * 688], 0.75f),
            true, "never given, in 1 runs", ""},
    };
    const FramesPlay thePlay(given);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const HeardVerdict verdict = judgeHeard(row.heard, thePlay, row.ourSideWhole);
        if (row.fault.empty())
            EXPECT_EQ(verdict.faults, "");
        else
            EXPECT_NE(verdict.faults.find(row.fault), std::string::npos) << verdict.faults;
        EXPECT_NE(verdict.told.find(row.told), std::string::npos) << verdict.told;
    }
}

// The server's account once the output has stopped: no write refused, as many frames
// counted as the tap saw, every stream ended with its write index where it was given to.
TEST(HandOverProof, TheAccountIsWholeOnlyWhereEveryStreamEndedAtWhatWasGiven)
{
    OutputAccount whole;
    whole.givenFrames = 1000;
    whole.streams = 3;
    whole.endedStreams = 2;
    whole.streamsTheServerEnded = 1;
    const auto with = [&](auto change) {
        OutputAccount account = whole;
        change(account);
        return account;
    };
    struct Case {
        const char* name;
        std::optional<OutputAccount> account;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"whole", whole, ""},
        {"no account", std::nullopt, "told no account"},
        {"a write refused", with([](OutputAccount& a) { a.overflowNotices = 1; }), "refused 1 writes"},
        {"more counted than given", with([](OutputAccount& a) { a.givenFrames = 1512; }), "counts 1512 frames given"},
        {"a stream's index past what was given", with([](OutputAccount& a) {
             a.misplacedEndedStreams = 1;
             a.firstMisplaced = OutputAccount::WriteIndexOff{1, 400, 912};
         }),
            "the first stream 1: the output gave it 400 frames, the server's index is at frame 912"},
        {"a stream whose index was not told", with([](OutputAccount& a) {
             a.endedStreams = 1;
             a.untoldEndedStreams = 1;
         }),
            "did not tell the write index of 1 streams"},
        {"a stream still open", with([](OutputAccount& a) { a.endedStreams = 1; }), "the output has not stopped"},
        {"a stream ended, its index not yet told", with([](OutputAccount& a) {
             a.endedStreams = 1;
             a.endingStreams = 1;
         }),
            "has not yet told the write index of 1 streams"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string broken = accountBroken(row.account, 1000);
        if (row.says.empty())
            EXPECT_EQ(broken, "");
        else
            EXPECT_NE(broken.find(row.says), std::string::npos) << broken;
    }
}

namespace {

// Frames [from, from + count) of `frames` faded out as the output fades a cut: the k-th at
// (count - k) / (count + 1); with `floor`, no lower than that.
Frames fadedOut(const Frames& frames, std::size_t from, std::size_t count, float floor = 0.0f)
{
    Frames fade = part(frames, from, from + count);
    for (std::size_t k = 0; k < count; ++k) {
        const float gain = std::max(floor, static_cast<float>(count - k) / static_cast<float>(count + 1));
        fade[2 * k] *= gain;
        fade[2 * k + 1] *= gain;
    }
    return fade;
}

// A fade as fadedOut's over `before` frames of `frames` from `from`, a seam of `seam`
// frames of silence, and `after` frames from the next pass (from `from + before`), the
// gain falling on over the seam.
Frames fadedAcross(const Frames& frames, std::size_t from, std::size_t before, std::size_t seam, std::size_t after)
{
    const std::size_t count = before + seam + after;
    Frames fade =
        joined({part(frames, from, from + before), silence(seam), part(frames, from + before, from + before + after)});
    for (std::size_t k = 0; k < count; ++k) {
        const float gain = static_cast<float>(count - k) / static_cast<float>(count + 1);
        fade[2 * k] *= gain;
        fade[2 * k + 1] *= gain;
    }
    return fade;
}

Frames scaled(Frames frames, float gain)
{
    for (float& sample : frames) sample *= gain;
    return frames;
}

// Passes of `passFrames` of `frames`, each faded into its Out over its last `fade` frames,
// as the render fades the play into the end of its region.
Frames fadedIntoEachOut(const Frames& frames, std::size_t passes, std::size_t passFrames, std::size_t fade)
{
    Frames all;
    for (std::size_t n = 0; n < passes; ++n) {
        const Frames pass = joined({part(frames, 0, passFrames - fade), fadedOut(frames, passFrames - fade, fade)});
        all.insert(all.end(), pass.begin(), pass.end());
    }
    return all;
}

} // namespace

// Where a play was stopped, what was given of it ends in one fade and then silence: the
// play's frames whole, then the play's next frames faded out once, then nothing; the
// frame faded last is where the next play goes on from. A sound stopped with no fade,
// cut off within its fade, followed by more sound (a fade's tail let through), or faded
// over frames not the play's (a second fade upon the first) is named.
TEST(HandOverProof, APlayEndsInOneFadeThenSilence)
{
    const Frames p = play();
    // Passes of 1000 frames, the second after a seam of silence.
    const Frames passes = joined({part(p, 0, 1000), part(p, 0, 1000), part(p, 0, 1000)});
    const Frames passesFadedAtOut = fadedIntoEachOut(p, 3, 1000, 100);
    struct Case {
        const char* name;
        Frames given;
        const Frames* play;
        std::uint64_t passFrames;
        std::string says; // a part of the fault's words; empty: one fade, then silence
        std::size_t fadeFrom = 0;
        std::uint64_t lastFaded = 0;
        bool serversHoles = false;
    };
    const std::vector<Case> cases = {
        {"faded out, after a lead-in", joined({silence(300), part(p, 0, 2000), fadedOut(p, 2000, 960), silence(900)}),
            &p, 0, "", 2300, 2959},
        {"faded out after a seam",
            joined({part(passes, 0, 1000), silence(64), part(passes, 1000, 1500), fadedOut(passes, 1500, 200),
                silence(100)}),
            &passes, 1000, "", 1564, 1699},
        {"faded out across a seam", joined({part(passes, 0, 900), fadedAcross(passes, 900, 100, 50, 50), silence(100)}),
            &passes, 1000, "", 900, 1049},
        {"stopped with no fade", joined({part(p, 0, 2000), silence(900)}), &p, 0, "stopped with no fade"},
        // Stopped once the render had reached a pass's Out, before the window went back:
        // the play's own fade into the Out is its one fade.
        {"a pass faded into its Out, then silence", joined({part(passesFadedAtOut, 0, 2000), silence(300)}),
            &passesFadedAtOut, 1000, "", 2000, 1999},
        {"a pass stopped at its Out at full level", joined({part(passes, 0, 2000), silence(300)}), &passes, 1000,
            "stopped with no fade"},
        {"a pass faded into its Out, then its next pass's sound",
            joined({part(passesFadedAtOut, 0, 2000), silence(300), part(passesFadedAtOut, 2000, 2100), silence(10)}),
            &passesFadedAtOut, 1000, "stopped with no fade"},
        {"a fade cut short", joined({part(p, 0, 2000), fadedOut(p, 2000, 960, 0.5f), silence(100)}), &p, 0,
            "stopped with no fade"},
        {"cut off within its fade",
            joined({part(p, 0, 2000), part(fadedOut(p, 2000, 960), 0, 100), scaled(part(p, 2100, 2200), 0.5f),
                silence(100)}),
            &p, 0, "cut off, not faded out"},
        {"a fade's tail let through after the silence",
            joined({part(p, 0, 2000), fadedOut(p, 2000, 960), silence(1024), scaled(part(p, 2960, 3000), 0.2f),
                silence(100)}),
            &p, 0, "more than one fade"},
        {"a second fade upon the first",
            joined({part(p, 0, 2000), fadedOut(p, 2000, 500), fadedOut(p, 2700, 960), silence(100)}), &p, 0,
            "does not fade out once"},
        {"nothing given", silence(500), &p, 0, "nothing of the play"},
        {"a server's hole, then the fade",
            joined({part(p, 0, 2000), silence(700), fadedOut(p, 2000, 960), silence(10)}), &p, 0, "", 2700, 2959, true},
        {"a server's hole, then no fade", joined({part(p, 0, 2000), silence(700), part(p, 2000, 2100), silence(10)}),
            &p, 0, "stopped with no fade", 0, 0, true},
        {"a server's hole, frames lost with it, then the fade",
            joined({part(p, 0, 2000), silence(700), part(p, 2100, 2200), fadedOut(p, 2200, 500), silence(10)}), &p, 0,
            "", 2800, 2699, true},
        {"frames lost by the server, then the fade",
            joined({part(p, 0, 2000), part(p, 2100, 2200), fadedOut(p, 2200, 500), silence(10)}), &p, 0, "", 2100, 2699,
            true},
        {"a hole not the server's", joined({part(p, 0, 2000), silence(700), fadedOut(p, 2000, 960), silence(10)}), &p,
            0, "stopped with no fade"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const PlayEnding ending =
            playEndingOf(row.given, FramesPlay(*row.play), 0, row.given.size() / 2, row.passFrames, row.serversHoles);
        if (!row.says.empty()) {
            EXPECT_NE(ending.fault.find(row.says), std::string::npos) << ending.fault;
            continue;
        }
        EXPECT_EQ(ending.fault, "");
        EXPECT_EQ(ending.fadeFrom, row.fadeFrom);
        EXPECT_EQ(ending.lastFaded, row.lastFaded);
    }
}

namespace {

// Frames [from, from + count) of `frames` faded in: the k-th at ((k + 1) / count) to the
// power `power` (a fresh arm's master and track gains rise together: the square).
Frames fadedIn(const Frames& frames, std::size_t from, std::size_t count, int power = 1)
{
    Frames fade = part(frames, from, from + count);
    for (std::size_t k = 0; k < count; ++k) {
        const float gain = std::pow(static_cast<float>(k + 1) / static_cast<float>(count), static_cast<float>(power));
        fade[2 * k] *= gain;
        fade[2 * k + 1] *= gain;
    }
    return fade;
}

} // namespace

// Where a play was taken up again, what was given of it begins with the play's frame due
// faded in once, then the play whole: the first frame faded in is the one the play was to
// go on from, whatever the fade's shape. A play that steps in at full level, or fades in
// over frames that are not those it goes on from, is named.
TEST(HandOverProof, APlayBeginsWithTheFrameDueFadedIn)
{
    const Frames p = play();
    struct Case {
        const char* name;
        Frames given;
        std::string says; // a part of the fault's words; empty: faded in
        std::uint64_t first = 0;
        std::uint64_t wholeFrom = 0;
    };
    const std::vector<Case> cases = {
        {"faded in, after a lead-in", joined({silence(200), fadedIn(p, 0, 960), part(p, 960, 2000)}), "", 0, 959},
        {"faded in as a fresh arm does", joined({fadedIn(p, 0, 960, 2), part(p, 960, 2000)}), "", 0, 959},
        {"faded in from further on", joined({silence(10), fadedIn(p, 100, 500), part(p, 600, 2000)}), "", 100, 599},
        {"stepped in at full level", joined({silence(10), part(p, 0, 2000)}), "stepped from a level of 0"},
        {"faded in over other frames", joined({fadedIn(p, 2000, 960), part(p, 960, 2000)}), "not the play's faded in"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const PlayStart start = playStartOf(row.given, FramesPlay(p), 0, row.given.size() / 2);
        if (!row.says.empty()) {
            EXPECT_NE(start.fault.find(row.says), std::string::npos) << start.fault;
            continue;
        }
        EXPECT_EQ(start.fault, "");
        EXPECT_EQ(start.first, row.first);
        EXPECT_EQ(start.wholeFrom, row.wholeFrom);
    }
}
