#pragma once

#include <functional>

namespace turnvale {

class FrameTicker;

// The display-rate tick of an overlay and its one-shot "next turn of the main
// loop" work. Behind an interface so that tests tick by hand. Main thread.
class OverlayTicker {
public:
    virtual ~OverlayTicker() = default;
    // Calls `tick` repeatedly until stopped; replaces a running tick.
    virtual void start(std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Runs `work` once, soon, on the main thread.
    virtual void postOnce(std::function<void()> work) = 0;
};

// Qt's main loop: the frame ticker's painting stage (the shared one when none
// is given) and zero-delay single shots.
class QtOverlayTicker final : public OverlayTicker {
public:
    QtOverlayTicker();
    explicit QtOverlayTicker(FrameTicker& frames);
    ~QtOverlayTicker() override;
    void start(std::function<void()> tick) override;
    void stop() override;
    bool isRunning() const override;
    void postOnce(std::function<void()> work) override;

private:
    struct Impl;
    Impl* impl_;
};

} // namespace turnvale
