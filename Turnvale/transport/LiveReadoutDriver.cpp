/*
 * Feeds ready-made texts to a list of registered targets, once per frame. A frame runs from the
 * ticker's callback to tick(), which asks the provider and hands the result to push(), and push()
 * walks the targets. Targets are held by raw pointer, so the owner stored beside each one tells
 * whether the pointer may still be used. Registering and unregistering both go through prune().
 */
#include "Turnvale/transport/LiveReadoutDriver.h"

#include "Turnvale/platform/FrameTicker.h"

#include <algorithm>

namespace turnvale {

const std::string& counterText(const TransportCounterTexts& texts, CounterField field)
{
    switch (field) {
    case CounterField::main: return texts.main;
    case CounterField::sub: return texts.sub;
    case CounterField::selectionStart: return texts.selectionStart;
    case CounterField::selectionEnd: return texts.selectionEnd;
    case CounterField::selectionLength: return texts.selectionLength;
    }
    return texts.main;
}

namespace {

class QtReadoutTicker final : public ReadoutTicker {
public:
    explicit QtReadoutTicker(FrameTicker& frames) : subscription_(frames) {}
    void setCallback(std::function<void()> callback) override { callback_ = std::move(callback); }
    void start() override
    {
        if (!subscription_.isActive())
            subscription_.start(
                [this] {
                    if (callback_)
                        callback_();
                },
                FrameTicker::Stage::paint);
    }
    void stop() override { subscription_.stop(); }
    bool isActive() const override { return subscription_.isActive(); }

private:
    std::function<void()> callback_;
    // Last, so that it stops before the callback goes.
    FrameSubscription subscription_;
};

} // namespace

std::unique_ptr<ReadoutTicker> makeQtReadoutTicker() { return makeQtReadoutTicker(FrameTicker::shared()); }

std::unique_ptr<ReadoutTicker> makeQtReadoutTicker(FrameTicker& frames)
{
    return std::make_unique<QtReadoutTicker>(frames);
}

LiveReadoutDriver::LiveReadoutDriver(std::unique_ptr<ReadoutTicker> ticker)
    : ticker_(std::move(ticker))
{
    // The callback captures this, so the destructor has to clear it again. A null ticker is
    // allowed and leaves tick() to be called by hand.
    if (ticker_)
        ticker_->setCallback([this] { tick(); });
}

LiveReadoutDriver::~LiveReadoutDriver()
{
    if (ticker_) {
        ticker_->stop();
        ticker_->setCallback({});
    }
}

void LiveReadoutDriver::setRunning(bool running)
{
    // Repeating the current state does nothing, so a second stop pushes no further empty texts.
    if (running == running_)
        return;
    running_ = running;
    if (ticker_) {
        if (running)
            ticker_->start();
        else
            ticker_->stop();
    }
    if (!running)
        push(std::nullopt);
}

void LiveReadoutDriver::prune(QObject* owner)
{
    // Drops the owner's own entry along with those whose owner is gone, which keeps at most one
    // target per owner.
    std::erase_if(targets_, [owner](const WeakTarget& entry) { return entry.owner.isNull() || entry.owner == owner; });
}

void LiveReadoutDriver::registerTarget(QObject* owner, LiveReadoutTarget* target)
{
    prune(owner);
    if (owner && target)
        targets_.push_back({owner, target});
}

void LiveReadoutDriver::unregisterTarget(QObject* owner) { prune(owner); }

void LiveReadoutDriver::push(const std::optional<TransportCounterTexts>& texts)
{
    // A target may unregister or die while being fed; walk a copy.
    const std::vector<WeakTarget> snapshot = targets_;
    for (const WeakTarget& entry : snapshot) {
        // Checked at the moment of the call, as an earlier apply() may have destroyed this owner.
        if (!entry.owner.isNull())
            entry.target->apply(texts);
    }
}

void LiveReadoutDriver::tick()
{
    // A frame that arrives after a stop must not put texts back over the empty ones.
    if (!running_)
        return;
    std::optional<TransportCounterTexts> texts;
    if (provider)
        texts = provider();
    push(texts);
}

} // namespace turnvale
