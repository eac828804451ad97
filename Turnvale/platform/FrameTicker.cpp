/*
 * Runs subscribed callbacks once per frame, driven by a Qt timer or by direct calls. The timer
 * starts with the first subscription and stops when the last one goes.
 */
#include "Turnvale/platform/FrameTicker.h"

#include <QTimer>

#include <algorithm>

namespace turnvale {

struct FrameTicker::Timer {
    QTimer timer;
};

FrameTicker& FrameTicker::shared()
{
    static FrameTicker link;
    return link;
}

FrameTicker::FrameTicker(Pace pace)
{
    // timer_ stays null here, which is why subscribing and unsubscribing test it first.
    if (pace == Pace::byHand)
        return;
    timer_ = new Timer;
    timer_->timer.setInterval(interval);
    timer_->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_->timer, &QTimer::timeout, [this] { runFrame(); });
}

FrameTicker::~FrameTicker() { delete timer_; }

FrameTicker::Token FrameTicker::subscribe(std::function<void()> tick, Stage stage)
{
    const Token token = next_++;
    subscribers_.push_back({token, stage, std::move(tick)});
    // Starting an active QTimer restarts its interval, so a new subscriber would delay the others'
    // next frame.
    if (timer_ && !timer_->timer.isActive())
        timer_->timer.start();
    return token;
}

void FrameTicker::unsubscribe(Token token)
{
    std::erase_if(subscribers_, [token](const Subscriber& entry) { return entry.token == token; });
    if (timer_ && subscribers_.empty())
        timer_->timer.stop();
}

bool FrameTicker::isRunning() const { return !subscribers_.empty(); }

void FrameTicker::runFrame()
{
    // The frame's subscribers as it starts, readers first.
    std::vector<Token> tokens;
    // Tokens rather than pointers, because a tick that subscribes or unsubscribes can move the
    // vector's elements.
    tokens.reserve(subscribers_.size());
    for (const Stage stage : {Stage::read, Stage::paint})
        for (const Subscriber& entry : subscribers_)
            if (entry.stage == stage)
                tokens.push_back(entry.token);
    for (const Token token : tokens) {
        const auto found = std::find_if(subscribers_.begin(), subscribers_.end(),
            [token](const Subscriber& entry) { return entry.token == token; });
        // An earlier tick in this frame unsubscribed it, so it must not run any more.
        if (found == subscribers_.end())
            continue;
        // A copy: the tick may unsubscribe itself.
        const std::function<void()> tick = found->tick;
        tick();
    }
}

} // namespace turnvale
