#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

class FrameTicker;

// The deck's moving texts for one display frame, already formatted.
struct TransportCounterTexts {
    std::string main;
    std::string sub;
    std::string selectionStart;
    std::string selectionEnd;
    std::string selectionLength;

    bool operator==(const TransportCounterTexts&) const = default;
};

enum class CounterField { main, sub, selectionStart, selectionEnd, selectionLength };

const std::string& counterText(const TransportCounterTexts& texts, CounterField field);

// A view fed on every frame while the driver runs; no texts means "stopped"
// or "no provider". Main thread.
class LiveReadoutTarget {
public:
    virtual ~LiveReadoutTarget() = default;
    virtual void apply(const std::optional<TransportCounterTexts>& texts) = 0;
};

// The periodic frame source behind the driver: a precise 16 ms timer in the
// window, a hand-advanced one in tests.
class ReadoutTicker {
public:
    virtual ~ReadoutTicker() = default;
    virtual void setCallback(std::function<void()> callback) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// The painting stage of the frame ticker's 16 ms tick (the shared one when
// none is given): the counters show what the frame's reading stage read.
std::unique_ptr<ReadoutTicker> makeQtReadoutTicker();
std::unique_ptr<ReadoutTicker> makeQtReadoutTicker(FrameTicker& frames);

// One per window: on each frame asks the provider once and pushes the texts to
// every live target, so counters and meters move without rebuilding widgets.
class LiveReadoutDriver {
public:
    explicit LiveReadoutDriver(std::unique_ptr<ReadoutTicker> ticker);
    ~LiveReadoutDriver();
    LiveReadoutDriver(const LiveReadoutDriver&) = delete;
    LiveReadoutDriver& operator=(const LiveReadoutDriver&) = delete;

    std::function<TransportCounterTexts()> provider;

    bool isRunning() const { return running_; }
    // A stop pauses the ticker first, then pushes "no texts" once to every
    // live target; a start pushes nothing.
    void setRunning(bool running);

    // `owner` decides the target's life: a destroyed owner is skipped and
    // dropped at the next (un)registration. Registering again moves it last.
    void registerTarget(QObject* owner, LiveReadoutTarget* target);
    void unregisterTarget(QObject* owner);

    // One frame; the ticker calls it.
    void tick();

    std::size_t targetCount() const { return targets_.size(); }

private:
    struct WeakTarget {
        QPointer<QObject> owner;
        LiveReadoutTarget* target = nullptr;
    };
    void prune(QObject* owner);
    void push(const std::optional<TransportCounterTexts>& texts);

    std::unique_ptr<ReadoutTicker> ticker_;
    bool running_ = false;
    std::vector<WeakTarget> targets_;
};

} // namespace turnvale
