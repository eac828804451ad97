#pragma once

// The video helper's picture as the real feed drives it: the feed's tick
// (VideoSyncController::feedTick) sends its seeks through this link, each
// reaches the helper's own frame choice (HelperFrameClock) a moment later,
// and the helper's refresh ticks every interval of its ticker, each choosing
// the frame due when it is shown, one interval ahead. The decoder answers at
// once, so the frame chosen is the frame shown.

#include "Turnvale/playback/HelperFrameClock.h"
#include "Turnvale/playback/VideoHelperLink.h"
#include "Turnvale/playback/VideoSyncController.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace turnvale::picturetest {

class HelperPicture final : public VideoHelperLink {
public:
    HelperPicture(double fps, std::function<std::optional<HeardPosition>()> clock, double refreshPhase = 0)
        : fps_(fps), nextRefresh_(refreshPhase)
    {
        run_.clock = std::move(clock);
        run_.helperOffset = std::make_shared<LockedBox<double>>(0.0);
        run_.fps = fps;
        run_.tcEnabledBox = std::make_shared<LockedBox<bool>>(false);
        run_.stoppedPositionBox = std::make_shared<LockedBox<std::optional<double>>>();
    }

    // One tick of the feed at `now`; what it sends reaches the helper `delay` later.
    void feed(double now, double delay = 0)
    {
        sentAt_ = now + delay;
        VideoSyncController::feedTick(run_, *this);
    }
    // The frame on screen at `now`, the helper's refreshes run up to it; none before the first.
    std::optional<std::int64_t> shown(double now)
    {
        for (;;) {
            const bool seekFirst = !arriving_.empty() && arriving_.front().at <= std::min(now, nextRefresh_);
            if (seekFirst) {
                const Arrival seek = arriving_.front();
                arriving_.pop_front();
                clock_.seek(seek.frame, seek.rate, seek.at);
                continue;
            }
            if (nextRefresh_ > now)
                return shown_;
            if (const auto target = clock_.target(fps_, nextRefresh_ + HelperFrameClock::lookAheadSeconds)) {
                clock_.chose(*target);
                shown_ = *target;
            }
            nextRefresh_ += HelperFrameClock::lookAheadSeconds;
        }
    }
    // Where the main window parks the playhead when stopped.
    void setStoppedPosition(std::optional<double> seconds) { run_.stoppedPositionBox->set(seconds); }

    void load(const std::string&, bool, LoadCompletion) override {}
    void send(std::string_view) override {}
    void feedSeek(std::int64_t frame, std::optional<std::string>, double rate) override
    {
        // One pipe: a line never overtakes the one before.
        lastArrival_ = std::max(sentAt_, lastArrival_);
        arriving_.push_back({lastArrival_, frame, rate});
    }
    bool isHelperRunning() const override { return true; }
    bool hasLoadedFile() const override { return true; }
    void setHasLoadedFile(bool) override {}
    bool helperLackedDisplay() const override { return false; }

private:
    struct Arrival {
        double at = 0;
        std::int64_t frame = 0;
        double rate = 0;
    };
    double fps_;
    double nextRefresh_;
    double sentAt_ = 0;
    double lastArrival_ = 0;
    VideoSyncController::FeedRun run_;
    std::deque<Arrival> arriving_;
    HelperFrameClock clock_;
    std::optional<std::int64_t> shown_;
};

} // namespace turnvale::picturetest
