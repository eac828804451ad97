#pragma once

// Where the output hands frames to its sound server: what it gave, read against the
// play it was to give, and proven by the server's own account; and what a recording of
// the sink heard of what was given, judged by one rule. No server is needed here: the
// device tests bring the frames and the account.

#include "Turnvale/platform/audio/AudioGraph.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace turnvale::test {

// Every frame the output handed its server, in order (stereo, interleaved), as its
// write tap saw it. Room for `seconds` at `rate` is kept from the start: the tap runs
// on the output's writer and allocates nothing; what does not fit is counted. A test
// may keep only what is given from some moment on.
class GivenStream {
public:
    GivenStream(double seconds, double rate)
    {
        samples_.reserve(2 * static_cast<std::size_t>(seconds * rate));
        cuts_.reserve(kMostCuts);
    }

    // A block put where frames were given before replaces them and all after, as the
    // server holds it: what was given there before is never played.
    static void tap(void* context, std::uint64_t replacedFrames, const float* interleaved, std::size_t samples)
    {
        auto& self = *static_cast<GivenStream*>(context);
        std::lock_guard guard(self.mutex_);
        const std::uint64_t at = self.givenSamples_ - std::min<std::uint64_t>(2 * replacedFrames, self.givenSamples_);
        if (at < self.givenSamples_) {
            // A cut: the block is what was given there, faded out, then silence; or the
            // render after the cut, put where the fade ends. Put where the cut began,
            // it is the play going on unbroken from there, rendered again: the play's
            // reading judges it, not the fade's rule.
            if (!self.cuts_.empty() && self.cuts_.back().fadeEnd == kFadeEndUnknown && at >= self.cuts_.back().at) {
                Cut& cut = self.cuts_.back();
                cut.fadeEnd = at / 2;
                if (at == cut.at)
                    cut = Cut{cut.at, 0, cut.at / 2, true, "", cut.madeAt};
            }
            else {
                if (self.cuts_.size() < kMostCuts)
                    self.cuts_.push_back(self.cutAt(at, interleaved, samples));
                else
                    self.cuts_.back() = Cut{at, 0, kFadeEndUnknown, false, "more cuts than the test keeps", {}};
                self.cuts_.back().madeAt = std::chrono::steady_clock::now();
            }
            if (at >= self.keptFrom_)
                self.samples_.resize(std::min<std::size_t>(self.samples_.size(), at - self.keptFrom_));
            else
                self.samples_.clear();
        } else
            self.longestWrite_ = std::max<std::uint64_t>(self.longestWrite_, samples / 2);
        self.givenSamples_ = at;
        if (self.givenSamples_ >= self.keptFrom_ && self.samples_.size() == self.givenSamples_ - self.keptFrom_) {
            const std::size_t room = self.samples_.capacity() - self.samples_.size();
            self.samples_.insert(self.samples_.end(), interleaved, interleaved + std::min(room, samples));
        }
        self.givenSamples_ += samples;
    }

    // Where the output cut what it had given: the frames it faded out there, which are no
    // frames of the play, as spans of the frames kept.
    struct Fade {
        std::size_t from = 0;
        std::size_t to = 0;
    };
    std::vector<Fade> fadesKept() const
    {
        std::lock_guard guard(mutex_);
        std::vector<Fade> fades;
        for (const Cut& cut : cuts_) {
            const std::uint64_t from = cut.at / 2;
            const std::uint64_t to = std::min(from + cut.fadeFrames, cut.fadeEnd);
            if (from >= keptFrom_ / 2)
                fades.push_back({static_cast<std::size_t>(from - keptFrom_ / 2), static_cast<std::size_t>(to - keptFrom_ / 2)});
        }
        return fades;
    }
    std::size_t cuts() const
    {
        std::lock_guard guard(mutex_);
        return cuts_.size();
    }
    // When the latest cut was handed over: where the sink then stood bounds what it may drop.
    std::optional<std::chrono::steady_clock::time_point> lastCutMadeAt() const
    {
        std::lock_guard guard(mutex_);
        if (cuts_.empty())
            return std::nullopt;
        return cuts_.back().madeAt;
    }
    // Cuts whose block was not what was given there faded out, then silence, told; or
    // none. Cuts of frames not kept are not judged.
    std::string cutsNoFade() const
    {
        std::lock_guard guard(mutex_);
        std::string text;
        for (const Cut& cut : cuts_)
            if (!cut.faded)
                text += "at frame " + std::to_string(cut.at / 2) + " (" + cut.why + "); ";
        return text;
    }

    // The most frames one write at the write index handed over (a cut's block aside):
    // the output writes a render at a time, so this is its period once a render went out
    // whole.
    std::uint64_t longestWrite() const
    {
        std::lock_guard guard(mutex_);
        return longestWrite_;
    }

    // What is given from now on is kept, and nothing before.
    void keepFromNow()
    {
        std::lock_guard guard(mutex_);
        samples_.clear();
        keptFrom_ = givenSamples_;
    }
    // The frame given that the first kept is.
    std::uint64_t keptFrom() const
    {
        std::lock_guard guard(mutex_);
        return keptFrom_ / 2;
    }

