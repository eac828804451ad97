#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace turnvale {

// The display's pace for everything that moves on screen: one precise 16 ms
// tick on the main thread that the playhead, the meters and the counters share,
// so that what they change is painted together once per frame (separate timers
// would each cost Qt a paint and a flush). It runs only while something is
// subscribed. Main thread.
class FrameTicker {
public:
    using Token = std::uint64_t;

    static FrameTicker& shared();

    // `tick` runs on every frame until the token is unsubscribed.
    Token subscribe(std::function<void()> tick);
    void unsubscribe(Token token);
    bool isRunning() const;

    FrameTicker();
    ~FrameTicker();
    FrameTicker(const FrameTicker&) = delete;
    FrameTicker& operator=(const FrameTicker&) = delete;

private:
    struct Timer;
    void fire();

    Timer* timer_;
    Token next_ = 1;
    std::vector<std::pair<Token, std::function<void()>>> subscribers_;
};

} // namespace turnvale
