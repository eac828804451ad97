#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace turnvale {

// The display's pace for everything that moves on screen: one precise 16 ms
// tick on the main thread that the window's transport, the playhead, the
// meters and the counters share, so that what they change is painted together
// once per frame (separate timers would each cost Qt a paint and a flush, and
// would read the position at moments of their own). Each frame runs its
// reading stage first (the window moves the heard position on and checks the
// play region's end against it), then its painting stage (the views show what
// was read). It runs only while something is subscribed. Main thread.
class FrameTicker {
public:
    using Token = std::uint64_t;
    enum class Stage { read, paint };
    // What drives the frames: the Qt timer, or whoever calls runFrame (tests).
    enum class Pace { timer, byHand };
    static constexpr std::chrono::milliseconds interval{16};

    static FrameTicker& shared();

    // `tick` runs on every frame, in its stage, until the token is
    // unsubscribed; within a stage, in the order of subscription.
    Token subscribe(std::function<void()> tick, Stage stage = Stage::paint);
    void unsubscribe(Token token);
    // Something is subscribed.
    bool isRunning() const;
    // One frame now: the reading stage, then the painting one. A tick may
    // subscribe or unsubscribe anyone, itself included; a new subscriber's
    // first tick is the next frame.
    void runFrame();

    explicit FrameTicker(Pace pace = Pace::timer);
    ~FrameTicker();
    FrameTicker(const FrameTicker&) = delete;
    FrameTicker& operator=(const FrameTicker&) = delete;

private:
    struct Subscriber {
        Token token;
        Stage stage;
        std::function<void()> tick;
    };
    struct Timer;

    Timer* timer_ = nullptr; // none when paced by hand
    Token next_ = 1;
    std::vector<Subscriber> subscribers_;
};

// One subscription to a frame ticker, held while started and let go by stop
// or destruction. Main thread.
class FrameSubscription {
public:
    explicit FrameSubscription(FrameTicker& frames) : frames_(frames) {}
    ~FrameSubscription() { stop(); }
    FrameSubscription(const FrameSubscription&) = delete;
    FrameSubscription& operator=(const FrameSubscription&) = delete;

    // Replaces any tick started before.
    void start(std::function<void()> tick, FrameTicker::Stage stage)
    {
        stop();
        token_ = frames_.subscribe(std::move(tick), stage);
    }
    void stop()
    {
        if (token_)
            frames_.unsubscribe(*token_);
        token_.reset();
    }
    bool isActive() const { return token_.has_value(); }

private:
    FrameTicker& frames_;
    std::optional<FrameTicker::Token> token_;
};

} // namespace turnvale