    // Frames given in all, kept or not.
    std::uint64_t frames() const
    {
        std::lock_guard guard(mutex_);
        return givenSamples_ / 2;
    }
    // The frames kept (all of them unless overran()).
    std::vector<float> kept() const
    {
        std::lock_guard guard(mutex_);
        return samples_;
    }
    bool overran() const
    {
        std::lock_guard guard(mutex_);
        return givenSamples_ > keptFrom_ + samples_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    static constexpr std::uint64_t kFadeEndUnknown = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::size_t kMostCuts = 1024;
    // A fade falls by no more than this from one frame to the next: it lasts at least a
    // hundred frames (2 ms at 48 kHz), heard as the sound ending, not as a click.
    static constexpr double kMostGainStep = 0.01;
    struct Cut {
        std::uint64_t at = 0; // samples
        std::uint64_t fadeFrames = 0;
        std::uint64_t fadeEnd = kFadeEndUnknown; // frames: where the next write went
        bool faded = true;
        const char* why = "";
        std::chrono::steady_clock::time_point madeAt{};
    };
    // With the lock held, before the frames given from `at` are replaced: whether the
    // block is each frame given there times one gain, the gains falling from at most 1,
    // and nothing but silence once they reach 0.
    Cut cutAt(std::uint64_t at, const float* block, std::size_t samples) const
    {
        Cut cut{at};
        if (at < keptFrom_)
            return cut;
        const std::size_t base = static_cast<std::size_t>(at - keptFrom_);
        double gainBefore = 1.0;
        // Frames since the gain was last read (the frame before the block: 1.0), silence
        // given between them, as between a loop's passes, fading on.
        std::size_t since = 1;
        for (std::size_t i = 0; i + 1 < samples; i += 2, ++since) {
            const float left = block[i];
            const float right = block[i + 1];
            if (base + i + 1 >= samples_.size()) {
                if (left != 0.0f || right != 0.0f) {
                    cut.faded = false;
                    cut.why = "sound past what was given";
                }
                continue;
            }
            const float oldLeft = samples_[base + i];
            const float oldRight = samples_[base + i + 1];
            if (oldLeft == 0.0f && oldRight == 0.0f) {
                if (left != 0.0f || right != 0.0f) {
                    cut.faded = false;
                    cut.why = "sound where silence was given";
                    return cut;
                }
                continue;
            }
            const bool byLeft = std::fabs(oldLeft) >= std::fabs(oldRight);
            const double gain = byLeft ? left / static_cast<double>(oldLeft) : right / static_cast<double>(oldRight);
            const double otherGiven = byLeft ? oldRight : oldLeft;
            const double other = byLeft ? right : left;
            if (!(gain >= 0.0 && gain <= gainBefore + 1e-6)
                || std::fabs(other - gain * otherGiven) > 1e-6 * std::max(1.0, std::fabs(otherGiven))) {
                cut.faded = false;
                cut.why = "a frame not the one given there, faded out";
                return cut;
            }
            if (gainBefore - gain > kMostGainStep * static_cast<double>(since)) {
                cut.faded = false;
                cut.why = "the sound cut off, not faded out";
                return cut;
            }
            gainBefore = gain;
            since = 0;
            if (gain > 0.0)
                cut.fadeFrames = i / 2 + 1;
        }
        return cut;
    }

    std::uint64_t givenSamples_ = 0;
    std::uint64_t keptFrom_ = 0;
    std::uint64_t longestWrite_ = 0;

    std::vector<Cut> cuts_;
};

// A play of frames, against which a stream of frames (stereo, interleaved) is read:
// which of the play's frames each sounding frame of the stream is. Silence (both
// channels exactly zero) is never located; frames of silence in the play are its own.
class Play {
public:
    virtual ~Play() = default;
    // The play's frame that frame `j` of `stream` (of `frames` frames) is, `expected`
    // being the one due next (none before the first); none when it is no frame of it.
    virtual std::optional<std::uint64_t> frameOf(
        const float* stream, std::size_t frames, std::size_t j, std::optional<std::uint64_t> expected) const = 0;
    // The first frame after `frame` that sounds.
    virtual std::uint64_t nextSounding(std::uint64_t frame) const = 0;
    // Its first frame that sounds.
    virtual std::uint64_t firstSounding() const = 0;
    // Whether the play's `frame` has, on `channel` (0 left, 1 right), that channel of
    // frame `j` of `stream`.
    bool hasChannel(std::uint64_t frame, std::size_t channel, const float* stream, std::size_t j) const
    {
        return (channel == 0 ? leftOf(frame) : rightOf(frame)) == stream[2 * j + channel];
    }
    // The play's frame, nearest `expected`, whose `channel` is that of frame `j` of
    // `stream`, the stream's channel going on so; none when no frame near has it.
    virtual std::optional<std::uint64_t> channelFrameOf(const float* stream, std::size_t frames, std::size_t j,
        std::size_t channel, std::optional<std::uint64_t> expected) const = 0;

protected:
    virtual float leftOf(std::uint64_t frame) const = 0;
    virtual float rightOf(std::uint64_t frame) const = 0;
};

// A play held as its frames: what the engine renders offline, or what the output gave.
// A frame is found by its value; where the play holds it more than once, at the place
// from which the stream goes on as the play does longest, the nearest to the one due
// of those alike.
class FramesPlay final : public Play {
public:
    explicit FramesPlay(std::vector<float> interleaved) : frames_(std::move(interleaved))
    {
        const std::size_t count = frames_.size() / 2;
        index_.reserve(count);
        for (std::size_t k = 0; k < count; ++k)
            if (sounds(k))
                index_.emplace_back(keyOf(frames_[2 * k], frames_[2 * k + 1]), static_cast<std::uint64_t>(k));
        std::sort(index_.begin(), index_.end());
        sounding_.assign(count + 1, count);
        for (std::size_t k = count; k-- > 0;) sounding_[k] = sounds(k) ? k : sounding_[k + 1];
    }

    std::size_t size() const { return frames_.size() / 2; }
    const std::vector<float>& frames() const { return frames_; }

    std::optional<std::uint64_t> frameOf(
        const float* stream, std::size_t frames, std::size_t j, std::optional<std::uint64_t> expected) const override
    {
        const float left = stream[2 * j];
        const float right = stream[2 * j + 1];
        if (expected && *expected < size() && frames_[2 * *expected] == left && frames_[2 * *expected + 1] == right)
            return expected;
        const std::uint64_t key = keyOf(left, right);
        auto at = std::lower_bound(index_.begin(), index_.end(), std::pair<std::uint64_t, std::uint64_t>{key, 0});
        std::optional<std::uint64_t> best;
        std::size_t bestRun = 0;
        for (; at != index_.end() && at->first == key; ++at) {
            const std::uint64_t candidate = at->second;
            std::size_t run = 1;
            while (run < kRun && j + run < frames && candidate + run < size()
                && stream[2 * (j + run)] == frames_[2 * (candidate + run)]
                && stream[2 * (j + run) + 1] == frames_[2 * (candidate + run) + 1])
                ++run;
            const auto distance = [&](std::uint64_t k) {
                const std::uint64_t due = expected.value_or(0);
                return k > due ? k - due : due - k;
            };
            if (!best || run > bestRun || (run == bestRun && distance(candidate) < distance(*best))) {
                best = candidate;
                bestRun = run;
            }
        }
        return best;
    }

