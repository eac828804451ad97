#include "Turnvale/transport/LiveReadoutDriver.h"

#include "Turnvale/platform/DisplayLink.h"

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
    ~QtReadoutTicker() override { stop(); }
    void setCallback(std::function<void()> callback) override { m_callback = std::move(callback); }
    void start() override
    {
        if (!m_token)
            m_token = DisplayLink::shared().subscribe([this] {
                if (m_callback)
                    m_callback();
            });
    }
    void stop() override
    {
        if (m_token)
            DisplayLink::shared().unsubscribe(*m_token);
        m_token.reset();
    }
    bool isActive() const override { return m_token.has_value(); }

private:
    std::optional<DisplayLink::Token> m_token;
    std::function<void()> m_callback;
};

} // namespace

std::unique_ptr<ReadoutTicker> makeQtReadoutTicker() { return std::make_unique<QtReadoutTicker>(); }

LiveReadoutDriver::LiveReadoutDriver(std::unique_ptr<ReadoutTicker> ticker)
    : m_ticker(std::move(ticker))
{
    if (m_ticker)
        m_ticker->setCallback([this] { tick(); });
}

LiveReadoutDriver::~LiveReadoutDriver()
{
    if (m_ticker) {
        m_ticker->stop();
        m_ticker->setCallback({});
    }
}

void LiveReadoutDriver::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    if (m_ticker) {
        if (running)
            m_ticker->start();
        else
            m_ticker->stop();
    }
    if (!running)
        push(std::nullopt);
}

void LiveReadoutDriver::prune(QObject* owner)
{
    std::erase_if(m_targets, [owner](const WeakTarget& entry) { return entry.owner.isNull() || entry.owner == owner; });
}

void LiveReadoutDriver::registerTarget(QObject* owner, LiveReadoutTarget* target)
{
    prune(owner);
    if (owner && target)
        m_targets.push_back({owner, target});
}

void LiveReadoutDriver::unregisterTarget(QObject* owner) { prune(owner); }

void LiveReadoutDriver::push(const std::optional<TransportCounterTexts>& texts)
{
    // A target may unregister or die while being fed; walk a copy.
    const std::vector<WeakTarget> snapshot = m_targets;
    for (const WeakTarget& entry : snapshot) {
        if (!entry.owner.isNull())
            entry.target->apply(texts);
    }
}

void LiveReadoutDriver::tick()
{
    if (!m_running)
        return;
    std::optional<TransportCounterTexts> texts;
    if (provider)
        texts = provider();
    push(texts);
}

} // namespace turnvale
