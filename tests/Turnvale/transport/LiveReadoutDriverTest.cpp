/*
 * Checks the driver that hands live counter texts to its registered targets on each frame. A
 * ticker fires, the driver asks its provider for one set of texts, and the targets receive it in
 * order of registration. Stopping the driver stops the ticker first and then sends each target an
 * empty value. The targets write to a shared log, which shows both the order and the content of
 * the calls.
 */
#include "Turnvale/transport/LiveReadoutDriver.h"

#include <gtest/gtest.h>

#include <memory>

namespace turnvale {
namespace {

// Frames come only from fire, which does nothing while stopped, as a real ticker would. The
// counters show how often the driver started or stopped it, which the active flag alone could not.
class HandTicker final : public ReadoutTicker {
public:
    void setCallback(std::function<void()> callback) override { this->callback = std::move(callback); }
    void start() override { active = true; ++starts; }
    void stop() override { active = false; ++stops; }
    bool isActive() const override { return active; }
    void fire() { if (active && callback) callback(); }

    std::function<void()> callback;
    bool active = false;
    int starts = 0;
    int stops = 0;
};

// One list for all targets keeps the order of calls between them. An empty optional records a push
// without texts.
struct Log {
    std::vector<std::pair<std::string, std::optional<TransportCounterTexts>>> calls;
};

// A target is a QObject as well as a receiver, and registration takes both pointers, which is why
// the tests pass the same object twice. The log is held by reference and must outlive the target.
class Target final : public QObject, public LiveReadoutTarget {
public:
    Target(std::string name, Log& log, HandTicker* ticker = nullptr)
        : name(std::move(name)), log(log), ticker(ticker) {}
    void apply(const std::optional<TransportCounterTexts>& texts) override
    {
        // The ticker must already be stopped when the stop push arrives.
        if (!texts && ticker) {
            EXPECT_FALSE(ticker->active);
        }
        log.calls.emplace_back(name, texts);
    }
    std::string name;
    Log& log;
    HandTicker* ticker;
};

struct Fixture {
    HandTicker* ticker;
    std::unique_ptr<LiveReadoutDriver> driver;
    Fixture()
    {
        auto owned = std::make_unique<HandTicker>();
        // The raw pointer is taken before ownership moves to the driver, and it is valid only as
        // long as the driver keeps the ticker.
        ticker = owned.get();
        driver = std::make_unique<LiveReadoutDriver>(std::move(owned));
    }
};

TransportCounterTexts texts(std::string main) { return {std::move(main), "s", "a", "b", "c"}; }

std::vector<std::string> names(const Log& log)
{
    std::vector<std::string> out;
    for (const auto& call : log.calls)
        out.push_back(call.first);
    return out;
}

TEST(LiveReadoutDriver, FramesCallTheProviderOnceAndFeedTargetsInOrder)
{
    Fixture f;
    Log log;
    Target a("a", log), b("b", log);
    int calls = 0;
    // Counting the calls shows that one frame asks once and shares the answer, so two targets
    // cannot show different times.
    f.driver->provider = [&] { ++calls; return texts("01:00:00:00"); };
    f.driver->registerTarget(&a, &a);
    f.driver->registerTarget(&b, &b);

    f.driver->tick(); // not running: nothing
    EXPECT_TRUE(log.calls.empty());

    f.driver->setRunning(true);
    EXPECT_TRUE(log.calls.empty()); // a start pushes nothing
    EXPECT_TRUE(f.ticker->active);
    f.ticker->fire();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(names(log), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(log.calls[1].second, texts("01:00:00:00"));
}

TEST(LiveReadoutDriver, ReRegisteringMovesTheTargetLastAndKeepsOneEntry)
{
    Fixture f;
    Log log;
    Target a("a", log), b("b", log);
    f.driver->registerTarget(&a, &a);
    f.driver->registerTarget(&b, &b);
    // Registering again moves the entry to the end instead of adding a second one, which would
    // feed the target twice per frame.
    f.driver->registerTarget(&a, &a);
    EXPECT_EQ(f.driver->targetCount(), 2u);
    f.driver->setRunning(true);
    f.ticker->fire();
    EXPECT_EQ(names(log), (std::vector<std::string>{"b", "a"}));
}

TEST(LiveReadoutDriver, DestroyedTargetsAreSkippedAndDroppedAtTheNextRegistration)
{
    Fixture f;
    Log log;
    Target a("a", log);
    auto b = std::make_unique<Target>("b", log);
    f.driver->registerTarget(&a, &a);
    f.driver->registerTarget(b.get(), b.get());
    // The target is destroyed without being unregistered, so the driver has to notice this itself
    // before it calls through the pointer.
    b.reset();
    f.driver->setRunning(true);
    f.ticker->fire();
    f.driver->setRunning(false);
    // The first call is the frame, the second the push on stopping; the destroyed target receives
    // neither.
    EXPECT_EQ(names(log), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(f.driver->targetCount(), 2u);
    // The null pointer matches no target, so the count falls only because dead entries are cleared
    // out on this call. Until then they are still counted.
    f.driver->unregisterTarget(nullptr);
    EXPECT_EQ(f.driver->targetCount(), 1u);
}

TEST(LiveReadoutDriver, StopPausesFirstThenPushesNoTextsOnceAndRepeatsAreIgnored)
{
    Fixture f;
    Log log;
    // This target is given the ticker, so its apply also checks that the ticker is already
    // inactive when the push on stopping arrives.
    Target a("a", log, f.ticker);
    f.driver->registerTarget(&a, &a);
    f.driver->setRunning(false); // same value: nothing
    EXPECT_EQ(f.ticker->stops, 0);
    EXPECT_TRUE(log.calls.empty());

    f.driver->setRunning(true);
    // The repeated value is ignored, so the ticker is started once and not twice.
    f.driver->setRunning(true);
    EXPECT_EQ(f.ticker->starts, 1);
    f.driver->setRunning(false);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_FALSE(log.calls[0].second.has_value());
    EXPECT_FALSE(f.ticker->active);
}

TEST(LiveReadoutDriver, RunningWithoutProviderPushesNoTexts)
{
    Fixture f;
    Log log;
    Target a("a", log);
    f.driver->registerTarget(&a, &a);
    f.driver->setRunning(true);
    // Without a provider the frames still reach the target, each with an empty value, so two
    // frames give two calls.
    f.ticker->fire();
    f.ticker->fire();
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_FALSE(log.calls[1].second.has_value());
}

TEST(LiveReadoutDriver, UnregisteredTargetIsNoLongerFed)
{
    Fixture f;
    Log log;
    Target a("a", log);
    f.driver->provider = [] { return texts("x"); };
    f.driver->registerTarget(&a, &a);
    f.driver->unregisterTarget(&a);
    f.driver->setRunning(true);
    f.ticker->fire();
    EXPECT_TRUE(log.calls.empty());
}

TEST(LiveReadoutDriver, CounterTextPicksTheField)
{
    // Each field has its own letter, so a mix-up between any two of them would show.
    const TransportCounterTexts t{"m", "s", "a", "b", "c"};
    EXPECT_EQ(counterText(t, CounterField::main), "m");
    EXPECT_EQ(counterText(t, CounterField::sub), "s");
    EXPECT_EQ(counterText(t, CounterField::selectionStart), "a");
    EXPECT_EQ(counterText(t, CounterField::selectionEnd), "b");
    EXPECT_EQ(counterText(t, CounterField::selectionLength), "c");
}

} // namespace
} // namespace turnvale