    std::uint64_t nextSounding(std::uint64_t frame) const override
    {
        return frame + 1 < sounding_.size() ? sounding_[frame + 1] : size();
    }
    std::uint64_t firstSounding() const override { return sounding_.front(); }

    std::optional<std::uint64_t> channelFrameOf(const float* stream, std::size_t frames, std::size_t j,
        std::size_t channel, std::optional<std::uint64_t> expected) const override
    {
        const auto runFrom = [&](std::uint64_t candidate) {
            std::size_t run = 0;
            while (run < kRun && j + run < frames && candidate + run < size()
                && stream[2 * (j + run) + channel] == frames_[2 * (candidate + run) + channel])
                ++run;
            return run;
        };
        const std::uint64_t due = std::min<std::uint64_t>(expected.value_or(0), size());
        std::optional<std::uint64_t> best;
        std::size_t bestRun = 0;
        for (std::uint64_t distance = 0; distance <= kNearChannel; ++distance) {
            for (const std::uint64_t candidate : {due + distance, due - std::min(due, distance)}) {
                if (candidate >= size() || frames_[2 * candidate + channel] != stream[2 * j + channel])
                    continue;
                if (const std::size_t run = runFrom(candidate); run > bestRun) {
                    best = candidate;
                    bestRun = run;
                }
            }
            if (bestRun == kRun)
                break;
        }
        return best;
    }

protected:
    float leftOf(std::uint64_t frame) const override { return frame < size() ? frames_[2 * frame] : 0.0f; }
    float rightOf(std::uint64_t frame) const override { return frame < size() ? frames_[2 * frame + 1] : 0.0f; }

private:
    // How far a stream is followed to tell which of a frame's places it is at, and how
    // far from the frame due a channel heard alone is looked for.
    static constexpr std::size_t kRun = 64;
    static constexpr std::uint64_t kNearChannel = 1u << 16;
    static std::uint64_t keyOf(float left, float right)
    {
        return (std::uint64_t{std::bit_cast<std::uint32_t>(left)} << 32) | std::bit_cast<std::uint32_t>(right);
    }
    bool sounds(std::size_t k) const { return frames_[2 * k] != 0.0f || frames_[2 * k + 1] != 0.0f; }

