#pragma once

#include <stop_token>

namespace turnvale {

class MainQueue;

// Starts, at most once per process, the thread "TurnvaleRing.mainThreadWatchdog"
// that reports main-queue stalls over 40 ms while the ring log is on. The
// queue must live as long as the process. Any thread.
void startMainThreadWatchdog(MainQueue& mainQueue);
bool mainThreadWatchdogStarted();

// The watchdog's body: probe the main queue, measure its answer, report, rest
// 20 ms; until stop is requested (never, for the process's watchdog).
void runMainThreadWatchdog(MainQueue& mainQueue, std::stop_token stop);

} // namespace turnvale
