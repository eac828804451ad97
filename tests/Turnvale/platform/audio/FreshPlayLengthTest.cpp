#include "Turnvale/platform/audio/FreshPlayLength.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace turnvale {

void PrintTo(const FreshPlay& play, std::ostream* out)
{
    const char* stream = play.stream == FreshPlay::Stream::unchanged ? "the stream unchanged"
        : play.stream == FreshPlay::Stream::newStream                ? "a new stream"
                                                                     : "the same stream resized";
    *out << stream << " at " << play.periods << " periods";
}

} // namespace turnvale

using namespace turnvale;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr unsigned int kPeriodFrames = 512;
// 600 ms at 48 kHz: more silence than the grown buffer and a period hold.
constexpr std::uint64_t kPlayedOutFrames = 28'800;

// One step of the output's history. Only play and idle steps move the clock.
struct Step {
    enum class Kind {
        play,      // sounds for `time`
        underflow, // after its writer waited `frames`
        idle,      // the sound stops, the output idles for `time`, and a fresh play wakes it
        quiet,     // the sound stops, `frames` of silence go out, and a fresh play comes
        sound,     // the fresh play's first sound goes out
        stop,      // the transport stops, and the stream's queue is cut
    };
    Kind kind;
    milliseconds time{0};
    std::uint64_t frames = 0;
};

Step play(milliseconds time) { return {Step::Kind::play, time}; }
Step underflow(std::uint64_t stalledFrames = 0) { return {Step::Kind::underflow, {}, stalledFrames}; }
Step idleThenPlay(milliseconds time) { return {Step::Kind::idle, time}; }
Step quietThenPlay(std::uint64_t frames) { return {Step::Kind::quiet, {}, frames}; }
Step firstSound() { return {Step::Kind::sound}; }
Step stopCut() { return {Step::Kind::stop}; }

// A growable stream driven through the policy as the graph drives it, on a hand clock:
// its length follows each answer.
class ScriptedOutput {
public:
    ScriptedOutput() { length_.startPlaying(now_); }

    // What the last fresh play of the history, or its first sound, did to the stream; none
    // if it had neither.
    std::optional<FreshPlay> lastFreshPlay(const std::vector<Step>& history)
    {
        std::optional<FreshPlay> last;
        for (const Step& step : history) {
            switch (step.kind) {
            case Step::Kind::play:
                now_ += std::chrono::nanoseconds(step.time).count();
                break;
            case Step::Kind::underflow:
                periods_ = length_.underflow(now_, periods_, step.frames, kPeriodFrames, true);
                break;
            case Step::Kind::idle:
                length_.stopPlaying(now_);
                now_ += std::chrono::nanoseconds(step.time).count();
                length_.startPlaying(now_);
                last = take(length_.afterIdle(now_, periods_));
                break;
            case Step::Kind::quiet:
                last = take(length_.whilePlaying(now_, periods_, step.frames, kPeriodFrames));
                break;
            case Step::Kind::sound:
                last = take(length_.firstSound(periods_));
                break;
            case Step::Kind::stop:
                last = take(length_.afterStop(now_, periods_));
                break;
            }
        }
        return last;
    }

private:
    FreshPlay take(const FreshPlay& play)
    {
        periods_ = play.periods;
        return play;
    }

    FreshPlayLength length_;
    std::int64_t now_ = 0;
    unsigned int periods_ = kBufferCount;
};

// A history, and what its last fresh play, or that play's first sound, did to the stream.
struct HistoryRow {
    const char* name;
    std::vector<Step> history;
    FreshPlay answer;
};

void expectAnswers(const std::vector<HistoryRow>& rows)
{
    for (const HistoryRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<FreshPlay> answer = ScriptedOutput().lastFreshPlay(row.history);
        ASSERT_TRUE(answer.has_value()) << "the history has no fresh play";
        EXPECT_EQ(*answer, row.answer);
    }
}

