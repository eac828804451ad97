#pragma once

// How long a step kept a thread from its events, by the kernel's account of the threads'
// time: the time the step took less only the time the machine kept a thread waiting for
// a processor (a busy machine's share, not the step's). Whatever else the step did holds
// the thread, blocked or running: a spin holds it as a wait does.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport {

// A sanitizer's build runs each step some three times slower (its checks on every load and
// store, its allocator): a bound on how long a step holds a thread, measured in such a build,
// is that much longer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kSanitizerSlowdown = 3;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

struct HeldFor {
    std::chrono::steady_clock::duration span{};
    std::chrono::steady_clock::duration held{};
};

// A thread's schedstat file: the calling thread's, or thread `tid` of process `pid`.
inline std::string schedstatOf() { return "/proc/thread-self/schedstat"; }
inline std::string schedstatOf(pid_t pid, pid_t tid)
{
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat";
}

// The step's account, less the time each of `threads` (schedstat files) waited on a run
// queue meanwhile: the calling thread's, by default. Where the step waits on another
// thread (a process's main thread answering), the machine may keep either from a
// processor. None when the kernel tells no account.
template <typename Step>
std::optional<HeldFor> heldThreads(const std::vector<std::string>& threads, Step&& step)
{
    // schedstat: time on a processor, then time waiting on a run queue.
    const auto waitedToRun = [&threads](std::int64_t& waited) {
        waited = 0;
        for (const std::string& thread : threads) {
            std::ifstream stat(thread);
            std::int64_t ran = 0, queued = 0;
            if (!(stat >> ran >> queued))
                return false;
            waited += queued;
        }
        return true;
    };
    std::int64_t before = 0, after = 0;
    const bool told = waitedToRun(before);
    const auto from = std::chrono::steady_clock::now();
    step();
    HeldFor held;
    held.span = std::chrono::steady_clock::now() - from;
    if (!told || !waitedToRun(after))
        return std::nullopt;
    const auto machine = std::chrono::nanoseconds(after - before);
    held.held = held.span - std::min<std::chrono::steady_clock::duration>(held.span, machine);
    return held;
}

template <typename Step>
std::optional<HeldFor> heldThread(Step&& step)
{
    return heldThreads({schedstatOf()}, std::forward<Step>(step));
}

// "took 3004.1 ms, of which it held the thread 3002.6 ms": a step's account in words.
inline std::string describedHeld(const HeldFor& heldFor)
{
    const auto ms = [](std::chrono::steady_clock::duration span) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f ms", std::chrono::duration<double, std::milli>(span).count());
        return std::string(text);
    };
    return "took " + ms(heldFor.span) + ", of which it held the thread " + ms(heldFor.held);
}

} // namespace testsupport