    std::vector<float> frames_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> index_;
    std::vector<std::size_t> sounding_;
};

// Frames [from, to) of a play that its maker, by its own count, did not make whole: an
// engine whose rings ran dry (its producer starved) gives silence for the frames it went
// without and fades its sound out before them and back in after them. The engine's
// device tests widen what it counts by its fade and its slew. A stream is read past them
// in step with the play: what it holds there is told as the maker's, never as a break.
struct DrySpan {
    std::uint64_t from = 0;
    std::uint64_t to = std::numeric_limits<std::uint64_t>::max();
    bool operator==(const DrySpan&) const = default;
};

// Where a stream read against a play broke from it: silence that is not the play's,
// the play going on after it (a hole); frames of the play skipped (the stream goes on
// further on, after silence or not); heard or given again (it goes back); frames whose
// channels are each exactly that channel of a frame of the play, the two from frames a
// step apart (stepped); or a frame that is none of the play's.
struct PlayBreak {
    enum class Kind { hole, lost, again, changed, stepped };
    Kind kind = Kind::lost;
    std::size_t at = 0;           // the stream's frame
    std::uint64_t after = 0;      // the play's frame before it
    std::uint64_t frames = 0;     // lost, again, or changed one after another
    std::size_t silentBefore = 0; // silence in the stream just before it, not the play's
    float left = 0;               // the first frame changed or stepped
    float right = 0;
    std::int64_t step = 0; // stepped: the right channel's frame less the left's
    bool silent() const { return silentBefore > 0; }
};

// A stream read against a play, from its first sound.
struct ReadStream {
    std::vector<PlayBreak> breaks;
    std::size_t soundingFrames = 0;
    // Silence within the stream that is not the play's own, and in how many runs (holes
    // and losses after silence alike).
    std::size_t holeFrames = 0;
    std::size_t holes = 0;
    // Frames with one channel silent and the other the play's, and the first of them:
    // where, and which channel was silent.
    std::size_t oneChannelFrames = 0;
    std::size_t firstOneChannelAt = 0;
    const char* firstSilentChannel = "";
    // Where the play's maker, by its own count, did not make the play whole (DrySpan): the
    // play's frames, the stream's frames in step with them, and how many of those are not
    // the play's. They are passed over, not read.
    struct DryPass {
        std::uint64_t playFrom = 0;
        std::uint64_t playTo = 0;
        std::size_t from = 0;
        std::size_t to = 0;
        std::size_t notThePlays = 0;
    };
    std::vector<DryPass> dryPasses;
    std::optional<std::uint64_t> first; // the play's frames read first and last
    std::optional<std::uint64_t> last;
    std::size_t count(PlayBreak::Kind kind) const
    {
        return static_cast<std::size_t>(
            std::count_if(breaks.begin(), breaks.end(), [kind](const PlayBreak& b) { return b.kind == kind; }));
    }
};

// Reads frames [from, to) of `stream` (stereo, interleaved) against `play`, passing over
// the frames `dry` names in step with the play.
inline ReadStream readAgainst(const std::vector<float>& stream, const Play& play, std::size_t from = 0,
    std::size_t to = std::numeric_limits<std::size_t>::max(), const std::vector<DrySpan>& dry = {},
    const std::vector<GivenStream::Fade>& fades = {})
{
    ReadStream read;
    const std::size_t frames = stream.size() / 2;
    to = std::min(to, frames);
    std::size_t silent = 0;
    // The play's frames the channels of the latest stepped frame were.
    std::uint64_t steppedLeft = 0;
    std::uint64_t steppedRight = 0;
    // The stream's frame less the play's, as of the last frame read in step.
    std::optional<std::int64_t> offset;
    for (std::size_t j = from; j < to; ++j) {
        if (offset && static_cast<std::int64_t>(j) >= *offset) {
            const auto aligned = static_cast<std::uint64_t>(static_cast<std::int64_t>(j) - *offset);
            const auto span = std::find_if(dry.begin(), dry.end(),
                [&](const DrySpan& s) { return aligned >= s.from && aligned < s.to; });
            if (span != dry.end()) {
                const std::size_t end = span->to - aligned >= to - j ? to : j + (span->to - aligned);
                ReadStream::DryPass pass{aligned, aligned + (end - j), j, end, 0};
                for (std::size_t k = j; k < end; ++k) {
                    const std::uint64_t frame = aligned + (k - j);
                    if (!play.hasChannel(frame, 0, stream.data(), k) || !play.hasChannel(frame, 1, stream.data(), k))
                        ++pass.notThePlays;
                }
                read.dryPasses.push_back(pass);
                read.last = pass.playTo - 1;
                silent = 0;
                j = end - 1;
                continue;
            }
        }
        const float left = stream[2 * j];
        const float right = stream[2 * j + 1];
        // What the output faded out where it cut its queue is heard as the sound ending.
        const bool faded = std::any_of(fades.begin(), fades.end(), [j](const GivenStream::Fade& f) {
            return j >= f.from && j < f.to;
        });
        if ((left == 0.0f && right == 0.0f) || faded) {
            ++silent;
            continue;
        }
        const std::optional<std::uint64_t> due = read.last ? std::optional(play.nextSounding(*read.last)) : std::nullopt;
        std::optional<std::uint64_t> frame = play.frameOf(stream.data(), frames, j, due);
        if (!frame && (left == 0.0f || right == 0.0f)) {
            // A channel lost on the way: the other is the play's, where it goes on.
            const std::size_t channel = left != 0.0f ? 0 : 1;
            frame = due && play.hasChannel(*due, channel, stream.data(), j)
                ? due
                : play.channelFrameOf(stream.data(), frames, j, channel, due);
            if (frame && read.oneChannelFrames++ == 0) {
                read.firstOneChannelAt = j;
                read.firstSilentChannel = channel == 0 ? "right" : "left";
            }

        }
        PlayBreak* previous = read.breaks.empty() ? nullptr : &read.breaks.back();
        const bool changing = previous != nullptr && previous->kind == PlayBreak::Kind::changed
            && previous->at + previous->frames == j && silent == 0;
        // A run of frames changed stays so: each channel is not looked for far and wide.
        if (!frame && left != 0.0f && right != 0.0f && !changing) {
            const bool goesOn = previous != nullptr && previous->kind == PlayBreak::Kind::stepped
                && previous->at + previous->frames == j && silent == 0;
            std::optional<std::uint64_t> leftFrame;
            std::optional<std::uint64_t> rightFrame;
            if (goesOn && play.hasChannel(play.nextSounding(steppedLeft), 0, stream.data(), j)
                && play.hasChannel(play.nextSounding(steppedRight), 1, stream.data(), j)) {
                leftFrame = play.nextSounding(steppedLeft);
                rightFrame = play.nextSounding(steppedRight);
            } else if ((leftFrame = play.channelFrameOf(stream.data(), frames, j, 0, due))) {
                rightFrame = play.channelFrameOf(stream.data(), frames, j, 1, due);
            }
            if (leftFrame && rightFrame && *leftFrame != *rightFrame) {
                const std::int64_t step =
                    static_cast<std::int64_t>(*rightFrame) - static_cast<std::int64_t>(*leftFrame);
                if (goesOn && previous->step == step)
                    ++previous->frames;
                else
                    read.breaks.push_back(
                        {PlayBreak::Kind::stepped, j, read.last.value_or(0), 1, silent, left, right, step});
                steppedLeft = *leftFrame;
                steppedRight = *rightFrame;
                // The stream goes on from the channel nearer the frame due.
                const auto awayFromDue = [&](std::uint64_t k) {
                    const std::uint64_t at = due.value_or(k);
                    return k > at ? k - at : at - k;
                };
                read.last = awayFromDue(*leftFrame) <= awayFromDue(*rightFrame) ? *leftFrame : *rightFrame;
                silent = 0;
                continue;
            }
        }
        if (!frame) {
            // Taken as the frame due, changed: the stream goes on from there. Frames changed
            // one after another are one break.
            if (changing)
                ++previous->frames;
            else
                read.breaks.push_back({PlayBreak::Kind::changed, j, read.last.value_or(0), 1, silent, left, right});
            if (due)
                read.last = due;
            silent = 0;
            continue;
        }
        ++read.soundingFrames;
        if (read.first) {
            // The play's own silence before the frame due is no hole.
            const std::uint64_t own = *due - *read.last - 1;
            const std::size_t hole = silent > own ? silent - own : 0;
            if (hole > 0) {
                ++read.holes;
                read.holeFrames += hole;
            }
            if (*frame == *due && hole > 0)
                read.breaks.push_back({PlayBreak::Kind::hole, j, *read.last, 0, hole});
            else if (*frame > *due)
                read.breaks.push_back({PlayBreak::Kind::lost, j, *read.last, *frame - *due, hole});
            else if (*frame < *due)
                read.breaks.push_back({PlayBreak::Kind::again, j, *read.last, *due - *frame, hole});
        } else {
            read.first = frame;
        }
        read.last = frame;
        offset = static_cast<std::int64_t>(j) - static_cast<std::int64_t>(*frame);
        silent = 0;
    }
    return read;
}

// "after frame 1024 of the play: 512 frames dropped; ..." (as far as the first 20).
// `verbs` name a loss and a repeat: "dropped"/"given again", or "lost"/"heard again".
inline std::string describedBreaks(const ReadStream& read, const char* lost, const char* again,
    std::optional<PlayBreak::Kind> only = std::nullopt)
{
    std::string text;
    std::size_t told = 0;
    for (const PlayBreak& b : read.breaks) {
        if ((only && b.kind != *only) || ++told > 20)
            continue;
        text += " at frame " + std::to_string(b.at) + ", after frame " + std::to_string(b.after) + " of the play: ";
        if (b.kind == PlayBreak::Kind::changed)
        {
            char values[64];
            std::snprintf(values, sizeof values, "(%.9g, %.9g)", static_cast<double>(b.left), static_cast<double>(b.right));
            text += std::to_string(b.frames) + " frames none of the play's, the first " + values;
        } else if (b.kind == PlayBreak::Kind::stepped)
            text += std::to_string(b.frames) + " frames with the " + (b.step > 0 ? "left" : "right") + " channel "
                + std::to_string(b.step > 0 ? b.step : -b.step) + " frames behind the "
                + (b.step > 0 ? "right" : "left") + ", each channel exactly the play's";
        else if (b.kind == PlayBreak::Kind::hole)
            text += std::to_string(b.silentBefore) + " frames of silence";
        else if (b.kind == PlayBreak::Kind::again)
            text += std::to_string(b.frames) + " frames " + again;
        else if (b.silentBefore > 0)
            text += std::to_string(b.silentBefore) + " frames of silence where " + std::to_string(b.frames)
                + " frames of the play should be (a block zeroed or lost)";
        else
            text += std::to_string(b.frames) + " frames " + lost;
        text += ";";
    }
    if (told > 20)
        text += " and " + std::to_string(told - 20) + " more;";
    return text;
}

// What the output gave against the play: the hand-over's faults, and what the play's
// maker by its own count did not make whole (`dry`), with the breaks that explains.
struct GivenVerdict {
    std::string faults;
    std::string starved;
};

// What the output gave, read against the play it was to give (`given` from the frame
// the play began on), as far as `to`: the play from its first frame that sounds, each
// frame once, in order, unchanged. Silence among it is a fault where the play has none
// (`silenceIsAFault`: the engine's play, not a source the test silenced). A break within
// frames `dry` names is told as the maker's, never the hand-over's; any other is a
// fault. Both empty when the play was given whole.
inline GivenVerdict givenOtherThanThePlay(const std::vector<float>& given, const Play& play, std::size_t from,
    std::size_t to, bool silenceIsAFault, const std::vector<DrySpan>& dry = {},
    const std::vector<GivenStream::Fade>& fades = {})
{
    const ReadStream read = readAgainst(given, play, from, to, dry, fades);
    GivenVerdict verdict;
    if (!read.first) {
        verdict.faults = "the output gave none of the play's frames";
        return verdict;
    }
    std::string passes;
    for (const ReadStream::DryPass& pass : read.dryPasses)
        if (pass.notThePlays > 0)
            passes += " at frame " + std::to_string(pass.from) + ", the play's frames " + std::to_string(pass.playFrom)
                + " to " + std::to_string(pass.playTo) + ": " + std::to_string(pass.notThePlays)
                + " frames not the play's;";
    if (!passes.empty())
        verdict.starved = "the engine's rings ran dry " + std::to_string(dry.size())
            + " times by its own count (its producer starved), and it gave there what was not the play:" + passes
            + " ";
    std::string& text = verdict.faults;
    if (*read.first != play.firstSounding())
        text += "the first frame of the play given was its frame " + std::to_string(*read.first) + ", not "
            + std::to_string(play.firstSounding()) + "; ";
    const std::size_t breaks = read.breaks.size() - read.count(PlayBreak::Kind::hole);
    if (breaks > 0) {
        ReadStream faults = read;
        std::erase_if(faults.breaks, [](const PlayBreak& b) { return b.kind == PlayBreak::Kind::hole; });
        text += "the output gave frames other than the play's, in its order, once (" + std::to_string(breaks)
            + " breaks):" + describedBreaks(faults, "dropped", "given again") + " ";
    }
    if (silenceIsAFault && read.count(PlayBreak::Kind::hole) > 0)
        text += "the output gave silence within the play in " + std::to_string(read.count(PlayBreak::Kind::hole))
            + " runs:" + describedBreaks(read, "dropped", "given again", PlayBreak::Kind::hole) + " ";
    if (read.oneChannelFrames > 0)
        text += "the output gave " + std::to_string(read.oneChannelFrames)
            + " frames with a channel silent, the first at frame " + std::to_string(read.firstOneChannelAt)
            + " with its " + read.firstSilentChannel + " channel silent; ";
    return verdict;
}

// How a play given from frame `from` of `given` (stereo, interleaved) ended, up to frame
// `to` (where the next play was given, or all that was): from its first sound the play's
// frames whole, in step with `play`, then faded out once (each frame the play's own times
// one gain, below 1 and falling by no more than GivenStream's step a frame: a cut's fade and
// the render's own fade-out alike), then nothing but silence. Where the play is passes of
// `passFrames` each, silence between them is a seam; where `serversHoles` (a recording of
// a server that stood), silence within the play is the server's, and so are the play's
// frames lost with it (the play going on further on after the silence).
// `lastFaded`: the play's frame that sounded last, to be followed by the next play's first.
// The gain frame `k` of `given` has as the play's frame `n`, if it is that frame times one gain.
inline std::optional<double> gainOf(const std::vector<float>& given, std::size_t k, const FramesPlay& play, std::uint64_t n)
{
    if (n >= play.size())
        return std::nullopt;
    const std::vector<float>& p = play.frames();
    const double left = p[2 * n];
    const double right = p[2 * n + 1];
    const bool byLeft = std::fabs(left) >= std::fabs(right);
    const double gain = byLeft ? given[2 * k] / left : given[2 * k + 1] / right;
    const double other = byLeft ? right : left;
    if (!(gain >= 0.0)
        || std::fabs((byLeft ? given[2 * k + 1] : given[2 * k]) - gain * other) > 1e-6 * std::max(1.0, std::fabs(other)))
        return std::nullopt;
    return gain;
}

// Frames `from` to `to` of `given` as one play heard once, in order, however often it
// was stopped and played again: each frame that sounds is the play's next (the first its
// first), at a gain up to full that moves by no more than a fade's step a frame from the
// frame before, silence counted as none. So every stop ended in a fade (once: a second
// fade is sound after silence, or frames further on), and every play went on from the
// frame after the last heard, faded in: no frame heard twice, none skipped, no click.
// `play` is at full level throughout.
struct HeardInOrder {
    std::uint64_t heard = 0; // frames that sounded
    std::string fault; // empty: heard once, in order
};

inline HeardInOrder heardOnceInOrderOf(
    const std::vector<float>& given, const FramesPlay& play, std::size_t from, std::size_t to)
{
    constexpr double kMostGainStep = 0.01;
    HeardInOrder result;
    const std::size_t frames = std::min(to, given.size() / 2);
    double before = 0;
    for (std::size_t j = from; j < frames; ++j) {
        if (given[2 * j] == 0.0f && given[2 * j + 1] == 0.0f) {
            before = 0;
            continue;
        }
        const std::uint64_t m = result.heard;
        const std::optional<double> gain = gainOf(given, j, play, m);
        if (!gain || *gain > 1.0 + 1e-6) {
            const std::optional<std::uint64_t> found = play.frameOf(given.data(), frames, j, m);
            result.fault = "at frame " + std::to_string(j) + " the sound is not the play's frame " + std::to_string(m)
                + " (the one after the last heard)"
                + (found ? ", but its frame " + std::to_string(*found) + ": "
                        + (*found > m ? std::to_string(*found - m) + " frames skipped"
                                      : std::to_string(m - *found) + " frames heard again")
                         : ", nor one of its frames at full level");
            return result;
        }
        if (std::fabs(*gain - before) > kMostGainStep) {
            result.fault = "at frame " + std::to_string(j) + " (the play's frame " + std::to_string(m)
                + ") the level stepped from " + std::to_string(before) + " to " + std::to_string(*gain)
                + " in one frame: a click";
            return result;
        }
        before = *gain;
        ++result.heard;
    }
    return result;
}

struct PlayEnding {
    std::size_t fadeFrom = 0; // frames of `given`
    std::size_t fadeTo = 0;
    std::uint64_t lastFaded = 0;
    std::string fault; // empty: one fade, then silence
};

inline PlayEnding playEndingOf(const std::vector<float>& given, const FramesPlay& play, std::size_t from,
    std::size_t to, std::uint64_t passFrames = 0, bool serversHoles = false)
{
    constexpr double kMostGainStep = 0.01;
    PlayEnding ending;
    const std::size_t frames = std::min(to, given.size() / 2);
    const std::vector<float>& p = play.frames();
    const auto silentAt = [&](std::size_t j) { return given[2 * j] == 0.0f && given[2 * j + 1] == 0.0f; };
    std::size_t j = from;
    while (j < frames && silentAt(j)) ++j;
    if (j == frames) {
        ending.fault = "nothing of the play was given";
        return ending;
    }
    const std::optional<std::uint64_t> first = play.frameOf(given.data(), frames, j, std::nullopt);
    if (!first) {
        ending.fault = "the first sound given is none of the play's";
        return ending;
    }
    std::uint64_t m = *first;
    const auto wholeAt = [&](std::size_t k, std::uint64_t n) {
        return n < play.size() && given[2 * k] == p[2 * n] && given[2 * k + 1] == p[2 * n + 1];
    };
    const auto gainAt = [&](std::size_t k, std::uint64_t n) { return gainOf(given, k, play, n); };
    // The silence from `k` on that the play goes on after: a seam before a pass, where it
    // goes on from where it stood (`n`), or the server's hole, where it may go on further
    // on (frames the server lost); the frame after it, and the play's frame it is.
    const auto silenceGoneOver = [&](std::size_t k,
                                     std::uint64_t n) -> std::optional<std::pair<std::size_t, std::uint64_t>> {
        if (!serversHoles && !(passFrames > 0 && n % passFrames == 0))
            return std::nullopt;
        std::size_t after = k;
        while (after < frames && silentAt(after)) ++after;
        if (after == frames)
            return std::nullopt;
        for (std::uint64_t on = n; on < play.size() && on <= n + (serversHoles ? 48000 : 0); ++on)
            if (const std::optional<double> gain = gainAt(after, on); gain && *gain <= 1.0)
                return std::pair{after, on};
        return std::nullopt;
    };
    for (;;) {
        while (j < frames && wholeAt(j, m)) {
            ++j;
            ++m;
        }
        if (j == frames)
            break;
        if (!silentAt(j)) {
            // The server's loss: the play goes on further on, whole.
            const std::optional<std::uint64_t> on =
                serversHoles ? play.frameOf(given.data(), frames, j, m) : std::nullopt;
            if (!on || *on <= m || *on > m + 48000 || !wholeAt(j, *on))
                break;
            m = *on;
            continue;
        }
        const auto after = silenceGoneOver(j, m);
        if (!after)
            break;
        j = after->first;
        m = after->second;
        if (!wholeAt(j, m))
            break;
    }
    ending.fadeFrom = j;
    ending.lastFaded = m > 0 ? m - 1 : 0;
    double gainBefore = 1.0;
    // Frames since the gain was last read: the fade goes on over the silence given at a
    // seam (not over the server's holes, where nothing was given).
    std::size_t since = 1;
    for (; j < frames; ++j, ++m, ++since) {
        if (m < play.size() && p[2 * m] == 0.0f && p[2 * m + 1] == 0.0f && silentAt(j))
            continue; // the play's own silence
        if (silentAt(j)) {
            const auto after = silenceGoneOver(j, m);
            if (!after)
                break;
            if (passFrames > 0 && m % passFrames == 0)
                since += after->first - j;
            j = after->first;
            m = after->second;
        }
        if (m >= play.size()) {
            ending.fault = "sound given past the play's end, at frame " + std::to_string(j);
            return ending;
        }
        const std::optional<double> gain = gainAt(j, m);
        if (!gain || !(*gain < gainBefore + 1e-6)) {
            ending.fault = "at frame " + std::to_string(j) + ", " + std::to_string(j - ending.fadeFrom)
                + " frames into its fade, a frame not the play's faded further: the sound does not fade out once";
            return ending;
        }
        if (gainBefore - *gain > kMostGainStep * static_cast<double>(since)) {
            ending.fault = "at frame " + std::to_string(j)
                + " the sound was cut off, not faded out (its level fell from " + std::to_string(gainBefore) + " to "
                + std::to_string(*gain) + " in " + std::to_string(since) + " frames)";
            return ending;
        }
        gainBefore = *gain;
        since = 0;
        ending.lastFaded = m;
    }
    ending.fadeTo = j;
    // The play's own silence next is an end of its own (a pass's Out), and so is a pass's
    // Out the play itself faded into (stopped before the window went back to the In point).
    const bool ownSilenceNext = m < play.size() && p[2 * m] == 0.0f && p[2 * m + 1] == 0.0f;
    const bool fadedIntoOut = passFrames > 0 && m > 0 && m % passFrames == 0 && m <= play.size()
        && std::fabs(p[2 * (m - 1)]) <= kMostGainStep && std::fabs(p[2 * (m - 1) + 1]) <= kMostGainStep;
    if (gainBefore > kMostGainStep && !ownSilenceNext && !fadedIntoOut) {
        ending.fault = "at frame " + std::to_string(j) + " the sound stopped with no fade: its level fell from "
            + std::to_string(gainBefore) + " to silence in one frame";
        return ending;
    }
    for (; j < frames; ++j)
        if (!silentAt(j)) {
            ending.fault = "sound given " + std::to_string(j - ending.fadeTo)
                + " frames after the play's fade ended (at frame " + std::to_string(j) + "): more than one fade";
            return ending;
        }
    return ending;
}

// How a play given from frame `from` of `given` began: from its first sound, the frames of
// `play` (held at full level) from `first` on, faded in once (each the play's own times
// one gain, rising by no more than a fade's step a frame: a fresh arm's fade in, or a
// stopped render's taken up again), then whole from `wholeFrom` (at `wholeAt` of
// `given`). A fade in is told by the whole frames after it: at least a run of them.
struct PlayStart {
    std::size_t firstAt = 0;
    std::size_t wholeAt = 0;
    std::uint64_t first = 0;
    std::uint64_t wholeFrom = 0;
    std::string fault;
};

inline PlayStart playStartOf(const std::vector<float>& given, const FramesPlay& play, std::size_t from, std::size_t to)
{
    constexpr double kMostGainStep = 0.01;
    constexpr std::size_t kWholeRun = 16;
    PlayStart start;
    const std::size_t frames = std::min(to, given.size() / 2);
    const std::vector<float>& p = play.frames();
    std::size_t j = from;
    while (j < frames && given[2 * j] == 0.0f && given[2 * j + 1] == 0.0f) ++j;
    start.firstAt = j;
    const auto wholeRunAt = [&](std::size_t k, std::uint64_t m) {
        for (std::size_t n = 0; n < kWholeRun; ++n)
            if (k + n >= frames || m + n >= play.size() || given[2 * (k + n)] != p[2 * (m + n)]
                || given[2 * (k + n) + 1] != p[2 * (m + n) + 1])
                return false;
        return true;
    };
    // The first frame given at full level, a run of them following it.
    for (std::size_t k = j; k < frames && k < j + 48000; ++k) {
        const std::optional<std::uint64_t> m = play.frameOf(given.data(), frames, k, std::nullopt);
        if (m && *m >= k - j && wholeRunAt(k, *m)) {
            start.wholeAt = k;
            start.wholeFrom = *m;
            start.first = *m - (k - j);
            break;
        }
    }
    if (start.wholeAt == 0) {
        start.fault = "no run of the play's frames at full level was given";
        return start;
    }
    double gainBefore = 0;
    for (std::size_t k = j; k < start.wholeAt; ++k) {
        const std::uint64_t m = start.first + (k - j);
        const double left = p[2 * m];
        const double right = p[2 * m + 1];
        const bool byLeft = std::fabs(left) >= std::fabs(right);
        const double gain = byLeft ? given[2 * k] / left : given[2 * k + 1] / right;
        const double other = byLeft ? right : left;
        if (!(gain >= gainBefore - 1e-6 && gain <= 1.0 && gain - gainBefore <= kMostGainStep)
            || std::fabs((byLeft ? given[2 * k + 1] : given[2 * k]) - gain * other)
                > 1e-6 * std::max(1.0, std::fabs(other))) {
            start.fault = "at frame " + std::to_string(k) + ", " + std::to_string(k - j)
                + " frames into the play, a frame not the play's faded in (its level " + std::to_string(gain)
                + " after " + std::to_string(gainBefore) + "): the play does not begin with its frame "
                + std::to_string(start.first) + " faded in";
            return start;
        }
        gainBefore = gain;
    }
    if (1.0 - gainBefore > kMostGainStep) {
        start.fault = "the play stepped from a level of " + std::to_string(gainBefore) + " to full at frame "
            + std::to_string(start.wholeAt);
    }
    return start;
}

// A numbered play whose frames say which they are (frame n is `numbered(n)`, from
// `first` on), as a source made for the tests gives them. The numbers go round after
// `Numbering::span`.
template <typename Numbering>
class NumberedPlay final : public Play {
public:
    explicit NumberedPlay(std::uint64_t first = 1) : first_(first % Numbering::span) {}
    std::optional<std::uint64_t> frameOf(
        const float* stream, std::size_t, std::size_t j, std::optional<std::uint64_t>) const override
    {
        const std::optional<std::uint64_t> number = Numbering::numberOf(stream[2 * j], stream[2 * j + 1]);
        if (!number || Numbering::left(*number) != stream[2 * j] || Numbering::right(*number) != stream[2 * j + 1])
            return std::nullopt;
        return number;
    }
    std::uint64_t nextSounding(std::uint64_t frame) const override { return (frame + 1) % Numbering::span; }
    std::uint64_t firstSounding() const override { return first_; }
    std::optional<std::uint64_t> channelFrameOf(const float* stream, std::size_t, std::size_t j, std::size_t channel,
        std::optional<std::uint64_t>) const override
    {
        const float value = stream[2 * j + channel];
        const std::optional<std::uint64_t> number =
            channel == 0 ? Numbering::numberOf(value, 0.0f) : Numbering::numberOf(0.0f, value);
        return number && hasChannel(*number, channel, stream, j) ? number : std::nullopt;
    }

protected:
    float leftOf(std::uint64_t frame) const override { return Numbering::left(frame); }
    float rightOf(std::uint64_t frame) const override { return Numbering::right(frame); }

private:
    std::uint64_t first_;
};

// Our side, by the server's own account once the output has stopped: the server refused
// no write (it tells one as an overflow), the output counts as given what its tap saw
// handed over, and every stream the output ended had its write index, as the server told
// it, at what was given to it. Empty when whole; otherwise what broke, in words.
inline std::string accountBroken(const std::optional<OutputAccount>& account, std::uint64_t tappedFrames)
{
    if (!account)
        return "the output told no account of its streams";
    std::string text;
    if (account->overflowNotices > 0)
        text += "the server refused " + std::to_string(account->overflowNotices)
            + " writes (overflow notices): what did not fit was lost; ";
    if (account->givenFrames != tappedFrames)
        text += "the output counts " + std::to_string(account->givenFrames) + " frames given, its writes held "
            + std::to_string(tappedFrames) + "; ";
    if (account->misplacedEndedStreams > 0 && account->firstMisplaced)
        text += "the server's write index stood elsewhere than what was given at the end of "
            + std::to_string(account->misplacedEndedStreams) + " streams, the first stream "
            + std::to_string(account->firstMisplaced->stream) + ": the output gave it "
            + std::to_string(account->firstMisplaced->givenFrames) + " frames, the server's index is at frame "
            + std::to_string(account->firstMisplaced->serverFrames) + "; ";
    if (account->untoldEndedStreams > 0)
        text += "the server did not tell the write index of " + std::to_string(account->untoldEndedStreams)
            + " streams as they ended; ";
    if (account->endingStreams > 0)
        text += "the server has not yet told the write index of " + std::to_string(account->endingStreams)
            + " streams the output ended; ";
    const std::uint64_t ended =
        account->endedStreams + account->untoldEndedStreams + account->streamsTheServerEnded + account->endingStreams;
    if (ended != account->streams)
        text += std::to_string(account->streams) + " streams opened, " + std::to_string(ended)
            + " ended: the output has not stopped; ";
    return text;
}

// What a recording of the sink heard, against what the output gave (`given`, read as the
// play), by one rule. A sample value heard on either channel that was never given on
// it is a fault, whatever else happened. Whole frames given heard again, each an exact
// copy, and frames whose channels are each an exact copy of that channel of a frame
// given but come from frames a step apart (pipewire-pulse now and then plays a block
// with one channel a quantum behind the other), are the server's only while our side
// is whole (the output gave the play once, in order, and the server took every write
// where it was given): then they are told, otherwise a fault. The output hands the
// server whole interleaved frames, each render's two channels side by side, so no
// fault of ours before the tap can step one channel from the other unseen by it.
// Frames lost and holes of silence are downstream of the hand-over: told, with the
// server's own counts.
struct HeardVerdict {
    std::string faults;
    std::string told;
    ReadStream read;
};

inline HeardVerdict judgeHeard(const std::vector<float>& recorded, const Play& given, bool ourSideWhole)
{
    HeardVerdict verdict;
    verdict.read = readAgainst(recorded, given);
    const ReadStream& read = verdict.read;
    if (const std::size_t changed = read.count(PlayBreak::Kind::changed); changed > 0)
        verdict.faults += "the sink was heard to play frames never given, in " + std::to_string(changed) + " runs:"
            + describedBreaks(read, "lost", "heard again", PlayBreak::Kind::changed) + " ";
    if (const std::size_t again = read.count(PlayBreak::Kind::again); again > 0) {
        const std::string text = describedBreaks(read, "lost", "heard again", PlayBreak::Kind::again);
        if (ourSideWhole)
            verdict.told += "heard again, exact copies of frames given once, the server's:" + text + " ";
        else
            verdict.faults += "heard again while our side is not whole:" + text + " ";
    }
    if (const std::size_t stepped = read.count(PlayBreak::Kind::stepped); stepped > 0) {
        const std::string text = describedBreaks(read, "lost", "heard again", PlayBreak::Kind::stepped);
        if (ourSideWhole)
            verdict.told +=
                "heard with a channel stepped from the other, each channel exact, the server's:" + text + " ";
        else
            verdict.faults += "heard with a channel stepped from the other while our side is not whole:" + text + " ";
    }
    if (const std::size_t lost = read.count(PlayBreak::Kind::lost); lost > 0)
        verdict.told += "lost downstream:" + describedBreaks(read, "lost", "heard again", PlayBreak::Kind::lost) + " ";
    if (read.holes > 0)
        verdict.told += std::to_string(read.holes) + " holes of silence, " + std::to_string(read.holeFrames)
            + " frames in all; ";
    if (read.oneChannelFrames > 0)
        verdict.told += std::to_string(read.oneChannelFrames) + " frames heard with a channel lost; ";
    return verdict;
}

} // namespace turnvale::test
