/*
 * Measures how long the main thread takes to answer by posting a small job to its queue and
 * waiting for it, over and over with a rest between. Starting it is a one-time act for the whole
 * process, guarded by a flag under a lock. The clock is passed in, so the loop can run on a
 * substitute time source.
 */
#include "Turnvale/playback/MainThreadWatchdog.h"

#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/playback/RingBufferLog.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include <pthread.h>

namespace turnvale {

namespace {

std::mutex startedLock;
bool started = false;

} // namespace

bool mainThreadWatchdogStarted()
{
    std::lock_guard guard(startedLock);
    return started;
}

void startMainThreadWatchdog(MainQueue& mainQueue)
{
    bool wasStarted = false;
    {
        std::lock_guard guard(startedLock);
        wasStarted = started;
        started = true;
    }
    if (wasStarted)
        return;
    // Detached and given a token that cannot request a stop, the thread runs until the process
    // ends, so the queue must live as long.
    std::thread([&mainQueue] {
        // Linux thread names hold 15 characters.
        pthread_setname_np(pthread_self(), "TurnvaleRing.ma");
        runMainThreadWatchdog(mainQueue, std::stop_token{});
    }).detach();
}

WatchdogClock WatchdogClock::system()
{
    return {&steadySeconds, [](std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }};
}

double probeMainThread(MainQueue& mainQueue, const WatchdogClock& clock)
{
    const double t0 = clock.uptimeSeconds();
    // Shared with the job, so the semaphore outlives a release() that is still finishing when this
    // function returns.
    auto answered = std::make_shared<std::binary_semaphore>(0);
    mainQueue.post([answered] { answered->release(); });
    answered->acquire();
    const double blocked = (clock.uptimeSeconds() - t0) * 1000;
    if (blocked > 40 && ringBufferLoggingEnabled())
        logRing(fmt::format("main thread blocked {:.0f}ms", blocked));
    return blocked;
}

void runMainThreadWatchdog(MainQueue& mainQueue, std::stop_token stop, const WatchdogClock& clock)
{
    while (!stop.stop_requested()) {
        probeMainThread(mainQueue, clock);
        clock.rest(std::chrono::microseconds(20000));
    }
}

} // namespace turnvale