// `history`, then `more`.
std::vector<Step> followedBy(std::vector<Step> history, const std::vector<Step>& more)
{
    history.insert(history.end(), more.begin(), more.end());
    return history;
}

} // namespace

TEST(FreshPlayLength, UnderflowsGrowTheBufferFourfoldOrToTwiceTheStallUpToTheCeiling)
{
    struct Row {
        const char* name;
        unsigned int periods;
        std::uint64_t stalledFrames;
        unsigned int periodFrames;
        unsigned int grown;
        bool growable = true;
    };
    for (const Row& row : std::vector<Row>{
             {"no stall: fourfold", 4, 0, 512, 16},
             {"a stall of 8 periods: twice it is fourfold", 4, 8 * 512, 512, 16},
             {"a stall of 9 periods: twice it, to a power of two", 4, 9 * 512, 512, 32},
             {"a stall of 8.5 periods: twice it is 17", 4, 8 * 512 + 256, 512, 32},
             {"the same stall in periods twice as long", 4, 9 * 512, 1024, 16},
             {"a stall of 9 periods of 1024 frames", 4, 9 * 1024, 1024, 32},
             {"a long stall stops at the ceiling", 4, 1000 * 512, 512, kMaxBufferCount},
             {"fourfold stops at the ceiling", 16, 0, 512, kMaxBufferCount},
             {"at the ceiling", kMaxBufferCount, 1000 * 512, 512, kMaxBufferCount},
             {"a stream that cannot grow", 4, 1000 * 512, 512, 4, false},
         }) {
        SCOPED_TRACE(row.name);
        FreshPlayLength length;
        length.startPlaying(0);
        EXPECT_EQ(length.underflow(0, row.periods, row.stalledFrames, row.periodFrames, row.growable), row.grown);
    }
}

