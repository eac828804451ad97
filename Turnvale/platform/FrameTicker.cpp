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

FrameTicker::FrameTicker() : timer_(new Timer)
{
    timer_->timer.setInterval(16);
    timer_->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_->timer, &QTimer::timeout, [this] { fire(); });
}

FrameTicker::~FrameTicker() { delete timer_; }

FrameTicker::Token FrameTicker::subscribe(std::function<void()> tick)
{
    const Token token = next_++;
    subscribers_.emplace_back(token, std::move(tick));
    if (!timer_->timer.isActive())
        timer_->timer.start();
    return token;
}

void FrameTicker::unsubscribe(Token token)
{
    std::erase_if(subscribers_, [token](const auto& entry) { return entry.first == token; });
    if (subscribers_.empty())
        timer_->timer.stop();
}

bool FrameTicker::isRunning() const { return timer_->timer.isActive(); }

void FrameTicker::fire()
{
    // A tick may subscribe or unsubscribe anyone, itself included.
    std::vector<Token> tokens;
    tokens.reserve(subscribers_.size());
    for (const auto& entry : subscribers_) tokens.push_back(entry.first);
    for (const Token token : tokens) {
        const auto found = std::find_if(
            subscribers_.begin(), subscribers_.end(), [token](const auto& entry) { return entry.first == token; });
        if (found == subscribers_.end())
            continue;
        const std::function<void()> tick = found->second;
        tick();
    }
}

} // namespace turnvale
