#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace turnvale {

class MainQueue;

// Starts, at most once per process, the thread "TurnvaleRing.mainThreadWatchdog"
// that reports main-queue stalls over 40 ms while the ring log is on. The
// queue must live as long as the process. Any thread.
void startMainThreadWatchdog(MainQueue& mainQueue);
bool mainThreadWatchdogStarted();

// What the watchdog measures an answer by and how it rests between probes;
// tests pass their own so that nothing waits on the wall clock.
struct WatchdogClock {
    std::function<double()> uptimeSeconds;
    std::function<void(std::chrono::microseconds)> rest;

    static WatchdogClock system();
};

// One probe: post to the main queue, wait for the answer, report an answer
// later than 40 ms. Returns how long the answer took, in milliseconds. The
// watchdog's thread.
double probeMainThread(MainQueue& mainQueue, const WatchdogClock& clock);

// The watchdog's body: probe, rest 20 ms; until stop is requested (never, for
// the process's watchdog).
void runMainThreadWatchdog(
    MainQueue& mainQueue, std::stop_token stop, const WatchdogClock& clock = WatchdogClock::system());

} // namespace turnvale