// Each history starts on the short buffer, playing, at time 0. A first underflow without
// a stall grows it to 16 periods, a second to the ceiling.
TEST(FreshPlayLength, FreshPlaysKeepTheGrownLengthWhileUnderflowsRecurUntilTheOutputHasPlayed30SecondsWithoutOne)
{
    using Stream = FreshPlay::Stream;
    // Two underflows 2 s of playing apart: they recur, and fresh plays keep the ceiling.
    const std::vector<Step> recurred{play(seconds(1)), underflow(), play(seconds(2)), underflow()};
    const auto after = [&](const std::vector<Step>& more) { return followedBy(recurred, more); };
    const FreshPlay held{Stream::newStream, kMaxBufferCount};
    const FreshPlay startsShort{Stream::newStream, kBufferCount};
    expectAnswers({
        {"no underflow, played out", {play(seconds(5)), quietThenPlay(kPlayedOutFrames)},
            {Stream::unchanged, kBufferCount}},
        {"no underflow, idle", {play(seconds(5)), idleThenPlay(seconds(2))}, {Stream::unchanged, kBufferCount}},
        {"a lone underflow, played out",
            {play(seconds(1)), underflow(), play(seconds(1)), quietThenPlay(kPlayedOutFrames)}, startsShort},
        {"a lone underflow, idle", {play(seconds(1)), underflow(), play(seconds(1)), idleThenPlay(seconds(2))},
            {Stream::resized, kBufferCount}},
        {"a lone underflow, still playing out", {play(seconds(1)), underflow(), quietThenPlay(2 * kPeriodFrames)},
            {Stream::unchanged, 16}},
        {"two underflows within a second of playing: one hiccup",
            {play(seconds(1)), underflow(), play(milliseconds(999)), underflow(), quietThenPlay(kPlayedOutFrames)},
            startsShort},
        {"two underflows a second of playing apart: two hiccups",
            {play(seconds(1)), underflow(), play(seconds(1)), underflow(), quietThenPlay(kPlayedOutFrames)}, held},
        {"a second underflow just under 10 s of playing after the first",
            {play(seconds(1)), underflow(), play(milliseconds(9'999)), underflow(), quietThenPlay(kPlayedOutFrames)},
            held},
        {"a second underflow 10 s of playing after the first",
            {play(seconds(1)), underflow(), play(seconds(10)), underflow(), quietThenPlay(kPlayedOutFrames)},
            startsShort},
        {"two underflows 2 s apart, played out", after({quietThenPlay(kPlayedOutFrames)}), held},
        {"two underflows 2 s apart, still playing out: the play goes through the queue",
            after({quietThenPlay(2 * kPeriodFrames)}), {Stream::unchanged, kMaxBufferCount}},
        {"two underflows 2 s apart, a frame short of the grown buffer and a period of silence",
            after({quietThenPlay((kMaxBufferCount + 1) * kPeriodFrames - 1)}), {Stream::unchanged, kMaxBufferCount}},
        {"two underflows 2 s apart, the grown buffer and a period of silence",
            after({quietThenPlay((kMaxBufferCount + 1) * kPeriodFrames)}), held},
        {"two underflows 2 s apart, idle", after({idleThenPlay(seconds(2))}), held},
        {"played out after 29 s of playing", after({play(seconds(29)), quietThenPlay(kPlayedOutFrames)}), held},
        {"played out after just under 30 s of playing",
            after({play(milliseconds(29'999)), quietThenPlay(kPlayedOutFrames)}), held},
        {"played out after 30 s of playing", after({play(seconds(30)), quietThenPlay(kPlayedOutFrames)}), startsShort},
        {"idle after 30 s of playing", after({play(seconds(30)), idleThenPlay(seconds(2))}),
            {Stream::resized, kBufferCount}},
        {"idle for 30 s after little playing: idle time does not count",
            after({play(seconds(1)), idleThenPlay(seconds(30))}), held},
        {"a long idle between 20 s and 9 s of playing",
            after({play(seconds(20)), idleThenPlay(seconds(60)), play(seconds(9)), quietThenPlay(kPlayedOutFrames)}),
            held},
        {"a long idle between 20 s and 10 s of playing",
            after({play(seconds(20)), idleThenPlay(seconds(60)), play(seconds(10)), quietThenPlay(kPlayedOutFrames)}),
            startsShort},
        // A lone underflow, a play on a new short stream and an underflow 2 s after it hold 16
        // periods; one 10 s after that is lone, and grows the buffer to the ceiling.
        {"a lone underflow while the length is held holds what it grew to",
            {play(seconds(1)), underflow(), quietThenPlay(kPlayedOutFrames), play(seconds(2)), underflow(),
                play(seconds(10)), underflow(), play(seconds(29)), quietThenPlay(kPlayedOutFrames)},
            held},
        {"a lone underflow while the length is held, 30 s of playing after it",
            {play(seconds(1)), underflow(), quietThenPlay(kPlayedOutFrames), play(seconds(2)), underflow(),
                play(seconds(10)), underflow(), play(seconds(30)), quietThenPlay(kPlayedOutFrames)},
            startsShort},
        {"a lone underflow once the held length has lapsed: a hiccup",
            after({play(seconds(30)), underflow(), play(seconds(1)), quietThenPlay(kPlayedOutFrames)}), startsShort},
        {"a hiccup while the length is held: 30 s count from its last underflow",
            after({play(seconds(20)), underflow(), play(milliseconds(900)), underflow(), play(milliseconds(29'500)),
                quietThenPlay(kPlayedOutFrames)}),
            held},
    });
}

// A play's first sound goes out on the short buffer, and the stream is lengthened as it
// goes, before any hole: a lone late wake-up of a quiet machine then finds the stream
// long. Each history starts on the short buffer, playing, at time 0.
TEST(FreshPlayLength, APlayStartsShortAndIsLengthenedAsItsFirstSoundGoesOutBeforeAnyHole)
{
    using Stream = FreshPlay::Stream;
    const FreshPlay lengthened{Stream::resized, kPlayingBufferCount};
    // A play lengthened as its first sound went out, heard for 5 s.
    const std::vector<Step> played{firstSound(), play(seconds(5))};
    const auto after = [&](const std::vector<Step>& more) { return followedBy(played, more); };
    expectAnswers({
        {"the first sound of the first play", {firstSound()}, lengthened},
        {"the first sound of a play after idling", after({idleThenPlay(seconds(2)), firstSound()}), lengthened},
        {"a play after idling starts short", after({idleThenPlay(seconds(2))}), {Stream::resized, kBufferCount}},
        {"a play after the lengthened stream played out starts short on a new stream",
            after({quietThenPlay(kPlayedOutFrames)}), {Stream::newStream, kBufferCount}},
        {"a play soon after a stop goes through what is queued", after({quietThenPlay(2 * kPeriodFrames)}),
            {Stream::unchanged, kPlayingBufferCount}},
        {"its first sound leaves the lengthened stream as it is",
            after({quietThenPlay(2 * kPeriodFrames), firstSound()}), {Stream::unchanged, kPlayingBufferCount}},
        {"a lone underflow on the lengthened stream: the next play starts short",
            {firstSound(), play(seconds(1)), underflow(), play(seconds(1)), quietThenPlay(kPlayedOutFrames)},
            {Stream::newStream, kBufferCount}},
        {"a play on a held length is not shortened by its first sound",
            {firstSound(), play(seconds(1)), underflow(), play(seconds(2)), underflow(),
                quietThenPlay(kPlayedOutFrames), firstSound()},
            {Stream::unchanged, kMaxBufferCount}},
        {"a stop's cut takes the lengthened stream back to the short length", after({stopCut()}),
            {Stream::resized, kBufferCount}},
        {"a stop's cut leaves a short stream as it is", {stopCut()}, {Stream::unchanged, kBufferCount}},
        {"a stop's cut on a held length keeps it",
            {firstSound(), play(seconds(1)), underflow(), play(seconds(2)), underflow(),
                quietThenPlay(kPlayedOutFrames), firstSound(), play(seconds(1)), stopCut()},
            {Stream::unchanged, kMaxBufferCount}},
        {"a stop's cut after the held length lapsed goes back to the short length",
            {firstSound(), play(seconds(1)), underflow(), play(seconds(2)), underflow(), play(seconds(31)), stopCut()},
            {Stream::resized, kBufferCount}},
    });
    // A stream that underflows once lengthened grows from the lengthened length.
    FreshPlayLength length;
    length.startPlaying(0);
    EXPECT_EQ(length.underflow(0, length.firstSound(kBufferCount).periods, 0, kPeriodFrames, true), kMaxBufferCount);
}

// What a stream holds after the sound has ended is its length of the silence after it: an
// underflow once that and a period more have gone out is a stall in silence, not a hole
// heard, and a fresh play may drop what the stream holds.
TEST(FreshPlayLength, AStreamMayHoldSoundUntilItsLengthAndAPeriodOfSilenceHaveGoneOut)
{
    struct Row {
        const char* name;
        unsigned int periods;
        std::uint64_t quietFrames;
        bool mayHoldSound;
    };
    for (const Row& row : std::vector<Row>{
             {"sounding", kBufferCount, 0, true},
             {"the short length of silence", kBufferCount, kBufferCount * kPeriodFrames, true},
             {"a frame short of the short length and a period", kBufferCount, (kBufferCount + 1) * kPeriodFrames - 1,
                 true},
             {"the short length and a period", kBufferCount, (kBufferCount + 1) * kPeriodFrames, false},
             {"the short length and a period on the lengthened stream", kPlayingBufferCount,
                 (kBufferCount + 1) * kPeriodFrames, true},
             {"a frame short of the lengthened length and a period", kPlayingBufferCount,
                 (kPlayingBufferCount + 1) * kPeriodFrames - 1, true},
             {"the lengthened length and a period", kPlayingBufferCount, (kPlayingBufferCount + 1) * kPeriodFrames,
                 false},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FreshPlayLength::mayHoldSound(row.periods, row.quietFrames, kPeriodFrames), row.mayHoldSound);
    }
}
